#include "vboard/native/native_front_end.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "platform/mmio.h"  // the host port: the one seam between firmware and board
#include "vboard/cpu/exception_timing.h"
#include "vboard/cpu/poll_skip.h"
#include "vboard/elf/elf_file.h"
#include "vboard/mcu/stm32l476.h"
#include "vboard/native/firmware_image.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace vboard::native {

namespace {

// AddressSanitizer follows a switch of stacks only when told; otherwise an
// exception thrown on the firmware's stack leaves stale poison behind.
// `fake` null: the stack left is never resumed.
void leavingStack(void** fake, const void* bottom, std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(fake, bottom, size);
#else
  (void)fake, (void)bottom, (void)size;
#endif
}
void arrivedOnStack(void* fake, const void** leftBottom, std::size_t* leftSize) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(fake, leftBottom, leftSize);
#else
  (void)fake, (void)leftBottom, (void)leftSize;
#endif
}

namespace fcontext = boost::context::detail;

// A context that runs `entry` on `stack` from its top when first jumped to.
fcontext::fcontext_t contextOn(const GuardedStack& stack, void (*entry)(fcontext::transfer_t)) {
#if defined(__SANITIZE_ADDRESS__)
  // Frames abandoned on this memory (a run that faulted or reset, a stack
  // unmapped and mapped again) leave their poison behind; swapcontext's
  // interceptor cleared it, a jump does not.
  __asan_unpoison_memory_region(stack.base(), stack.size());
#endif
  return fcontext::make_fcontext(static_cast<char*>(stack.base()) + stack.size(), stack.size(),
                                 entry);
}

// Left from the signal handler of a guard-page fault, the handler's mask
// stays: the fault's signal must be let through again for the next overrun.
void unblockStackFault() {
  sigset_t fault;
  sigemptyset(&fault);
  sigaddset(&fault, SIGSEGV);
  pthread_sigmask(SIG_UNBLOCK, &fault, nullptr);
}

constexpr std::size_t kFirmwareStackBytes = 1 << 20;
constexpr const char* kStackOverrun =
    "the firmware overran its stack (1 MiB on the host: endless recursion or a large local "
    "array)";

std::string handlerName(int exception, const mcu::ExceptionController& exceptions) {
  switch (exception) {
    case 2:
      return "NMI_Handler";
    case 3:
      return "HardFault_Handler";
    case 4:
      return "MemManage_Handler";
    case 5:
      return "BusFault_Handler";
    case 6:
      return "UsageFault_Handler";
    case 11:
      return "SVC_Handler";
    case 12:
      return "DebugMon_Handler";
    case 14:
      return "PendSV_Handler";
    case 15:
      return "SysTick_Handler";
    default:
      return exceptions.name(exception) + "_IRQHandler";
  }
}

constexpr std::uint8_t kElfFunction = 2;  // STT_FUNC

// Handlers that end in an endless loop on the board: the run stops there.
bool loopsForever(int exception) { return exception >= 3 && exception <= 6; }

}  // namespace

NativeFrontEnd::NativeFrontEnd(mcu::Stm32l476& mcu, VirtualClock& clock, Trace& trace,
                               FirmwareImage& image)
    : mcu_(mcu),
      clock_(clock),
      trace_(trace),
      image_(image),
      firmwareStack_(kFirmwareStackBytes, &NativeFrontEnd::firmwareStackOverran, this) {
  attachPort();
  // SYSRESETREQ: the board has reset its models; the core starts again.
  mcu_.onSystemReset([this] { resetRequested_ = true; });
}

void NativeFrontEnd::attachPort() {
  auto* port = image_.variable<platform_host_port>("platform_port");
  if (port == nullptr) throw std::runtime_error("the firmware image has no platform_port");
  port->context = this;
  port->read = &NativeFrontEnd::portRead;
  port->write = &NativeFrontEnd::portWrite;
  port->idle = &NativeFrontEnd::portIdle;
  port->spin_wait = &NativeFrontEnd::portSpinWait;
}

NativeFrontEnd::~NativeFrontEnd() {
  if (auto* port = image_.variable<platform_host_port>("platform_port")) port->context = nullptr;
}

NativeFrontEnd::Stop NativeFrontEnd::runUntil(Picoseconds until) {
  if (halted_) return Stop::Halted;
  if (trace_.faulted()) return Stop::Fault;
  stops_.setDeadline(until);
  forgetPoll();  // the host may have changed the board while the firmware was paused
  if (!started_) {
    started_ = true;
    firmwareContext_ = contextOn(firmwareStack_, &NativeFrontEnd::coroutineEntry);
  }
  if (resetRequested_ && started_) {  // a reset while the firmware was paused
    resetRequested_ = false;
    restart();
  }
  for (;;) {
    inCoroutine_ = true;
    void* fake = nullptr;
    leavingStack(&fake, firmwareStack_.base(), firmwareStack_.size());
    firmwareContext_ = fcontext::jump_fcontext(firmwareContext_, this).fctx;
    arrivedOnStack(fake, nullptr, nullptr);
    inCoroutine_ = false;
    if (stackOverran_) {
      stackOverran_ = false;  // a fault: the abandoned stack is never resumed
      unblockStackFault();
      trace_.fault(clock_.now(), "firmware", kStackOverrun);
      lastStop_ = Stop::Fault;
      return lastStop_;
    }
    if (!restarting_) return lastStop_;
    restart();
  }
}

void NativeFrontEnd::restart() {
  // The firmware's stack is abandoned where the reset found it; the image's
  // data is put back as the reset handler would, and main starts afresh.
  restarting_ = false;
  image_.restoreInitialData();
  attachPort();
  handlerDepth_ = 0;
  forgetPoll();
  pollAddress_ = 0;
  firmwareContext_ = contextOn(firmwareStack_, &NativeFrontEnd::coroutineEntry);
}

void NativeFrontEnd::waitForSupply() {
  // An unpowered core runs nothing: time goes on to the board's next event
  // (the supply's return among them) or the run's end.
  while (!mcu_.powered()) {
    clock_.advanceTo(cpu::quietUntil(stops_.deadline(), clock_.nextEventTime()));
    waiting_ = clock_.now() >= stops_.deadline();
    maybeYield();
    waiting_ = false;
  }
}

void NativeFrontEnd::resetIfRequested() {
  if (!resetRequested_) return;
  resetRequested_ = false;
  if (inCall_) {
    callProblem_ = "the firmware reset the board during the call";
    halted_ = true;  // a call has no main to start again
    lastStop_ = Stop::Halted;
    abandonCall();
  }
  if (!inCoroutine_) return;
  restarting_ = true;
  yieldToHost();  // never resumed: restart() builds a new coroutine
  std::abort();
}

void NativeFrontEnd::coroutineEntry(fcontext::transfer_t from) {
  auto* self = static_cast<NativeFrontEnd*>(from.data);
  self->hostContext_ = from.fctx;
  arrivedOnStack(nullptr, &self->hostStackBottom_, &self->hostStackSize_);
  self->runFirmware();
  // The firmware is over (halt() says why): back to the host for good.
  self->yieldToHost();
  std::abort();
}

void NativeFrontEnd::runFirmware() {
  if (entry_) {
    entry_();
    halt("the entry returned");
    return;
  }
  waitForSupply();
  // What the reset handler does before main; the data sections are fresh
  // (just loaded, or put back after a system reset).
  if (auto* systemInit = image_.function<void()>("SystemInit")) systemInit();
  if (auto* entry = image_.function<int()>("main")) {
    entry();
    halt("main returned");
  } else {
    halt("the image has no main");
  }
}

void NativeFrontEnd::call(const std::function<void()>& firmwareCode, Picoseconds limit) {
  if (inCoroutine_ || inCall_) {  // already on a firmware stack
    firmwareCode();
    return;
  }
  if (halted_) throw std::runtime_error("the firmware has stopped: " + haltReason_);
  if (!callStack_) {
    callStack_ = std::make_unique<GuardedStack>(kFirmwareStackBytes,
                                                &NativeFrontEnd::callStackOverran, this);
  }
  const Picoseconds now = clock_.now();
  callDeadline_ = limit > ~Picoseconds{0} - now ? ~Picoseconds{0} : now + limit;
  callCode_ = &firmwareCode;
  callEnd_ = CallEnd::Returned;
  forgetPoll();
  inCall_ = true;
  void* fake = nullptr;
  leavingStack(&fake, callStack_->base(), callStack_->size());
  // The call's context is never resumed once it has left: each call starts afresh.
  fcontext::jump_fcontext(contextOn(*callStack_, &NativeFrontEnd::callEntry), this);
  arrivedOnStack(fake, nullptr, nullptr);
  inCall_ = false;
  callCode_ = nullptr;
  if (stackOverran_) {
    stackOverran_ = false;
    unblockStackFault();
    haltReason_ = kStackOverrun;
    callProblem_ = kStackOverrun;
  }
  if (callError_) {
    std::exception_ptr error = std::move(callError_);
    callError_ = nullptr;
    std::rethrow_exception(error);
  }
  if (callEnd_ == CallEnd::Abandoned) throw std::runtime_error(callProblem_);
}

void NativeFrontEnd::callEntry(fcontext::transfer_t from) {
  auto* self = static_cast<NativeFrontEnd*>(from.data);
  self->callerContext_ = from.fctx;
  arrivedOnStack(nullptr, &self->callerStackBottom_, &self->callerStackSize_);
  try {
    (*self->callCode_)();
  } catch (...) {
    self->callError_ = std::current_exception();  // host code of the caller's own
  }
  leavingStack(nullptr, self->callerStackBottom_, self->callerStackSize_);
  fcontext::jump_fcontext(self->callerContext_, nullptr);  // never resumed
  std::abort();
}

// Back to the host's context for good, from the signal handler: the overrun
// stack is never resumed, as after a model's fault. What to report is
// recorded on the host's stack, where allocating is safe.
void NativeFrontEnd::firmwareStackOverran(void* self) {
  auto* fe = static_cast<NativeFrontEnd*>(self);
  if (!fe->inCoroutine_) return;
  fe->stackOverran_ = true;
  leavingStack(nullptr, fe->hostStackBottom_, fe->hostStackSize_);
  fcontext::jump_fcontext(fe->hostContext_, nullptr);
}

void NativeFrontEnd::callStackOverran(void* self) {
  auto* fe = static_cast<NativeFrontEnd*>(self);
  if (!fe->inCall_) return;
  fe->callEnd_ = CallEnd::Abandoned;
  fe->stackOverran_ = true;
  fe->halted_ = true;
  fe->lastStop_ = Stop::Halted;
  leavingStack(nullptr, fe->callerStackBottom_, fe->callerStackSize_);
  fcontext::jump_fcontext(fe->callerContext_, nullptr);
}

void NativeFrontEnd::abandonCall() {
  callEnd_ = CallEnd::Abandoned;
  halted_ = true;
  lastStop_ = Stop::Halted;
  leavingStack(nullptr, callerStackBottom_, callerStackSize_);
  fcontext::jump_fcontext(callerContext_, nullptr);  // never resumed
  std::abort();
}

// A model that throws while the firmware runs must not unwind through the
// firmware's frames (built without exceptions) or off the end of its stack:
// the exception becomes the run's fault, and the firmware's stack is left.
void NativeFrontEnd::modelFailed(std::int64_t busAddress, std::exception_ptr&& error) {
  {
    std::string what = "an exception that is not a std::exception";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    const std::string_view model =
        busAddress < 0
            ? kScheduledEvent
            : std::string_view(mcu_.bus().nameAt(static_cast<std::uint32_t>(busAddress)));
    trace_.fault(clock_.now(), model,
                 (model == kScheduledEvent ? "a model failed in a scheduled event: "
                                           : "the model failed: ") +
                     what);
  }
  if (inCall_) {
    callError_ = std::move(error);
    abandonCall();
  } else if (inCoroutine_) {
    error = nullptr;  // nothing on the abandoned stack may hold heap memory
    lastStop_ = Stop::Fault;
    yieldToHost();  // never resumed: a faulted run does not go on
    std::abort();
  }
  // Called straight from the host's stack: it may unwind as before.
  std::rethrow_exception(std::move(error));
}

template <typename Access>
bool NativeFrontEnd::guarded(std::int64_t busAddress, Access access) {
  std::exception_ptr failure;
  try {
    access();
    return true;
  } catch (...) {
    failure = std::current_exception();
  }
  modelFailed(busAddress, std::move(failure));  // outside the handler: it may switch stacks
  return false;
}

std::uint32_t NativeFrontEnd::portRead(void* self, std::uint32_t address, std::uint32_t size) {
  auto* fe = static_cast<NativeFrontEnd*>(self);
  fe->lastCaller_ = __builtin_return_address(0);
  if (fe->pollHolds(address, size)) return fe->pollValue_;
  if (!fe->guarded(kNoBusAccess, [fe] { fe->step(); })) return 0;
  fe->resetIfRequested();  // the supply went off meanwhile
  std::uint32_t value = 0;
  auto& bus = fe->mcu_.bus();
  if (!fe->guarded(address, [&] { value = bus.read(address, size); })) return 0;
  fe->notePoll(address, size, value);
  return value;
}

void NativeFrontEnd::portWrite(void* self, std::uint32_t address, std::uint32_t size,
                               std::uint32_t value) {
  auto* fe = static_cast<NativeFrontEnd*>(self);
  fe->lastCaller_ = __builtin_return_address(0);
  fe->forgetPoll();
  if (!fe->guarded(kNoBusAccess, [fe] { fe->step(); })) return;
  fe->resetIfRequested();  // the supply went off meanwhile
  auto& bus = fe->mcu_.bus();
  fe->guarded(address, [&] { bus.write(address, size, value); });
  fe->resetIfRequested();
}

void NativeFrontEnd::portIdle(void* self) {
  auto* fe = static_cast<NativeFrontEnd*>(self);
  fe->lastCaller_ = __builtin_return_address(0);
  fe->forgetPoll();
  fe->guarded(kNoBusAccess, [fe] { fe->idle(); });
  fe->resetIfRequested();
}

void NativeFrontEnd::portSpinWait(void* self) {
  auto* fe = static_cast<NativeFrontEnd*>(self);
  fe->spinWait();
  fe->resetIfRequested();
}

void NativeFrontEnd::spend(unsigned cycles) { advanceBy(cpuTime_.spend(cycles, mcu_.hclkHz())); }

void NativeFrontEnd::spendAccess() { advanceBy(cpuTime_.spendStep(mcu_.hclkHz())); }

void NativeFrontEnd::advanceBy(Picoseconds span) {
  // On an exact deadline the core's next step stays its own until the
  // deadline lets it happen: the board's clock never passes the deadline.
  const Picoseconds target = clock_.now() + span;
  while (inCoroutine_ && !inCall_ && stops_.holdsBack(target)) {
    aheadUntil_ = target;
    lastStop_ = Stop::TimeReached;
    yieldToHost();
  }
  aheadUntil_ = 0;
  clock_.advanceTo(target);
}

void NativeFrontEnd::notePoll(std::uint32_t address, std::uint32_t size, std::uint32_t value) {
  // A register that changes only at clock events or at bus accesses reads the
  // same until the next event: a loop that keeps reading it and keeps getting
  // the same value would get it again. The device says which registers are
  // like that (not a FIFO's data register, not SysTick).
  if (!pollFastForward_ || address != pollAddress_ || size != pollSize_ || value != pollValue_) {
    pollAddress_ = address;
    pollSize_ = size;
    pollValue_ = value;
    pollRepeats_ = 0;
    pollQuietUntil_ = 0;
    return;
  }
  if (++pollRepeats_ < kPollRepeatsBeforeSkip || mcu_.hclkHz() == 0) return;
  if (pollRepeats_ == kPollRepeatsBeforeSkip) pollSkippable_ = mcu_.bus().readIsRepeatable(address);
  if (!pollSkippable_) return;
  // Until the next event or the end of the run, nothing can change the
  // register, raise an interrupt or stop the run, unless the firmware writes.
  pollQuietUntil_ =
      cpu::quietUntil(inCall_ ? callDeadline_ : stops_.deadline(), clock_.nextEventTime());
}

bool NativeFrontEnd::pollHolds(std::uint32_t address, std::uint32_t size) {
  // The firmware still runs every turn of its loop (its own counters and
  // time-outs count as on the silicon); only the model's side of each read is
  // known in advance: the same value, one access's time, nothing due.
  if (address != pollAddress_ || size != pollSize_) return false;
  const std::uint64_t hz = mcu_.hclkHz();
  const Picoseconds next = clock_.now() + cpuTime_.nextStep(hz);
  if (next >= pollQuietUntil_ || stops_.requested()) return false;
  clock_.advanceTo(clock_.now() + cpuTime_.spendStep(hz));
  ++busAccesses_;
  ++skippedPolls_;
  return true;
}

void NativeFrontEnd::spinWait() {
  // The firmware says that the loop it is in polls one register and has no
  // state of its own: its turns before the next event are all alike, so they
  // are counted instead of run. The first turn that reaches the event is made.
  const std::uint64_t hz = mcu_.hclkHz();
  if (pollQuietUntil_ == 0 || hz == 0) return;
  const Picoseconds now = clock_.now();
  if (pollQuietUntil_ <= now + cpuTime_.nextStep(hz)) return;
  // A turn is one access, its read at the end of it.
  const std::uint64_t turns = cpu::skippableTurns(
      cpuTime_, hz, {kCyclesPerBusAccess, kCyclesPerBusAccess}, 0, pollQuietUntil_ - now);
  clock_.advanceTo(now + cpuTime_.spend(turns * kCyclesPerBusAccess, hz));
  busAccesses_ += turns;
  skippedPolls_ += turns;
}

void NativeFrontEnd::forgetPoll() {
  pollRepeats_ = 0;
  pollQuietUntil_ = 0;
}

void NativeFrontEnd::step() {
  ++busAccesses_;
  spendAccess();
  // Most accesses have no reason to yield: tell that without the call.
  if (inCall_ || (inCoroutine_ && stopDue())) maybeYield();
  deliverInterrupts();
}

void NativeFrontEnd::idle() {
  // Nothing runs in thread mode: let time jump to the next event (or the end).
  const Picoseconds target = cpu::quietUntil(stops_.deadline(), clock_.nextEventTime());
  if (inCoroutine_ && target > clock_.now()) {
    // The span in which nothing ran: a WFI here would have slept through it.
    mcu_.setThreadIdle(true);
    clock_.advanceTo(target);
    mcu_.setThreadIdle(false);
  } else {
    spend(kCyclesPerBusAccess);
  }
  // Stopped at the deadline with nothing due: the core waits for an event.
  waiting_ = clock_.now() >= stops_.deadline() && !mcu_.exceptions().takeable();
  maybeYield();
  waiting_ = false;
  deliverInterrupts();
}

void NativeFrontEnd::deliverInterrupts() {
  auto& exceptions = mcu_.exceptions();
  while (auto exception = exceptions.takeable()) {
    runHandler(*exception);
    if (halted_) return;
  }
}

NativeFrontEnd::Handler NativeFrontEnd::handlerFor(int exception) {
  if (static_cast<std::size_t>(exception) >= handlers_.size()) {
    handlers_.resize(exception + 1, std::nullopt);
  }
  auto& cached = handlers_[exception];
  if (!cached) cached = image_.function<void()>(handlerName(exception, mcu_.exceptions()));
  return *cached;
}

void NativeFrontEnd::runHandler(int exception) {
  auto& exceptions = mcu_.exceptions();
  const Handler handler = handlerFor(exception);
  exceptions.enter(exception);
  if (handler == nullptr || loopsForever(exception)) {
    // Stays active for ever: as on the board, nothing of lower or equal
    // priority runs again. The firmware's stack is abandoned at a halt, so
    // the message is built first and moved: nothing on it keeps heap memory.
    std::string reason = handler == nullptr
                             ? "exception " + std::to_string(exception) + " (" +
                                   handlerName(exception, exceptions) +
                                   ") has no handler: the firmware stops in Default_Handler"
                             : "the firmware stops in " + handlerName(exception, exceptions);
    halt(std::move(reason));
    return;
  }
  spend(cpu::kExceptionEntryCycles);
  ++handlerDepth_;
  handler();
  --handlerDepth_;
  spend(cpu::kExceptionReturnCycles);
  exceptions.exit(exception);
}

void NativeFrontEnd::halt(std::string reason) {
  halted_ = true;
  haltReason_ = std::move(reason);
  trace_.warning(clock_.now(), "cpu", haltReason_);
  lastStop_ = Stop::Halted;
  if (inCall_) {
    callProblem_ = "the firmware halted during the call: " + haltReason_;
    abandonCall();
  }
  if (inCoroutine_) yieldToHost();  // never resumed
}

void NativeFrontEnd::maybeYield() {
  if (inCall_ && clock_.now() >= callDeadline_) {
    callProblem_ = "the firmware call did not return within its time limit (now at " +
                   std::to_string(toSeconds(clock_.now())) + " s of virtual time)";
    abandonCall();
  }
  if (inCall_ && stops_.takeRequest()) {
    callProblem_ = "the firmware call was stopped at the host's request (at " +
                   std::to_string(toSeconds(clock_.now())) + " s of virtual time)";
    abandonCall();
  }
  if (!inCoroutine_) return;
  const auto stop =
      stops_.take({.faulted = trace_.faulted()}, clock_.now(), [this] { return localTime(); });
  if (!stop) return;
  lastStop_ = *stop;
  yieldToHost();
}

std::string NativeFrontEnd::firmwareLocation() const {
  if (lastCaller_ == nullptr) return "before the firmware's first bus access";
  // The return address lies past the call: one byte back is inside it.
  const auto* inCall = static_cast<const char*>(lastCaller_) - 1;
  Dl_info info{};
  if (dladdr(inCall, &info) == 0 || info.dli_fname == nullptr) {
    return "the last bus access from code outside every loaded object";
  }
  const std::uint64_t offset =
      reinterpret_cast<std::uintptr_t>(inCall) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  // The object's own symbol table names static functions too, which the
  // dynamic one (dladdr) leaves out; read only now, for a report.
  std::string name = info.dli_sname != nullptr ? info.dli_sname : "";
  // A copy beside another is known to the loader as /proc/self/fd/N: the
  // report names the library it was made from.
  const bool ours = image_.loadedAs() == info.dli_fname;
  const std::string object = ours ? image_.path() : info.dli_fname;
  std::string error;
  if (const auto file = elf::ElfFile::open(object, error)) {
    for (const auto& symbol : file->symbols()) {
      if (symbol.type == kElfFunction && symbol.value <= offset &&
          offset < symbol.value + symbol.size) {
        name = symbol.name;
        break;
      }
    }
  }
  std::string where = "the last bus access from ";
  if (!name.empty()) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    where += (status == 0 && demangled ? std::string(demangled.get()) : name) + ' ';
  }
  const std::string_view file = object;
  char at[32];
  std::snprintf(at, sizeof at, "+0x%" PRIx64, offset);
  return where + "(" + std::string(file.substr(file.rfind('/') + 1)) + at + ")";
}

void NativeFrontEnd::yieldToHost() {
  void* fake = nullptr;
  leavingStack(&fake, hostStackBottom_, hostStackSize_);
  hostContext_ = fcontext::jump_fcontext(hostContext_, nullptr).fctx;
  arrivedOnStack(fake, &hostStackBottom_, &hostStackSize_);
}

}  // namespace vboard::native
