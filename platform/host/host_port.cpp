// The host side of the access primitive: until a virtual board connects, any
// access is a programming error, so the defaults stop the process loudly.
#include <stdio.h>
#include <stdlib.h>

#include "platform/mmio.h"

namespace {
uint32_t unconnected_read(void *, uint32_t address, uint32_t size) {
  fprintf(stderr, "platform: read of %u bytes at 0x%08X with no board attached\n", size, address);
  abort();
}
void unconnected_write(void *, uint32_t address, uint32_t size, uint32_t) {
  fprintf(stderr, "platform: write of %u bytes at 0x%08X with no board attached\n", size, address);
  abort();
}
void unconnected_idle(void *) {}
void unconnected_spin_wait(void *) {}
}  // namespace

struct platform_host_port platform_port = {nullptr, unconnected_read, unconnected_write,
                                           unconnected_idle, unconnected_spin_wait};
