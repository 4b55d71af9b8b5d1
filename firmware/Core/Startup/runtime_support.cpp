// The one C library routine the firmware needs: the compiler zeroes local
// initialisation records with memset. newlib's version is tuned for large
// blocks and four times the size; the firmware clears a few dozen bytes.
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Kept out of loop-to-memset rewriting, which would make it call itself.
__attribute__((used, optimize("no-tree-loop-distribute-patterns"))) void *memset(void *dest,
                                                                                 int value,
                                                                                 size_t count) {
  uint8_t *p = static_cast<uint8_t *>(dest);
  while (count-- != 0U) {
    *p++ = static_cast<uint8_t>(value);
  }
  return dest;
}

}  // extern "C"
