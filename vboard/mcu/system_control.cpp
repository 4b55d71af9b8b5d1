/*
 * Presents the Cortex-M4 system control space as registers of a RegisterDevice: plain registers
 * keep their value in the device's storage, while the SysTick, NVIC, ICSR, AIRCR, SHPR, SHCSR,
 * DEMCR and STIR registers pass reads and writes to the SysTick and ExceptionController models.
 * The NVIC banks are built from two lambda factories that map a bank word's 32 bits onto exception
 * numbers counted from kFirstInterrupt. Offsets without a definition reach reserved(), which
 * traces one warning per offset outside the ranges it ignores. reset() restores the registers,
 * then SysTick, then the exception state.
 */
#include "vboard/mcu/system_control.h"

#include <cstdio>

namespace vboard::mcu {

namespace {
constexpr int kFirst = ExceptionController::kFirstInterrupt;
constexpr std::uint32_t kBanks = ExceptionController::kInterruptLines / 32;
// SHCSR enable bits for MemManage, BusFault and UsageFault, exceptions 4, 5 and 6.
constexpr std::uint32_t kMemFaultEna = 1u << 16, kBusFaultEna = 1u << 17, kUsgFaultEna = 1u << 18;

}  // namespace

SystemControlSpace::SystemControlSpace(VirtualClock& clock, Trace& trace,
                                       ExceptionController& exceptions, SysTick& sysTick)
    : RegisterDevice(0x1000),
      clock_(clock),
      trace_(trace),
      exceptions_(exceptions),
      sysTick_(sysTick) {
  // ICTR encodes the number of 32-line groups minus one.
  define({.offset = 0x004, .reset = kBanks - 1});     // ICTR
  define({.offset = 0x008, .writable = 0xFFFFFFFF});  // ACTLR
  // SysTick keeps its own state: a read of CSR clears COUNTFLAG, a peek does not.
  define(
      {.offset = SYST_CSR, .writable = 0x7},
      [this](const RegisterWrite& w) { sysTick_.writeCtrl(w.merge(sysTick_.peekCtrl())); },
      [this](const RegisterRead& r) { return r.peek ? sysTick_.peekCtrl() : sysTick_.readCtrl(); });
  // The write is merged into the current reload value, so a partial-width write keeps the bytes it
  // did not touch.
  define(
      {.offset = SYST_RVR, .writable = 0xFFFFFF},
      [this](const RegisterWrite& w) { sysTick_.writeLoad(w.merge(sysTick_.load())); },
      [this](const RegisterRead&) { return sysTick_.load(); });
  // The written value goes to SysTick as is, without a merge.
  define(
      {.offset = SYST_CVR, .writable = 0xFFFFFF},
      [this](const RegisterWrite& w) { sysTick_.writeValue(w.value); },
      [this](const RegisterRead&) { return sysTick_.value(); });
  define({.offset = SYST_CALIB, .reset = SysTick::kCalib});
  defineNvic();
  defineSystemControlBlock();
}

void SystemControlSpace::defineNvic() {
  // Eight words per set/clear bank as the architecture lays them out; only
  // the first kBanks have lines behind them.
  const auto bankRead = [this](std::uint32_t base, bool (ExceptionController::*state)(int) const) {
    // The bank comes from the offset: base + 8 is bank 2, lines kFirst + 64 to kFirst + 95; banks
    // past kBanks read 0.
    return [this, base, state](const RegisterRead& r) {
      const std::uint32_t bank = (r.offset - base) / 4;
      if (bank >= kBanks) return 0u;
      std::uint32_t v = 0;
      for (int i = 0; i < 32; ++i) {
        // The pointer to member selects which state the word reports: enabled, pending or active.
        if ((exceptions_.*state)(kFirst + 32 * static_cast<int>(bank) + i)) v |= 1u << i;
      }
      return v;
    };
  };
  // Only 1 bits act; a 0 bit leaves its line unchanged, which gives the set and clear registers
  // their meaning.
  const auto bankWrite = [this](std::uint32_t base, auto action) {
    return [this, base, action](const RegisterWrite& w) {
      const std::uint32_t bank = (w.offset - base) / 4;
      if (bank >= kBanks) return;
      for (int i = 0; i < 32; ++i) {
        if (w.value & (1u << i)) action(exceptions_, kFirst + 32 * static_cast<int>(bank) + i);
      }
    };
  };
  // ISER and ICER both read back the enable state, ISPR and ICPR the pending state.
  for (std::uint32_t i = 0; i < 8; ++i) {
    define({.offset = NVIC_ISER + 4 * i},
           bankWrite(NVIC_ISER, [](ExceptionController& x, int e) { x.setEnabled(e, true); }),
           bankRead(NVIC_ISER, &ExceptionController::enabled));
    define({.offset = NVIC_ICER + 4 * i},
           bankWrite(NVIC_ICER, [](ExceptionController& x, int e) { x.setEnabled(e, false); }),
           bankRead(NVIC_ICER, &ExceptionController::enabled));
    define({.offset = NVIC_ISPR + 4 * i},
           bankWrite(NVIC_ISPR, [](ExceptionController& x, int e) { x.setPending(e); }),
           bankRead(NVIC_ISPR, &ExceptionController::pending));
    define({.offset = NVIC_ICPR + 4 * i},
           bankWrite(NVIC_ICPR, [](ExceptionController& x, int e) { x.clearPending(e); }),
           bankRead(NVIC_ICPR, &ExceptionController::pending));
    // The empty write handler makes IABR read-only.
    define({.offset = NVIC_IABR + 4 * i}, {}, bankRead(NVIC_IABR, &ExceptionController::active));
  }
  // One priority byte per line, byte-accessible; lines past the last bank read 0.
  for (std::uint32_t offset = NVIC_IPR; offset < 0x4F0; offset += 4) {
    // The byte index from NVIC_IPR is the line index, so each word covers four lines: offset 0x408
    // gives first = kFirst + 8.
    const int first = kFirst + static_cast<int>(offset - NVIC_IPR);
    if (offset >= NVIC_IPR + 32 * kBanks) {
      // Words past the last bank get neither handlers nor writable bits, so they read 0 and ignore
      // writes.
      define({.offset = offset});
      continue;
    }
    define(
        {.offset = offset}, [this, first](const RegisterWrite& w) { writePriorities(first, w); },
        [this, first](const RegisterRead&) { return readPriorities(first); });
  }
}

void SystemControlSpace::defineSystemControlBlock() {
  define({.offset = CPUID, .reset = kCpuid});
  // RETTOBASE is UNKNOWN in thread mode; the model reads 1 with nothing active.
  define(
      {.offset = ICSR, .reset = 0x00000800}, [this](const RegisterWrite& w) { writeIcsr(w.value); },
      [this](const RegisterRead&) { return readIcsr(); });
  // Only bits 7 and up are writable, so the vector table base is a multiple of 128.
  define({.offset = VTOR, .writable = 0xFFFFFF80});
  // merge(0) makes any lane the access did not write count as 0, so the key check fails unless the
  // upper halfword is written; reads show the key 0xFA05 and the controller's grouping in bits
  // 8-10.
  define(
      {.offset = AIRCR, .reset = 0xFA050000},
      [this](const RegisterWrite& w) { writeAircr(w.merge(0)); },
      [this](const RegisterRead&) { return 0xFA050000u | (exceptions_.priorityGrouping() << 8); });
  define({.offset = SCR, .writable = 0x16});
  define({.offset = CCR, .reset = 0x00000200, .writable = 0x31B});  // STKALIGN
  for (std::uint32_t offset = SHPR1; offset <= SHPR3; offset += 4) {
    // SHPR bytes map to exceptions 4 to 15: SHPR1 starts at 4, SHPR2 at 8, SHPR3 at 12.
    const int first = 4 + static_cast<int>(offset - SHPR1);
    define(
        {.offset = offset}, [this, first](const RegisterWrite& w) { writePriorities(first, w); },
        [this, first](const RegisterRead&) { return readPriorities(first); });
  }
  define(
      {.offset = SHCSR, .writable = kMemFaultEna | kBusFaultEna | kUsgFaultEna},
      [this](const RegisterWrite&) {
        // The handler runs after the writable bits are stored, so it reads the new enables back
        // from storage.
        const std::uint32_t enables = reg(SHCSR);
        exceptions_.setEnabled(4, enables & kMemFaultEna);
        exceptions_.setEnabled(5, enables & kBusFaultEna);
        exceptions_.setEnabled(6, enables & kUsgFaultEna);
      },
      [this](const RegisterRead&) { return readShcsr(); });
  define({.offset = 0xD28, .clearOnOne = 0xFFFFFFFF});  // CFSR: write 1 to clear
  define({.offset = 0xD2C, .clearOnOne = 0xFFFFFFFF});  // HFSR: write 1 to clear
  for (std::uint32_t offset : {0xD30u, 0xD34u, 0xD38u, 0xD3Cu, 0xDF0u, 0xDF4u, 0xDF8u}) {
    define({.offset = offset, .writable = 0xFFFFFFFF});  // DFSR, MMFAR, BFAR, AFSR, debug
  }
  define({.offset = CPACR, .writable = 0x00F00000});  // CP10 and CP11 only
  define({.offset = DEMCR, .writable = 0x010F07F1}, [this](const RegisterWrite&) {
    // DEMCR's MON_EN enables the DebugMonitor, exception 12.
    exceptions_.setEnabled(12, reg(DEMCR) & (1u << 16));  // MON_EN
  });
  define({.offset = STIR, .writable = 0x1FF, .writeOnly = true}, [this](const RegisterWrite& w) {
    // The interrupt number is masked to 9 bits, then offset to its exception number.
    exceptions_.setPending(kFirst + static_cast<int>(w.value & 0x1FFu));
  });
  // FPCCR: automatic and lazy FP state preservation; FPCAR, FPDSCR.
  define({.offset = 0xF34, .reset = 0xC0000000, .writable = 0xFFFFFFFF});
  define({.offset = 0xF38, .writable = 0xFFFFFFFF});
  define({.offset = 0xF3C, .writable = 0xFFFFFFFF});
}

void SystemControlSpace::reset() {
  // Storage first, then SysTick and the exception state, whose values the handlers read.
  RegisterDevice::reset();
  sysTick_.reset();
  exceptions_.reset();
}

void SystemControlSpace::reserved(std::uint32_t offset, bool write) {
  if (offset >= 0xD40 && offset < 0xD80) return;  // feature ID registers: not described
  if (offset >= 0x100 && offset < 0x4F0) return;  // NVIC space without lines: RAZ/WI
  // insert reports false for an offset already in the set, so each offset warns only once.
  if (!warned_.insert(offset).second) return;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s of 0x%08X: register not modelled (reads 0, writes ignored)",
                write ? "write" : "read", 0xE000E000u + offset);
  trace_.warning(clock_.now(), "SCS", buf);
}

std::uint32_t SystemControlSpace::readPriorities(int first) const {
  std::uint32_t v = 0;
  // The lowest exception number sits in the lowest byte.
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{exceptions_.priority(first + i)} << (8 * i);
  return v;
}

void SystemControlSpace::writePriorities(int first, const RegisterWrite& w) {
  for (int i = 0; i < 4; ++i) {
    // Only bytes the access wrote change, so a byte store to one priority leaves its three
    // neighbours alone.
    if (w.lanes & (0xFFu << (8 * i))) {
      exceptions_.setPriority(first + i, static_cast<std::uint8_t>(w.value >> (8 * i)));
    }
  }
}

std::uint32_t SystemControlSpace::readIcsr() const {
  // VECTACTIVE in bits 0-8, VECTPENDING in bits 12-20.
  std::uint32_t v = static_cast<std::uint32_t>(exceptions_.currentActive()) & 0x1FFu;
  if (exceptions_.singleActive()) v |= 1u << 11;  // RETTOBASE
  v |= (static_cast<std::uint32_t>(exceptions_.highestPending()) & 0x1FFu) << 12;
  // ISRPENDING is set if any interrupt line, not a system exception, is pending.
  for (int e = kFirst; e < ExceptionController::kCount; ++e) {
    if (exceptions_.pending(e)) {
      v |= 1u << 22;  // ISRPENDING
      break;
    }
  }
  // PENDSTSET for SysTick, PENDSVSET for PendSV (14), NMIPENDSET for NMI (2).
  if (exceptions_.pending(ExceptionController::kSysTick)) v |= 1u << 26;
  if (exceptions_.pending(14)) v |= 1u << 28;
  if (exceptions_.pending(2)) v |= 1u << 31;
  return v;
}

std::uint32_t SystemControlSpace::readShcsr() const {
  // Stored enable bits plus live state: active flags in bits 0-11, pending flags for UsageFault,
  // MemManage, BusFault and SVCall in bits 12-15.
  std::uint32_t v = reg(SHCSR);
  const auto bit = [&](int e, unsigned b) {
    if (exceptions_.active(e)) v |= 1u << b;
  };
  bit(4, 0);
  bit(5, 1);
  bit(6, 3);
  bit(11, 7);
  bit(12, 8);
  bit(14, 10);
  bit(15, 11);
  if (exceptions_.pending(6)) v |= 1u << 12;
  if (exceptions_.pending(4)) v |= 1u << 13;
  if (exceptions_.pending(5)) v |= 1u << 14;
  if (exceptions_.pending(11)) v |= 1u << 15;
  return v;
}

void SystemControlSpace::writeIcsr(std::uint32_t v) {
  // Set runs before clear, so a write with both PENDSVSET and PENDSVCLR leaves PendSV not pending;
  // the same holds for SysTick.
  if (v & (1u << 31)) exceptions_.setPending(2);
  if (v & (1u << 28)) exceptions_.setPending(14);
  if (v & (1u << 27)) exceptions_.clearPending(14);
  if (v & (1u << 26)) exceptions_.setPending(ExceptionController::kSysTick);
  if (v & (1u << 25)) exceptions_.clearPending(ExceptionController::kSysTick);
}

void SystemControlSpace::writeAircr(std::uint32_t v) {
  if ((v >> 16) != 0x05FA) return;  // writes without the key are ignored
  // Applied only once the key matches; PRIGROUP is bits 8-10.
  exceptions_.setPriorityGrouping((v >> 8) & 7u);
  // SYSRESETREQ is bit 2: it is traced even when no listener is registered.
  if (v & (1u << 2)) {
    trace_.info(clock_.now(), "SCB", "system reset requested (AIRCR.SYSRESETREQ)");
    if (resetListener_) resetListener_();
  }
}

}  // namespace vboard::mcu
