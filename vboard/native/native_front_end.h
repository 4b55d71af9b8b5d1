// The native front end: the firmware compiled for the host runs against the
// models. CPU time between bus accesses is modelled, not measured: every
// access costs kCyclesPerBusAccess cycles of HCLK, so busy-waits advance the
// clock and time-outs counted in polls take a realistic time.
//
// The firmware's `main` runs on its own stack (a coroutine). Interrupts are
// delivered at bus accesses and in the idle loop, as the interrupt model
// decides: the handler of the highest-priority exception that may pre-empt
// runs to completion, nested when a higher group priority arrives.
#pragma once

#include <boost/context/detail/fcontext.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/front_end.h"
#include "vboard/core/trace.h"
#include "vboard/cpu/cycle_time.h"
#include "vboard/cpu/stop_check.h"
#include "vboard/native/guarded_stack.h"

namespace vboard::mcu {
class Stm32l476;
}

namespace vboard::native {

class FirmwareImage;

class NativeFrontEnd : public FrontEnd {
 public:
  // HCLK cycles charged for each bus access: a load or store with the
  // address computation and loop overhead around it on a Cortex-M4 at 0 WS.
  static constexpr unsigned kCyclesPerBusAccess = 4;

  using Stop = vboard::Stop;

  NativeFrontEnd(mcu::Stm32l476& mcu, VirtualClock& clock, Trace& trace, FirmwareImage& image);
  NativeFrontEnd(const NativeFrontEnd&) = delete;
  NativeFrontEnd& operator=(const NativeFrontEnd&) = delete;
  ~NativeFrontEnd();

  // Boots the image (SystemInit, then main) the first time; afterwards resumes
  // where the previous call stopped. Runs until virtual time `until`.
  Stop runUntil(Picoseconds until) override;

  // Replaces the boot (SystemInit, then main) with other firmware code, run on
  // the firmware's own stack with the same time limits (tests of partial or
  // deliberately broken boots). Must be set before the first runUntil().
  void setEntry(std::function<void()> entry) { entry_ = std::move(entry); }

  // Runs firmware code to completion with the board attached (tests of single
  // operations), on a stack of its own; interrupts are delivered. Code still
  // running after `limit` of virtual time is abandoned and call() throws
  // std::runtime_error, as it does when the firmware halts; an exception from
  // a model is rethrown here. After that the front end stays halted.
  static constexpr Picoseconds kCallLimit = 60 * kSecond;
  void call(const std::function<void()>& firmwareCode, Picoseconds limit = kCallLimit);

  // Skipping unchanged polls (on by default): the model's side of a poll
  // that cannot change before the next event, and the turns of a wait the
  // firmware declares free of counts of its own (platform::spin_wait()).
  // For firmware that keeps that declaration true, the result is the same,
  // only faster; a wait with a budget runs every turn.
  void setPollFastForward(bool on) { pollFastForward_ = on; }
  std::uint64_t skippedPolls() const { return skippedPolls_; }

  // Safe from a signal handler or another thread: the run, or a call, stops
  // at the next bus access or idle step.
  void requestStop() override { stops_.request(); }

  const std::string& haltReason() const override { return haltReason_; }
  void setExactDeadline(bool on) override { stops_.setExact(on); }
  Picoseconds localTime() const override { return aheadUntil_ != 0 ? aheadUntil_ : clock_.now(); }
  bool waitingForEvent() const override { return waiting_ && aheadUntil_ == 0; }
  std::uint64_t busAccesses() const { return busAccesses_; }
  // Where the firmware's code was at its last bus access: the function (when
  // the image exports it) and the object with the offset, for addr2line.
  std::string firmwareLocation() const;

 private:
  static std::uint32_t portRead(void* self, std::uint32_t address, std::uint32_t size);
  static void portWrite(void* self, std::uint32_t address, std::uint32_t size, std::uint32_t value);
  static void portIdle(void* self);
  static void portSpinWait(void* self);
  static void coroutineEntry(boost::context::detail::transfer_t from);
  void runFirmware();
  void attachPort();
  void resetIfRequested();
  // Unpowered: time passes, the core runs nothing, until the supply is back.
  void waitForSupply();
  void restart();
  static void callEntry(boost::context::detail::transfer_t from);
  // Called on the signal stack when firmware code reaches a stack's guard page.
  static void firmwareStackOverran(void* self);
  static void callStackOverran(void* self);
  // Runs board code for the firmware: a bus access at `busAddress`, or the
  // clock's events (kNoBusAccess). False when a model threw (the run is over
  // then, unless the firmware was called straight from the host's stack).
  static constexpr std::int64_t kNoBusAccess = -1;
  template <typename Access>
  bool guarded(std::int64_t busAddress, Access access);
  [[noreturn]] void modelFailed(std::int64_t busAddress, std::exception_ptr&& error);
  [[noreturn]] void abandonCall();
  static constexpr std::string_view kScheduledEvent = "board";

  void spend(unsigned cycles);
  void advanceBy(Picoseconds span);
  void spendAccess();
  void step();
  // Why the run stops at this step, if at all (stop_check.h).
  bool stopDue() const {
    return stops_.due({.faulted = trace_.faulted()}, clock_.now(), [this] { return localTime(); })
        .has_value();
  }
  void notePoll(std::uint32_t address, std::uint32_t size, std::uint32_t value);
  bool pollHolds(std::uint32_t address, std::uint32_t size);
  void forgetPoll();
  void spinWait();
  void idle();
  void deliverInterrupts();
  using Handler = void (*)();
  Handler handlerFor(int exception);
  void runHandler(int exception);
  void halt(std::string reason);
  void maybeYield();
  void yieldToHost();

  mcu::Stm32l476& mcu_;
  VirtualClock& clock_;
  Trace& trace_;
  FirmwareImage& image_;

  cpu::StopCheck stops_;
  Picoseconds aheadUntil_ = 0;  // when the core's next step, held back by an exact deadline, comes
  bool waiting_ = false;        // stopped in the idle loop with nothing to take
  bool started_ = false;
  bool inCoroutine_ = false;  // main's stack is the one running now
  bool halted_ = false;
  bool resetRequested_ = false;  // SYSRESETREQ written during the last access
  bool restarting_ = false;      // the coroutine left for a restart
  std::string haltReason_;
  Stop lastStop_ = Stop::TimeReached;
  std::uint64_t busAccesses_ = 0;
  const void* lastCaller_ = nullptr;  // the firmware's code at its last port call
  int handlerDepth_ = 0;
  static constexpr unsigned kPollRepeatsBeforeSkip = 3;
  bool pollFastForward_ = true;
  std::uint32_t pollAddress_ = 0;
  std::uint32_t pollSize_ = 0;
  std::uint32_t pollValue_ = 0;
  Picoseconds pollQuietUntil_ = 0;  // reads of the poll before this need no model
  unsigned pollRepeats_ = 0;
  bool pollSkippable_ = false;
  std::uint64_t skippedPolls_ = 0;
  cpu::CycleTime cpuTime_{kCyclesPerBusAccess};  // a step is one bus access

  // Switched without a system call (swapcontext saves the signal mask, a
  // system call each way, and a world of boards switches thousands of
  // times a virtual second).
  boost::context::detail::fcontext_t hostContext_ = nullptr;
  boost::context::detail::fcontext_t firmwareContext_ = nullptr;
  GuardedStack firmwareStack_;
  bool stackOverran_ = false;              // set on the signal stack, read back on the host's
  const void* hostStackBottom_ = nullptr;  // for AddressSanitizer's view of the switches
  std::size_t hostStackSize_ = 0;

  // call(): firmware code on a stack of its own, abandoned at its time limit.
  enum class CallEnd { Returned, Abandoned };
  bool inCall_ = false;
  const std::function<void()>* callCode_ = nullptr;
  Picoseconds callDeadline_ = 0;
  CallEnd callEnd_ = CallEnd::Returned;
  std::string callProblem_;
  std::exception_ptr callError_;
  boost::context::detail::fcontext_t callerContext_ = nullptr;
  std::unique_ptr<GuardedStack> callStack_;
  const void* callerStackBottom_ = nullptr;
  std::size_t callerStackSize_ = 0;
  std::function<void()> entry_;
  std::vector<std::optional<Handler>> handlers_;  // resolved on first use
};

}  // namespace vboard::native
