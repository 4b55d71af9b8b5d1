// Faults a test puts on chosen packets, and a whole board's power cycle, on
// both front ends: the firmware's own code meets them through the chip and
// the air as it would meet them on the bench.
#include "vboard/radio/packet_faults.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vboard/rf/path_loss.h"
#include "vboard/world/world.h"

namespace vboard {
namespace {

NodeSetup node(bool image) {
  NodeSetup setup;
  if (image) setup.armImage = NRF24_STM32_ELF;
  return setup;
}

std::string frontEndName(bool image) { return image ? "image" : "host build"; }

// What a world run shows of one node and its receiver.
struct Seen {
  explicit Seen(World& world)
      : keep(world.trace().subscribe([this, &world](const TraceEvent& e) {
          if (const auto* p = std::get_if<AirPacket>(&e.data)) {
            (p->ack ? acks : packets).push_back(*p);
          } else if (const auto* d = std::get_if<Delivered>(&e.data)) {
            delivered.push_back(*d);
          } else if (const auto* r = std::get_if<AirReception>(&e.data)) {
            receptions.push_back(*r);
          } else if (const auto* c = std::get_if<ConsoleChar>(&e.data)) {
            if (c->c == '\n') {
              lines.push_back({e.t, line});
              line.clear();
            } else if (c->c != '\r') {
              line.push_back(c->c);
            }
          } else if (std::holds_alternative<SpiTransaction>(e.data) &&
                     world.eventOrigin() != "~receivers") {
            spiTimes.push_back(e.t);
          }
        })) {}
  std::vector<AirPacket> packets;  // the node's, in order
  std::vector<AirPacket> acks;
  std::vector<Delivered> delivered;
  std::vector<AirReception> receptions;
  std::vector<std::pair<Picoseconds, std::string>> lines;
  std::string line;
  std::vector<Picoseconds> spiTimes;
  Subscription keep;
};

// Frames go every 500 ms, the first at 0.51 s, each at its first attempt on
// a clean link: packet 2 is the second frame's first attempt.
TEST(PacketFaults, TheKthPacketOrItsAckFailsAndTheFrameIsRetransmitted) {
  struct Case {
    const char* name;
    bool ackOf;
    radio::PacketFault fault;
    bool physical;  // an air with radio physics: the demodulator's bits, then the CRC
    const char* outcome;
  };
  const Case cases[] = {
      {"packet lost", false, radio::PacketFault::Lost, false, "injected loss"},
      {"packet corrupted", false, radio::PacketFault::Corrupted, false, "injected corruption"},
      {"packet corrupted, physical air", false, radio::PacketFault::Corrupted, true,
       "injected corruption"},
      {"ACK lost", true, radio::PacketFault::Lost, false, "injected loss"},
      {"ACK corrupted", true, radio::PacketFault::Corrupted, false, "injected corruption"},
      {"ACK lost, physical air", true, radio::PacketFault::Lost, true, "injected loss"},
  };
  for (const bool image : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(frontEndName(image) + ": " + c.name);
      WorldOptions options;
      auto faults = std::make_shared<radio::PacketFaults>();
      if (c.ackOf) {
        faults->addForAckOf({"tx", 2}, c.fault);
      } else {
        faults->addForPacket({"tx", 2}, c.fault);
      }
      options.faults = faults;
      if (c.physical) {
        auto places = std::make_shared<rf::LogDistancePathLoss>(2.0);
        places->place("tx", {1, 0, 0});
        places->place("rx", {0, 0, 0});
        options.pathLoss = places;
      }
      World world(options);
      world.addNode(node(image));
      world.addReceiver({});
      Seen seen(world);
      ASSERT_EQ(world.runUntil(1600 * kMillisecond), Stop::TimeReached);

      // Three frames, the second sent twice: the same payload and PID again.
      ASSERT_EQ(seen.packets.size(), 4u);
      EXPECT_EQ(seen.packets[1].injected, c.ackOf ? "" : radio::packetFaultName(c.fault));
      EXPECT_EQ(seen.packets[1].lost, !c.ackOf && c.fault == radio::PacketFault::Lost);
      EXPECT_EQ(seen.packets[2].payload, seen.packets[1].payload);
      EXPECT_EQ(seen.packets[2].pid, seen.packets[1].pid);
      EXPECT_NE(seen.packets[3].payload, seen.packets[2].payload);
      // The firmware saw its frame through: every frame OK.
      ASSERT_EQ(seen.lines.size(), 4u);
      for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_NE(seen.lines[i].second.find("OK"), std::string::npos) << seen.lines[i].second;
      }
      // Each payload delivered once, from the packet that got through.
      ASSERT_EQ(seen.delivered.size(), 3u);
      EXPECT_EQ(seen.delivered[1].from, "tx");
      EXPECT_EQ(seen.delivered[1].packetId, c.ackOf ? 2u : 3u);
      EXPECT_EQ(seen.delivered[1].payload, seen.packets[1].payload);
      // Its fate, once, with the reason: at the receiver for a packet, at
      // the node for an ACK.
      ASSERT_EQ(seen.receptions.size(), 1u);
      const AirReception& r = seen.receptions.front();
      EXPECT_EQ(r.outcome, c.outcome);
      EXPECT_EQ(r.receiver, c.ackOf ? "tx" : "rx");
      EXPECT_EQ(r.from, c.ackOf ? "rx" : "tx");
      EXPECT_EQ(r.powerKnown, c.physical);
      if (c.ackOf) {
        ASSERT_EQ(seen.acks.size(), 4u);
        EXPECT_EQ(seen.acks[1].injected, radio::packetFaultName(c.fault));
        EXPECT_EQ(r.packetId, seen.acks[1].id);
      } else {
        EXPECT_EQ(r.packetId, 2u);
      }
    }
  }
}

// Every attempt of the second frame lost (the first and ARC's ten
// retries): that frame, and only that one, ends in MAX RETRANSMIT.
TEST(PacketFaults, EveryAttemptOfAFrameLostEndsItInMaxRetransmit) {
  WorldOptions options;
  auto faults = std::make_shared<radio::PacketFaults>();
  for (std::uint64_t k = 2; k <= 12; ++k) faults->addForPacket({"tx", k}, radio::PacketFault::Lost);
  options.faults = faults;
  World world(options);
  world.addNode(node(false));
  world.addReceiver({});
  Seen seen(world);
  ASSERT_EQ(world.runUntil(1600 * kMillisecond), Stop::TimeReached);
  ASSERT_EQ(seen.lines.size(), 4u);
  EXPECT_NE(seen.lines[1].second.find("OK"), std::string::npos) << seen.lines[1].second;
  EXPECT_NE(seen.lines[2].second.find("MAX RETRANSMIT"), std::string::npos) << seen.lines[2].second;
  EXPECT_NE(seen.lines[3].second.find("OK"), std::string::npos) << seen.lines[3].second;
  EXPECT_EQ(seen.packets.size(), 13u);
  EXPECT_EQ(seen.delivered.size(), 2u);
  EXPECT_EQ(seen.receptions.size(), 11u);
}

// The board loses its supply after its first frame: the MCU stops and the
// radio loses its registers and its PID counter; when the supply is back
// the firmware boots again, and its first frame is the very first one
// again, byte for byte and with the same PID (the chip counts from its
// reset value anew). The receiver, which kept its supply, takes it for a
// copy of the last packet: it ACKs it and stores nothing, so the node's
// console says OK for a frame that was never delivered.
TEST(PowerCycle, TheNodeBootsAgainAndItsFirstFrameIsTakenForACopy) {
  constexpr Picoseconds kOff = 700 * kMillisecond;
  constexpr Picoseconds kOn = 710 * kMillisecond;
  for (const bool image : {false, true}) {
    SCOPED_TRACE(frontEndName(image));
    World world;
    NodeSetup setup = node(image);
    setup.board.powerCycles = {{kOff, kOn}};
    world.addNode(setup);
    world.addReceiver({});
    Seen seen(world);
    ASSERT_EQ(world.runUntil(1300 * kMillisecond), Stop::TimeReached);

    // Boot, a frame, the boot again and a frame. The boot from reset takes
    // from the supply's return what the first one took from the run's start.
    ASSERT_EQ(seen.lines.size(), 4u);
    EXPECT_EQ(seen.lines[0].second, seen.lines[2].second);
    EXPECT_NE(seen.lines[2].second.find("on-line"), std::string::npos) << seen.lines[2].second;
    EXPECT_EQ(seen.lines[2].first - kOn, seen.lines[0].first);
    EXPECT_EQ(seen.lines[3].second, seen.lines[1].second);
    EXPECT_NE(seen.lines[3].second.find("OK"), std::string::npos) << seen.lines[3].second;
    // Nothing moves on the node's SPI bus while it has no supply.
    for (const Picoseconds t : seen.spiTimes) EXPECT_FALSE(t > kOff && t < kOn) << t;

    ASSERT_EQ(seen.packets.size(), 2u);
    EXPECT_EQ(seen.packets[0].pid, 1u);  // the first new payload after the chip's reset
    EXPECT_EQ(seen.packets[1].pid, seen.packets[0].pid);
    EXPECT_EQ(seen.packets[1].payload, seen.packets[0].payload);
    ASSERT_EQ(seen.acks.size(), 2u);  // both acknowledged
    ASSERT_EQ(seen.delivered.size(), 1u);
    EXPECT_EQ(seen.delivered[0].packetId, 1u);
    ASSERT_EQ(seen.receptions.size(), 1u);
    EXPECT_EQ(seen.receptions[0].outcome, "duplicate");
    EXPECT_EQ(seen.receptions[0].from, "tx");
    EXPECT_EQ(seen.receptions[0].packetId, 2u);
  }
}

}  // namespace
}  // namespace vboard
