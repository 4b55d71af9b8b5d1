// What the core's exception handling costs, in HCLK cycles, the same on both
// front ends: Armv7-M with zero wait states on the vector fetch and the
// stack. Entry stacks the frame and fetches the vector; return unstacks it;
// a tail-chain goes from one handler to the next without either.
#pragma once

namespace vboard::cpu {

inline constexpr unsigned kExceptionEntryCycles = 12;
inline constexpr unsigned kExceptionReturnCycles = 10;
inline constexpr unsigned kTailChainCycles = 6;

}  // namespace vboard::cpu
