// The emulated core's face to a debugger: registers, memory without side
// effects, breakpoints, watchpoints, single steps and a core reset.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vboard/emu/emulator.h"
#include "vboard/mcu/stm32l476.h"

namespace vboard::emu {

namespace {

int unicornId(CoreRegister r) {
  const int n = static_cast<int>(r);
  if (r <= CoreRegister::R12) return UC_ARM_REG_R0 + n;
  if (r >= CoreRegister::D0) return UC_ARM_REG_D0 + (n - static_cast<int>(CoreRegister::D0));
  switch (r) {
    case CoreRegister::SP:
      return UC_ARM_REG_SP;
    case CoreRegister::LR:
      return UC_ARM_REG_LR;
    case CoreRegister::PC:
      return UC_ARM_REG_PC;
    case CoreRegister::XPSR:
      return UC_ARM_REG_XPSR;
    case CoreRegister::MSP:
      return UC_ARM_REG_MSP;
    case CoreRegister::PSP:
      return UC_ARM_REG_PSP;
    case CoreRegister::PRIMASK:
      return UC_ARM_REG_PRIMASK;
    case CoreRegister::BASEPRI:
      return UC_ARM_REG_BASEPRI;
    case CoreRegister::FAULTMASK:
      return UC_ARM_REG_FAULTMASK;
    case CoreRegister::CONTROL:
      return UC_ARM_REG_CONTROL;
    default:
      return UC_ARM_REG_FPSCR;
  }
}

bool peripheral(std::uint32_t address) {
  return (address >= 0x40000000 && address < 0x60000000) ||
         (address >= 0xE000E000 && address < 0xE000F000);
}

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// The access width a debugger's request maps to at `address`.
unsigned naturalSize(std::uint32_t address, std::size_t remaining) {
  if (remaining >= 4 && address % 4 == 0) return 4;
  if (remaining >= 2 && address % 2 == 0) return 2;
  return 1;
}

}  // namespace

std::uint64_t Emulator::readRegister(CoreRegister r) const {
  // Unicorn keeps the Thumb bit apart from PC; halted at an exception return,
  // PC is the EXC_RETURN value branched to, odd as GDB's unwinder knows it.
  if (r == CoreRegister::PC && atExceptionReturn()) return reg(UC_ARM_REG_PC) | 1u;
  std::uint64_t value = 0;
  if (r >= CoreRegister::D0) {
    uc_reg_read(uc_, unicornId(r), &value);
    return value;
  }
  return reg(unicornId(r));
}

void Emulator::writeRegister(CoreRegister r, std::uint64_t value) {
  const auto v32 = static_cast<std::uint32_t>(value);
  switch (r) {
    case CoreRegister::PC:
      setReg(UC_ARM_REG_PC, v32 | 1);  // Thumb state is the only one
      fallThrough_ = 0;
      blockAddress_ = 0;
      return;
    case CoreRegister::XPSR:
      setReg(UC_ARM_REG_XPSR_NZCVQG, v32);
      setReg(UC_ARM_REG_APSR_NZCV, v32);
      return;
    case CoreRegister::SP:
    case CoreRegister::MSP:
    case CoreRegister::PSP:
      setReg(unicornId(r), v32);
      spUnknown_ = true;
      return;
    case CoreRegister::PRIMASK:
    case CoreRegister::BASEPRI:
    case CoreRegister::FAULTMASK:
      setReg(unicornId(r), v32);
      syncMasks();
      return;
    default:
      break;
  }
  if (r >= CoreRegister::D0) {
    uc_reg_write(uc_, unicornId(r), &value);
    return;
  }
  setReg(unicornId(r), v32);
}

bool Emulator::readMemory(std::uint32_t address, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size();) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    const std::size_t remaining = out.size() - i;
    if (const std::uint8_t* p = hostPointer(at, 1)) {
      const MemoryRegion& region = kFlash.contains(at) ? kFlash : kSram1;
      const std::size_t n = std::min<std::size_t>(remaining, region.base + region.size - at);
      std::memcpy(out.data() + i, p, n);
      i += n;
      continue;
    }
    if (!peripheral(at)) return false;
    const unsigned size = naturalSize(at, remaining);
    const auto value = mcu_.bus().peek(at, size);
    if (!value) return false;
    for (unsigned k = 0; k < size; ++k) out[i + k] = static_cast<std::uint8_t>(*value >> (8 * k));
    i += size;
  }
  return true;
}

bool Emulator::writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes,
                           std::string& refusal) {
  // Every byte must have somewhere to go before any is written.
  auto& bus = mcu_.bus();
  bool models = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    const std::size_t remaining = bytes.size() - i;
    if (hostPointer(at, 1) != nullptr) {
      const MemoryRegion& region = kFlash.contains(at) ? kFlash : kSram1;
      i += std::min<std::size_t>(remaining, region.base + region.size - at);
      continue;
    }
    const Bus::Reach reach = peripheral(at) ? bus.reach(at) : Bus::Reach::Nothing;
    if (reach == Bus::Reach::Nothing) {
      refusal = "nothing is mapped at " + hex32(at);
      return false;
    }
    if (reach == Bus::Reach::ClockOff) {
      refusal = bus.nameAt(at) + "'s bus clock is off: it would ignore the write";
      return false;
    }
    models = true;
    i += naturalSize(at, remaining);
  }
  // What the models still owe the firmware's own accesses is the board's,
  // faults included: drawn before the debugger's write begins.
  if (models) bus.settleAll();
  const Trace::DebuggerWrite write(trace_);
  bool code = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    const std::size_t remaining = bytes.size() - i;
    if (std::uint8_t* p = hostPointer(at, 1)) {
      const MemoryRegion& region = kFlash.contains(at) ? kFlash : kSram1;
      const std::size_t n = std::min<std::size_t>(remaining, region.base + region.size - at);
      std::memcpy(p, bytes.data() + i, n);
      uc_ctl_remove_cache(uc_, at, at + n);
      code = true;
      i += n;
      continue;
    }
    if (!peripheral(at)) return false;
    const unsigned size = naturalSize(at, remaining);
    std::uint32_t value = 0;
    for (unsigned k = 0; k < size; ++k) value |= std::uint32_t{bytes[i + k]} << (8 * k);
    bus.write(at, size, value);
    i += size;
  }
  if (code) code_.clear();  // the bytes may be code Unicorn and the block map decoded
  if (!write.fault().empty()) {
    refusal = "written, but the model reports " + write.fault();
    return false;
  }
  return true;
}

void Emulator::addBreakpoint(std::uint32_t address) {
  address &= ~1u;
  if (isExceptionReturn(address)) {
    returnBreakpoints_.insert(address);  // no code there: the return checks the set
    return;
  }
  if (breakpoints_.count(address) != 0) return;
  const std::size_t hook = addCodeHook(address, address);
  if (hook == 0) return;
  breakpoints_[address] = hook;
  uc_ctl_remove_cache(uc_, address, address + 2);  // translated code gets the check
}

void Emulator::removeBreakpoint(std::uint32_t address) {
  address &= ~1u;
  if (isExceptionReturn(address)) {
    returnBreakpoints_.erase(address);
    return;
  }
  const auto it = breakpoints_.find(address);
  if (it == breakpoints_.end()) return;
  uc_hook_del(uc_, it->second);
  breakpoints_.erase(it);
  uc_ctl_remove_cache(uc_, address, address + 2);
}

bool Emulator::addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  if (length == 0 || !kSram1.contains(address, length)) return false;
  watches_.push_back(Watch{address, length, kind});
  if (watchHook_ == 0) {
    // Every instruction is checked while a watchpoint is set.
    watchHook_ = addCodeHook(1, 0);
    if (watchHook_ == 0) {
      watches_.pop_back();
      return false;
    }
    dropTranslations();
  }
  return true;
}

void Emulator::removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  const auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) {
    return w.address == address && w.length == length && w.kind == kind;
  });
  if (it == watches_.end()) return;
  watches_.erase(it);
  if (watches_.empty() && watchHook_ != 0) {
    uc_hook_del(uc_, watchHook_);
    watchHook_ = 0;
    dropTranslations();
  }
}

bool Emulator::checkWatchpoints(std::uint32_t address) {
  const thumb::Instruction* insn = code_.instructionAt(address);
  if (insn == nullptr) return false;
  const auto access = thumb::memoryAccess(*insn, [this](unsigned r) { return coreRegister(r); });
  if (!access || !conditionHolds()) return false;
  const bool write = access->kind == thumb::AccessKind::Write;
  for (const Watch& w : watches_) {
    const bool kind = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
    const bool overlap = access->address < w.address + w.length &&
                         w.address < access->address + std::max<std::uint32_t>(access->size, 1);
    if (!kind || !overlap) continue;
    debugStop_ =
        DebugStop{DebugStop::Kind::Watchpoint, address, std::max(access->address, w.address),
                  write ? WatchKind::Write : WatchKind::Read};
    stopAtInstruction(address, Reason::Watchpoint);
    return true;
  }
  return false;
}

Stop Emulator::step() {
  debugStop_ = {};
  if (faultPending()) return faultStop();
  cycles_.sync(mcu_.hclkHz());
  // An exception return or an exception entry is the whole step: the core
  // halts at the instruction it continues with.
  const bool returning = atExceptionReturn();
  if (returning || interruptDue()) {
    if (returning) {
      returnFromException();
    } else {
      enterException(*mcu_.exceptions().takeable());
    }
    cycles_.sync(mcu_.hclkHz());
    blockAddress_ = 0;
    loopRegistersValid_ = false;
    spUnknown_ = true;
    return faultPending() ? faultStop() : Stop::Stepped;
  }
  const std::uint32_t pc = reg(UC_ARM_REG_PC);
  const thumb::Instruction* insn = code_.instructionAt(pc);
  if (insn != nullptr && insn->traits.fpu && !fpuAllowed()) {
    coreFault({6, "NOCP"}, "FPU instruction while CPACR denies CP10/CP11", pc, pc);
    return Stop::Fault;
  }
  if (misaligned(pc)) return Stop::Fault;
  const int active = mcu_.exceptions().currentActive();
  pendingMode_ = active != 0                                  ? Mode::Handler
                 : (insn != nullptr && insn->traits.idleLoop) ? Mode::Idle
                                                              : Mode::Thread;
  pendingActive_ = active;
  pendingInstructions_ = 0;
  reason_ = Reason::None;
  // Unicorn's own instruction count would do, but dropping its counting hook
  // at the next run flushes every translation: the step hook stays instead.
  if (stepHook_ == 0) {
    stepHook_ = addCodeHook(1, 0, true);
    if (stepHook_ == 0) {
      fault("engine", "cannot single-step: Unicorn refused a code hook", pc, pc);
      return Stop::Fault;
    }
    dropTranslations();  // code translated before has no call to the hook
  }
  stepping_ = true;
  stepInstructions_ = 0;
  stepStoppedAt_.reset();
  const uc_err error = uc_emu_start(uc_, pc | 1, 0, 0, 0);
  stepping_ = false;
  // A hook's stop may leave a stale PC behind: put back where it stopped.
  if (stepStoppedAt_) setReg(UC_ARM_REG_PC, *stepStoppedAt_ | 1);
  if (error != UC_ERR_OK && !faulted_) engineError(error);
  if (faultPending()) return faultStop();
  const std::uint32_t next = reg(UC_ARM_REG_PC);
  const std::uint32_t length = insn != nullptr ? insn->length : 2;
  const std::uint64_t refill =
      next != pc + length && kFlash.contains(next) ? mcu_.flash().latency() : 0;
  spend(pendingMode_, active, 1, 1 + refill);
  cycles_.sync(mcu_.hclkHz());
  fallThrough_ = next;
  blockAddress_ = 0;
  loopRegistersValid_ = false;
  spUnknown_ = true;
  return faultPending() ? faultStop() : Stop::Stepped;
}

void Emulator::onStepInstruction(std::uint32_t address) {
  if (++stepInstructions_ != 2) return;
  stepStoppedAt_ = address;
  uc_emu_stop(uc_);
}

void Emulator::endStepping() {
  if (stepHook_ == 0) return;
  uc_hook_del(uc_, stepHook_);
  stepHook_ = 0;
  dropTranslations();
}

void Emulator::dropTranslations() {
  for (const MemoryRegion& r : {kFlash, kSram1}) {
    uc_ctl_remove_cache(uc_, std::uint64_t{r.base}, std::uint64_t{r.base} + r.size);
  }
}

void Emulator::resetCore() {
  auto& exceptions = mcu_.exceptions();
  while (const int active = exceptions.currentActive()) exceptions.exit(active);
  resetRegisters();
  syncMasks();
  faulted_ = false;
  haltReason_.clear();
  debugStop_ = {};
  blockAddress_ = 0;
  loopRegistersValid_ = false;
}

void Emulator::resetSystem() {
  // The cycles run so far are charged at the rate they ran at before the
  // reset puts HCLK back on the MSI: the core starts again at its own time.
  cycles_.sync(mcu_.hclkHz());
  mcu_.reset();
  resetCore();
  systemReset_ = false;  // a reset the firmware had asked for is done too
}

}  // namespace vboard::emu
