// What only the running image can tell: how deep the stack went, how many
// instructions each SysTick handler run took, and how the core's time splits
// between thread mode, handlers and the idle loop.
#pragma once

#include <cstdint>
#include <vector>

#include "vboard/core/time.h"

namespace vboard::emu {

struct CpuFigures {
  struct Spread {
    std::uint64_t runs = 0;
    std::uint64_t min = 0, median = 0, max = 0;
  };
  std::uint64_t instructions = 0;
  std::uint32_t stackTop = 0;      // _estack
  std::uint32_t lowestSp = 0;      // deepest the stack pointer went
  std::uint32_t stackReserve = 0;  // _Min_Stack_Size
  std::uint32_t stackUsed() const { return stackTop - lowestSp; }
  Spread frameTicks;  // SysTick runs that used a peripheral (a frame was sent)
  Spread otherTicks;  // SysTick runs that only counted
  Picoseconds thread = 0, handler = 0, idle = 0;
};

class CpuStatistics {
 public:
  enum class Mode { Thread, Handler, Idle };
  static constexpr int kSysTick = 15;

  CpuStatistics(std::uint32_t stackTop, std::uint32_t stackReserve)
      : stackTop_(stackTop), stackReserve_(stackReserve), lowestSp_(stackTop) {}

  void charge(Mode mode, int active, std::uint64_t instructions, Picoseconds time) {
    instructions_ += instructions;
    if (active == kSysTick) tickInstructions_ += instructions;
    (mode == Mode::Idle ? idle_ : mode == Mode::Handler ? handler_ : thread_) += time;
  }
  void stackPointer(std::uint32_t sp) {
    if (sp < lowestSp_) lowestSp_ = sp;
  }
  void peripheralAccess(int active) {
    if (active == kSysTick) tickIo_ = true;
  }
  void entered(int exception) {
    if (exception != kSysTick) return;
    tickInstructions_ = 0;
    tickIo_ = false;
  }
  void returned(int exception) {
    if (exception == kSysTick) (tickIo_ ? frameTicks_ : otherTicks_).push_back(tickInstructions_);
  }

  CpuFigures figures() const;

 private:
  static CpuFigures::Spread spread(std::vector<std::uint64_t> runs);

  std::uint32_t stackTop_, stackReserve_, lowestSp_;
  std::uint64_t instructions_ = 0;
  std::uint64_t tickInstructions_ = 0;
  bool tickIo_ = false;
  std::vector<std::uint64_t> frameTicks_, otherTicks_;
  Picoseconds thread_ = 0, handler_ = 0, idle_ = 0;
};

}  // namespace vboard::emu
