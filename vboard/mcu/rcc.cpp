#include "vboard/mcu/rcc.h"

namespace vboard::mcu {

namespace {

constexpr std::uint32_t kMsion = 1u << 0, kMsirdy = 1u << 1, kMsirgsel = 1u << 3;
constexpr std::uint32_t kHsion = 1u << 8, kHsirdy = 1u << 10;
constexpr std::uint32_t kHseon = 1u << 16, kHserdy = 1u << 17;
constexpr std::uint32_t kPllon = 1u << 24, kPllrdy = 1u << 25;
constexpr std::uint32_t kSai1on = 1u << 26, kSai1rdy = 1u << 27;
constexpr std::uint32_t kSai2on = 1u << 28, kSai2rdy = 1u << 29;
constexpr std::uint32_t kPllren = 1u << 24;
constexpr std::uint32_t kPllEnables = (1u << 16) | (1u << 20) | kPllren;  // P, Q, R outputs

constexpr std::uint64_t kMsiRanges[12] = {100'000,    200'000,    400'000,    800'000,
                                          1'000'000,  2'000'000,  4'000'000,  8'000'000,
                                          16'000'000, 24'000'000, 32'000'000, 48'000'000};
constexpr std::uint64_t kHsiHz = 16'000'000;

unsigned ahbDivider(unsigned hpre) { return hpre < 8 ? 1u : 1u << (hpre - 7 + (hpre >= 12)); }
unsigned apbDivider(unsigned ppre) { return ppre < 4 ? 1u : 1u << (ppre - 3); }

}  // namespace

Rcc::Rcc(VirtualClock& clock, Trace& trace) : RegisterDevice(0x100), clock_(clock), trace_(trace) {
  // Any write may change a clock derived here: the listeners hear of it.
  const auto plain = [this](const RegisterWrite&) { clocksMayHaveChanged(); };
  const auto hook = [this](void (Rcc::*wrote)(std::uint32_t)) {
    return [this, wrote](const RegisterWrite& w) {
      (this->*wrote)(w.old);
      clocksMayHaveChanged();
    };
  };
  define({.offset = CR, .reset = 0x00000063, .writable = 0x150D0BFD},  // MSI on, ready, 4 MHz
         hook(&Rcc::wroteCr));
  define({.offset = 0x04, .reset = 0x10000000, .writable = 0x7F00FF00}, plain);  // ICSCR
  define({.offset = CFGR, .writable = 0x7700BFF3}, hook(&Rcc::wroteCfgr));       // SWS read-only
  define({.offset = PLLCFGR, .reset = 0x00001000, .writable = 0xFF737F73},
         hook(&Rcc::wrotePllcfgr));
  define({.offset = 0x10, .reset = 0x00001000, .writable = 0xFF737F00}, plain);  // PLLSAI1CFGR
  define({.offset = 0x14, .reset = 0x00001000, .writable = 0xFF037F00}, plain);  // PLLSAI2CFGR
  define({.offset = CIER, .writable = 0x000006FF}, plain);
  define({.offset = 0x1C});  // CIFR: no interrupt flags are raised
  define({.offset = 0x20, .writable = 0x000007FF, .writeOnly = true});  // CICR
  struct Plain {
    std::uint32_t offset, reset, writable;
  };
  for (const Plain& r : {
           Plain{0x28, 0, 0x00031103},  // AHB1RSTR
           Plain{0x2C, 0, 0x000771FF},  // AHB2RSTR
           Plain{0x30, 0, 0x00000101},  // AHB3RSTR
           Plain{0x38, 0, 0xF7FEC23F},  // APB1RSTR1
           Plain{0x3C, 0, 0x00000027},  // APB1RSTR2
           Plain{0x40, 0, 0x01677C01},  // APB2RSTR
           Plain{AHB1ENR, 0x00000100, 0x00031103},
           Plain{AHB2ENR, 0, 0x000771FF},
           Plain{0x50, 0, 0x00000101},  // AHB3ENR
           Plain{APB1ENR1, 0, 0xF7FECE3F},
           Plain{0x5C, 0, 0x00000027},  // APB1ENR2
           Plain{APB2ENR, 0, 0x01677C81},
           Plain{0x68, 0x00011303, 0x00031303},  // AHB1SMENR
           Plain{0x6C, 0x000532FF, 0x000773FF},  // AHB2SMENR
           Plain{0x70, 0x00000101, 0x00000101},  // AHB3SMENR
           Plain{0x78, 0xF2FECA3F, 0xF6FECE3F},  // APB1SMENR1
           Plain{0x7C, 0x00000025, 0x00000027},  // APB1SMENR2
           Plain{0x80, 0x01677C01, 0x01677C01},  // APB2SMENR
           Plain{CCIPR, 0, 0xFFFFFFFF},
           Plain{0x90, 0, 0x0301833D},  // BDCR: LSERDY and LSECSSD are read-only
       }) {
    define({.offset = r.offset, .reset = r.reset, .writable = r.writable}, plain);
  }
  // MSISRANGE 6: 4 MHz after standby; the reset flags say power-on and pin.
  define({.offset = CSR, .reset = 0x0C000600, .writable = 0x00800F01},
         [this](const RegisterWrite& w) {
           wroteCsr(w);
           clocksMayHaveChanged();
         });
  last_ = {sysclkHz(), hclkHz(), pclk1Hz(), pclk2Hz(), usart2KernelHz()};
}

void Rcc::reset() {
  constexpr std::uint32_t kBdcr = 0x90;
  constexpr std::uint32_t kSftrstf = 1u << 28, kPinrstf = 1u << 26, kFlags = 0xFF000000u;
  const std::uint32_t bdcr = reg(kBdcr);
  const std::uint32_t csr = reg(CSR);
  for (VirtualClock::EventId* e : {&pllEvent_, &hsiEvent_, &msiEvent_, &switchEvent_}) {
    clock_.cancel(*e);
    *e = 0;
  }
  RegisterDevice::reset();
  // The backup domain and the standby range survive a system reset; the
  // reset drives NRST low, so the pin flag rises with the software one.
  set(kBdcr, bdcr);
  set(CSR, (reg(CSR) & ~(kFlags | 0xF00u)) | (csr & (kFlags | 0xF00u)) | kSftrstf | kPinrstf);
  clocksMayHaveChanged();
}

void Rcc::powerOnReset() {
  for (VirtualClock::EventId* e : {&pllEvent_, &hsiEvent_, &msiEvent_, &switchEvent_}) {
    clock_.cancel(*e);
    *e = 0;
  }
  // Without a backup battery the backup domain goes with the supply, and
  // the reset flags start again as at the first power-up.
  RegisterDevice::reset();
  clocksMayHaveChanged();
}

void Rcc::wroteCsr(const RegisterWrite& w) {
  constexpr std::uint32_t kRmvf = 1u << 23;
  if (reg(CSR) & kRmvf) set(CSR, reg(CSR) & ~(kRmvf | 0xFF000000u));  // RMVF clears the flags
  (void)w;
}

void Rcc::setOscillatorOffset(FrequencyOffset offset) {
  offset_ = offset;
  clocksMayHaveChanged();
}

std::uint64_t Rcc::nominalMsiHz() const {
  const std::uint32_t cr = reg(CR);
  if (!(cr & kMsirdy)) return 0;
  const unsigned range = (cr & kMsirgsel) ? (cr >> 4) & 0xFu : (reg(CSR) >> 8) & 0xFu;
  return range < 12 ? kMsiRanges[range] : 0;
}

std::uint64_t Rcc::nominalPllRHz() const {
  const std::uint32_t cfg = reg(PLLCFGR);
  if (!(reg(CR) & kPllrdy) || !(cfg & kPllren)) return 0;
  const unsigned src = cfg & 3u;
  const std::uint64_t in = src == 1 ? nominalMsiHz() : src == 2 ? kHsiHz : 0;
  const unsigned m = ((cfg >> 4) & 7u) + 1;
  const unsigned n = (cfg >> 8) & 0x7Fu;
  const unsigned r = 2 * (((cfg >> 25) & 3u) + 1);
  return in * n / m / r;
}

bool Rcc::sourceReady(unsigned sw) const {
  const std::uint32_t cr = reg(CR);
  switch (sw) {
    case 0:
      return cr & kMsirdy;
    case 1:
      return cr & kHsirdy;
    case 2:
      return cr & kHserdy;
    default:
      return (cr & kPllrdy) && (reg(PLLCFGR) & kPllren);
  }
}

std::uint64_t Rcc::nominalSourceHz(unsigned sw) const {
  switch (sw) {
    case 0:
      return nominalMsiHz();
    case 1:
      return (reg(CR) & kHsirdy) ? kHsiHz : 0;
    case 2:
      return 0;  // no HSE crystal or clock input on this board
    default:
      return nominalPllRHz();
  }
}

std::uint64_t Rcc::nominalHclkHz() const {
  return nominalSysclkHz() / ahbDivider((reg(CFGR) >> 4) & 0xFu);
}
std::uint64_t Rcc::nominalPclk1Hz() const {
  return nominalHclkHz() / apbDivider((reg(CFGR) >> 8) & 7u);
}
std::uint64_t Rcc::pclk2Hz() const {
  return offset_.frequency(nominalHclkHz() / apbDivider((reg(CFGR) >> 11) & 7u));
}

std::uint64_t Rcc::usart2KernelHz() const {
  switch ((reg(CCIPR) >> 2) & 3u) {
    case 0:
      return pclk1Hz();
    case 1:
      return sysclkHz();
    case 2:
      return (reg(CR) & kHsirdy) ? offset_.frequency(kHsiHz) : 0;
    default:
      return 0;  // LSE: the oscillator is not modelled as running
  }
}

void Rcc::wroteCr(std::uint32_t old) {
  std::uint32_t value = reg(CR);
  const unsigned sws = systemClockSource();
  // The oscillator or PLL that clocks the system cannot be switched off.
  if (sws == 0) value |= kMsion;
  if (sws == 1) value |= kHsion;
  if (sws == 3) value |= kPllon;
  // MSIRANGE changes only while the MSI is off or ready; MSIRGSEL is set-only.
  if ((old & kMsion) && !(old & kMsirdy)) value = (value & ~0xF0u) | (old & 0xF0u);
  value |= old & kMsirgsel;
  set(CR, value);

  const auto rose = [&](std::uint32_t bit) { return (value & bit) && !(old & bit); };
  const auto fell = [&](std::uint32_t bit) { return !(value & bit) && (old & bit); };

  if (rose(kMsion)) {
    msiEvent_ = clock_.after(kMsiStartTime, [this] {
      msiEvent_ = 0;
      if (reg(CR) & kMsion) setBits(CR, kMsirdy, true);
      scheduleSwitch();
      clocksMayHaveChanged();
    });
  } else if (fell(kMsion)) {
    clock_.cancel(msiEvent_);
    setBits(CR, kMsirdy, false);
  }
  if (rose(kHsion)) {
    hsiEvent_ = clock_.after(kHsiStartTime, [this] {
      hsiEvent_ = 0;
      if (reg(CR) & kHsion) setBits(CR, kHsirdy, true);
      scheduleSwitch();
      clocksMayHaveChanged();
    });
  } else if (fell(kHsion)) {
    clock_.cancel(hsiEvent_);
    setBits(CR, kHsirdy, false);
  }
  if (rose(kHseon)) {
    trace_.warning(clock_.now(), "RCC",
                   "HSE switched on, but this board has no HSE crystal or clock: HSERDY never "
                   "rises");
  }
  if (rose(kPllon)) {
    checkPll();
    const unsigned src = reg(PLLCFGR) & 3u;
    const bool inputRuns = (src == 1 && (value & kMsirdy)) || (src == 2 && (value & kHsirdy));
    if (inputRuns) {
      pllEvent_ = clock_.after(kPllLockTime, [this] {
        pllEvent_ = 0;
        if (reg(CR) & kPllon) setBits(CR, kPllrdy, true);
        scheduleSwitch();
        clocksMayHaveChanged();
      });
    } else {
      trace_.warning(clock_.now(), "RCC",
                     "PLL switched on without a running input clock: it never locks");
    }
  } else if (fell(kPllon)) {
    clock_.cancel(pllEvent_);
    pllEvent_ = 0;
    setBits(CR, kPllrdy, false);
  }
  // Nothing on this board uses the SAI PLLs: their ready flags simply follow their enables.
  setBits(CR, kSai1rdy, value & kSai1on);
  setBits(CR, kSai2rdy, value & kSai2on);
}

void Rcc::wroteCfgr(std::uint32_t old) {
  if ((reg(CFGR) & 3u) != (old & 3u)) scheduleSwitch();
}

void Rcc::wrotePllcfgr(std::uint32_t old) {
  std::uint32_t value = reg(PLLCFGR);
  if (reg(CR) & kPllon) {
    // Only the output enables may change while the PLL runs.
    if ((value & ~kPllEnables) != (old & ~kPllEnables)) {
      trace_.warning(clock_.now(), "RCC",
                     "PLLCFGR written while the PLL is on: only the output enables changed");
    }
    value = (old & ~kPllEnables) | (value & kPllEnables);
    if (systemClockSource() == 3 && !(value & kPllren)) {
      trace_.fault(clock_.now(), "RCC",
                   "PLL R output disabled while it clocks the system: the core stops");
    }
  }
  set(PLLCFGR, value);
  if ((value & kPllren) && !(old & kPllren)) scheduleSwitch();
}

void Rcc::checkPll() {
  const std::uint32_t cfg = reg(PLLCFGR);
  const unsigned src = cfg & 3u;
  // The operating ranges are for the configuration, at nominal frequencies:
  // an oscillator within its tolerance does not take a valid one out of them.
  const std::uint64_t in = src == 1 ? nominalMsiHz() : src == 2 ? kHsiHz : 0;
  const unsigned m = ((cfg >> 4) & 7u) + 1;
  const unsigned n = (cfg >> 8) & 0x7Fu;
  const std::uint64_t pllIn = in / m;
  const std::uint64_t vco = pllIn * n;
  if (in != 0 && (pllIn < 4'000'000 || pllIn > 16'000'000 || n < 8 || n > 86 || vco < 64'000'000 ||
                  vco > 344'000'000)) {
    trace_.warning(clock_.now(), "RCC",
                   "PLL configured outside its operating range (input " + std::to_string(pllIn) +
                       " Hz, N " + std::to_string(n) + ", VCO " + std::to_string(vco) +
                       " Hz): the lock is not guaranteed");
  }
}

void Rcc::scheduleSwitch() {
  const unsigned sw = reg(CFGR) & 3u;
  if (sw == systemClockSource() || !sourceReady(sw) || switchEvent_ != 0) return;
  // The switch completes after a few cycles of the old and the new clock.
  const std::uint64_t target = offset_.frequency(nominalSourceHz(sw));
  const Picoseconds delay = cyclesToTime(2, sysclkHz()) + cyclesToTime(2, target ? target : 1);
  switchEvent_ = clock_.after(delay, [this] {
    switchEvent_ = 0;
    const unsigned target = reg(CFGR) & 3u;
    if (target != systemClockSource() && sourceReady(target)) {
      set(CFGR, (reg(CFGR) & ~0xCu) | (target << 2));
    }
    clocksMayHaveChanged();
    scheduleSwitch();  // SW may have changed again meanwhile
  });
}

void Rcc::clocksMayHaveChanged() {
  const std::array<std::uint64_t, 5> now = {sysclkHz(), hclkHz(), pclk1Hz(), pclk2Hz(),
                                            usart2KernelHz()};
  if (now == last_) return;
  last_ = now;
  const Picoseconds t = clock_.now();
  listeners_.forEach([t](auto& listener) { listener(t); });
}

}  // namespace vboard::mcu
