// The driver's register primitives on the wire, nRF24_Init's transaction
// sequence, and the presence check with and without a transceiver.
#include <algorithm>
#include <functional>

#include "tests/firmware/firmware_fixture.h"

namespace fwtest {
namespace {

// Test build of the firmware whose private primitives are exported as probe_*.
const std::string kProbe = NRF24_PROBE_LIBRARY;

// One row of the wire table: a call into the probe build, the bytes it must send on MOSI as a
// single transaction, and an optional check on the simulation and that transaction (null skips
// it).
struct PrimitiveCase {
  const char* name;
  std::function<void(vboard::Simulation&)> call;
  Bytes mosi;  // the one transaction's bytes, in order
  std::function<void(vboard::Simulation&, const vboard::SpiTransaction&)> check;
};

// Each case runs on the booted chip (RF_CH 0x3C, TX_ADDR C2C2C2C2C2, CONFIG
// 0x0A), after the cases before it.
TEST(RegisterPrimitives, WireTable) {
  // Static so the capture-free lambdas below can reach it; it holds the last probe_ReadReg result
  // for `returns` to compare.
  static std::uint8_t returned = 0;
  // 256 bytes fit the largest 8-bit count, 255, plus one guard byte after it.
  static std::uint8_t buf[256];
  const Bytes pattern = {0x11, 0x22, 0x33, 0x44, 0x55};
  auto readReg = [](std::uint8_t r) {
    return [r](vboard::Simulation& s) {
      returned = s.call<std::uint8_t(std::uint8_t)>("probe_ReadReg", r);
    };
  };
  auto writeReg = [](std::uint8_t r, std::uint8_t v) {
    return [r, v](vboard::Simulation& s) {
      s.call<void(std::uint8_t, std::uint8_t)>("probe_WriteReg", r, v);
    };
  };
  auto readMB = [](std::uint8_t c, std::uint8_t n) {
    return [c, n](vboard::Simulation& s) {
      // Each read starts from 0xA5 everywhere, so `bufHolds` can tell bytes the primitive wrote
      // from bytes it left alone, and can catch a write past count.
      std::fill(std::begin(buf), std::end(buf), 0xA5);
      s.call<void(std::uint8_t, std::uint8_t*, std::uint8_t)>("probe_ReadMBReg", c, buf, n);
    };
  };
  auto writeMB = [&pattern](std::uint8_t c, std::uint8_t n) {
    return [c, n, pattern](vboard::Simulation& s) {
      s.call<void(std::uint8_t, const std::uint8_t*, std::uint8_t)>("probe_WriteMBReg", c,
                                                                    pattern.data(), n);
    };
  };
  // The result must be the chip's reply to the second byte and must equal the expected value. For
  // example, ReadReg RF_CH sends 05 FF and must return the 0x3C that comes back with FF.
  auto returns = [](std::uint8_t value) {
    return [value](vboard::Simulation&, const vboard::SpiTransaction& t) {
      // The reply to the filler byte, never the one to the command byte.
      EXPECT_EQ(returned, t.miso.at(1));
      EXPECT_EQ(returned, value);
    };
  };
  auto chipReg = [](std::uint8_t address, std::uint8_t value) {
    return [address, value](vboard::Simulation& s, const vboard::SpiTransaction&) {
      EXPECT_EQ(s.board().chip()->reg(address), value);
    };
  };
  auto txFifo = [](std::size_t n) {
    return [n](vboard::Simulation& s, const vboard::SpiTransaction&) {
      EXPECT_EQ(s.board().chip()->txFifoCount(), n);
    };
  };
  // buf must hold whatever MISO carried after the command byte. buf[count] must still be 0xA5.
  // With count 0 both slices are empty, and buf[0] stays 0xA5.
  auto bufHolds = [](Bytes want) {
    return [want](vboard::Simulation&, const vboard::SpiTransaction& t) {
      EXPECT_EQ(Bytes(buf, buf + want.size()), want);
      EXPECT_EQ(Bytes(t.miso.begin() + 1, t.miso.end()), want);
      EXPECT_EQ(buf[want.size()], 0xA5) << "written past count";
    };
  };

  // The cases run in order on one chip, so later ones see earlier writes: RF_CH becomes 0x11,
  // CONFIG becomes 0x0B, and TX_ADDR becomes 11..55, which the next case reads back. The expected
  // bytes trace the rules: ReadReg sends reg & 0x1F (0x25 gives 0x05). WriteReg below 0x20 sends
  // 0x20 | reg (0x05 gives 0x25). From 0x20 up it sends the byte unchanged with its data. For
  // 0xE1, 0xE2, 0xE3 and 0xFF it sends the command byte alone.
  const std::vector<PrimitiveCase> cases = {
      {"ReadReg RF_CH", readReg(0x05), {0x05, 0xFF}, returns(0x3C)},
      {"ReadReg cuts 0x25 to five bits", readReg(0x25), {0x05, 0xFF}, returns(0x3C)},
      {"ReadReg 0x27 reads STATUS", readReg(0x27), {0x07, 0xFF}, returns(0x0E)},
      {"WriteReg register 0x05", writeReg(0x05, 0x11), {0x25, 0x11}, chipReg(0x05, 0x11)},
      {"WriteReg 0x1F takes the register path", writeReg(0x1F, 0x5A), {0x3F, 0x5A}, nullptr},
      {"WriteReg 0x20 is a command: writes CONFIG",
       writeReg(0x20, 0x0B),
       {0x20, 0x0B},
       chipReg(0x00, 0x0B)},
      {"WriteReg 0xA0 sends its data byte", writeReg(0xA0, 0x77), {0xA0, 0x77}, txFifo(1)},
      {"WriteReg FLUSH_TX alone", writeReg(0xE1, 0xFF), {0xE1}, txFifo(0)},
      {"WriteReg FLUSH_RX alone", writeReg(0xE2, 0xFF), {0xE2}, nullptr},
      {"WriteReg REUSE_TX_PL alone", writeReg(0xE3, 0x12), {0xE3}, nullptr},
      {"WriteReg NOP alone", writeReg(0xFF, 0x12), {0xFF}, nullptr},
      {"WriteMBReg TX_ADDR unmasked",
       writeMB(0x30, 5),
       {0x30, 0x11, 0x22, 0x33, 0x44, 0x55},
       [](vboard::Simulation& s, const vboard::SpiTransaction&) {
         EXPECT_EQ(s.board().chip()->addressBytes(0x10), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55}));
       }},
      {"ReadMBReg TX_ADDR back",
       readMB(0x10, 5),
       {0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       bufHolds({0x11, 0x22, 0x33, 0x44, 0x55})},
      {"ReadMBReg count 0", readMB(0x10, 0), {0x10}, bufHolds({})},
      {"WriteMBReg count 0", writeMB(0xA0, 0), {0xA0}, nullptr},
  };

  auto sim = booted({}, kProbe);
  CsnWrites csn(*sim);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the SPI log and CSN counts for each case makes the checks below cover only that
    // case's call: one transaction framed by exactly one CSN low and one CSN high.
    sim->board().spi().clear();
    csn.reset();
    c.call(*sim);
    const auto& tr = sim->board().spi().transactions();
    ASSERT_EQ(tr.size(), 1u);
    EXPECT_EQ(tr[0].mosi, c.mosi);
    EXPECT_EQ(csn.lows(), 1);
    EXPECT_EQ(csn.highs(), 1);
    if (c.check) c.check(*sim, tr[0]);
  }
  // A fault anywhere in the table fails the test, and the first fault is reported.
  EXPECT_FALSE(sim->board().trace().faulted()) << sim->board().trace().firstFault();
}

// The count is 8 bits: 255 is the longest data phase.
TEST(RegisterPrimitives, LongestRead) {
  // This board is fresh, so TX_ADDR still holds its boot value, C2C2C2C2C2.
  auto sim = booted({}, kProbe);
  std::uint8_t buf[256];
  std::fill(std::begin(buf), std::end(buf), 0xA5);
  sim->call<void(std::uint8_t, std::uint8_t*, std::uint8_t)>("probe_ReadMBReg", 0x10, buf, 255);
  const auto& tr = sim->board().spi().transactions();
  ASSERT_EQ(tr.size(), 1u);
  // 256 bytes are 1 command byte and 255 data bytes.
  ASSERT_EQ(tr[0].mosi.size(), 256u);
  EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{0xC2, 0xC2, 0xC2, 0xC2, 0xC2}));
  EXPECT_EQ(Bytes(buf + 5, buf + 255), Bytes(250, 0x00));  // the chip pads with 0x00
  // One byte past the count keeps its 0xA5 fill.
  EXPECT_EQ(buf[255], 0xA5);
}

TEST(DeviceInit, TwentyTransactionsThenCsnHighOnceMore) {
  auto sim = booted();
  CsnWrites csn(*sim);
  sim->call<void()>("nRF24_Init");
  // Sixteen register writes (0x20 | register). Then FLUSH_RX and FLUSH_TX with no data byte. Then
  // a read of STATUS, and 0x7E written back to it.
  const std::vector<Bytes> want = {
      {0x20, 0x08}, {0x21, 0x3F}, {0x22, 0x03}, {0x23, 0x03}, {0x24, 0x03},
      {0x25, 0x02}, {0x26, 0x0E}, {0x27, 0x00}, {0x31, 0x00}, {0x32, 0x00},
      {0x33, 0x00}, {0x34, 0x00}, {0x35, 0x00}, {0x36, 0x00}, {0x3C, 0x00},
      {0x3D, 0x00}, {0xE2},       {0xE1},       {0x07, 0xFF}, {0x27, 0x7E},
  };
  EXPECT_EQ(mosiOf(sim->board().spi().transactions()), want);
  EXPECT_EQ(csn.lows(), 20);
  // There is one more high than low: CSN is driven high once outside any transaction, and it ends
  // high.
  EXPECT_EQ(csn.highs(), 21);
  EXPECT_TRUE(sim->board().csn().level());
  auto* chip = sim->board().chip();
  EXPECT_EQ(chip->reg(0x00), 0x08);  // left powered down
  EXPECT_EQ(chip->reg(0x05), 0x02);
  EXPECT_EQ(chip->reg(0x06), 0x0E);
}

TEST(DeviceCheck, AnswersOneWithTheChipAndLeavesThePatternInTxAddr) {
  auto sim = booted();
  EXPECT_EQ(sim->board().trace().console(), kOnLine);
  // Check writes the five-byte pattern to TX_ADDR with 0x30 (0x20 | 0x10), then reads it back with
  // 0x10. A matching echo answers 1.
  EXPECT_EQ(sim->call<std::uint8_t()>("nRF24_Check"), 1);
  const std::vector<Bytes> want = {{0x30, 'n', 'R', 'F', '2', '4'},
                                   {0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  EXPECT_EQ(mosiOf(sim->board().spi().transactions()), want);
  EXPECT_EQ(sim->board().chip()->addressBytes(0x10), (Bytes{'n', 'R', 'F', '2', '4'}));
}

class DeviceCheckNoChip : public ::testing::TestWithParam<bool> {};

TEST_P(DeviceCheckNoChip, AnswersZero) {
  vboard::BoardOptions options;
  options.chip = false;
  // With no chip, a read returns all 0x00 or all 0xFF, depending on how MISO floats. Neither can
  // equal the pattern, so both cases answer 0.
  options.misoFloatsHigh = GetParam();
  auto sim = booted(options);
  EXPECT_EQ(sim->board().trace().console(), kNotResponding);
  EXPECT_EQ(sim->call<std::uint8_t()>("nRF24_Check"), 0);
}

// The test names end in High or Low, after the floating level.
INSTANTIATE_TEST_SUITE_P(MisoFloating, DeviceCheckNoChip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "High" : "Low"; });

// A slave that echoes four of the five bytes: one difference is enough.
TEST(DeviceCheck, OneWrongByteAnswersZero) {
  vboard::BoardOptions options;
  options.chip = false;
  auto sim = booted(options);
  FakeSpiSlave slave(sim->board());
  const Bytes pattern = {'n', 'R', 'F', '2', '4'};
  // The fake answers reads of register 0x10 with these bytes. With an exact echo, Check must
  // answer 1, which shows that a zero below comes from the flipped byte alone.
  slave.answer(0x10, pattern);
  EXPECT_EQ(sim->call<std::uint8_t()>("nRF24_Check"), 1);
  for (std::size_t wrong = 0; wrong < pattern.size(); ++wrong) {
    SCOPED_TRACE(wrong);
    Bytes echo = pattern;
    // Flips the low bit of one byte per pass, at positions 0 through 4.
    echo[wrong] ^= 0x01;
    slave.answer(0x10, echo);
    EXPECT_EQ(sim->call<std::uint8_t()>("nRF24_Check"), 0);
  }
}

}  // namespace
}  // namespace fwtest
