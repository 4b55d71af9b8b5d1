// SPI1 as a master: bits on the nets in each clock mode, data packing, FIFO
// thresholds, timing at PCLK2 / 16, and pin routing.
#include <deque>

#include "mcu_fixture.h"

namespace mcutest {
namespace {

using vboard::kNanosecond;
using vboard::Net;

// CR1 bits. BR code 3 divides PCLK2 by 16, which gives 5 MHz from 80 MHz. SSM with SSI keeps the
// internal slave select high, which master mode needs.
constexpr std::uint32_t kCpha = 1u << 0, kCpol = 1u << 1, kMstr = 1u << 2, kBrDiv16 = 3u << 3,
                        kSpe = 1u << 6, kLsbFirst = 1u << 7, kSsi = 1u << 8, kSsm = 1u << 9;
// CR2: DS code 7 selects 8-bit frames; FRXTH sets RXNE at one byte rather than two.
constexpr std::uint32_t kDs8 = 7u << 8, kFrxth = 1u << 12;
// SR flags used below.
constexpr std::uint32_t kRxne = 1u << 0, kTxe = 1u << 1, kModf = 1u << 5, kOvr = 1u << 6,
                        kBsy = 1u << 7;

// A slave on the nets, in a given clock mode: samples MOSI and shifts its
// replies out on MISO (whose net it drives).
class TestSlave {
 public:
  // Takes its own driver on MISO and subscribes to every SCK change. The subscription is held in
  // clocked_, so edges stop reaching this object when it is destroyed.
  TestSlave(Net& sck, Net& mosi, Net& miso, bool cpol, bool cpha, bool lsbFirst)
      : mosi_(mosi), miso_(miso.addDriver("slave")), cpol_(cpol), cpha_(cpha), lsb_(lsbFirst) {
    clocked_ = sck.onChange([this](bool level, vboard::Picoseconds t) { edge(level, t); });
  }
  // Replaces any queued replies and loads the first one at once; in CPHA 0 its first bit must
  // already be on MISO before the first clock edge.
  void reply(std::initializer_list<std::uint8_t> bytes) {
    replies_.assign(bytes);
    nextByte(0);
  }
  // Bytes sampled from MOSI, in the order they completed.
  std::vector<std::uint8_t> received;

 private:
  // Returns the bit sent in position i of a frame: i itself when LSB first, 7 − i when MSB first.
  bool bitOf(std::uint8_t b, unsigned i) const { return (b >> (lsb_ ? i : 7 - i)) & 1u; }
  // An empty queue makes the slave answer 0; only CPHA 0 drives bit 0 here, because CPHA 1 drives
  // each bit on the leading edge.
  void nextByte(vboard::Picoseconds t) {
    out_ = replies_.empty() ? 0 : replies_.front();
    if (!replies_.empty()) replies_.pop_front();
    if (!cpha_) miso_.drive(bitOf(out_, 0), t);
  }
  // An edge is leading when it leaves the CPOL idle level, and it is the sampling edge when
  // leading differs from CPHA. Mode 0: rising edges sample, falling edges shift, and the eighth
  // falling edge ends the byte. CPHA 1: leading edges drive the current bit, and the eighth
  // trailing edge samples the last bit and ends the byte.
  void edge(bool level, vboard::Picoseconds t) {
    const bool leading = level != cpol_;
    if (leading != cpha_) {  // sampling edge
      if (mosi_.level()) in_ |= static_cast<std::uint8_t>(1u << (lsb_ ? bit_ : 7 - bit_));
      if (cpha_ && ++bit_ == 8) finish(t);
    } else {  // shifting edge
      if (cpha_) {
        miso_.drive(bitOf(out_, bit_), t);
      } else if (++bit_ == 8) {
        finish(t);
      } else {
        miso_.drive(bitOf(out_, bit_), t);
      }
    }
  }
  // Stores the byte, resets the bit count, and loads the next reply at the same instant, so frames
  // sent back to back stay aligned.
  void finish(vboard::Picoseconds t) {
    received.push_back(in_);
    in_ = 0;
    bit_ = 0;
    nextByte(t);
  }
  Net& mosi_;
  Net::Driver& miso_;
  bool cpol_, cpha_, lsb_;
  std::deque<std::uint8_t> replies_;
  std::uint8_t out_ = 0, in_ = 0;
  unsigned bit_ = 0;
  vboard::Subscription clocked_;
};

class SpiTest : public McuTest {
 protected:
  // The core runs at 80 MHz, the GPIOA and SPI1 clocks are on, and pin edges are recorded, which
  // edges() needs.
  void SetUp() override {
    clockTo80MHz();
    wr(RCC_AHB2ENR, 1u);
    wr(RCC_APB2ENR, 1u << 12);
    trace.setPinEdges(true);
  }
  // MODER field 0b10 for each of pins 5 to 7 selects alternate function mode; each AFRL nibble 20
  // to 31 is set to 5.
  void routePins() {
    // PA5-7 alternate function 5.
    wr(GPIOA + MODER, (rd(GPIOA + MODER) & ~(0x3Fu << 10)) | (0x2Au << 10));
    wr(GPIOA + AFRL, (rd(GPIOA + AFRL) & ~(0xFFFu << 20)) | (0x555u << 20));
  }
  // SPE is set last, after CR2, so the peripheral starts with its frame size and threshold already
  // set.
  void configure(std::uint32_t modeBits, std::uint32_t cr2 = kDs8 | kFrxth) {
    wr(SPI1_CR1, kMstr | kBrDiv16 | kSsm | kSsi | modeBits);
    wr(SPI1_CR2, cr2);
    set(SPI1_CR1, kSpe);
  }
};

// At 5 MHz a bit is 200 ns, so the 16 SCK edges come every 100 ns from the write, and the byte
// ends on the edge at 1600 ns.
TEST_F(SpiTest, ModeZeroByteGoesOutMsbFirstAndTheReplyComesBack) {
  routePins();
  // Created before enable; in mode 0 SCK already idles low, so enabling makes no edge that the
  // slave would count.
  TestSlave s(mcu.pin('A', 5), mcu.pin('A', 7), mcu.pin('A', 6), false, false, false);
  s.reply({0x3C});
  configure(0);
  EXPECT_FALSE(mcu.pin('A', 5).level()) << "SCK idles low in mode 0";
  trace.clear();
  const Picoseconds start = clock.now();
  wr(SPI1_DR, 0xA5, 1);
  // Right after the write the byte has left the TX FIFO (TXE) but the frame is running (BSY), and
  // nothing has been received.
  EXPECT_EQ(rd(SPI1_SR) & (kBsy | kTxe | kRxne), kBsy | kTxe);

  // One picosecond short of 1600 ns, RXNE must still be clear; the next picosecond completes the
  // frame.
  run(1600 * kNanosecond - 1);
  EXPECT_EQ(rd(SPI1_SR) & kRxne, 0u) << "a frame at 5 MHz takes 1.6 us";
  run(1);
  EXPECT_EQ(rd(SPI1_SR) & (kBsy | kRxne), kRxne);
  EXPECT_EQ(rd(SPI1_DR, 1), 0x3Cu);
  EXPECT_EQ(s.received, std::vector<std::uint8_t>{0xA5});

  const auto sck = edges("PA5");
  ASSERT_EQ(sck.size(), 16u);
  for (unsigned i = 0; i < 16; ++i) {
    EXPECT_EQ(sck[i].first - start, (i + 1) * 100 * kNanosecond) << "edge " << i;
    EXPECT_EQ(sck[i].second, i % 2 == 0) << "rising edges first";
  }
}

struct Mode {
  bool cpol, cpha, lsb;
};

class SpiModes : public SpiTest, public ::testing::WithParamInterface<Mode> {};

// Two bytes take 3.2 µs at 5 MHz, inside the 4 µs run; SCK must end back at its idle level.
TEST_P(SpiModes, SlaveOfTheSameModeExchangesBytes) {
  const Mode m = GetParam();
  routePins();
  configure((m.cpol ? kCpol : 0) | (m.cpha ? kCpha : 0) | (m.lsb ? kLsbFirst : 0));
  EXPECT_EQ(mcu.pin('A', 5).level(), m.cpol) << "SCK idles at CPOL once enabled";
  // The slave has no chip select: it starts listening once SCK is idle.
  TestSlave s(mcu.pin('A', 5), mcu.pin('A', 7), mcu.pin('A', 6), m.cpol, m.cpha, m.lsb);
  s.reply({0x81, 0x6E});
  wr(SPI1_DR, 0x12, 1);
  wr(SPI1_DR, 0xF0, 1);
  run(vboard::microseconds(4));
  EXPECT_EQ(s.received, (std::vector<std::uint8_t>{0x12, 0xF0}));
  EXPECT_EQ(rd(SPI1_DR, 1), 0x81u);
  EXPECT_EQ(rd(SPI1_DR, 1), 0x6Eu);
  EXPECT_EQ(mcu.pin('A', 5).level(), m.cpol);
}

INSTANTIATE_TEST_SUITE_P(Spi1, SpiModes,
                         ::testing::Values(Mode{false, false, false}, Mode{false, true, false},
                                           Mode{true, false, false}, Mode{true, true, false},
                                           Mode{false, false, true}, Mode{true, true, true}));

// A 16-bit write to DR queues two 8-bit frames, low byte first. With FRXTH clear, RXNE waits for
// 16 bits, and a 16-bit read returns the first reply in the low byte: 0xCDAB.
TEST_F(SpiTest, SixteenBitWriteSendsTwoFramesAndTheThresholdDecidesRxne) {
  routePins();
  TestSlave s(mcu.pin('A', 5), mcu.pin('A', 7), mcu.pin('A', 6), false, false, false);
  s.reply({0xAB, 0xCD});
  configure(0, kDs8);  // FRXTH clear: RXNE needs 16 bits
  wr(SPI1_DR, 0x1234, 2);
  run(1600 * kNanosecond);
  EXPECT_EQ(rd(SPI1_SR) & kRxne, 0u) << "one byte is below the 1/2 threshold";
  // FRLVL in bits 9 and 10: code 1 means one byte is waiting.
  EXPECT_EQ((rd(SPI1_SR) >> 9) & 3u, 1u) << "FRLVL: a quarter";
  run(1600 * kNanosecond);
  EXPECT_EQ(rd(SPI1_SR) & (kRxne | kBsy), kRxne);
  EXPECT_EQ(s.received, (std::vector<std::uint8_t>{0x34, 0x12})) << "low byte goes first";
  EXPECT_EQ(rd(SPI1_DR, 2), 0xCDABu);
  EXPECT_EQ(rd(SPI1_SR) & kRxne, 0u);
}

// PPRE2 code 4 divides 80 MHz by 2 to give 40 MHz; BR code 1 divides by 4 to give 10 MHz, so 8
// bits × 100 ns = 800 ns.
TEST_F(SpiTest, ClockFollowsPclk2AndThePrescaler) {
  routePins();
  wr(RCC_CFGR, rd(RCC_CFGR) | (4u << 11));               // PCLK2 = 40 MHz
  wr(SPI1_CR1, kMstr | (1u << 3) | kSsm | kSsi | kSpe);  // /4: 10 MHz
  wr(SPI1_CR2, kDs8 | kFrxth);
  const Picoseconds start = clock.now();
  wr(SPI1_DR, 0x00, 1);
  waitFor(SPI1_SR, kRxne, kRxne, 10 * kNanosecond);
  EXPECT_EQ(clock.now() - start, 800 * kNanosecond);
}

// MODER 0b01 makes the pins plain outputs; the SPI runs internally but nothing reaches the nets,
// so the slave sees no clock and the received byte is 0.
TEST_F(SpiTest, PinsNotInAlternateFunctionFiveCarryNoClock) {
  wr(GPIOA + MODER, (rd(GPIOA + MODER) & ~(0x3Fu << 10)) | (0x15u << 10));  // outputs
  TestSlave s(mcu.pin('A', 5), mcu.pin('A', 7), mcu.pin('A', 6), false, false, false);
  s.reply({0xFF});
  configure(0);
  wr(SPI1_DR, 0x55, 1);
  run(vboard::microseconds(2));
  EXPECT_TRUE(edges("PA5").empty());
  EXPECT_TRUE(s.received.empty());
  EXPECT_EQ(rd(SPI1_DR, 1), 0u) << "MISO is not connected to the SPI";
}

// With SPE clear the byte stays in the TX FIFO, and FTLVL (bits 11 and 12) reports it; setting SPE
// later sends it.
TEST_F(SpiTest, DisabledSpiHoldsItsDataUntilEnabled) {
  routePins();
  TestSlave s(mcu.pin('A', 5), mcu.pin('A', 7), mcu.pin('A', 6), false, false, false);
  wr(SPI1_CR1, kMstr | kBrDiv16 | kSsm | kSsi);
  wr(SPI1_CR2, kDs8 | kFrxth);
  wr(SPI1_DR, 0x42, 1);
  run(vboard::microseconds(5));
  EXPECT_TRUE(s.received.empty());
  EXPECT_EQ((rd(SPI1_SR) >> 11) & 3u, 1u) << "FTLVL: the byte waits in the TX FIFO";
  set(SPI1_CR1, kSpe);
  run(vboard::microseconds(2));
  EXPECT_EQ(s.received, std::vector<std::uint8_t>{0x42});
}

// Master mode with the internal slave select low raises MODF and clears MSTR and SPE; the SR read
// in the check that follows is the first half of the clearing sequence.
TEST_F(SpiTest, MasterWithSlaveSelectLowFaults) {
  wr(SPI1_CR1, kMstr | kBrDiv16 | kSsm | kSpe);  // SSI clear
  EXPECT_EQ(rd(SPI1_SR) & kModf, kModf);
  EXPECT_EQ(rd(SPI1_CR1) & (kMstr | kSpe), 0u);
  wr(SPI1_CR1, kMstr | kBrDiv16 | kSsm | kSsi);
  EXPECT_EQ(rd(SPI1_SR) & kModf, 0u) << "SR read then CR1 write clears MODF";
}

// No slave, so each byte read back is whatever MISO carries. After the fourth unread byte FRLVL
// reads 3 (full) and the fifth frame sets OVR; a DR read then an SR read clears it.
TEST_F(SpiTest, FifthUnreadFrameOverruns) {
  routePins();
  configure(0);
  for (int i = 0; i < 5; ++i) {
    wr(SPI1_DR, static_cast<std::uint32_t>(i), 1);
    waitFor(SPI1_SR, kBsy, 0, 100 * kNanosecond);
  }
  EXPECT_EQ(rd(SPI1_SR) & kOvr, kOvr);
  EXPECT_EQ((rd(SPI1_SR) >> 9) & 3u, 3u);
  rd(SPI1_DR, 1);
  rd(SPI1_SR);
  EXPECT_EQ(rd(SPI1_SR) & kOvr, 0u);
}

// peek reads like a debugger: the same DR bytes come back repeatedly, and SR stays unchanged,
// across repeated peeks.
TEST_F(SpiTest, DebuggerReadsNeitherPopTheFifoNorClearFlags) {
  routePins();
  TestSlave s(mcu.pin('A', 5), mcu.pin('A', 7), mcu.pin('A', 6), false, false, false);
  s.reply({0x11, 0x22, 0x33, 0x44, 0x55});
  configure(0);
  for (int i = 0; i < 5; ++i) {
    wr(SPI1_DR, 0, 1);
    waitFor(SPI1_SR, kBsy, 0, 100 * kNanosecond);
  }
  const std::uint32_t sr = peek(SPI1_SR);
  EXPECT_EQ(sr & (kOvr | kRxne), kOvr | kRxne);
  EXPECT_EQ(peek(SPI1_DR, 1), 0x11u);
  EXPECT_EQ(peek(SPI1_DR, 2), 0x2211u);
  EXPECT_EQ(peek(SPI1_DR, 1), 0x11u) << "a debugger read popped the FIFO";
  EXPECT_EQ(peek(SPI1_SR), sr);

  // OVR clears by a DR read then an SR read; a debugger's SR read between
  // them must not complete the sequence.
  EXPECT_EQ(rd(SPI1_DR, 1), 0x11u);
  EXPECT_EQ(peek(SPI1_SR) & kOvr, kOvr);
  EXPECT_EQ(rd(SPI1_DR, 1), 0x22u);
  EXPECT_EQ(peek(SPI1_SR) & kOvr, kOvr);
  rd(SPI1_SR);
  EXPECT_EQ(peek(SPI1_SR) & kOvr, 0u) << "the firmware's own sequence still clears it";

  // MODF clears by an SR read then a CR1 write: not when the SR read was a debugger's.
  wr(SPI1_CR1, kMstr | kBrDiv16 | kSsm | kSpe);
  EXPECT_EQ(peek(SPI1_SR) & kModf, kModf);
  wr(SPI1_CR1, kMstr | kBrDiv16 | kSsm | kSsi);
  // The SR read before the CR1 write was a peek, so MODF is still set; this rd is the one that
  // counts.
  EXPECT_EQ(rd(SPI1_SR) & kModf, kModf);
}

}  // namespace
}  // namespace mcutest
