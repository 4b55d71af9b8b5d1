// The driver's field setters and commands: what each puts on the wire (a
// read-modify-write or a plain write) and what the chip holds afterwards,
// with the edge values of their arguments.
#include <functional>
#include <optional>

#include "tests/firmware/firmware_fixture.h"

namespace fwtest {
namespace {

// SetAddr puts these bytes on the wire last first: at width 5 it sends 05 04 03 02 01, and at
// width 3 it sends 03 02 01.
const std::uint8_t kAddr[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
// Filled at the start of the test, not at start-up, and read by writePayload's lambda only when a
// case runs.
std::uint8_t payload[20];

using Call = std::function<void(vboard::Simulation&)>;

// Each builder captures its arguments by value and returns a Call, so the case table holds calls
// that run later, one at a time, on the booted simulation.
Call u8(const char* name, std::uint8_t a) {
  return [=](vboard::Simulation& s) { s.call<void(std::uint8_t)>(name, a); };
}
Call u8u8(const char* name, std::uint8_t a, std::uint8_t b) {
  return [=](vboard::Simulation& s) { s.call<void(std::uint8_t, std::uint8_t)>(name, a, b); };
}
Call none(const char* name) {
  return [=](vboard::Simulation& s) { s.call<void()>(name); };
}
Call setAddr(std::uint8_t pipe) {
  return [=](vboard::Simulation& s) {
    s.call<void(std::uint8_t, const std::uint8_t*)>("nRF24_SetAddr", pipe, kAddr);
  };
}
Call setRxPipe(std::uint8_t pipe, std::uint8_t aa, std::uint8_t width) {
  return [=](vboard::Simulation& s) {
    s.call<void(std::uint8_t, std::uint8_t, std::uint8_t)>("nRF24_SetRXPipe", pipe, aa, width);
  };
}
// Uploads from the global payload, so that buffer must be filled before the Call runs.
Call writePayload(std::uint8_t length) {
  return [=](vboard::Simulation& s) {
    s.call<void(const std::uint8_t*, std::uint8_t)>("nRF24_WritePayload", payload, length);
  };
}

// mosi lists each transaction's MOSI bytes in order, and an empty list means the call must leave
// the bus untouched; an empty after skips the register check, and txFifo -1 skips the FIFO check.
struct SetterCase {
  const char* name;
  Call call;
  std::vector<Bytes> mosi;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> after;  // register, value
  int txFifo = -1;                                             // payloads queued, if checked
};

// In order, from the boot's register contents: CONFIG 0x0A, EN_AA 0x3F,
// EN_RXADDR 0x03, SETUP_AW 0x03, SETUP_RETR 0x3A, RF_SETUP 0x24, STATUS 0x0E.
TEST(DeviceOperations, ReadModifyWritesAndCommands) {
  // The bytes run 0xB0 to 0xC3, all different, so a reordered or short upload shows up; the
  // expected wire form is command 0xA0 followed by the 20 bytes.
  for (std::uint8_t i = 0; i < 20; ++i) payload[i] = static_cast<std::uint8_t>(0xB0 + i);
  Bytes payloadWire = {0xA0};
  payloadWire.insert(payloadWire.end(), payload, payload + 20);

  // The cases share one chip and run in order, so each starts from what the earlier ones left: the
  // 3-byte address case needs SetAddrWidth(3) just before it, and SetAddrWidth(5) follows it.
  // Worked values: CRC 0xFF masked to 0x0C and merged into 0x0A gives 0x0E; AutoRetr(0x13, 0x1A)
  // keeps the low nibbles, 3 and A, giving 0x3A; RXPipe width 64 & 0x3F gives 0, and an AA
  // argument of 2 clears bit 1, so 0x3F becomes 0x3D.
  const std::vector<SetterCase> cases = {
      {"SetPowerMode(1) powers down",
       u8("nRF24_SetPowerMode", 1),
       {{0x00, 0xFF}, {0x20, 0x08}},
       {{0x00, 0x08}}},
      {"SetPowerMode(2) powers up",
       u8("nRF24_SetPowerMode", 2),
       {{0x00, 0xFF}, {0x20, 0x0A}},
       {{0x00, 0x0A}}},
      {"SetOperationalMode(3) sets PRIM_RX",
       u8("nRF24_SetOperationalMode", 3),
       {{0x00, 0xFF}, {0x20, 0x0B}},
       {{0x00, 0x0B}}},
      {"SetOperationalMode(2) clears it",
       u8("nRF24_SetOperationalMode", 2),
       {{0x00, 0xFF}, {0x20, 0x0A}},
       {{0x00, 0x0A}}},
      {"SetCRCScheme(0xFF) sets only the CRC field",
       u8("nRF24_SetCRCScheme", 0xFF),
       {{0x00, 0xFF}, {0x20, 0x0E}},
       {{0x00, 0x0E}}},
      {"SetCRCScheme(0x08)",
       u8("nRF24_SetCRCScheme", 0x08),
       {{0x00, 0xFF}, {0x20, 0x0A}},
       {{0x00, 0x0A}}},
      {"SetRFChannel unmasked", u8("nRF24_SetRFChannel", 0x41), {{0x25, 0x41}}, {{0x05, 0x41}}},
      {"SetAutoRetr(15, 15)", u8u8("nRF24_SetAutoRetr", 15, 15), {{0x24, 0xFF}}, {{0x04, 0xFF}}},
      {"SetAutoRetr(0x13, 0x1A) writes without reading",
       u8u8("nRF24_SetAutoRetr", 0x13, 0x1A),
       {{0x24, 0x3A}},
       {{0x04, 0x3A}}},
      {"SetAddrWidth(3)", u8("nRF24_SetAddrWidth", 3), {{0x23, 0x01}}, {{0x03, 0x01}}},
      {"SetAddr TX at 3 bytes", setAddr(6), {{0x03, 0xFF}, {0x30, 0x03, 0x02, 0x01}}, {}},
      {"SetAddrWidth(5)", u8("nRF24_SetAddrWidth", 5), {{0x23, 0x03}}, {{0x03, 0x03}}},
      {"SetAddr TX at 5 bytes, last byte first",
       setAddr(6),
       {{0x03, 0xFF}, {0x30, 0x05, 0x04, 0x03, 0x02, 0x01}},
       {}},
      {"SetAddr pipe 0", setAddr(0), {{0x03, 0xFF}, {0x2A, 0x05, 0x04, 0x03, 0x02, 0x01}}, {}},
      {"SetAddr pipe 2: one byte", setAddr(2), {{0x2C, 0x01}}, {{0x0C, 0x01}}},
      {"SetAddr pipe 7: nothing", setAddr(7), {}, {}},
      {"SetRXPipe(0, on, 32)",
       setRxPipe(0, 1, 32),
       {{0x02, 0xFF}, {0x22, 0x03}, {0x31, 0x20}, {0x01, 0xFF}, {0x21, 0x3F}},
       {{0x11, 0x20}}},
      {"SetRXPipe(1, 2, 64): width 0, AA off",
       setRxPipe(1, 2, 64),
       {{0x02, 0xFF}, {0x22, 0x03}, {0x32, 0x00}, {0x01, 0xFF}, {0x21, 0x3D}},
       {{0x01, 0x3D}}},
      {"SetRXPipe(6, ...): nothing", setRxPipe(6, 1, 20), {}, {}},
      {"SetRXPipe(255, ...): nothing", setRxPipe(255, 0, 20), {}, {}},
      {"EnableAA(1)", u8("nRF24_EnableAA", 1), {{0x01, 0xFF}, {0x21, 0x3F}}, {{0x01, 0x3F}}},
      {"EnableAA(6): nothing", u8("nRF24_EnableAA", 6), {}, {}},
      {"SetTXPower(0 dBm)",
       u8("nRF24_SetTXPower", 0x06),
       {{0x06, 0xFF}, {0x26, 0x26}},
       {{0x06, 0x26}}},
      {"SetDataRate(2 Mbps)",
       u8("nRF24_SetDataRate", 0x08),
       {{0x06, 0xFF}, {0x26, 0x0E}},
       {{0x06, 0x0E}}},
      {"WritePayload 20 bytes", writePayload(20), {payloadWire}, {}, 1},
      {"WritePayload 0 bytes", writePayload(0), {{0xA0}}, {}},
      {"FlushTX", none("nRF24_FlushTX"), {{0xE1}}, {}, 0},
      {"FlushRX", none("nRF24_FlushRX"), {{0xE2}}, {}},
      {"ClearIRQFlags", none("nRF24_ClearIRQFlags"), {{0x07, 0xFF}, {0x27, 0x7E}}, {}},
  };

  // booted() returns with SPI recording already on.
  auto sim = booted();
  auto* chip = sim->board().chip();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied before each call, so the comparison sees only that call's transactions.
    sim->board().spi().clear();
    c.call(*sim);
    EXPECT_EQ(mosiOf(sim->board().spi().transactions()), c.mosi);
    if (c.after) {
      EXPECT_EQ(chip->reg(c.after->first), c.after->second);
    }
    if (c.txFifo >= 0) {
      EXPECT_EQ(chip->txFifoCount(), static_cast<std::size_t>(c.txFifo));
    }
  }
  // After the 5-byte cases, the TX address and RX_ADDR_P0 both hold the bytes in the order they
  // went out on the wire.
  EXPECT_EQ(chip->addressBytes(0x10), (Bytes{0x05, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(chip->addressBytes(0x0A), (Bytes{0x05, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_FALSE(sim->board().trace().faulted()) << sim->board().trace().firstFault();
}

// Register contents the chip would never hold, from a stand-in slave.
class DeviceOperationsOddReplies : public ::testing::Test {
 protected:
  // The board has no chip, so FakeSpiSlave answers every read; commands with no answer set read
  // back 0x00. Clearing the recording drops the boot's traffic.
  DeviceOperationsOddReplies() : sim(booted(noChip())), slave(sim->board()) {
    sim->board().spi().clear();
  }
  static vboard::BoardOptions noChip() {
    vboard::BoardOptions o;
    o.chip = false;
    return o;
  }
  std::unique_ptr<vboard::Simulation> sim;
  FakeSpiSlave slave;
};

// SETUP_AW reading 0x07 (width code 3 plus garbage) would index a[8]: the
// address stays five bytes.
TEST_F(DeviceOperationsOddReplies, SetAddrCapsTheWidthAtFiveBytes) {
  // Both calls read SETUP_AW once; each then writes five address bytes, whether to TX_ADDR or to
  // RX_ADDR_P0.
  slave.answer(0x03, {0x07});
  setAddr(6)(*sim);
  setAddr(0)(*sim);
  const std::vector<Bytes> want = {{0x03, 0xFF},
                                   {0x30, 0x05, 0x04, 0x03, 0x02, 0x01},
                                   {0x03, 0xFF},
                                   {0x2A, 0x05, 0x04, 0x03, 0x02, 0x01}};
  EXPECT_EQ(mosiOf(sim->board().spi().transactions()), want);
}

TEST_F(DeviceOperationsOddReplies, SetRXPipeWritesReservedEnableBitsAsZero) {
  // EN_RXADDR reads 0xC3; the high two bits are dropped and pipe 2's bit is added, 0x03 | 0x04 =
  // 0x07. The sequence is the same five steps as the pipe 0 case, and RX_PW_P2 (0x33) gets the
  // width 20.
  slave.answer(0x02, {0xC3});
  setRxPipe(2, 1, 20)(*sim);
  const auto& tr = sim->board().spi().transactions();
  ASSERT_EQ(tr.size(), 5u);
  EXPECT_EQ(tr[1].mosi, (Bytes{0x22, 0x07}));
  EXPECT_EQ(tr[2].mosi, (Bytes{0x33, 20}));
}

TEST_F(DeviceOperationsOddReplies, ClearIRQFlagsWritesTheOtherBitsBack) {
  // STATUS reads 0x2E; OR-ing the three flag bits 0x70 gives 0x7E, the same value written back
  // after the chip's 0x0E.
  slave.answer(0x07, {0x2E});
  none("nRF24_ClearIRQFlags")(*sim);
  const std::vector<Bytes> want = {{0x07, 0xFF}, {0x27, 0x7E}};
  EXPECT_EQ(mosiOf(sim->board().spi().transactions()), want);
}

}  // namespace
}  // namespace fwtest
