// The Armv7-M exception model of the Cortex-M4: pending, enabled and active
// state of every exception, priorities with the AIRCR grouping, and the
// decision which exception the core takes next. The front ends deliver what
// takeable() names, then call enter() and exit() around the handler.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/trace.h"

namespace vboard::mcu {

class ExceptionController {
 public:
  // Exception numbers: 1 Reset, 2 NMI, 3 HardFault, 4 MemManage, 5 BusFault,
  // 6 UsageFault, 11 SVCall, 12 DebugMon, 14 PendSV, 15 SysTick, 16 + n
  // device interrupt n.
  static constexpr int kSysTick = 15;
  static constexpr int kFirstInterrupt = 16;
  static constexpr int kInterruptLines = 96;  // ICTR.INTLINESNUM = 2: three banks of 32
  static constexpr int kCount = kFirstInterrupt + kInterruptLines;
  static constexpr int kThreadPriority = 256;  // execution priority with nothing active

  ExceptionController(VirtualClock& clock, Trace& trace);
  // Nothing pending, active or enabled, every priority 0, no masks; the
  // level of the device lines is kept (their sources reset themselves).
  void reset();

  // The pending, enabled exception of highest priority, if its group
  // priority pre-empts the current execution priority.
  std::optional<int> takeable() const {
    if (dirty_) refresh();
    return cached_;
  }
  // An enabled exception is pending that PRIMASK or BASEPRI may be holding
  // back (the emulated core then re-reads them until it is taken).
  bool pendingWhileMasked() const {
    takeable();
    return maskedPending_;
  }
  void enter(int exception);
  void exit(int exception);
  std::string name(int exception) const;

  void setPending(int exception);
  // Clearing has no effect while a level-sensitive line still asserts it.
  void clearPending(int exception);
  // A device interrupt line (level-sensitive, as the STM32's peripherals drive them).
  void setLine(int exception, bool asserted);

  bool pending(int exception) const { return valid(exception) && pending_[exception]; }
  bool active(int exception) const { return valid(exception) && active_[exception]; }
  bool enabled(int exception) const { return valid(exception) && enabled_[exception]; }
  void setEnabled(int exception, bool on);

  // The raw priority byte: 4 bits implemented, the low nibble reads 0.
  std::uint8_t priority(int exception) const;
  void setPriority(int exception, std::uint8_t value);
  unsigned priorityGrouping() const { return prigroup_; }
  void setPriorityGrouping(unsigned prigroup);

  // Core masking registers (not memory mapped; the emulated core sets them).
  void setPrimask(bool on);
  void setBasepri(std::uint8_t value);

  // For ICSR: the exception being handled (0 in thread mode), the highest
  // priority pending and enabled exception (0 if none), whether exactly one
  // exception is active.
  int currentActive() const { return stack_.empty() ? 0 : stack_.back(); }
  int highestPending() const;
  bool singleActive() const { return stack_.size() <= 1; }
  int executionPriority() const;
  // What pre-emption compares (fixed exceptions are negative).
  int groupPriority(int e) const;

 private:
  static bool valid(int e) { return e >= 1 && e < kCount; }
  int fullPriority(int e) const;  // fixed exceptions are negative
  int groupOf(int raw) const;
  void changed() { dirty_ = true; }
  void refresh() const;

  VirtualClock& clock_;
  Trace& trace_;
  std::array<bool, kCount> pending_{};
  std::array<bool, kCount> active_{};
  std::array<bool, kCount> enabled_{};
  std::array<bool, kCount> line_{};
  std::array<std::uint8_t, kCount> priority_{};
  std::vector<int> stack_;  // active exceptions in the order they were entered
  unsigned prigroup_ = 0;
  bool primask_ = false;
  std::uint8_t basepri_ = 0;
  mutable bool dirty_ = true;
  mutable std::optional<int> cached_;
  mutable bool maskedPending_ = false;
};

}  // namespace vboard::mcu
