#include "vboard/emu/emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "vboard/cpu/poll_skip.h"
#include "vboard/emu/default_memory_map.h"
#include "vboard/mcu/stm32l476.h"

namespace vboard::emu {

namespace {

constexpr std::uint32_t kPeripheralBase = 0x40000000, kPeripheralSize = 0x20000000;
constexpr std::uint32_t kSystemBase = 0xE000E000, kSystemSize = 0x1000;
constexpr std::uint32_t kThumbBit = 1u << 24;
constexpr std::uint32_t kActlr = 0xE000E008, kActlrDisdefwbuf = 1u << 1;
constexpr const char* kNocp = "FPU instruction while CPACR denies CP10/CP11";

constexpr int kSnapshotIds[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

void check(uc_err error, const char* what) {
  if (error != UC_ERR_OK) {
    throw std::runtime_error(std::string("emulated core: ") + what + ": " + uc_strerror(error));
  }
}

std::uint8_t* allocate(std::uint32_t size, std::uint8_t fill) {
  void* p = std::aligned_alloc(4096, size);
  if (p == nullptr) throw std::runtime_error("emulated core: out of memory");
  std::memset(p, fill, size);
  return static_cast<std::uint8_t*>(p);
}

std::uint32_t load32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

struct EmulatorHooks {
  static Emulator& self(void* p) { return *static_cast<Emulator*>(p); }
  static void block(uc_engine*, std::uint64_t address, std::uint32_t size, void* p) {
    self(p).onBlock(static_cast<std::uint32_t>(address), size);
  }
  static void code(uc_engine*, std::uint64_t address, std::uint32_t, void* p) {
    self(p).onInstruction(static_cast<std::uint32_t>(address));
  }
  static void stepCode(uc_engine*, std::uint64_t address, std::uint32_t, void* p) {
    self(p).onStepInstruction(static_cast<std::uint32_t>(address));
  }
  static void interrupt(uc_engine*, std::uint32_t intno, void* p) { self(p).onInterrupt(intno); }
  static bool invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                      void* p) {
    Emulator& e = self(p);
    e.invalidType_ = type;
    e.invalidAddress_ = static_cast<std::uint32_t>(address);
    e.invalidSize_ = size;
    return false;
  }
  static std::uint64_t peripheralRead(uc_engine*, std::uint64_t offset, unsigned size, void* p) {
    return self(p).access(kPeripheralBase + static_cast<std::uint32_t>(offset), size, false, 0,
                          Emulator::kPeripheralAccessCycles);
  }
  static void peripheralWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                              void* p) {
    self(p).access(kPeripheralBase + static_cast<std::uint32_t>(offset), size, true,
                   static_cast<std::uint32_t>(value), Emulator::kPeripheralAccessCycles);
  }
  static std::uint64_t systemRead(uc_engine*, std::uint64_t offset, unsigned size, void* p) {
    return self(p).access(kSystemBase + static_cast<std::uint32_t>(offset), size, false, 0, 0);
  }
  static void systemWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                          void* p) {
    self(p).access(kSystemBase + static_cast<std::uint32_t>(offset), size, true,
                   static_cast<std::uint32_t>(value), 0);
  }
};

Emulator::Emulator(mcu::Stm32l476& mcu, VirtualClock& clock, Trace& trace, ArmImage image)
    : mcu_(mcu),
      clock_(clock),
      trace_(trace),
      image_(std::move(image)),
      code_([this](std::uint32_t a, std::uint32_t n) { return codeBytes(a, n); }),
      cycles_(clock),
      stats_(image_.stackTop(), image_.stackReserve()) {
  try {
    setUp();
  } catch (...) {
    if (uc_ != nullptr) uc_close(uc_);
    std::free(flash_.data);
    std::free(sram_.data);
    throw;
  }
  loadImage();
  resetRegisters();
  // SYSRESETREQ: the board has reset its models; the core takes SP and PC
  // from the vector table before the next block (SRAM keeps its content, as
  // on the silicon: the start-up code sets .data and .bss up again).
  mcu_.onSystemReset([this] {
    systemReset_ = true;
    supplyLost_ = supplyLost_ || !mcu_.powered();
  });
}

Emulator::~Emulator() {
  uc_close(uc_);
  std::free(flash_.data);
  std::free(sram_.data);
}

void Emulator::setUp() {
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
  // The model must be chosen before anything is mapped.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4");
  flash_ = Buffer{allocate(kFlash.size, 0xFF), kFlash.size};  // erased flash reads 0xFF
  sram_ = Buffer{allocate(kSram1.size, 0x00), kSram1.size};
  check(uc_mem_map_ptr(uc_, kFlash.base, kFlash.size, UC_PROT_READ | UC_PROT_EXEC, flash_.data),
        "map flash");
  check(uc_mem_map_ptr(uc_, kSram1.base, kSram1.size, UC_PROT_ALL, sram_.data), "map SRAM1");
  check(uc_mmio_map(uc_, kPeripheralBase, kPeripheralSize, &EmulatorHooks::peripheralRead, this,
                    &EmulatorHooks::peripheralWrite, this),
        "map the peripherals");
  check(uc_mmio_map(uc_, kSystemBase, kSystemSize, &EmulatorHooks::systemRead, this,
                    &EmulatorHooks::systemWrite, this),
        "map the system control space");
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&EmulatorHooks::block), this,
                    1, 0),
        "add the block hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&EmulatorHooks::interrupt),
                    this, 1, 0),
        "add the exception hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID,
                    reinterpret_cast<void*>(&EmulatorHooks::invalid), this, 1, 0),
        "add the memory fault hook");
}

void Emulator::loadImage() {
  for (const ArmImage::Chunk& chunk : image_.chunks()) {
    // The loader checked that every chunk lies in flash or SRAM1.
    std::uint8_t* p = hostPointer(chunk.address, static_cast<std::uint32_t>(chunk.bytes.size()));
    if (p != nullptr) std::memcpy(p, chunk.bytes.data(), chunk.bytes.size());
  }
}

void Emulator::resetRegisters() {
  // Thread mode on the main stack first, so the stack pointer writes below
  // land in MSP.
  setReg(UC_ARM_REG_CONTROL, 0);
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) setReg(r, 0);
  setReg(UC_ARM_REG_XPSR_NZCVQG, kThumbBit);
  setReg(UC_ARM_REG_APSR_NZCV, 0);
  setReg(UC_ARM_REG_PRIMASK, 0);
  setReg(UC_ARM_REG_BASEPRI, 0);
  setReg(UC_ARM_REG_FAULTMASK, 0);
  setReg(UC_ARM_REG_PSP, 0);
  setReg(UC_ARM_REG_MSP, load32(flash_.data));
  setReg(UC_ARM_REG_LR, 0xFFFFFFFF);
  setReg(UC_ARM_REG_FPSCR, 0);
  for (int d = UC_ARM_REG_D0; d <= UC_ARM_REG_D15; ++d) {
    const std::uint64_t zero = 0;
    uc_reg_write(uc_, d, &zero);
  }
  setReg(UC_ARM_REG_PC, load32(flash_.data + 4));
  fallThrough_ = 0;
  pendingInstructions_ = 0;
  spUnknown_ = true;
}

// ---------------------------------------------------------------------------
// The run loop

Stop Emulator::runUntil(Picoseconds until) {
  const Stop stop = run(until);
  // Up to its next step the board's events may run before the core goes on
  // (they would, before that step's access, were the core running): a clock
  // that has gone on that far has not left the core behind.
  cycles_.allowLead(localTime());
  return stop;
}

Stop Emulator::run(Picoseconds until) {
  // The hooks that held blocks back from the last deadline would cost every
  // later pass through those blocks a call per accessing instruction.
  if (!splitHooks_.empty()) dropSplitHooks();
  stops_.setDeadline(until);
  // A run that starts where a watchpoint or a breakpoint stopped it makes
  // that access or executes that instruction (a debugger continuing). A run
  // that merely ended on a breakpoint's address (its time was up as the core
  // entered a handler there) stops at the breakpoint next time.
  const std::uint32_t pc = reg(UC_ARM_REG_PC);
  skipWatchAt_.reset();
  skipBreakpointAt_.reset();
  if (debugStop_.pc == pc && debugStop_.kind == DebugStop::Kind::Watchpoint) skipWatchAt_ = pc;
  if (debugStop_.pc == pc && debugStop_.kind == DebugStop::Kind::Breakpoint) {
    skipBreakpointAt_ = pc;
  }
  debugStop_ = {};
  endStepping();
  syncWithinDeadline();
  for (;;) {
    if (systemReset_) {
      systemReset_ = false;
      if (supplyLost_) {
        // The core stopped when the supply went: what it ran ahead of the
        // clock never happened, and its time is the clock's.
        supplyLost_ = false;
        cycles_.dropUnsynced();
        cycles_.allowLead(0);
        cycles_.sync(mcu_.hclkHz());
      }
      resetRegisters();
      syncMasks();
      blockAddress_ = 0;
      loopRegistersValid_ = false;
    }
    if (const auto stop = stops_.take({.faulted = faultPending()}, clock_.now(),
                                      [this] { return beforeNextStep(); })) {
      return *stop == Stop::Fault ? faultStop() : *stop;
    }
    if (!mcu_.powered()) {
      waitForSupply();
      continue;
    }
    if (atExceptionReturn()) {
      // Resuming where a breakpoint at EXC_RETURN stopped: the return (or a
      // tail-chain) comes before anything else.
      skipBreakpointAt_.reset();
      returnFromException();
      continue;
    }
    if (interruptDue()) {
      skipBreakpointAt_.reset();
      skipWatchAt_.reset();
      enterException(*mcu_.exceptions().takeable());
      continue;
    }
    reason_ = Reason::None;
    const std::uint32_t pc = reg(UC_ARM_REG_PC);
    const uc_err error = uc_emu_start(uc_, pc | 1, 0, 0, 0);
    if (resumeAt_) {
      setReg(UC_ARM_REG_PC, *resumeAt_ | 1);
      resumeAt_.reset();
    }
    if (error != UC_ERR_OK && !faulted_) engineError(error);
    if (fpuHook_ != 0 && fpuAllowed()) {
      uc_hook_del(uc_, fpuHook_);
      fpuHook_ = 0;
      fpuHookAddress_ = 0;
    }
    if (reason_ == Reason::Breakpoint) return Stop::Breakpoint;
    if (reason_ == Reason::Watchpoint) return Stop::Watchpoint;
    // On an exact deadline the next block may not fit before it.
    if (reason_ == Reason::Deadline && stops_.exact()) return Stop::TimeReached;
  }
}

void Emulator::waitForSupply() {
  // An unpowered core runs nothing: time goes on to the board's next event
  // (the supply's return among them) or the run's end, and the core's time
  // with it.
  clock_.advanceTo(cpu::quietUntil(stops_.deadline(), clock_.nextEventTime()));
  cycles_.allowLead(0);
  cycles_.sync(mcu_.hclkHz());
}

bool Emulator::faultPending() const {
  return faulted_ || (trace_.faulted() && trace_.firstFault() != ownFault_);
}

Stop Emulator::faultStop() {
  if (!faulted_) {
    // A model reported a fault: say where the core was. The bus's own fault
    // (nothing mapped at a peripheral address) is the core's BusFault.
    const std::string first = trace_.firstFault();
    const auto colon = first.find(": ");
    const std::string source = first.substr(0, colon);
    std::string text = colon == std::string::npos ? first : first.substr(colon + 2);
    const std::uint32_t pc = accessFaultSeen_ ? accessFaultPc_ : reg(UC_ARM_REG_PC);
    const std::uint32_t address = accessFaultSeen_ ? accessFaultAddress_ : pc;
    if (source == "bus") {
      if (const auto tag = text.rfind(" (bus fault)"); tag != std::string::npos) text.erase(tag);
      coreFault(busError(address, accessFaultSeen_ && accessFaultWrite_), text, pc, address);
    } else {
      fault(source, text, pc, address);
    }
  }
  return Stop::Fault;
}

bool Emulator::interruptDue() {
  auto& exceptions = mcu_.exceptions();
  if (exceptions.takeable() || exceptions.pendingWhileMasked()) {
    syncMasks();
    return exceptions.takeable().has_value();
  }
  return false;
}

void Emulator::syncMasks() {
  // cpsid/cpsie and MSR BASEPRI run inside Unicorn without a callback.
  auto& exceptions = mcu_.exceptions();
  exceptions.setPrimask((reg(UC_ARM_REG_PRIMASK) & 1) != 0 || (reg(UC_ARM_REG_FAULTMASK) & 1) != 0);
  exceptions.setBasepri(static_cast<std::uint8_t>(reg(UC_ARM_REG_BASEPRI)));
}

void Emulator::spend(Mode mode, int active, std::uint64_t instructions, std::uint64_t cycles) {
  // The board hears when the core enters or leaves its idle loop, at the time
  // the cycles so far reach.
  if (const bool idle = mode == Mode::Idle; idle != mcu_.threadIdle()) {
    cycles_.sync(mcu_.hclkHz());
    mcu_.setThreadIdle(idle);
  }
  cycles_.add(cycles);
  stats_.charge(mode, active, instructions, cycles_.duration(cycles));
}

void Emulator::chargePending() {
  if (pendingInstructions_ == 0) return;
  spend(pendingMode_, pendingActive_, pendingInstructions_, pendingInstructions_);
  pendingInstructions_ = 0;
}

Picoseconds Emulator::localTime() const {
  if (!mcu_.powered()) return clock_.now();
  // The core's next step the board can see is an access (a cycle at least)
  // or the next block's start, after at least one instruction.
  const Picoseconds next =
      cycles_.projected(cycles_.cycles() + kPeripheralAccessCycles, mcu_.hclkHz());
  return std::max(clock_.now(), next);
}

Picoseconds Emulator::beforeNextStep() const {
  // An access exactly at the deadline is still the run's: the deadline is
  // reached once the next one would come after it.
  return std::max(clock_.now(), localTime() - 1);
}

bool Emulator::waitingForEvent() const {
  // Without its supply the core acts only once an event has brought it back.
  if (!mcu_.powered()) return true;
  // In its idle loop (which reads nothing) the core acts only once an event
  // has made an interrupt pending.
  if (!mcu_.threadIdle() || mcu_.exceptions().currentActive() != 0) return false;
  const thumb::Instruction* insn = code_.decodedAt(reg(UC_ARM_REG_PC));
  return insn != nullptr && insn->traits.idleLoop;
}

void Emulator::dropSplitHooks() {
  for (const auto& [address, hook] : splitHooks_) uc_hook_del(uc_, hook);
  splitHooks_.clear();
  for (const auto& [address, size] : splitBlocks_)
    uc_ctl_remove_cache(uc_, address, address + size);
  splitBlocks_.clear();
}

bool Emulator::splitHooked(const BlockInfo& block) {
  bool all = true;
  for (const thumb::Instruction* insn : block.code) {
    if (insn->access.shape == thumb::AddressForm::Shape::None) continue;
    if (splitHooks_.count(insn->address) != 0) continue;
    if (const std::size_t hook = addCodeHook(insn->address, insn->address)) {
      splitHooks_[insn->address] = hook;
    }
    all = false;
  }
  return all;
}

bool Emulator::stopBeforeLateAccess(std::uint32_t address) {
  if (!stops_.exact() || splitHooks_.count(address) == 0) return false;
  const thumb::Instruction* insn = code_.instructionAt(address);
  if (insn == nullptr) return false;
  const std::uint64_t words = std::max<std::uint32_t>(1, (insn->access.size + 3) / 4);
  const Picoseconds last =
      cycles_.projected(cycles_.cycles() + words * kPeripheralAccessCycles, mcu_.hclkHz());
  if (!stops_.holdsBack(last)) return false;
  stopAtInstruction(address, Reason::Deadline);
  return true;
}

std::optional<Stop> Emulator::stopNow(bool clearOfDeadline) const {
  return stops_.due({.faulted = faultPending()}, clock_.now(), [this, clearOfDeadline] {
    return clearOfDeadline ? Picoseconds{0} : beforeNextStep();
  });
}

bool Emulator::clearOfDeadline(std::uint64_t cycles) const {
  if (!stops_.exact()) return false;
  const std::uint64_t hz = mcu_.hclkHz();
  if (hz == 0 || hz != cycles_.hz() || clock_.now() >= stops_.deadline()) return false;
  return cycles_.latestAt(cycles_.cycles() + cycles + kPeripheralAccessCycles) < stops_.deadline();
}

bool Emulator::syncWithinDeadline() {
  if (stops_.exact() && stops_.holdsBack(cycles_.projected(cycles_.cycles(), mcu_.hclkHz()))) {
    return false;
  }
  cycles_.sync(mcu_.hclkHz());
  return true;
}

bool Emulator::blockMayPassDeadline(const BlockInfo& block) const {
  if (!stops_.exact()) return false;
  // An access is made at the block's start plus the access cycles before it
  // (instructions are charged at the next block).
  const std::uint64_t bound = std::uint64_t{block.accessWords} * kPeripheralAccessCycles;
  return stops_.holdsBack(cycles_.projected(cycles_.cycles() + bound, mcu_.hclkHz()));
}

bool Emulator::stopBeforeBlock(std::uint32_t address, bool clearOfDeadline) {
  Reason reason = Reason::None;
  if (systemReset_) {
    reason = Reason::Reset;
  } else if (const auto stop = stopNow(clearOfDeadline)) {
    reason = *stop == Stop::Fault         ? Reason::Fault
             : *stop == Stop::Interrupted ? Reason::Request
                                          : Reason::Deadline;
  } else if (interruptDue()) {
    reason = Reason::Deliver;
  }
  if (reason == Reason::None) return false;
  haltBeforeBlock(address, reason);
  return true;
}

void Emulator::haltBeforeBlock(std::uint32_t address, Reason reason) {
  // Clean: the block has not run; resuming at it is not a new fetch.
  reason_ = reason;
  haltAt(address);
  pendingInstructions_ = 0;
  fallThrough_ = address;
  blockAddress_ = 0;  // the loop detection starts afresh
  loopRegistersValid_ = false;
}

void Emulator::onBlock(std::uint32_t address, std::uint32_t size) {
  if (stepping_) return;  // step() accounts for its one instruction
  const BlockInfo& block = code_.block(address, size);
  chargePending();
  const int active = mcu_.exceptions().currentActive();
  const Mode mode = active != 0 ? Mode::Handler : block.idleLoop ? Mode::Idle : Mode::Thread;
  if (address != fallThrough_ && kFlash.contains(address)) {
    spend(mode, active, 0, mcu_.flash().latency());
  }
  const bool again = address == blockAddress_ && size == blockSize_;
  fallThrough_ = address + size;
  blockAddress_ = address;
  blockSize_ = size;
  // Far from an exact deadline, as a block nearly always is, none of the
  // checks against it can stop the core: their projections are skipped.
  const bool clear = clearOfDeadline(std::uint64_t{block.accessWords} * kPeripheralAccessCycles);
  if (clear) {
    cycles_.sync(mcu_.hclkHz());
  } else {
    syncWithinDeadline();  // a core past an exact deadline stops below, the clock not moved
  }
  if (stopBeforeBlock(address, clear)) return;
  if (!clear && blockMayPassDeadline(block) && !splitHooked(block)) {
    // Its accessing instructions get their hooks in a fresh translation.
    uc_ctl_remove_cache(uc_, address, address + size);
    splitBlocks_.emplace_back(address, size);
    haltBeforeBlock(address, Reason::Rearm);
    return;
  }

  if (block.idleLoop && active != 0) {
    const std::string name = mcu_.exceptions().name(active);
    const std::string where = describe(address);
    std::uint32_t interrupted = 0;
    if (const std::uint8_t* frame = hostPointer(reg(UC_ARM_REG_SP), 32)) {
      interrupted = load32(frame + 24);
    }
    std::string lower = where;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    fault(name,
          (lower == "default_handler" ? name + " has no handler of its own: stuck in " + where
                                      : "stuck in " + (where.empty() ? hex(address) : where)) +
              ", interrupted at " + hex(interrupted) +
              (describe(interrupted).empty() ? "" : " <" + describe(interrupted) + ">"),
          address, interrupted);
    haltAt(address);
    return;
  }
  if (block.fpu && !fpuAllowed() && fpuHookAddress_ != *block.fpu) {
    if (*block.fpu == address) {
      coreFault({6, "NOCP"}, kNocp, address, address);
      haltAt(address);
    } else {
      armFpuCheck(*block.fpu);
      reason_ = Reason::Rearm;
      haltAt(address);
      fallThrough_ = address;
      blockAddress_ = 0;
    }
    return;
  }
  if (!block.alignmentChecks.empty() && !alignmentHooked(block)) {
    // Its checks go into a fresh translation of the block.
    uc_ctl_remove_cache(uc_, address, address + size);
    reason_ = Reason::Rearm;
    haltAt(address);
    fallThrough_ = address;
    blockAddress_ = 0;
    return;
  }
  if ((block.lowestSpDelta < 0 || spUnknown_) && !checkStack(block, address)) return;
  spUnknown_ = block.spUnknown;

  // The idle loop is the same every time; a poll must first show it is.
  if (fastForward_ && (again || block.idleLoop)) {
    fastForward(block, mode, active, address);
    if (stopBeforeBlock(address)) return;
  } else {
    loopRegistersValid_ = false;
  }
  blockReads_ = blockWrites_ = blockAccessCycles_ = 0;
  pendingInstructions_ = block.instructions;
  pendingMode_ = mode;
  pendingActive_ = active;
}

bool Emulator::checkStack(const BlockInfo& block, std::uint32_t address) {
  // The main stack lies between the end of .bss and _estack. A stack pointer
  // already below .bss is another stack (a task's, in .bss) and not watched.
  const std::uint32_t sp = reg(UC_ARM_REG_SP);
  if (sp <= image_.bssEnd() || sp > image_.stackTop()) return true;
  const std::int64_t lowest = std::int64_t{sp} + block.lowestSpDelta;
  if (lowest >= image_.bssEnd()) {
    stats_.stackPointer(static_cast<std::uint32_t>(lowest));
    return true;
  }
  // The instruction that takes SP below the end of .bss.
  std::uint32_t pc = address;
  std::int64_t at = sp;
  for (const thumb::Instruction* insn : block.code) {
    at += insn->traits.spDelta;
    if (at < image_.bssEnd()) {
      pc = insn->address;
      break;
    }
  }
  const auto reached = static_cast<std::uint32_t>(std::max<std::int64_t>(at, 0));
  fault("Stack overflow",
        "SP would reach " + hex(reached) + ", below the end of .bss at " + hex(image_.bssEnd()), pc,
        reached);
  haltAt(address);  // the block has not run
  return false;
}

bool Emulator::stopDue() { return systemReset_ || stopNow() || interruptDue(); }

void Emulator::fastForward(const BlockInfo& block, Mode mode, int active, std::uint32_t address) {
  // The block ran again right after itself. If it changes nothing but time
  // (no stores; at most one read, of a register that only changes at clock
  // events; the same registers at the start of two iterations), the next
  // iterations do exactly the same as long as the register reads the same:
  // count them instead of running them, up to the first that may see a change.
  // A watched RAM location may be read by a poll loop; the idle loop reads nothing.
  if (block.stores || block.fpu || blockWrites_ != 0 || blockReads_ > 1 ||
      (!watches_.empty() && !block.idleLoop) || breakpointWithin(address, block.size)) {
    loopRegistersValid_ = false;
    return;
  }
  const bool reads = blockReads_ == 1;
  if (!block.idleLoop) {
    if (reads && !mcu_.bus().readIsRepeatable(lastReadAddress_)) {
      loopRegistersValid_ = false;
      return;
    }
    std::array<std::uint32_t, kSnapshotRegisters> now{};
    void* values[kSnapshotRegisters];
    for (int i = 0; i < kSnapshotRegisters; ++i) values[i] = &now[i];
    uc_reg_read_batch(uc_, const_cast<int*>(kSnapshotIds), values, kSnapshotRegisters);
    const bool same = loopRegistersValid_ && now == loopRegisters_;
    loopRegisters_ = now;
    loopRegistersValid_ = true;
    if (!same) return;
  }
  const std::uint64_t latency = kFlash.contains(address) ? mcu_.flash().latency() : 0;
  const std::uint64_t readCycles = reads ? blockAccessCycles_ : 0;
  const std::uint64_t period = block.instructions + latency + readCycles;
  // Iteration i from here starts at c + i * period and reads readCycles later.
  auto& bus = mcu_.bus();
  std::uint64_t known = eventsAtLastRead_;  // the register read lastReadValue_ since
  while (!stopDue()) {
    const std::uint64_t c = cycles_.cycles();
    const auto next = clock_.nextEventTime();
    if (reads && clock_.eventsRun() != known) {
      // Events ran: read the register as this iteration would, which is the
      // same unless another event comes before its read (reads of such
      // registers have no side effect).
      if (next && *next <= cycles_.timeAt(c + readCycles)) return;
      if (bus.read(lastReadAddress_, lastReadSize_) != lastReadValue_) return;
      known = clock_.eventsRun();
    }
    // Iterations that start before the deadline and read before the next
    // event see nothing new.
    const std::uint64_t n = cycles_.skippableTurns({period, readCycles},
                                                   next.value_or(cpu::kNoBound), stops_.deadline());
    if (n == 0) return;  // the next event comes before this iteration's read
    spend(mode, active, n * block.instructions, n * period);
    if (!syncWithinDeadline()) return;
  }
}

// ---------------------------------------------------------------------------
// Peripheral accesses

std::uint32_t Emulator::access(std::uint32_t address, unsigned size, bool write,
                               std::uint32_t value, unsigned cycles) {
  if (cycles != 0) spend(pendingMode_, pendingActive_, 0, cycles);
  blockAccessCycles_ += cycles;
  cycles_.sync(mcu_.hclkHz());
  // The supply went off as the block ran: what is left of it reaches nothing.
  if (!mcu_.powered()) return 0;
  stats_.peripheralAccess(pendingActive_);
  const bool faultedBefore = trace_.faulted();
  std::uint32_t result = 0;
  if (write) {
    ++blockWrites_;
    mcu_.bus().write(address, size, value);
  } else {
    ++blockReads_;
    result = mcu_.bus().read(address, size);
    lastReadAddress_ = address;
    lastReadSize_ = size;
    lastReadValue_ = result;
    eventsAtLastRead_ = clock_.eventsRun();
  }
  if (!faultedBefore && trace_.faulted() && !accessFaultSeen_) {
    // Registers still hold what the accessing instruction started from.
    accessFaultSeen_ = true;
    accessFaultWrite_ = write;
    accessFaultAddress_ = address;
    accessFaultPc_ =
        locateAccess(address, write ? thumb::AccessKind::Write : thumb::AccessKind::Read);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Faults

void Emulator::onInstruction(std::uint32_t address) {
  if (stepping_ || faulted_ || reason_ == Reason::Breakpoint || reason_ == Reason::Watchpoint) {
    return;
  }
  if (stopBeforeLateAccess(address)) return;
  if (!breakpoints_.empty() && breakpoints_.count(address) != 0) {
    if (skipBreakpointAt_ == address) {
      skipBreakpointAt_.reset();
    } else {
      debugStop_ = DebugStop{DebugStop::Kind::Breakpoint, address, address, WatchKind::Access};
      stopAtInstruction(address, Reason::Breakpoint);
      return;
    }
  }
  if (watchHook_ != 0) {
    if (skipWatchAt_ == address) {
      skipWatchAt_.reset();
    } else if (checkWatchpoints(address)) {
      return;
    }
  }
  if (!alignmentHooks_.empty() && alignmentHooks_.count(address) != 0 && misaligned(address)) {
    stopAtInstruction(address, Reason::Fault);
    return;
  }
  if (address == fpuHookAddress_ && fpuHook_ != 0 && !fpuAllowed()) {
    stopAtInstruction(address, Reason::Fault);
    coreFault({6, "NOCP"}, kNocp, address, address);
  }
}

void Emulator::stopAtInstruction(std::uint32_t address, Reason reason) {
  // The block's instructions before this one ran; this one has not.
  std::uint32_t ran = 0;
  if (blockAddress_ != 0) {
    for (const thumb::Instruction* insn : code_.block(blockAddress_, blockSize_).code) {
      if (insn->address < address) ++ran;
    }
  }
  pendingInstructions_ = ran;
  chargePending();
  syncWithinDeadline();
  fallThrough_ = address;
  blockAddress_ = 0;
  loopRegistersValid_ = false;
  reason_ = reason;
  haltAt(address);
}

void Emulator::haltAt(std::uint32_t address) {
  // Once a code hook exists, Unicorn may leave a stale PC behind when a hook
  // stops it: the run loop puts back the address the hook stopped before.
  resumeAt_ = address;
  uc_emu_stop(uc_);
}

bool Emulator::alignmentHooked(const BlockInfo& block) {
  bool all = true;
  for (const std::uint32_t at : block.alignmentChecks) {
    if (alignmentHooks_.count(at) != 0) continue;
    if (const std::size_t hook = addCodeHook(at, at)) alignmentHooks_[at] = hook;
    all = false;
  }
  return all;
}

bool Emulator::misaligned(std::uint32_t address) {
  // Multiple, doubleword, exclusive and FPU accesses must be aligned on the
  // Cortex-M4 whatever CCR says (Unicorn lets them pass).
  const thumb::Instruction* insn = code_.instructionAt(address);
  if (insn == nullptr) return false;
  const unsigned alignment = insn->traits.alignment;
  if (alignment == 0) return false;
  const auto access = thumb::memoryAccess(*insn, [this](unsigned r) { return coreRegister(r); });
  if (!access || access->address % alignment == 0 || !conditionHolds()) return false;
  coreFault({6, "UNALIGNED"},
            std::to_string(access->size) + "-byte " +
                (access->kind == thumb::AccessKind::Write ? "store" : "load") + " at " +
                hex(access->address) + " needs " + std::to_string(alignment) + "-byte alignment",
            address, access->address);
  return true;
}

std::uint32_t Emulator::coreRegister(unsigned r) const {
  if (r <= 12) return reg(UC_ARM_REG_R0 + static_cast<int>(r));
  return reg(r == 13 ? UC_ARM_REG_SP : r == 14 ? UC_ARM_REG_LR : UC_ARM_REG_PC);
}

bool Emulator::conditionHolds() const {
  // Inside an IT block an instruction whose condition fails does nothing.
  const std::uint32_t xpsr = reg(UC_ARM_REG_XPSR);
  const std::uint32_t it = (((xpsr >> 10) & 0x3F) << 2) | ((xpsr >> 25) & 3);
  return (it & 0xF) == 0 || thumb::conditionPasses(it >> 4, xpsr);
}

bool Emulator::breakpointWithin(std::uint32_t address, std::uint32_t size) const {
  if (breakpoints_.empty()) return false;
  const auto it = breakpoints_.lower_bound(address);
  return it != breakpoints_.end() && it->first < address + size;
}

bool Emulator::fpuAllowed() const {
  const std::uint32_t cp10 = (mcu_.core().cpacr() >> 20) & 3u;
  const std::uint32_t cp11 = (mcu_.core().cpacr() >> 22) & 3u;
  return (cp10 == 1 || cp10 == 3) && (cp11 == 1 || cp11 == 3);
}

std::size_t Emulator::addCodeHook(std::uint32_t begin, std::uint32_t end, bool step) {
  uc_hook hook = 0;
  auto* callback = step ? reinterpret_cast<void*>(&EmulatorHooks::stepCode)
                        : reinterpret_cast<void*>(&EmulatorHooks::code);
  if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, callback, this, begin, end) != UC_ERR_OK) {
    return 0;
  }
  return hook;
}

void Emulator::armFpuCheck(std::uint32_t address) {
  if (fpuHook_ != 0) uc_hook_del(uc_, fpuHook_);
  fpuHook_ = addCodeHook(address, address);
  fpuHookAddress_ = address;
  uc_ctl_remove_cache(uc_, address, address + 4);
}

void Emulator::engineError(int error) {
  chargePending();
  const std::uint32_t pc = reg(UC_ARM_REG_PC);
  const std::string size = std::to_string(invalidSize_) + (invalidSize_ == 1 ? " byte" : " bytes");
  // The refused access did not happen: PC names its instruction, as a
  // precise fault leaves it for a debugger.
  const std::string at = " at " + hex(invalidAddress_);
  const auto dataFault = [&](bool write, const std::string& cause) {
    const std::uint32_t insn =
        locateAccess(invalidAddress_, write ? thumb::AccessKind::Write : thumb::AccessKind::Read);
    coreFault(busError(invalidAddress_, write), cause, insn, invalidAddress_);
    setReg(UC_ARM_REG_PC, insn | 1);
  };
  switch (error) {
    case UC_ERR_READ_UNMAPPED:
      dataFault(false, "read of " + size + at + ", where no memory answers");
      return;
    case UC_ERR_WRITE_UNMAPPED:
      dataFault(true, "write of " + size + at + ", where no memory answers");
      return;
    case UC_ERR_WRITE_PROT:
      dataFault(true,
                "write of " + size + at +
                    (kFlash.contains(invalidAddress_) ? ", in flash, which the CPU cannot write"
                                                      : ", in read-only memory"));
      return;
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
      fetchFault(invalidAddress_);
      return;
    case UC_ERR_INSN_INVALID:
      onInterrupt(kExcpUndefined);
      return;
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED:
    case UC_ERR_FETCH_UNALIGNED:
      coreFault({6, "UNALIGNED"}, "unaligned access", pc, invalidAddress_);
      return;
    default:
      // Not an exception of the core: the engine itself gave up.
      fault("engine",
            std::string("the emulated core stopped: ") + uc_strerror(static_cast<uc_err>(error)),
            pc, pc);
      return;
  }
}

std::uint32_t Emulator::locateAccess(std::uint32_t address, thumb::AccessKind kind) {
  // The registers are those the faulting instruction started from; of the
  // block's instructions, the first whose access covers the address is it.
  const auto regs = [this](unsigned r) {
    static constexpr int kIds[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                   UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                   UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                   UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
    return r < 15 ? reg(kIds[r]) : 0;
  };
  if (blockAddress_ == 0) return reg(UC_ARM_REG_PC);
  for (const thumb::Instruction* insn : code_.block(blockAddress_, blockSize_).code) {
    const auto a = thumb::memoryAccess(*insn, regs);
    if (a && a->kind == kind && address - a->address < std::max<std::uint32_t>(a->size, 1)) {
      return insn->address;
    }
  }
  return blockAddress_;
}

std::string Emulator::describe(std::uint32_t address) const { return image_.describe(address); }

void Emulator::fetchFault(std::uint32_t address) {
  // The instruction was never fetched: PC holds its address, as for a debugger.
  const std::string fetch = "instruction fetch from " + hex(address);
  if (default_memory_map::executeNever(address)) {
    coreFault({4, "IACCVIOL"},
              fetch + ", in the " + default_memory_map::regionName(address) +
                  " region, which is execute-never",
              address, address);
  } else {
    coreFault({5, "IBUSERR"}, fetch + ", where no memory answers", address, address);
  }
}

RaisedFault Emulator::busError(std::uint32_t address, bool write) {
  // A store the write buffer took has retired before the bus answers.
  const bool buffered = write && default_memory_map::buffered(address) &&
                        (mcu_.bus().peek(kActlr, 4).value_or(0) & kActlrDisdefwbuf) == 0;
  return buffered ? RaisedFault{5, "IMPRECISERR", true} : RaisedFault{5, "PRECISERR", false};
}

void Emulator::coreFault(const RaisedFault& raised, const std::string& detail, std::uint32_t pc,
                         std::uint32_t address, std::optional<int> enteredPriority) {
  // PRIMASK, FAULTMASK and BASEPRI change inside Unicorn without a callback.
  syncMasks();
  int priority = (reg(UC_ARM_REG_FAULTMASK) & 1) != 0 ? -1 : mcu_.exceptions().executionPriority();
  if (enteredPriority) priority = std::min(priority, *enteredPriority);
  const TakenFault taken = takenFault(raised, mcu_.exceptions(), priority);
  fault(taken.exception, taken.cause.empty() ? detail : taken.cause + ": " + detail, pc, address);
}

void Emulator::fault(const std::string& exception, const std::string& cause, std::uint32_t pc,
                     std::uint32_t address) {
  if (faulted_) return;
  faulted_ = true;
  const auto withSymbol = [this](std::uint32_t a) {
    const std::string name = describe(a & ~1u);
    return hex(a) + (name.empty() ? "" : " <" + name + ">");
  };
  // The instruction itself, as a disassembler shows it: what a user reads first.
  const thumb::Instruction* insn = code_.instructionAt(pc & ~1u);
  haltReason_ = exception + " (" + cause + ") at PC " + withSymbol(pc) +
                (insn != nullptr ? ": " + insn->text : "") + ", LR " +
                withSymbol(reg(UC_ARM_REG_LR)) + ", address " + hex(address);
  const bool first = !trace_.faulted();
  trace_.fault(clock_.now(), "cpu", haltReason_);
  if (first) ownFault_ = trace_.firstFault();  // a core reset may go on past it
}

// ---------------------------------------------------------------------------
// Registers and memory

std::uint32_t Emulator::reg(int id) const {
  std::uint32_t value = 0;
  uc_reg_read(uc_, id, &value);
  return value;
}

void Emulator::setReg(int id, std::uint32_t value) { uc_reg_write(uc_, id, &value); }

std::uint8_t* Emulator::hostPointer(std::uint32_t address, std::uint32_t length) {
  if (kFlash.contains(address, length)) return flash_.data + (address - kFlash.base);
  if (kSram1.contains(address, length)) return sram_.data + (address - kSram1.base);
  return nullptr;
}

std::span<const std::uint8_t> Emulator::codeBytes(std::uint32_t address, std::uint32_t size) {
  const std::uint8_t* p = hostPointer(address, size);
  if (p == nullptr) return {};
  return {p, size};
}

}  // namespace vboard::emu
