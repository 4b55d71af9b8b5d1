/*
 * Models the STM32 USART transmitter as a register device. A TDR write reaches startNext(), which
 * turns the character into levels_ (one level per bit). bitEvent() then steps through those levels
 * on clock events until endOfFrame() sends the next character or raises TC. Each frame latches its
 * timing (frameStart_, frameUnits_, frameHz_), and at() derives every instant from it. In
 * whole-character mode, one event at the stop bit replaces the per-bit events, and
 * settleCharacter() redraws the line when it may be seen.
 */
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
    : RegisterDevice(0x2C),
      name_(std::move(name)),
      clock_(clock),
      trace_(trace),
      kernelHz_(std::move(kernelHz)),
      gpio_(gpio),
      txPin_(txPin),
      af_(af) {
  define({.offset = CR1, .writable = 0x1FFFFFFF},
         [this](const RegisterWrite& w) { wroteCr1(w.old); });
  define({.offset = CR2, .writable = 0xFFFFFF70},
         [this](const RegisterWrite& w) { lockedWhileEnabled(w, "CR2"); });
  define({.offset = CR3, .writable = 0x01FEFFFF},
         [this](const RegisterWrite& w) { lockedWhileEnabled(w, "CR3"); });
  define({.offset = BRR, .writable = 0xFFFF},
         [this](const RegisterWrite& w) { lockedWhileEnabled(w, "BRR"); });
  define({.offset = GTPR, .writable = 0xFFFF});
  define({.offset = RTOR, .writable = 0xFFFFFFFF});
  define({.offset = RQR, .writable = 0x1F, .writeOnly = true});
  define({.offset = ISR, .reset = 0x020000C0}, {}, [this](const RegisterRead&) { return isr(); });
  define({.offset = ICR, .writable = 0x00121B5F, .writeOnly = true},
         [this](const RegisterWrite& w) {
           // Only TCCF has an effect; the other clear bits are accepted and ignored.
           if (w.value & kTc) tc_ = false;  // TCCF
         });
  // Nothing is ever received; a read would take the character.
  define({.offset = RDR, .repeatable = false});
  define({.offset = TDR, .writable = 0x1FF}, [this](const RegisterWrite& w) { wroteTdr(w); });
}

void Usart::reset() {
  // After the registers are restored, stop() cuts any character, sets TC and releases TX. The
  // no-clock warning may then be given again.
  RegisterDevice::reset();
  stop();
  warnedNoClock_ = false;
}

unsigned Usart::dataBits() const {
  if (reg(CR1) & kM1) return 7;
  return (reg(CR1) & kM0) ? 9 : 8;
}

unsigned Usart::frameHalfBits() const {
  static constexpr unsigned kStopHalves[4] = {2, 1, 4, 3};  // 1, 0.5, 2, 1.5 stop bits
  // Start and data bits take two halves each, then the STOP field adds its share: 8 data bits with
  // 1 stop bit give 2 * 9 + 2 = 20 half bits.
  return 2 * (1 + dataBits()) + kStopHalves[(reg(CR2) >> 12) & 3u];
}

std::uint64_t Usart::halfBitUnits() const {
  // Oversampling by 16: baud = fck / BRR. By 8: baud = 2 fck / USARTDIV, with
  // BRR[2:0] holding USARTDIV[3:1].
  if (reg(CR1) & kOver8) return (reg(BRR) & 0xFFF0u) | ((reg(BRR) & 7u) << 1);
  // Half a bit is BRR / (2 fck), which is 2 * BRR cycles of 4 fck. BRR 694 at 80 MHz gives 1388
  // units and a bit of 8.675 µs.
  return 2 * std::uint64_t{reg(BRR)};
}

Picoseconds Usart::bitTime() const { return cyclesToTime(2 * halfBitUnits(), 4 * kernelHz_()); }

Picoseconds Usart::at(unsigned halfBits) const {
  // Uses the unit and rate latched at the frame's start, so a kernel clock change takes effect
  // only with the next frame.
  return frameStart_ + cyclesToTime(std::uint64_t{halfBits} * frameUnits_, 4 * frameHz_);
}

std::uint32_t Usart::isr() const {
  std::uint32_t v = kTcbgt;
  if (!tdrFull_) v |= kTxe;
  if (tc_) v |= kTc;
  if ((reg(CR1) & kUe) && (reg(CR1) & kTe)) v |= kTeack;
  if ((reg(CR1) & kUe) && (reg(CR1) & kRe)) v |= kReack;
  return v;
}

void Usart::lockedWhileEnabled(const RegisterWrite& w, const char* what) {
  if ((reg(CR1) & kUe) && reg(w.offset) != w.old) {
    trace_.warning(clock_.now(), name_,
                   std::string(what) + " written while the USART is enabled: ignored");
    set(w.offset, w.old);
  }
}

void Usart::wroteTdr(const RegisterWrite& w) {
  if (!(reg(CR1) & kUe)) {
    trace_.warning(clock_.now(), name_,
                   "TDR written while the USART is disabled (UE clear): the character is lost");
    set(TDR, w.old);
    return;
  }
  if (tdrFull_) {
    trace_.warning(clock_.now(), name_,
                   "TDR written while TXE is clear: the waiting character is overwritten");
  }
  // TC clears at once. startNext() takes the character only if the shift register is idle;
  // otherwise it waits in TDR with TXE clear.
  tdrFull_ = true;
  tc_ = false;
  startNext();
}

void Usart::wroteCr1(std::uint32_t old) {
  std::uint32_t value = reg(CR1);
  if ((old & kUe) && ((value ^ old) & kCr1Locked)) {
    trace_.warning(clock_.now(), name_,
                   "frame format bits of CR1 changed while the USART is enabled: ignored");
    value = (value & ~kCr1Locked) | (old & kCr1Locked);
  }
  set(CR1, old);
  const bool wasOn = uartOn();
  set(CR1, value);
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
  // A character still deferred on the bus is withdrawn there, so no settle is left pending for it.
  if (wholeCharacter_) wholeCharacterBus_->cancelDeferred(*this);
  wholeCharacter_ = false;
  shifting_ = false;
  tdrFull_ = false;
  tc_ = true;
  drive(std::nullopt);
}

void Usart::drive(std::optional<bool> level) { gpio_.setAlternateOutput(txPin_, af_, level); }

void Usart::startIdleFrame() {
  const std::uint64_t fck = kernelHz_();
  // Without a clock or a baud rate the line is only held high, and no idle frame is timed.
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
    // The warning is given once until reset. The character stays in TDR with TXE clear.
    if (!warnedNoClock_) {
      warnedNoClock_ = true;
      trace_.warning(clock_.now(), name_,
                     fck == 0 ? "no kernel clock: nothing is sent"
                              : "BRR is 0: no baud rate, nothing is sent");
    }
    return;
  }
  // This is only a warning: the character is still sent at the given BRR.
  if (!(reg(CR1) & kOver8) && reg(BRR) < 16) {
    trace_.warning(clock_.now(), name_, "BRR below 16 with oversampling by 16 is not allowed");
  }
  tdrFull_ = false;  // the shift register takes the byte: TXE again
  const unsigned d = dataBits();
  const bool parity = reg(CR1) & kPce;
  const unsigned payloadBits = parity ? d - 1 : d;
  std::uint32_t data = reg(TDR) & ((1u << payloadBits) - 1);
  // Parity takes the top data bit. With PS clear the bit makes the number of ones even, so payload
  // 0x03 gets 0; with PS set it makes the number odd.
  if (parity) {
    const bool odd = __builtin_popcount(data) & 1;
    const bool bit = (reg(CR1) & kPs) ? !odd : odd;  // PS set: odd parity
    data |= std::uint32_t{bit} << payloadBits;
  }
  levels_.clear();
  levels_.push_back(false);  // start bit
  for (unsigned i = 0; i < d; ++i) {
    const unsigned pos = (reg(CR2) & kMsbFirst) ? d - 1 - i : i;
    levels_.push_back((data >> pos) & 1u);
  }
  // A single stop level is enough, because it lasts until frameEnd_, which covers 0.5 to 2 stop
  // bits.
  levels_.push_back(true);  // stop bits
  frameStart_ = clock_.now();
  frameUnits_ = halfBitUnits();
  frameHz_ = fck;
  frameEnd_ = frameHalfBits();
  bit_ = 0;
  shifting_ = true;
  trace_.emit(clock_.now(), name_,
              ConsoleChar{static_cast<char>(reg(TDR) & 0xFFu & ((1u << payloadBits) - 1))});
  if (wholeCharacterBus_ != nullptr && !gpio_.pin(txPin_).watched()) {
    // One event where the stop bit starts: it schedules the end of the frame
    // as the bit-by-bit path does, so that end keeps its place among the
    // events of its instant.
    wholeCharacter_ = true;
    const auto last = static_cast<unsigned>(levels_.size() - 1);
    // The callback resumes the bit-by-bit path one bit before the stop level. bitEvent() then
    // draws the stop bit and schedules endOfFrame() as it would after per-bit events.
    event_ = clock_.at(at(2 * last), [this, last] {
      wholeCharacter_ = false;
      wholeCharacterBus_->cancelDeferred(*this);
      bit_ = last - 1;
      bitEvent();
    });
    wholeCharacterBus_->deferUntilSeen(*this);
    return;
  }
  drive(false);
  // Bit by bit: the start bit goes low now, and the next level follows two half bits later.
  event_ = clock_.at(at(2), [this] { bitEvent(); });
}

void Usart::setWholeCharacters(Bus* bus) {
  if (wholeCharacter_) {
    wholeCharacterBus_->cancelDeferred(*this);
    settleCharacter();
  }
  wholeCharacterBus_ = bus;
}

void Usart::settleCharacter() {
  // Someone may look at the line: draw the bit it is at, go on bit by bit.
  if (!wholeCharacter_) return;
  wholeCharacter_ = false;
  clock_.cancel(event_);
  const Picoseconds now = clock_.now();
  unsigned bit = 0;
  while (bit + 1 < levels_.size() && at(2 * (bit + 1)) <= now) ++bit;
  bit_ = bit;
  // The level is passed with the time its bit began, so the line shows the same edge times as the
  // bit-by-bit path.
  gpio_.setAlternateOutput(txPin_, af_, levels_[bit], at(2 * bit));
  if (bit_ + 1 < levels_.size()) {
    event_ = clock_.at(at(2 * (bit_ + 1)), [this] { bitEvent(); });
  } else {
    event_ = clock_.at(at(frameEnd_), [this] { endOfFrame(); });
  }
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
  // TC rises only when no character followed and TDR is empty. A character held back for lack of a
  // clock keeps TC clear.
  if (!shifting_ && !tdrFull_) tc_ = true;
}

}  // namespace vboard::mcu
