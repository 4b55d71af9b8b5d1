// Config_PTX_adress: address width, receive pipe 0 for the acknowledgements,
// and the destination address from the reset or the custom set.
#include <algorithm>

#include "tests/firmware/firmware_fixture.h"

namespace fwtest {
namespace {

void configure(vboard::Simulation& sim, unsigned width, unsigned custom, unsigned pipe,
               unsigned autoAck) {
  sim.call<void(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t)>("Config_PTX_adress", width,
                                                                         custom, pipe, autoAck);
}

Bytes with(std::uint8_t command, const Bytes& lsbFirst) {
  Bytes out(lsbFirst.size() + 1);
  out[0] = command;
  std::copy(lsbFirst.begin(), lsbFirst.end(), out.begin() + 1);
  return out;
}

const Bytes kReadBack = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The prefix every call with width 5 and pipe 0 payload width 32 sends:
// SETUP_AW, EN_RXADDR read-modify-write, RX_PW_P0, EN_AA read-modify-write
// (bit 0 set: acknowledgements on), then the SETUP_AW read-back.
std::vector<Bytes> prefix(std::uint8_t enAa) {
  return {{0x23, 0x03}, {0x02, 0xFF}, {0x22, 0x03}, {0x31, 0x20},
          {0x01, 0xFF}, {0x21, enAa}, {0x03, 0xFF}};
}

// The boot's call, made as the boot makes it: after nRF24_Init and the
// presence check have left the pattern in TX_ADDR and RX_PW_P0 at 0.
TEST(Addressing, BootCall) {
  auto sim = booted();
  sim->call<void()>("nRF24_Init");
  ASSERT_EQ(sim->call<std::uint8_t()>("nRF24_Check"), 1);
  EXPECT_EQ(sim->variable<std::uint8_t>("payload_length"), 32);
  sim->board().spi().clear();

  configure(*sim, 5, 0, 1, 1);

  const Bytes c2 = {0xC2, 0xC2, 0xC2, 0xC2, 0xC2};
  auto want = prefix(0x3F);
  want.push_back({0x03, 0xFF});
  want.push_back(with(0x2A, c2));
  want.push_back({0x03, 0xFF});
  want.push_back(with(0x30, c2));
  want.push_back(with(0x0A, kReadBack));
  want.push_back(with(0x10, kReadBack));
  const auto& tr = sim->board().spi().transactions();
  EXPECT_EQ(mosiOf(tr), want);
  ASSERT_EQ(tr.size(), want.size());
  EXPECT_EQ(tr[tr.size() - 2].miso, with(0x0E, c2));  // both read-backs see C2 C2 C2 C2 C2
  EXPECT_EQ(tr[tr.size() - 1].miso, with(0x0E, c2));

  auto* chip = sim->board().chip();
  EXPECT_EQ(chip->reg(0x03), 0x03);
  EXPECT_EQ(chip->reg(0x02), 0x03);
  EXPECT_EQ(chip->reg(0x11), 0x20);
  EXPECT_EQ(chip->reg(0x01), 0x3F);
  EXPECT_EQ(chip->addressBytes(0x0A), c2);
  EXPECT_EQ(chip->addressBytes(0x10), c2);
}

struct AddressCase {
  const char* name;
  unsigned width, custom, pipe, autoAck;
  std::vector<Bytes> mosi;
  Bytes rxAddrP0, txAddr;  // least significant byte first, after the call
  std::uint8_t enAa;
};

// In order on one board, each from what the one before left.
TEST(Addressing, AddressSetsPipesAndAcknowledgements) {
  const Bytes pipe3 = {0x33, 0x45, 0x50, 0x49, 0x50};  // "PIPE3", last byte first
  const Bytes e7 = {0xE7, 0xE7, 0xE7, 0xE7, 0xE7};
  const Bytes c6 = {0xC6, 0xC2, 0xC2, 0xC2, 0xC2};
  const Bytes c3 = {0xC3, 0xC2, 0xC2, 0xC2, 0xC2};
  auto withAddresses = [](std::vector<Bytes> seq, const Bytes& a) {
    seq.push_back({0x03, 0xFF});
    seq.push_back(with(0x2A, a));
    seq.push_back({0x03, 0xFF});
    seq.push_back(with(0x30, a));
    seq.push_back(with(0x0A, kReadBack));
    seq.push_back(with(0x10, kReadBack));
    return seq;
  };
  auto txOnly = [](std::vector<Bytes> seq, const Bytes& a) {
    seq.push_back({0x03, 0xFF});
    seq.push_back(with(0x30, a));
    return seq;
  };

  const std::vector<AddressCase> cases = {
      {"custom, pipe 3", 5, 1, 3, 1, withAddresses(prefix(0x3F), pipe3), pipe3, pipe3, 0x3F},
      {"reset, pipe 0", 5, 0, 0, 1, withAddresses(prefix(0x3F), e7), e7, e7, 0x3F},
      {"reset, pipe 5", 5, 0, 5, 1, withAddresses(prefix(0x3F), c6), c6, c6, 0x3F},
      {"acknowledgements 2 count as off: TX_ADDR only", 5, 0, 2, 2, txOnly(prefix(0x3E), c3), c6,
       c3, 0x3E},
      {"pipe 6: width and pipe 0, no address", 5, 1, 6, 1, prefix(0x3F), c6, c3, 0x3F},
  };

  auto sim = booted();
  auto* chip = sim->board().chip();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim->board().spi().clear();
    configure(*sim, c.width, c.custom, c.pipe, c.autoAck);
    EXPECT_EQ(mosiOf(sim->board().spi().transactions()), c.mosi);
    EXPECT_EQ(chip->addressBytes(0x0A), c.rxAddrP0);
    EXPECT_EQ(chip->addressBytes(0x10), c.txAddr);
    EXPECT_EQ(chip->reg(0x01), c.enAa);
  }
}

TEST(Addressing, WidthOutsideThreeToFiveMeansFive) {
  const std::vector<std::pair<unsigned, std::uint8_t>> cases = {
      {0, 0x03}, {1, 0x03}, {2, 0x03}, {3, 0x01}, {4, 0x02}, {5, 0x03}, {6, 0x03}, {255, 0x03}};
  auto sim = booted();
  for (const auto& [width, code] : cases) {
    SCOPED_TRACE(width);
    sim->board().spi().clear();
    configure(*sim, width, 0, 1, 0);
    const auto& tr = sim->board().spi().transactions();
    ASSERT_FALSE(tr.empty());
    EXPECT_EQ(tr[0].mosi, (Bytes{0x23, code}));
    EXPECT_EQ(sim->board().chip()->reg(0x03), code);
  }
}

// The boot addresses the pipe adr_data_pipe_used names, at the chip's reset
// address for it; a receiver listening on one pipe alone gets the frames
// only when that is the pipe addressed, and says which pipe they came on.
TEST(Addressing, FramesReachTheReceiverPipeTheBootAddresses) {
  struct Case {
    unsigned firmwarePipe;
    unsigned receiverPipe;
    const char* outcome;
  };
  const Case cases[] = {{3, 3, "[2E] OK"}, {0, 0, "[2E] OK"}, {1, 3, "[1E] MAX RETRANSMIT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "firmware pipe " << c.firmwarePipe << ", receiver pipe " << c.receiverPipe);
    // The firmware's receiver moved to one other pipe: its addresses are the
    // chip's reset ones (E7E7E7E7E7, C2C2C2C2 with C3 to C6), as the firmware's.
    vboard::BoardOptions options;
    auto& pipes = options.receiverConfig.pipes;
    pipes[c.receiverPipe] = pipes[1];
    if (c.receiverPipe != 1) pipes[1].enabled = false;
    vboard::Simulation sim(options);
    sim.board().trace().setRecording(true);
    sim.variable<std::uint8_t>("adr_data_pipe_used") = static_cast<std::uint8_t>(c.firmwarePipe);
    ASSERT_EQ(sim.runUntil(vboard::milliseconds(1100)), Stop::TimeReached);

    EXPECT_EQ(
        lines(sim.board().trace().console()),
        (std::vector<std::string>{kOnLine, frameLine(0, c.outcome), frameLine(1, c.outcome)}));
    const bool ok = c.firmwarePipe == c.receiverPipe;
    EXPECT_EQ(deliveredHex(sim), ok ? framesHex({0, 1}) : std::vector<std::string>{});
    for (const auto& d : sim.board().receiver().delivered()) {
      EXPECT_EQ(d.pipe, c.receiverPipe);
      EXPECT_EQ(d.node, sim.board().receiver().name());
    }
  }
}

}  // namespace
}  // namespace fwtest
