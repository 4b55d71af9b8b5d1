#include "vboard/mcu/usart.h"

namespace vboard::mcu {

namespace {
constexpr std::uint32_t kUe = 1u << 0, kRe = 1u << 2, kTe = 1u << 3, kPs = 1u << 9, kPce = 1u << 10,
                        kM0 = 1u << 12, kOver8 = 1u << 15, kM1 = 1u << 28;
// Frame format bits of CR1 that only change while the USART is disabled.
constexpr std::uint32_t kCr1Locked = kPs | kPce | kM0 | kOver8 | kM1;
constexpr std::uint32_t kMsbFirst = 1u << 19;
constexpr std::uint32_t kTcbgt = 1u << 25, kTeack = 1u << 21, kReack = 1u << 22;
}  // namespace

Usart::Usart(std::string name, VirtualClock& clock, Trace& trace,
             std::function<std::uint64_t()> kernelHz, Gpio& gpio, unsigned txPin, unsigned af)
    : name_(std::move(name)),
      clock_(clock),
      trace_(trace),
      kernelHz_(std::move(kernelHz)),
      gpio_(gpio),
      txPin_(txPin),
      af_(af) {}

unsigned Usart::dataBits() const {
  if (cr1_ & kM1) return 7;
  return (cr1_ & kM0) ? 9 : 8;
}

unsigned Usart::frameHalfBits() const {
  static constexpr unsigned kStopHalves[4] = {2, 1, 4, 3};  // 1, 0.5, 2, 1.5 stop bits
  return 2 * (1 + dataBits()) + kStopHalves[(cr2_ >> 12) & 3u];
}

std::uint64_t Usart::halfBitUnits() const {
  // Oversampling by 16: baud = fck / BRR. By 8: baud = 2 fck / USARTDIV, with
  // BRR[2:0] holding USARTDIV[3:1].
  if (cr1_ & kOver8) return (brr_ & 0xFFF0u) | ((brr_ & 7u) << 1);
  return 2 * std::uint64_t{brr_};
}

Picoseconds Usart::bitTime() const { return cyclesToTime(2 * halfBitUnits(), 4 * kernelHz_()); }

Picoseconds Usart::at(unsigned halfBits) const {
  return frameStart_ + cyclesToTime(std::uint64_t{halfBits} * frameUnits_, 4 * frameHz_);
}

std::uint32_t Usart::isr() const {
  std::uint32_t v = kTcbgt;
  if (!tdrFull_) v |= kTxe;
  if (tc_) v |= kTc;
  if ((cr1_ & kUe) && (cr1_ & kTe)) v |= kTeack;
  if ((cr1_ & kUe) && (cr1_ & kRe)) v |= kReack;
  return v;
}

std::uint32_t Usart::readWord(std::uint32_t offset) {
  switch (offset) {
    case CR1:
      return cr1_;
    case CR2:
      return cr2_;
    case CR3:
      return cr3_;
    case BRR:
      return brr_;
    case GTPR:
      return gtpr_;
    case RTOR:
      return rtor_;
    case ISR:
      return isr();
    case TDR:
      return tdr_;
    default:
      return 0;  // RQR and ICR are write-only; nothing is ever received
  }
}

void Usart::writeWord(const LaneWrite& w) {
  const bool enabled = cr1_ & kUe;
  const auto locked = [&](const char* what, std::uint32_t& reg, std::uint32_t value) {
    if (enabled && value != reg) {
      trace_.warning(clock_.now(), name_,
                     std::string(what) + " written while the USART is enabled: ignored");
      return;
    }
    reg = value;
  };
  switch (w.reg) {
    case CR1:
      writeCr1(w.merge(cr1_));
      break;
    case CR2:
      locked("CR2", cr2_, w.merge(cr2_));
      break;
    case CR3:
      locked("CR3", cr3_, w.merge(cr3_));
      break;
    case BRR:
      locked("BRR", brr_, w.merge(brr_) & 0xFFFFu);
      break;
    case GTPR:
      gtpr_ = w.merge(gtpr_) & 0xFFFFu;
      break;
    case RTOR:
      rtor_ = w.merge(rtor_);
      break;
    case ICR:
      if (w.value & kTc) tc_ = false;  // TCCF
      break;
    case TDR: {
      if (!enabled) {
        trace_.warning(clock_.now(), name_,
                       "TDR written while the USART is disabled (UE clear): the character is lost");
        break;
      }
      if (tdrFull_) {
        trace_.warning(clock_.now(), name_,
                       "TDR written while TXE is clear: the waiting character is overwritten");
      }
      tdr_ = static_cast<std::uint16_t>(w.merge(tdr_) & 0x1FFu);
      tdrFull_ = true;
      tc_ = false;
      startNext();
      break;
    }
    default:
      break;
  }
}

void Usart::writeCr1(std::uint32_t value) {
  const std::uint32_t old = cr1_;
  if ((old & kUe) && ((value ^ old) & kCr1Locked)) {
    trace_.warning(clock_.now(), name_,
                   "frame format bits of CR1 changed while the USART is enabled: ignored");
    value = (value & ~kCr1Locked) | (old & kCr1Locked);
  }
  const bool wasOn = uartOn();
  cr1_ = value;
  if ((old & kUe) && !(value & kUe)) {
    stop();
    return;
  }
  if (uartOn() && !wasOn) {
    startIdleFrame();
  } else if (!uartOn() && !shifting_) {
    drive(std::nullopt);
  }
}

void Usart::stop() {
  // Disabling discards what is in progress and resets the status flags.
  clock_.cancel(event_);
  event_ = 0;
  shifting_ = false;
  tdrFull_ = false;
  tc_ = true;
  drive(std::nullopt);
}

void Usart::drive(std::optional<bool> level) { gpio_.setAlternateOutput(txPin_, af_, level); }

void Usart::startIdleFrame() {
  const std::uint64_t fck = kernelHz_();
  if (fck == 0 || halfBitUnits() == 0) {
    drive(true);
    return;
  }
  // Enabling the transmitter first sends one frame of idle (high) bits.
  frameStart_ = clock_.now();
  frameUnits_ = halfBitUnits();
  frameHz_ = fck;
  frameEnd_ = frameHalfBits();
  levels_.assign(1, true);
  bit_ = 0;
  shifting_ = true;
  drive(true);
  event_ = clock_.at(at(frameEnd_), [this] { endOfFrame(); });
}

void Usart::startNext() {
  if (shifting_ || !tdrFull_ || !uartOn()) return;
  const std::uint64_t fck = kernelHz_();
  if (fck == 0 || halfBitUnits() == 0) {
    if (!warnedNoClock_) {
      warnedNoClock_ = true;
      trace_.warning(clock_.now(), name_,
                     fck == 0 ? "no kernel clock: nothing is sent"
                              : "BRR is 0: no baud rate, nothing is sent");
    }
    return;
  }
  if (!(cr1_ & kOver8) && brr_ < 16) {
    trace_.warning(clock_.now(), name_, "BRR below 16 with oversampling by 16 is not allowed");
  }
  tdrFull_ = false;  // the shift register takes the byte: TXE again
  const unsigned d = dataBits();
  const bool parity = cr1_ & kPce;
  const unsigned payloadBits = parity ? d - 1 : d;
  std::uint32_t data = tdr_ & ((1u << payloadBits) - 1);
  if (parity) {
    const bool odd = __builtin_popcount(data) & 1;
    const bool bit = (cr1_ & kPs) ? !odd : odd;  // PS set: odd parity
    data |= std::uint32_t{bit} << payloadBits;
  }
  levels_.clear();
  levels_.push_back(false);  // start bit
  for (unsigned i = 0; i < d; ++i) {
    const unsigned pos = (cr2_ & kMsbFirst) ? d - 1 - i : i;
    levels_.push_back((data >> pos) & 1u);
  }
  levels_.push_back(true);  // stop bits
  frameStart_ = clock_.now();
  frameUnits_ = halfBitUnits();
  frameHz_ = fck;
  frameEnd_ = frameHalfBits();
  bit_ = 0;
  shifting_ = true;
  trace_.emit(clock_.now(), name_,
              ConsoleChar{static_cast<char>(tdr_ & 0xFFu & ((1u << payloadBits) - 1))});
  drive(false);
  event_ = clock_.at(at(2), [this] { bitEvent(); });
}

void Usart::bitEvent() {
  ++bit_;
  drive(levels_[bit_]);
  if (bit_ + 1 < levels_.size()) {
    event_ = clock_.at(at(2 * (bit_ + 1)), [this] { bitEvent(); });
  } else {
    event_ = clock_.at(at(frameEnd_), [this] { endOfFrame(); });
  }
}

void Usart::endOfFrame() {
  event_ = 0;
  shifting_ = false;
  if (!uartOn()) {
    drive(std::nullopt);
    return;
  }
  startNext();
  if (!shifting_ && !tdrFull_) tc_ = true;
}

}  // namespace vboard::mcu
