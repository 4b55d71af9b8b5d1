// The emulated core's exceptions, taken by the host as the Cortex-M4 takes
// them: entry with its stacked frame, return through EXC_RETURN with
// tail-chaining, and the exceptions Unicorn raises itself (faults).
#include <unicorn/unicorn.h>

#include <cstdio>

#include "vboard/cpu/exception_timing.h"
#include "vboard/emu/emulator.h"
#include "vboard/mcu/stm32l476.h"

namespace vboard::emu {

namespace {

// Moves the emulated core into and out of exceptions the way the Cortex-M4 does, working on
// Unicorn's registers and on host memory reached through hostPointer. enterException checks that
// the stack frame and the vector are usable before it changes anything. It then stacks an 8-word
// frame (26 words with FPU context) on an 8-byte boundary, enters the handler from the vector
// table and leaves an EXC_RETURN value in LR. returnFromException checks that value, then either
// tail-chains into a pending interrupt without unstacking or restores the frame. onInterrupt
// handles Unicorn's interrupt callbacks: an exception exit takes the return path or halts at a
// return breakpoint, and any other number becomes a core fault that stops emulation.
constexpr std::uint32_t kThumbBit = 1u << 24;
constexpr std::uint32_t kFlagsMask = 0xF80F0000;  // N Z C V Q and GE
constexpr std::uint32_t kControlSpsel = 1u << 1, kControlFpca = 1u << 2;

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// Little-endian read. The top byte is widened to uint32 before the shift, so p[3] << 24 cannot
// overflow int.
std::uint32_t load32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
// Little-endian write of the four bytes of v.
void store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Reads entry `exception` of the table VTOR points at. A VTOR below the flash size is taken as an
// offset into flash: VTOR 0 and exception 3 read kFlash.base + 0xC. Returns nullopt when the four
// bytes are not host-backed memory.
std::optional<std::uint32_t> Emulator::vectorOf(int exception) {
  std::uint32_t table = mcu_.core().vtor();
  if (table < kFlash.size) table += kFlash.base;  // booting from flash aliases it at 0
  const std::uint8_t* p = hostPointer(table + 4u * static_cast<std::uint32_t>(exception), 4);
  if (p == nullptr) return std::nullopt;
  return load32(p);
}

// Returns false after raising a fault (stacking outside SRAM1, main stack below the end of .bss,
// or an unusable vector), before any register or stack byte is changed. Returns true once the
// handler is entered.
bool Emulator::enterException(int exception) {
  auto& exceptions = mcu_.exceptions();
  const std::uint32_t pc = reg(UC_ARM_REG_PC);
  const std::uint32_t xpsr = reg(UC_ARM_REG_XPSR);
  const std::uint32_t control = reg(UC_ARM_REG_CONTROL);
  // The low nine xPSR bits hold the exception number. Nonzero means the core is already in a
  // handler, which always stacks on MSP.
  const bool handler = (xpsr & 0x1FF) != 0;
  const bool onPsp = !handler && (control & kControlSpsel);
  const bool fp = (control & kControlFpca) != 0;
  const std::uint32_t sp = reg(onPsp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
  const std::uint32_t frameSize = fp ? 0x68 : 0x20;
  // SP at 4 mod 8 is pushed down to an 8-byte boundary, and stacked xPSR bit 9 records it. SP
  // 0x20001004 without FP gives frame 0x20000FE0, and the return adds 0x20 + 4 to get back to
  // 0x20001004.
  const bool realign = (sp & 4) != 0;
  const std::uint32_t frame = (sp - frameSize) & ~7u;
  std::uint8_t* p = hostPointer(frame, frameSize);
  // Only the main stack is checked against .bss. A frame starting below its end counts as
  // overflow.
  const bool overflow = !onPsp && frame < image_.bssEnd();
  const std::string stacking =
      "stacking for " + exceptions.name(exception) + " at SP " + hex(frame);
  if (p == nullptr) {
    coreFault({5, "STKERR"}, stacking + ", outside SRAM1", pc, frame);
    return false;
  }
  if (overflow) {
    fault("Stack overflow", stacking + ", below the end of .bss at " + hex(image_.bssEnd()), pc,
          frame);
    return false;
  }
  // vectorUsable raises its own fault. Because it runs before stacking, a bad vector leaves memory
  // untouched, and the dereference on the next line is only reached with a readable vector.
  if (!vectorUsable(exception, pc)) return false;
  const std::uint32_t vector = *vectorOf(exception);
  const int stacked[] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                         UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  // Frame layout: R0-R3, R12 and LR in words 0-5, the return address at offset 24 and xPSR at 28.
  for (int i = 0; i < 6; ++i) store32(p + 4 * i, reg(stacked[i]));
  store32(p + 24, pc & ~1u);
  // Bit 9 of the stacked xPSR carries the realignment flag in place of whatever it held.
  store32(p + 28, (xpsr & ~(1u << 9)) | (realign ? 1u << 9 : 0));
  // Extended frame: D0-D7 (S0-S15) at offsets 32-95, FPSCR at 96 and a zero word at 100, 0x68
  // bytes in all.
  if (fp) {
    for (int d = 0; d < 8; ++d) {
      std::uint64_t v = 0;
      uc_reg_read(uc_, UC_ARM_REG_D0 + d, &v);
      store32(p + 32 + 8 * d, static_cast<std::uint32_t>(v));
      store32(p + 36 + 8 * d, static_cast<std::uint32_t>(v >> 32));
    }
    store32(p + 96, reg(UC_ARM_REG_FPSCR));
    store32(p + 100, 0);
  }
  if (!onPsp) stats_.stackPointer(frame);

  // 0xFFFFFFF1 returns to handler mode on MSP, 0xFFFFFFF9 to thread mode on MSP, and 0xFFFFFFFD to
  // thread mode on PSP. Clearing bit 4 marks an FPU frame, so 0xFFFFFFFD becomes 0xFFFFFFED.
  std::uint32_t excReturn = handler ? 0xFFFFFFF1 : onPsp ? 0xFFFFFFFD : 0xFFFFFFF9;
  if (fp) excReturn &= ~0x10u;
  // Still in thread mode: leaving the process stack swaps to the main one.
  if (onPsp) setReg(UC_ARM_REG_PSP, frame);
  // The handler starts with FPCA clear. SPSEL is also cleared when leaving the process stack, so
  // the handler runs on MSP.
  setReg(UC_ARM_REG_CONTROL, control & ~(kControlFpca | (onPsp ? kControlSpsel : 0)));
  if (!onPsp) setReg(UC_ARM_REG_MSP, frame);
  // Keeps only the flags, sets the Thumb bit and puts the exception number in IPSR. Exception 15
  // with Z set gives 0x4100000F.
  const std::uint32_t entered =
      (xpsr & kFlagsMask) | kThumbBit | static_cast<std::uint32_t>(exception);
  setReg(UC_ARM_REG_XPSR_NZCVQG, entered);
  setReg(UC_ARM_REG_APSR_NZCV, entered);  // refreshes Unicorn's handler-mode state
  setReg(UC_ARM_REG_LR, excReturn);
  setReg(UC_ARM_REG_PC, vector | 1);
  exceptions.enter(exception);
  stats_.entered(exception);
  spend(Mode::Handler, exception, 0, cpu::kExceptionEntryCycles);
  fallThrough_ = 0;
  // SP was just set from the computed frame, so it is known.
  spUnknown_ = false;
  return true;
}

// Runs with PC holding the EXC_RETURN value that was branched to. Cycles pending from the handler
// are charged first.
void Emulator::returnFromException() {
  auto& exceptions = mcu_.exceptions();
  const std::uint32_t excReturn = reg(UC_ARM_REG_PC) | 1u;
  chargePending();
  const int returning = exceptions.currentActive();
  const std::uint32_t low = excReturn & 0xFF;
  // A valid value is 0xFFFFFFxx with low byte F1, F9 or FD, or E1, E9 or ED for an FPU frame.
  // Anything else raises INVPC at the block address and stops emulation, with the exception still
  // active.
  if ((excReturn >> 8) != 0xFFFFFF ||
      !(low == 0xF1 || low == 0xF9 || low == 0xFD || low == 0xE1 || low == 0xE9 || low == 0xED)) {
    coreFault({6, "INVPC"}, "return with EXC_RETURN " + hex(excReturn), blockAddress_, excReturn);
    uc_emu_stop(uc_);
    return;
  }
  // The exception is left before interruptDue is asked, so a pending one is weighed against the
  // priority being returned to.
  exceptions.exit(returning);
  stats_.returned(returning);
  fallThrough_ = 0;

  // Something pending that pre-empts what we would return to: tail-chain,
  // keeping the frame on the stack.
  if (interruptDue()) {
    // Tail-chain: LR keeps the same EXC_RETURN, so the next handler's return unstacks the frame
    // the first entry left.
    const int next = *exceptions.takeable();
    // The fault is already raised; stopping here leaves no handler entered for `next`.
    if (!vectorUsable(next, blockAddress_)) {
      uc_emu_stop(uc_);
      return;
    }
    const std::uint32_t vector = *vectorOf(next);
    const std::uint32_t flags = reg(UC_ARM_REG_XPSR) & kFlagsMask;
    const std::uint32_t entered = flags | kThumbBit | static_cast<std::uint32_t>(next);
    setReg(UC_ARM_REG_XPSR_NZCVQG, entered);
    setReg(UC_ARM_REG_APSR_NZCV, entered);
    setReg(UC_ARM_REG_LR, excReturn);
    setReg(UC_ARM_REG_PC, vector | 1);
    exceptions.enter(next);
    stats_.entered(next);
    // Charged as a tail-chain, cheaper than a full entry and return.
    spend(Mode::Handler, next, 0, cpu::kTailChainCycles);
    return;
  }

  // Bit 3 selects thread mode, bit 2 the process stack and a clear bit 4 an FPU frame. 0xFFFFFFED
  // returns to thread mode on PSP and unstacks 0x68 bytes.
  const bool toThread = (excReturn & 8) != 0;
  const bool usePsp = (excReturn & 4) != 0;
  const bool fp = (excReturn & 0x10) == 0;
  const std::uint32_t sp = reg(usePsp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
  const std::uint32_t frameSize = fp ? 0x68 : 0x20;
  // The whole frame must be host-backed before any word is read.
  const std::uint8_t* p = hostPointer(sp, frameSize);
  if (p == nullptr) {
    coreFault({5, "UNSTKERR"}, "unstacking from SP " + hex(sp) + ", outside SRAM1", blockAddress_,
              sp);
    uc_emu_stop(uc_);
    return;
  }
  const std::uint32_t xpsr = load32(p + 28);
  const std::uint32_t returnAddress = load32(p + 24);
  // An xPSR without the Thumb bit raises INVSTATE at the return address, with the stacked xPSR
  // word as the fault address; no register has been restored yet.
  if ((xpsr & kThumbBit) == 0) {
    coreFault({6, "INVSTATE"}, "the stacked xPSR " + hex(xpsr) + " has no Thumb bit", returnAddress,
              sp + 28);
    uc_emu_stop(uc_);
    return;
  }
  setReg(UC_ARM_REG_XPSR_NZCVQG, xpsr);
  setReg(UC_ARM_REG_APSR_NZCV, xpsr);
  // FPCA follows the frame type, and SPSEL changes only on a return to thread mode.
  std::uint32_t control = reg(UC_ARM_REG_CONTROL) & ~kControlFpca;
  if (fp) control |= kControlFpca;
  if (toThread) control = (control & ~kControlSpsel) | (usePsp ? kControlSpsel : 0);
  setReg(UC_ARM_REG_CONTROL, control);
  // Skips the frame, plus the 4-byte pad when stacked bit 9 says entry realigned.
  const std::uint32_t restoredSp = sp + frameSize + ((xpsr >> 9) & 1u) * 4;
  setReg(usePsp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, restoredSp);
  const int stacked[] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                         UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (int i = 0; i < 6; ++i) setReg(stacked[i], load32(p + 4 * i));
  if (fp) {
    for (int d = 0; d < 8; ++d) {
      const std::uint64_t v =
          load32(p + 32 + 8 * d) | (std::uint64_t{load32(p + 36 + 8 * d)} << 32);
      uc_reg_write(uc_, UC_ARM_REG_D0 + d, &v);
    }
    // The reserved word at offset 100 is not read back.
    setReg(UC_ARM_REG_FPSCR, load32(p + 96));
  }
  setReg(UC_ARM_REG_PC, returnAddress | 1);
  // Charged to the exception being left.
  spend(Mode::Handler, returning, 0, cpu::kExceptionReturnCycles);
}

// Returns false after raising VECTTBL for an unreadable vector or INVSTATE for one with bit 0
// clear, reported with the table entry's address. Callers stop without entering.
bool Emulator::vectorUsable(int exception, std::uint32_t pc) {
  const auto vector = vectorOf(exception);
  const std::uint32_t entry = mcu_.core().vtor() + 4u * static_cast<std::uint32_t>(exception);
  const std::string name = mcu_.exceptions().name(exception);
  if (!vector) {
    coreFault({3, "VECTTBL"}, "the vector of " + name + " lies outside memory", pc, entry);
    return false;
  }
  if ((*vector & 1) == 0) {
    // The handler would start in ARM state: its first instruction takes
    // INVSTATE, at the priority of the exception just entered.
    coreFault({6, "INVSTATE"}, "the vector of " + name + " " + hex(*vector) + " has no Thumb bit",
              pc, entry, mcu_.exceptions().groupPriority(exception));
    return false;
  }
  return true;
}

// In handler mode with PC on an EXC_RETURN value: the branch has been taken but the return has
// not.
bool Emulator::atExceptionReturn() const {
  return (reg(UC_ARM_REG_XPSR) & 0x1FF) != 0 && isExceptionReturn(reg(UC_ARM_REG_PC));
}

// Never stops during a single step, so that a step performs the return. Otherwise it halts only
// when the value, with bit 0 cleared as addBreakpoint stores it, is in returnBreakpoints_.
bool Emulator::stopAtExceptionReturn() {
  if (returnBreakpoints_.empty() || stepping_) return false;
  const std::uint32_t excReturn = reg(UC_ARM_REG_PC) | 1u;
  if (returnBreakpoints_.count(excReturn & ~1u) == 0) return false;
  // Halted with the branch made and the return not: PC shows the EXC_RETURN
  // value and the stacked frame is still there, which is where GDB's `finish`
  // out of a handler expects its breakpoint to report.
  chargePending();
  cycles_.sync(mcu_.hclkHz());
  // The EXC_RETURN value stands as both the stop address and its data address.
  debugStop_ = DebugStop{DebugStop::Kind::Breakpoint, excReturn, excReturn, WatchKind::Access};
  fallThrough_ = 0;
  blockAddress_ = 0;
  loopRegistersValid_ = false;
  reason_ = Reason::Breakpoint;
  haltAt(excReturn);
  return true;
}

void Emulator::onInterrupt(std::uint32_t intno) {
  if (intno == kExcpExceptionExit) {
    if (stopAtExceptionReturn()) return;
    returnFromException();
    return;
  }
  // PC is read before chargePending runs, for the fault report.
  const std::uint32_t pc = reg(UC_ARM_REG_PC);
  chargePending();
  // UsageFault is the default; most cases only fill in its status.
  RaisedFault raised{6, ""};
  std::string detail;
  std::uint32_t at = pc;
  switch (intno) {
    case kExcpUndefined: {
      const thumb::Instruction* insn = code_.instructionAt(pc);
      char buf[32] = "";
      if (insn != nullptr) {
        // Shown as 8 hex digits for a 32-bit instruction and 4 for a 16-bit one. Left empty when
        // no decoded instruction is at PC.
        std::snprintf(buf, sizeof buf, insn->wide() ? " 0x%08X" : " 0x%04X", insn->encoding);
      }
      raised.status = "UNDEFINSTR";
      detail = std::string("undefined instruction") + buf;
      break;
    }
    case kExcpSvc:
      // Raised once the SVC has executed: PC is past it (SVC is 16-bit).
      raised = {11, ""};
      at = pc - 2;
      detail = "supervisor calls are not emulated";
      break;
    case kExcpBkpt:
      // Without a debugger halting the core, BKPT is DebugMonitor's, when DEMCR enables it.
      raised = {12, ""};
      detail = "BKPT instruction with no debugger attached";
      break;
    case kExcpNocp:
      raised.status = "NOCP";
      detail = "coprocessor instruction while CPACR denies it";
      break;
    case kExcpInvState:
      raised.status = "INVSTATE";
      detail = "execution left Thumb state";
      break;
    case kExcpUnaligned:
      raised.status = "UNALIGNED";
      detail = "unaligned multiple or doubleword access";
      break;
    case kExcpDivByZero:
      raised.status = "DIVBYZERO";
      detail = "division by zero";
      break;
    // fetchFault raises its own fault, so the shared coreFault below is skipped.
    case kExcpPrefetchAbort:  // a fetch from the peripheral or system space Unicorn maps
      fetchFault(pc);
      uc_emu_stop(uc_);
      return;
    case kExcpDataAbort:
      // A failed data access is a precise BusFault at PC.
      raised = {5, "PRECISERR"};
      detail = "data access failed";
      break;
    default:
      // Not one the Cortex-M4 raises: the engine's own.
      fault("engine", "exception " + std::to_string(intno) + " raised by the emulated core", pc,
            pc);
      uc_emu_stop(uc_);
      return;
  }
  coreFault(raised, detail, at, at);
  uc_emu_stop(uc_);
}

}  // namespace vboard::emu
