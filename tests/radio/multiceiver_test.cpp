// Receiving nodes set up as MultiCeivers: every data pipe with its own
// address, width and auto-acknowledge, the configurations the chip cannot
// take, and several nodes with their own names on one air.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "spi_master.h"
#include "vboard/radio/receiver_node.h"

namespace vboard::radio::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Picoseconds us(std::uint64_t n) { return microseconds(n); }

// The datasheet's own example of the six pipes' addresses.
const Bytes kPipe0 = {0xE7, 0xD3, 0xF0, 0x35, 0x77};
const Bytes kPipe1 = {0xC2, 0xC2, 0xC2, 0xC2, 0xC2};

// Channel 60, 250 kbit/s, 1-byte CRC, as the firmware's radio; pipe n takes
// 10 + n bytes, so a payload read with another pipe's width would show.
ReceiverConfig allSixPipes() {
  ReceiverConfig c;
  c.channel = 60;
  c.rateKbps = 250;
  c.pipe0Address = kPipe0;
  c.pipe1Address = kPipe1;
  for (unsigned pipe = 0; pipe < kPipes; ++pipe) {
    c.pipes[pipe].enabled = true;
    c.pipes[pipe].payloadWidth = 10 + pipe;
  }
  return c;
}

Bytes lsbFirst(const Bytes& msbFirst) { return {msbFirst.rbegin(), msbFirst.rend()}; }

Bytes payload(std::size_t width) {
  Bytes p(width);
  for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(0x30 + i);
  return p;
}

// The bench's chip as a PTX sending `data` once to `address` on `channel`:
// auto-acknowledge on pipe 0, ARD 1000 us, no retransmission (ARC 0), so
// one packet goes out and TX_DS or MAX_RT tells whether an ACK came.
void sendOnce(Bench& b, const Bytes& address, const Bytes& data, unsigned channel = 60,
              bool dynamic = false) {
  b.spi.writeReg(reg::RF_CH, {static_cast<std::uint8_t>(channel)});
  b.spi.writeReg(reg::RF_SETUP, {0x24});
  b.spi.writeReg(reg::SETUP_RETR, {0x30});
  b.spi.writeReg(reg::TX_ADDR, lsbFirst(address));
  b.spi.writeReg(reg::RX_ADDR_P0, lsbFirst(address));
  if (dynamic) {
    b.spi.writeReg(reg::FEATURE, {0x04});  // EN_DPL
    b.spi.writeReg(reg::DYNPD, {0x01});
  }
  b.spi.writeReg(reg::STATUS, {0x70});
  b.spi.writeReg(reg::CONFIG, {0x0A});  // EN_CRC, PWR_UP, PTX
  b.run(kStartUpTime);
  b.spi.command(cmd::W_TX_PAYLOAD, data);
  b.setCe(true);
  b.run(us(20));
  b.setCe(false);
  b.run(milliseconds(5));
}

TEST(MultiCeiver, EachPipeHearsItsAddressAndAcknowledgesOnIt) {
  struct Case {
    const char* what;
    Bytes address;               // the transmitter's, most significant byte first
    std::optional<unsigned> on;  // the pipe it is delivered on, if any
    void (*setUp)(ReceiverConfig&) = [](ReceiverConfig&) {};
    bool dynamic = false;  // both ends with dynamic payload length
  };
  const Case cases[] = {
      {"pipe 0", kPipe0, 0},
      {"pipe 1", kPipe1, 1},
      {"pipe 2", {0xC2, 0xC2, 0xC2, 0xC2, 0xC3}, 2},
      {"pipe 3", {0xC2, 0xC2, 0xC2, 0xC2, 0xC4}, 3},
      {"pipe 4", {0xC2, 0xC2, 0xC2, 0xC2, 0xC5}, 4},
      {"pipe 5", {0xC2, 0xC2, 0xC2, 0xC2, 0xC6}, 5},
      {"pipe 3 with its own low byte",
       {0xC2, 0xC2, 0xC2, 0xC2, 0x5A},
       3,
       [](ReceiverConfig& c) { c.pipeLowBytes[1] = 0x5A; }},
      {"pipe 4 with a dynamic payload length",
       {0xC2, 0xC2, 0xC2, 0xC2, 0xC5},
       4,
       [](ReceiverConfig& c) { c.pipes[4].dynamicPayload = true; },
       true},
      {"pipe 3 disabled",
       {0xC2, 0xC2, 0xC2, 0xC2, 0xC4},
       std::nullopt,
       [](ReceiverConfig& c) { c.pipes[3].enabled = false; }},
      {"pipe 0 disabled", kPipe0, std::nullopt,
       [](ReceiverConfig& c) { c.pipes[0].enabled = false; }},
      {"pipe 4's low byte under other upper bytes", {0xC2, 0xC2, 0xC2, 0xC3, 0xC5}, std::nullopt},
      {"pipe 2's low byte, top byte off", {0x42, 0xC2, 0xC2, 0xC2, 0xC3}, std::nullopt},
      {"pipe 0 with another upper byte", {0xE7, 0xD3, 0xF0, 0x34, 0x77}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    ReceiverConfig config = allSixPipes();
    c.setUp(config);
    ReceiverNode node{b.clock, b.trace, b.air, config, "hub"};
    b.runTo(node.listeningFrom());
    // A dynamic length other than the pipe's static width shows it was read.
    const Bytes data = payload(c.dynamic ? 7 : 10 + c.on.value_or(3));
    sendOnce(b, c.address, data, 60, c.dynamic);

    ASSERT_EQ(b.packets("tx").size(), 1u);
    const auto acks = b.packets("hub");
    if (c.on) {
      ASSERT_EQ(node.delivered().size(), 1u);
      EXPECT_EQ(node.delivered()[0].node, "hub");
      EXPECT_EQ(node.delivered()[0].pipe, *c.on);
      EXPECT_EQ(node.delivered()[0].payload, data);
      // The ACK goes out on the address the packet came on, and is heard.
      ASSERT_EQ(acks.size(), 1u);
      EXPECT_TRUE(acks[0].ack);
      EXPECT_EQ(acks[0].address, c.address);
      EXPECT_EQ(b.spi.status(), 0x2E);  // TX_DS
    } else {
      EXPECT_TRUE(node.delivered().empty());
      EXPECT_TRUE(acks.empty());
      EXPECT_EQ(b.spi.status(), 0x1E);  // MAX_RT
    }
    EXPECT_EQ(node.chip().rxFifoCount(), 0u);
    EXPECT_FALSE(b.trace.faulted()) << b.trace.firstFault();
  }
}

TEST(MultiCeiver, APipeWithoutAutoAckDeliversAndSendsNoAck) {
  Bench b;
  ReceiverConfig config = allSixPipes();
  config.pipes[2].autoAck = false;
  ReceiverNode node{b.clock, b.trace, b.air, config};
  b.runTo(node.listeningFrom());
  EXPECT_EQ(node.chip().reg(reg::EN_AA), 0x3B);
  sendOnce(b, {0xC2, 0xC2, 0xC2, 0xC2, 0xC3}, payload(12));

  ASSERT_EQ(node.delivered().size(), 1u);
  EXPECT_EQ(node.delivered()[0].pipe, 2u);
  EXPECT_EQ(node.delivered()[0].payload, payload(12));
  EXPECT_TRUE(b.packets(std::string(ReceiverNode::kDefaultName)).empty());
  EXPECT_EQ(b.spi.status(), 0x1E);  // the transmitter waited for an ACK in vain
}

TEST(MultiCeiver, ConfigurationsTheChipCannotTakeAreRefused) {
  struct Case {
    const char* what;
    void (*change)(ReceiverConfig&);
    const char* problem;  // nullptr: taken
  };
  const Case cases[] = {
      {"all six pipes", [](ReceiverConfig&) {}, nullptr},
      {"3-byte addresses",
       [](ReceiverConfig& c) {
         c.addressWidth = 3;
         c.pipe0Address.resize(3);
         c.pipe1Address.resize(3);
       },
       nullptr},
      {"no CRC without acknowledgements",
       [](ReceiverConfig& c) {
         c.crcBytes = 0;
         for (auto& p : c.pipes) p.autoAck = false;
       },
       nullptr},
      {"rate", [](ReceiverConfig& c) { c.rateKbps = 500; }, "data rate must be 250, 1000 or 2000"},
      {"channel", [](ReceiverConfig& c) { c.channel = 128; }, "channel must be 0 to 127"},
      {"CRC length", [](ReceiverConfig& c) { c.crcBytes = 3; }, "CRC must be 0, 1 or 2 bytes"},
      {"address width", [](ReceiverConfig& c) { c.addressWidth = 6; },
       "address width must be 3 to 5"},
      {"pipe 1's address shorter than the width",
       [](ReceiverConfig& c) { c.pipe1Address.pop_back(); },
       "pipe 1's address has 4 bytes, the address width is 5"},
      {"pipe 0's address longer than the width",
       [](ReceiverConfig& c) {
         c.addressWidth = 4;
         c.pipe1Address.resize(4);
       },
       "pipe 0's address has 5 bytes, the address width is 4"},
      {"no pipe",
       [](ReceiverConfig& c) {
         for (auto& p : c.pipes) p.enabled = false;
       },
       "no pipe is enabled"},
      {"width 0", [](ReceiverConfig& c) { c.pipes[5].payloadWidth = 0; },
       "pipe 5: the payload width must be 1 to 32"},
      {"width 33", [](ReceiverConfig& c) { c.pipes[2].payloadWidth = 33; },
       "pipe 2: the payload width must be 1 to 32"},
      {"low byte shared by pipes 1 and 4", [](ReceiverConfig& c) { c.pipeLowBytes[2] = 0xC2; },
       "pipes 1 and 4 have the same least significant address byte C2"},
      {"low byte shared by pipes 0 and 3", [](ReceiverConfig& c) { c.pipeLowBytes[1] = 0x77; },
       "pipes 0 and 3 have the same least significant address byte 77"},
      {"dynamic length without auto-acknowledge",
       [](ReceiverConfig& c) {
         c.pipes[1].dynamicPayload = true;
         c.pipes[1].autoAck = false;
       },
       "pipe 1: a dynamic payload length needs auto-acknowledge"},
      {"dynamic length in plain ShockBurst",
       [](ReceiverConfig& c) {
         c.pipes[0].dynamicPayload = true;
         c.plainShockBurst = true;
       },
       "pipe 0: a dynamic payload length needs auto-acknowledge"},
      {"no CRC with acknowledgements", [](ReceiverConfig& c) { c.crcBytes = 0; },
       "pipe 0 acknowledges, which needs a CRC of 1 or 2 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualClock clock;
    Trace trace;
    Air air{clock, trace};
    ReceiverConfig config = allSixPipes();
    c.change(config);
    if (c.problem == nullptr) {
      EXPECT_NO_THROW(ReceiverNode(clock, trace, air, config, "hub"));
      continue;
    }
    try {
      ReceiverNode node(clock, trace, air, config, "hub");
      ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
      // One line that names the node and says what is wrong.
      const std::string line = e.what();
      EXPECT_EQ(line.rfind(std::string("receiver hub: ") + c.problem, 0), 0u) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
  }
  VirtualClock clock;
  Trace trace;
  Air air{clock, trace};
  EXPECT_THROW(ReceiverNode(clock, trace, air, allSixPipes(), ""), std::invalid_argument);
}

// Three nodes on one air: two on channel 60 with different pipes and
// addresses, one on channel 70 at the first one's address. Each hears and
// acknowledges only what its own configuration matches, under its own name.
TEST(MultiCeiver, SeveralNodesOnOneAirEachHearOnlyTheirOwn) {
  Bench b;
  ReceiverConfig west = ReceiverConfig::onePipe(1, kPipe1, 20);
  west.channel = 60;
  west.rateKbps = 250;
  ReceiverConfig east = ReceiverConfig::onePipe(3, {0xA1, 0xA2, 0xA3, 0xA4, 0xB3}, 20);
  east.channel = 60;
  east.rateKbps = 250;
  ReceiverConfig north = ReceiverConfig::onePipe(0, kPipe1, 20);
  north.channel = 70;
  north.rateKbps = 250;
  ReceiverNode westNode{b.clock, b.trace, b.air, west, "west"};
  ReceiverNode eastNode{b.clock, b.trace, b.air, east, "east"};
  ReceiverNode northNode{b.clock, b.trace, b.air, north, "north"};
  b.runTo(westNode.listeningFrom());

  struct Send {
    Bytes address;
    unsigned channel;
    const char* heardBy;
    unsigned pipe;
  };
  const Send sends[] = {
      {kPipe1, 60, "west", 1},
      {{0xA1, 0xA2, 0xA3, 0xA4, 0xB3}, 60, "east", 3},
      {kPipe1, 70, "north", 0},
  };
  for (const Send& s : sends) sendOnce(b, s.address, payload(20), s.channel);

  std::vector<Delivered> delivered = b.delivered();
  ASSERT_EQ(delivered.size(), 3u);
  const auto acks = b.packets();
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(sends[i].heardBy);
    EXPECT_EQ(delivered[i].node, sends[i].heardBy);
    EXPECT_EQ(delivered[i].pipe, sends[i].pipe);
    EXPECT_EQ(b.packets(sends[i].heardBy).size(), 1u);  // its one ACK
  }
  for (const ReceiverNode* node : {&westNode, &eastNode, &northNode}) {
    EXPECT_EQ(node->deliveredCount(), 1u) << node->name();
  }
}

}  // namespace
}  // namespace vboard::radio::testing
