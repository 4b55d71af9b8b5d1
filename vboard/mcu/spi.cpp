#include "vboard/mcu/spi.h"

namespace vboard::mcu {

namespace {
constexpr std::uint16_t kCpha = 1u << 0, kCpol = 1u << 1, kMstr = 1u << 2, kSpe = 1u << 6,
                        kLsbFirst = 1u << 7, kSsi = 1u << 8, kSsm = 1u << 9, kRxOnly = 1u << 10,
                        kCrcEn = 1u << 13, kBidiMode = 1u << 15;
constexpr std::uint16_t kFrxth = 1u << 12;
constexpr std::uint16_t kRxne = 1u << 0, kTxe = 1u << 1, kModf = 1u << 5, kOvr = 1u << 6,
                        kBsy = 1u << 7;
constexpr std::size_t kFifoBytes = 4;

std::uint16_t fifoLevel(std::size_t bytes) {
  return static_cast<std::uint16_t>(bytes >= 3 ? 3 : bytes);
}
}  // namespace

Spi::Spi(std::string name, VirtualClock& clock, Trace& trace, std::function<std::uint64_t()> pclk,
         const Pins& pins)
    : RegisterDevice(0x1C),
      cr1_(nullptr),
      cr2_(nullptr),
      name_(std::move(name)),
      clock_(clock),
      trace_(trace),
      pclk_(std::move(pclk)),
      pins_(pins) {
  // The registers are 16 bits wide, one per word; the upper halves are reserved.
  define({.offset = CR1, .writable = 0xFFFF}, [this](const RegisterWrite&) { wroteCr1(); });
  // The reference manual wins over the SVD: DS resets to 8 bits (0x0700).
  define({.offset = CR2, .reset = 0x0700, .writable = 0x7FFF},
         [this](const RegisterWrite&) { wroteCr2(); });
  // CRCERR is cleared by writing 0; CRC is not modelled, so it never rises.
  define({.offset = SR, .reset = 0x0002, .writable = 0x0010}, {},
         [this](const RegisterRead& r) { return readSr(r); });
  // DR is the FIFOs' face: a write pushes, a read pops; what is stored is never read.
  define(
      {.offset = DR, .writable = 0xFFFF, .repeatable = false},
      [this](const RegisterWrite& w) { writeDr(w); },
      [this](const RegisterRead& r) { return readDr(r); });
  define({.offset = CRCPR, .reset = 0x0007, .writable = 0xFFFF}, [this](const RegisterWrite& w) {
    if (enabled()) set(CRCPR, w.old);  // only written while the SPI is disabled
  });
  define({.offset = RXCRCR});
  define({.offset = TXCRCR});
  cr1_ = storage(CR1);
  cr2_ = storage(CR2);
}

void Spi::reset() {
  RegisterDevice::reset();
  clock_.cancel(stepEvent_);
  stepEvent_ = 0;
  if (wholeByte_) wholeByteBus_->cancelDeferred(*this);
  wholeByte_ = false;
  tx_.clear();
  rx_.clear();
  ovr_ = modf_ = modfSeen_ = drReadAfterOvr_ = false;
  busy_ = false;
  mosiLevel_ = false;
  warnedCrc_ = warnedSlave_ = warnedFull_ = false;
  updateOutputs();
}

void Spi::setWholeBytes(Bus* bus) {
  if (wholeByte_) {
    wholeByteBus_->cancelDeferred(*this);
    settleWholeByte();
  }
  wholeByteBus_ = bus;
}

Picoseconds Spi::sckPeriod() const {
  return cyclesToTime(std::uint64_t{2} << ((cr1() >> 3) & 7u), pclk_());
}

std::uint16_t Spi::sr() const {
  std::uint16_t v = 0;
  const std::size_t threshold = (cr2() & kFrxth) ? 1 : 2;
  if (rx_.size() >= threshold) v |= kRxne;
  if (tx_.size() <= kFifoBytes / 2) v |= kTxe;
  if (modf_) v |= kModf;
  if (ovr_) v |= kOvr;
  if (busy_ || (enabled() && master() && !tx_.empty())) v |= kBsy;
  v |= fifoLevel(rx_.size()) << 9;
  v |= fifoLevel(tx_.size()) << 11;
  return v;
}

std::uint32_t Spi::readSr(const RegisterRead& r) {
  const std::uint16_t v = sr();
  if (r.peek) return v;
  if (modf_) modfSeen_ = true;
  if (ovr_ && drReadAfterOvr_) {
    ovr_ = false;  // cleared by reading DR, then SR
    drReadAfterOvr_ = false;
  }
  return v;
}

std::uint32_t Spi::readDr(const RegisterRead& r) {
  // Data packing: an 8-bit read takes one byte, a wider read two.
  const std::uint32_t lane = 8 * r.lane;
  if (r.peek) {
    const std::uint32_t lo = rx_.empty() ? 0 : rx_[0];
    const std::uint32_t hi = rx_.size() < 2 ? 0 : rx_[1];
    return r.size == 1 ? lo << lane : lo | (hi << 8);
  }
  if (ovr_) drReadAfterOvr_ = true;
  if (r.size == 1) return std::uint32_t{popRx()} << lane;
  const std::uint8_t lo = popRx();
  const std::uint8_t hi = popRx();
  return static_cast<std::uint32_t>(lo | (hi << 8));
}

void Spi::writeDr(const RegisterWrite& w) {
  // Data packing: an 8-bit write moves one byte, a wider write two.
  const std::uint32_t data = w.value >> __builtin_ctz(w.lanes);
  pushTx(static_cast<std::uint8_t>(data));
  if (w.size > 1) pushTx(static_cast<std::uint8_t>(data >> 8));
  startFrameIfReady();
}

void Spi::wroteCr1() {
  if (modfSeen_) {
    modf_ = false;  // cleared by reading SR with MODF set, then writing CR1
    modfSeen_ = false;
  }
  const std::uint16_t value = cr1();
  if ((value & kCrcEn) && !warnedCrc_) {
    warnedCrc_ = true;
    trace_.warning(clock_.now(), name_, "hardware CRC is not modelled");
  }
  if (enabled() && !master() && !warnedSlave_) {
    warnedSlave_ = true;
    trace_.warning(clock_.now(), name_, "enabled as a slave: slave mode is not modelled");
  }
  if (enabled() && master() && (value & (kRxOnly | kBidiMode)) && !warnedSlave_) {
    warnedSlave_ = true;
    trace_.warning(clock_.now(), name_,
                   "receive-only and bidirectional modes are not modelled: only full duplex");
  }
  if (enabled() && master()) modeFault();
  updateOutputs();
  startFrameIfReady();
}

void Spi::wroteCr2() {
  // Unused data sizes (below 4 bits) are forced to 8 bits.
  const std::uint32_t value = cr2();
  if (((value >> 8) & 0xFu) < 3) set(CR2, (value & ~0x0F00u) | 0x0700u);
}

bool Spi::modeFault() {
  // A master whose NSS input goes low loses its master role: with software
  // management the input is SSI. With hardware management the NSS pin is
  // not routed in this model and is taken as high.
  const bool nssLow = (cr1() & kSsm) ? !(cr1() & kSsi) : false;
  if (!nssLow) return false;
  modf_ = true;
  modfSeen_ = false;
  setBits(CR1, kSpe | kMstr, false);
  trace_.warning(clock_.now(), name_,
                 "mode fault: master with its slave-select input low (SSM set, SSI clear); SPE "
                 "and MSTR cleared");
  return true;
}

void Spi::pushTx(std::uint8_t byte) {
  if (tx_.size() >= kFifoBytes) {
    if (!warnedFull_) {
      warnedFull_ = true;
      trace_.warning(clock_.now(), name_, "DR written with the TX FIFO full: the data is lost");
    }
    return;
  }
  tx_.push_back(byte);
}

std::uint8_t Spi::popRx() {
  if (rx_.empty()) return 0;
  const std::uint8_t b = rx_.front();
  rx_.pop_front();
  return b;
}

void Spi::updateOutputs() {
  // The pins are driven while the master runs (or finishes its frame); a
  // disabled SPI leaves them to their pulls.
  const bool drive = busy_ || (enabled() && master());
  Gpio& g = *pins_.gpio;
  if (!drive) {
    g.setAlternateOutput(pins_.sck, pins_.af, std::nullopt);
    g.setAlternateOutput(pins_.mosi, pins_.af, std::nullopt);
    return;
  }
  if (!busy_) g.setAlternateOutput(pins_.sck, pins_.af, (cr1() & kCpol) != 0);
  g.setAlternateOutput(pins_.mosi, pins_.af, mosiLevel_);
}

void Spi::setMosi(bool level, Picoseconds t) {
  mosiLevel_ = level;
  pins_.gpio->setAlternateOutput(pins_.mosi, pins_.af, level, t);
}

bool Spi::frameBit(unsigned i) const {
  const unsigned shift = lsbFirst_ ? i : bits_ - 1 - i;
  return (txFrame_ >> shift) & 1u;
}

Picoseconds Spi::halfStepTime(unsigned h) const {
  // Half an SCK period is divider/2 PCLK cycles: count in cycles of 2 x PCLK.
  return frameStart_ + cyclesToTime(std::uint64_t{h} * frameDivider_, 2 * framePclk_);
}

void Spi::startFrameIfReady() {
  if (busy_ || !enabled() || !master() || tx_.size() < frameBytes()) return;
  const std::uint64_t pclk = pclk_();
  if (pclk == 0) return;
  busy_ = true;
  bits_ = frameBits();
  txFrame_ = tx_.front();
  tx_.pop_front();
  if (frameBytes() == 2) {
    txFrame_ = static_cast<std::uint16_t>(txFrame_ | (tx_.front() << 8));
    tx_.pop_front();
  }
  txFrame_ &= static_cast<std::uint16_t>((1u << bits_) - 1);
  rxFrame_ = 0;
  half_ = 0;
  const std::uint16_t cr1Now = cr1();
  cpol_ = cr1Now & kCpol;
  cpha_ = cr1Now & kCpha;
  lsbFirst_ = cr1Now & kLsbFirst;
  frameStart_ = clock_.now();
  frameDivider_ = std::uint64_t{2} << ((cr1Now >> 3) & 7u);
  framePclk_ = pclk;
  pins_.gpio->setAlternateOutput(pins_.sck, pins_.af, cpol_);
  if (wholeByteBus_ != nullptr && wholeByteFits()) {
    wholeByte_ = true;
    stepEvent_ = clock_.at(byte_.at[16], [this] { finishWholeByte(); });
    wholeByteBus_->deferUntilSeen(*this);
    return;
  }
  // Phase 0: the first bit is on MOSI half a period before the first edge.
  if (!cpha_) setMosi(frameBit(0), frameStart_);
  stepEvent_ = clock_.at(halfStepTime(1), [this] { step(); });
}

void Spi::step() {
  halfStep(clock_.now());
  if (half_ < 2 * bits_) {
    stepEvent_ = clock_.at(halfStepTime(half_ + 1), [this] { step(); });
    return;
  }
  endFrame();
}

void Spi::halfStep(Picoseconds t) {
  ++half_;
  const unsigned bit = (half_ - 1) / 2;
  const bool leading = half_ % 2 == 1;
  Gpio& g = *pins_.gpio;
  g.setAlternateOutput(pins_.sck, pins_.af, leading ? !cpol_ : cpol_, t);
  const bool sampleNow = leading != cpha_;  // phase 0 samples on the leading edge
  if (sampleNow) {
    const bool in = g.alternateInput(pins_.miso, pins_.af);
    const unsigned shift = lsbFirst_ ? bit : bits_ - 1 - bit;
    if (in) rxFrame_ = static_cast<std::uint16_t>(rxFrame_ | (1u << shift));
  } else if (leading) {
    setMosi(frameBit(bit), t);  // phase 1 shifts out on the leading edge
  } else if (bit + 1 < bits_) {
    setMosi(frameBit(bit + 1), t);  // phase 0 shifts out on the trailing edge
  }
}

void Spi::endFrame() {
  // The received bits enter the RX FIFO.
  stepEvent_ = 0;
  busy_ = false;
  const unsigned bytes = bits_ > 8 ? 2 : 1;
  if (rx_.size() + bytes > kFifoBytes) {
    ovr_ = true;
    drReadAfterOvr_ = false;
  } else {
    rx_.push_back(static_cast<std::uint8_t>(rxFrame_));
    if (bytes == 2) rx_.push_back(static_cast<std::uint8_t>(rxFrame_ >> 8));
  }
  updateOutputs();
  startFrameIfReady();
}

bool Spi::wholeByteFits() {
  // Only the format the slave ports speak, on pins routed to this SPI and
  // driven by it alone, with no one watching.
  if (bits_ != 8 || cpol_ || cpha_ || lsbFirst_) return false;
  Gpio& g = *pins_.gpio;
  for (unsigned pin : {pins_.sck, pins_.mosi, pins_.miso}) {
    if (g.mode(pin) != Gpio::Mode::Alternate || g.alternate(pin) != pins_.af) return false;
  }
  if (g.openDrain(pins_.sck) || g.openDrain(pins_.mosi)) return false;
  Net& sck = g.pin(pins_.sck);
  Net& mosi = g.pin(pins_.mosi);
  Net& miso = g.pin(pins_.miso);
  if (sck.level() || sck.activeDrivers() != 1 || mosi.activeDrivers() != 1) return false;
  if (sck.watched() || mosi.watched() || miso.watched()) return false;
  // Another event inside the frame would run between its edges.
  byte_.at[16] = halfStepTime(16);
  if (auto next = clock_.nextEventTime(); next && *next <= byte_.at[16]) return false;
  // Half a period is most often a whole number of picoseconds.
  const std::uint64_t units = frameDivider_ * kSecond;
  if (units % (2 * framePclk_) == 0) {
    const Picoseconds half = units / (2 * framePclk_);
    for (unsigned h = 0; h < 16; ++h) byte_.at[h] = frameStart_ + h * half;
  } else {
    for (unsigned h = 0; h < 16; ++h) byte_.at[h] = halfStepTime(h);
  }
  byte_.mosi = static_cast<std::uint8_t>(txFrame_);
  byte_.mosiBefore = mosi.level();
  // MISO: what the one port in a transaction drives, or the line as it rests.
  std::optional<std::uint8_t> driven;
  unsigned driving = 0;
  const bool elsewhere = sck.anyClockedPort([&](const SpiSlavePort& port) {
    if (!port.wiredTo(mosi, miso)) return true;
    if (auto out = port.misoByte()) {
      driven = out;
      ++driving;
    }
    return false;
  });
  if (elsewhere) return false;
  const unsigned active = miso.activeDrivers();
  if (driving > 1 || active > 1 || (driving == 1 && active != 1)) return false;
  byte_.miso = driven ? *driven : (miso.level() ? 0xFF : 0x00);
  return !sck.anyClockedPort(
      [this](const SpiSlavePort& port) { return !port.takesWholeByte(byte_); });
}

void Spi::finishWholeByte() {
  wholeByte_ = false;
  wholeByteBus_->cancelDeferred(*this);
  ++wholeBytes_;
  half_ = 2 * bits_;
  setMosi(frameBit(bits_ - 1), clock_.now());  // where the last bit left it
  rxFrame_ = byte_.miso;
  pins_.gpio->pin(pins_.sck).forEachClockedPort(
      [this](SpiSlavePort& port) { port.clockWholeByte(byte_); });
  endFrame();
}

void Spi::settleWholeByte() {
  // Someone may look: draw the edges passed so far, then go on edge by edge.
  if (!wholeByte_) return;
  wholeByte_ = false;
  clock_.cancel(stepEvent_);
  const Picoseconds now = clock_.now();
  setMosi(frameBit(0), byte_.at[0]);
  while (half_ + 1 < 2 * bits_ && byte_.at[half_ + 1] <= now) halfStep(byte_.at[half_ + 1]);
  stepEvent_ = clock_.at(halfStepTime(half_ + 1), [this] { step(); });
}

}  // namespace vboard::mcu
