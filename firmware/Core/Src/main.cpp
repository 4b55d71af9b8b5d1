// Placeholder entry until the boot sequence lands.
#include "platform/mmio.h"

int main() {
  for (;;) {
    platform::idle();
  }
}
