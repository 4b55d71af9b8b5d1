#include "vboard/mcu/system_control.h"

#include <cstdio>

namespace vboard::mcu {

namespace {
constexpr int kFirst = ExceptionController::kFirstInterrupt;
constexpr std::uint32_t kBanks = ExceptionController::kInterruptLines / 32;
constexpr std::uint32_t kMemFaultEna = 1u << 16, kBusFaultEna = 1u << 17, kUsgFaultEna = 1u << 18;

bool inBank(std::uint32_t offset, std::uint32_t base) {
  return offset >= base && offset < base + 4 * kBanks;
}
}  // namespace

SystemControlSpace::SystemControlSpace(VirtualClock& clock, Trace& trace,
                                       ExceptionController& exceptions, SysTick& sysTick)
    : clock_(clock), trace_(trace), exceptions_(exceptions), sysTick_(sysTick) {
  // Plain registers that read back what is written, with their reset values.
  for (std::uint32_t off : {0x008u, 0xD28u, 0xD2Cu, 0xD30u, 0xD34u, 0xD38u, 0xD3Cu, 0xDF0u, 0xDF4u,
                            0xDF8u, 0xF38u, 0xF3Cu}) {
    plain_[off] = 0;
  }
  plain_[0xF34] = 0xC0000000;  // FPCCR: automatic and lazy FP state preservation
}

void SystemControlSpace::unknown(std::uint32_t offset, bool write) {
  if (!warned_.insert(offset).second) return;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s of 0x%08X: register not modelled (reads 0, writes ignored)",
                write ? "write" : "read", 0xE000E000u + offset);
  trace_.warning(clock_.now(), "SCS", buf);
}

std::uint32_t SystemControlSpace::readIcsr() const {
  std::uint32_t v = static_cast<std::uint32_t>(exceptions_.currentActive()) & 0x1FFu;
  if (exceptions_.singleActive()) v |= 1u << 11;  // RETTOBASE
  v |= (static_cast<std::uint32_t>(exceptions_.highestPending()) & 0x1FFu) << 12;
  for (int e = kFirst; e < ExceptionController::kCount; ++e) {
    if (exceptions_.pending(e)) {
      v |= 1u << 22;  // ISRPENDING
      break;
    }
  }
  if (exceptions_.pending(ExceptionController::kSysTick)) v |= 1u << 26;
  if (exceptions_.pending(14)) v |= 1u << 28;
  if (exceptions_.pending(2)) v |= 1u << 31;
  return v;
}

std::uint32_t SystemControlSpace::readShcsr() const {
  std::uint32_t v = shcsrEnables_;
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

std::uint32_t SystemControlSpace::readWord(std::uint32_t offset) {
  if (offset == SYST_CSR) return sysTick_.readCtrl();
  if (auto v = valueOf(offset)) return *v;
  unknown(offset, false);
  return 0;
}

std::uint32_t SystemControlSpace::peekWord(std::uint32_t offset) {
  if (offset == SYST_CSR) return sysTick_.peekCtrl();
  return valueOf(offset).value_or(0);
}

std::optional<std::uint32_t> SystemControlSpace::valueOf(std::uint32_t offset) const {
  if (offset == 0x004) return kBanks - 1;  // ICTR
  if (offset == SYST_RVR) return sysTick_.load();
  if (offset == SYST_CVR) return sysTick_.value();
  if (offset == SYST_CALIB) return SysTick::kCalib;
  const auto bank = [&](std::uint32_t base, auto state) {
    const int first = kFirst + 32 * static_cast<int>((offset - base) / 4);
    std::uint32_t v = 0;
    for (int i = 0; i < 32; ++i) {
      if (state(first + i)) v |= 1u << i;
    }
    return v;
  };
  if (inBank(offset, NVIC_ISER))
    return bank(NVIC_ISER, [&](int e) { return exceptions_.enabled(e); });
  if (inBank(offset, NVIC_ICER))
    return bank(NVIC_ICER, [&](int e) { return exceptions_.enabled(e); });
  if (inBank(offset, NVIC_ISPR))
    return bank(NVIC_ISPR, [&](int e) { return exceptions_.pending(e); });
  if (inBank(offset, NVIC_ICPR))
    return bank(NVIC_ICPR, [&](int e) { return exceptions_.pending(e); });
  if (inBank(offset, NVIC_IABR))
    return bank(NVIC_IABR, [&](int e) { return exceptions_.active(e); });
  if (offset >= 0x100 && offset < 0x4F0) {
    if (offset < NVIC_IPR || offset >= NVIC_IPR + 32 * kBanks) return 0;  // lines not implemented
    const int first = kFirst + static_cast<int>(offset - NVIC_IPR);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{exceptions_.priority(first + i)} << (8 * i);
    return v;
  }
  if (offset >= SHPR1 && offset <= SHPR3) {
    const int first = 4 + static_cast<int>(offset - SHPR1);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{exceptions_.priority(first + i)} << (8 * i);
    return v;
  }
  switch (offset) {
    case CPUID:
      return kCpuid;
    case ICSR:
      return readIcsr();
    case VTOR:
      return vtor_;
    case AIRCR:
      return 0xFA050000u | (exceptions_.priorityGrouping() << 8);
    case SCR:
      return scr_;
    case CCR:
      return ccr_;
    case SHCSR:
      return readShcsr();
    case CPACR:
      return cpacr_;
    case DEMCR:
      return demcr_;
    case STIR:
      return 0;
    default:
      break;
  }
  if (auto it = plain_.find(offset); it != plain_.end()) return it->second;
  if (offset >= 0xD40 && offset < 0xD80) return 0;  // feature ID registers: not described
  return std::nullopt;
}

void SystemControlSpace::writeIcsr(std::uint32_t v) {
  if (v & (1u << 31)) exceptions_.setPending(2);
  if (v & (1u << 28)) exceptions_.setPending(14);
  if (v & (1u << 27)) exceptions_.clearPending(14);
  if (v & (1u << 26)) exceptions_.setPending(ExceptionController::kSysTick);
  if (v & (1u << 25)) exceptions_.clearPending(ExceptionController::kSysTick);
}

void SystemControlSpace::writeAircr(std::uint32_t v) {
  if ((v >> 16) != 0x05FA) return;  // writes without the key are ignored
  exceptions_.setPriorityGrouping((v >> 8) & 7u);
  if (v & (1u << 2)) {
    trace_.info(clock_.now(), "SCB", "system reset requested (AIRCR.SYSRESETREQ)");
    if (resetListener_) resetListener_();
  }
}

void SystemControlSpace::writeWord(const LaneWrite& w) {
  const std::uint32_t off = w.reg;
  if (off == SYST_CSR) return sysTick_.writeCtrl(w.merge(sysTick_.peekCtrl()));
  if (off == SYST_RVR) return sysTick_.writeLoad(w.merge(sysTick_.load()));
  if (off == SYST_CVR) return sysTick_.writeValue(w.value);
  if (off == SYST_CALIB || off == 0x004 || off == CPUID) return;  // read-only
  const auto bank = [&](std::uint32_t base, auto action) {
    const int first = kFirst + 32 * static_cast<int>((off - base) / 4);
    for (int i = 0; i < 32; ++i) {
      if (w.value & (1u << i)) action(first + i);
    }
  };
  if (inBank(off, NVIC_ISER))
    return bank(NVIC_ISER, [&](int e) { exceptions_.setEnabled(e, true); });
  if (inBank(off, NVIC_ICER))
    return bank(NVIC_ICER, [&](int e) { exceptions_.setEnabled(e, false); });
  if (inBank(off, NVIC_ISPR)) return bank(NVIC_ISPR, [&](int e) { exceptions_.setPending(e); });
  if (inBank(off, NVIC_ICPR)) return bank(NVIC_ICPR, [&](int e) { exceptions_.clearPending(e); });
  if (off >= 0x100 && off < 0x4F0 && !(off >= NVIC_IPR && off < NVIC_IPR + 32 * kBanks)) return;
  if ((off >= NVIC_IPR && off < 0x4F0) || (off >= SHPR1 && off <= SHPR3)) {
    const int first =
        off < 0x4F0 ? kFirst + static_cast<int>(off - NVIC_IPR) : 4 + static_cast<int>(off - SHPR1);
    for (int i = 0; i < 4; ++i) {
      if (w.mask & (0xFFu << (8 * i))) {
        exceptions_.setPriority(first + i, static_cast<std::uint8_t>(w.value >> (8 * i)));
      }
    }
    return;
  }
  switch (off) {
    case ICSR:
      return writeIcsr(w.value);
    case VTOR:
      vtor_ = w.merge(vtor_) & 0xFFFFFF80u;
      return;
    case AIRCR:
      return writeAircr(w.merge(0));
    case SCR:
      scr_ = w.merge(scr_) & 0x16u;
      return;
    case CCR:
      ccr_ = w.merge(ccr_) & 0x31Bu;
      return;
    case SHCSR: {
      shcsrEnables_ = w.merge(shcsrEnables_) & (kMemFaultEna | kBusFaultEna | kUsgFaultEna);
      exceptions_.setEnabled(4, shcsrEnables_ & kMemFaultEna);
      exceptions_.setEnabled(5, shcsrEnables_ & kBusFaultEna);
      exceptions_.setEnabled(6, shcsrEnables_ & kUsgFaultEna);
      return;
    }
    case CPACR:
      cpacr_ = w.merge(cpacr_) & 0x00F00000u;
      return;  // CP10 and CP11 only
    case DEMCR:
      demcr_ = w.merge(demcr_) & 0x010F07F1u;
      exceptions_.setEnabled(12, demcr_ & (1u << 16));  // MON_EN
      return;
    case STIR:
      exceptions_.setPending(kFirst + static_cast<int>(w.value & 0x1FFu));
      return;
    case 0xD28:
    case 0xD2C:
      plain_[off] &= ~w.value;  // CFSR, HFSR: write 1 to clear
      return;
    default:
      break;
  }
  if (auto it = plain_.find(off); it != plain_.end()) {
    it->second = w.merge(it->second);
    return;
  }
  if (off >= 0xD40 && off < 0xD80) return;
  unknown(off, true);
}

}  // namespace vboard::mcu
