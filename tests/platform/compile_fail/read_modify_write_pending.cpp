// A read-modify-write of a write-1-to-clear register writes back every
// pending bit it read and clears them all. Must not compile.
#include "platform/ll_exti.h"

void acknowledge_line_0() { EXTI->PR1 |= LL_EXTI_LINE_0; }
