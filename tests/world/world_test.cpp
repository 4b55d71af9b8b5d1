// A world of nodes: each board on its own clock, one air, the receivers the
// world's. Run on the flashed image (the emulated core has no globals, so
// any number of copies run side by side).
#include "vboard/world/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vboard/rf/path_loss.h"
#include "vboard/world/simulation.h"

namespace vboard {
namespace {

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char text[4];
  for (auto b : bytes) {
    std::snprintf(text, sizeof text, "%02X", b);
    out += text;
  }
  return out;
}

// One line per event, with its time to the picosecond and what it carries.
std::string describe(const TraceEvent& e, Picoseconds shift = 0) {
  std::ostringstream out;
  out << (e.t - shift) << ' ' << e.source << ' ';
  std::visit(
      [&out, shift](const auto& d) {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, PinEdge>) {
          out << "pin " << d.net << '=' << d.level;
        } else if constexpr (std::is_same_v<T, SpiTransaction>) {
          out << "spi " << hex(d.mosi) << '/' << hex(d.miso);
        } else if constexpr (std::is_same_v<T, ConsoleChar>) {
          out << "console " << static_cast<int>(d.c);
        } else if constexpr (std::is_same_v<T, AirPacket>) {
          out << "air " << d.from << ' ' << (d.start - shift) << '-' << (d.end - shift) << " ch"
              << d.channel << ' ' << hex(d.address) << ' ' << hex(d.payload) << " pid" << d.pid
              << (d.ack ? " ack" : "") << (d.lost ? " lost" : "");
        } else if constexpr (std::is_same_v<T, Delivered>) {
          out << "delivered " << d.node << " pipe" << d.pipe << ' ' << hex(d.payload);
        } else if constexpr (std::is_same_v<T, ExceptionEntry>) {
          out << "exception " << d.number;
        } else if constexpr (std::is_same_v<T, AirReception>) {
          out << "reception " << d.text;
        } else {
          out << "note " << static_cast<int>(d.severity) << ' ' << d.text;
        }
      },
      e.data);
  return out.str();
}

struct Recorder {
  explicit Recorder(Trace& trace, const World* world = nullptr)
      : subscription(trace.subscribe([this, world](const TraceEvent& e) {
          lines.push_back((world != nullptr ? world->eventOrigin() + ": " : std::string()) +
                          describe(e));
        })) {}
  std::vector<std::string> lines;
  Subscription subscription;
};

NodeSetup emulated(std::string name, Picoseconds powerOnAt = 0) {
  NodeSetup setup;
  setup.name = std::move(name);
  setup.armImage = NRF24_STM32_ELF;
  setup.powerOnAt = powerOnAt;
  return setup;
}

std::vector<std::string> withoutOrigin(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.substr(l.find(": ") + 2));
  return out;
}

TEST(World, OneNodeIsTheLoneBoardsRunToThePicosecond) {
  // With no receiver the core polls STATUS through every window's end: it
  // must stop and go on there without losing or gaining a cycle.
  for (const bool receiver : {true, false}) {
    SCOPED_TRACE(receiver ? "with its receiver" : "receiver off");
    constexpr Picoseconds kSpan = 1600 * kMillisecond;
    BoardOptions options;
    options.receiver = receiver;
    Simulation lone(options, ArmImagePath{NRF24_STM32_ELF});
    Recorder expected(lone.board().trace());
    ASSERT_EQ(lone.runUntil(kSpan), Stop::TimeReached);

    World world;
    world.addNode(emulated("tx"));
    ReceiverSetup rx;
    rx.enabled = receiver;
    world.addReceiver(rx);
    Recorder got(world.trace(), &world);
    ASSERT_EQ(world.runUntil(kSpan), Stop::TimeReached);

    ASSERT_GT(expected.lines.size(), 1000u);
    // The lone core may end a block past the run's end; the world's stops at it.
    while (!expected.lines.empty() &&
           std::stoull(expected.lines.back()) > static_cast<unsigned long long>(kSpan)) {
      expected.lines.pop_back();
    }
    const std::vector<std::string> lines = withoutOrigin(got.lines);
    const auto [ours, theirs] =
        std::mismatch(lines.begin(), lines.end(), expected.lines.begin(), expected.lines.end());
    EXPECT_TRUE(ours == lines.end() && theirs == expected.lines.end())
        << "first difference: " << (ours == lines.end() ? "(end)" : *ours) << " against "
        << (theirs == expected.lines.end() ? "(end)" : *theirs);
    EXPECT_EQ(world.receivers().front()->deliveredCount(), receiver ? 3u : 0u);
  }
}

TEST(World, OneNodeDrawingAsALoneBoardLosesWhatTheLoneBoardLoses) {
  constexpr Picoseconds kSpan = 2100 * kMillisecond;
  BoardOptions board;
  board.loss = 0.4;
  board.seed = 7;
  Simulation lone(board);  // the host build: its packets and the receiver's acknowledgements
  Recorder expected(lone.board().trace());
  ASSERT_EQ(lone.runUntil(kSpan), Stop::TimeReached);

  WorldOptions options;
  options.loss = board.loss;
  options.seed = board.seed;
  options.drawsAsALoneBoard = true;
  World world(options);
  world.addNode(NodeSetup{});
  world.addReceiver({});
  Recorder got(world.trace(), &world);
  ASSERT_EQ(world.runUntil(kSpan), Stop::TimeReached);

  const auto lost = std::count_if(expected.lines.begin(), expected.lines.end(), [](const auto& l) {
    return l.find(" lost") != std::string::npos;
  });
  EXPECT_GE(lost, 3);  // some packets and some acknowledgements
  EXPECT_EQ(withoutOrigin(got.lines), expected.lines);
  // A second node's draws would follow the order the windows run in.
  NodeSetup other;
  other.name = "other";
  EXPECT_THROW(world.addNode(other), std::invalid_argument);
}

std::vector<std::string> twoNodes(const std::vector<std::string>& order) {
  World world;
  for (const auto& name : order) world.addNode(emulated(name));
  world.addReceiver({});
  Recorder got(world.trace(), &world);
  EXPECT_EQ(world.runUntil(1100 * kMillisecond), Stop::TimeReached);
  return got.lines;
}

TEST(World, TwoNodesBootedTogetherRunTheSameWhateverTheirOrder) {
  const auto first = twoNodes({"node-a", "node-b"});
  EXPECT_EQ(twoNodes({"node-a", "node-b"}), first);  // deterministic
  EXPECT_EQ(twoNodes({"node-b", "node-a"}), first);  // declared the other way round
  // Both sent their first frame at the same instant, on top of each other.
  std::map<std::string, int> frames;
  for (const auto& line : first) {
    if (line.find(" air node-") != std::string::npos) ++frames[line.substr(0, 6)];
  }
  EXPECT_EQ(frames["node-a"], frames["node-b"]);
  EXPECT_GE(frames["node-a"], 2);
}

TEST(World, ANodeBootedLaterRunsTheSameShiftedUntilItsPacketsMeetAnother) {
  constexpr Picoseconds kShift = 100 * kMillisecond;
  // Alone, the first node's run up to its first packet on air.
  Simulation lone(BoardOptions{}, ArmImagePath{NRF24_STM32_ELF});
  Recorder alone(lone.board().trace());
  ASSERT_EQ(lone.runUntil(520 * kMillisecond), Stop::TimeReached);

  World world;
  world.addNode(emulated("early"));
  world.addNode(emulated("tx", kShift));  // named as the lone board's radio
  world.addReceiver({});
  std::vector<std::string> late;
  auto keep = world.trace().subscribe([&](const TraceEvent& e) {
    if (world.eventOrigin() == "tx" && e.t < 520 * kMillisecond + kShift) {
      late.push_back(describe(e, kShift));
    }
  });
  ASSERT_EQ(world.runUntil(520 * kMillisecond + kShift), Stop::TimeReached);
  std::vector<std::string> expected;  // the board's own events, not its receiver's
  for (const auto& line : alone.lines) {
    if (line.find(" rx ") == std::string::npos) expected.push_back(line);
  }
  ASSERT_GT(expected.size(), 500u);
  EXPECT_EQ(late, expected);
}

}  // namespace
}  // namespace vboard

namespace vboard {
namespace {

// The start of each packet a node sends (its frames' first attempts when
// nothing is lost), from the world's events.
std::map<std::string, std::vector<Picoseconds>> packetStarts(World& world, Picoseconds until) {
  std::map<std::string, std::vector<Picoseconds>> starts;
  auto keep = world.trace().subscribe([&starts](const TraceEvent& e) {
    if (const auto* air = std::get_if<AirPacket>(&e.data); air != nullptr && !air->ack) {
      starts[air->from].push_back(air->start);
    }
  });
  EXPECT_EQ(world.runUntil(until), Stop::TimeReached);
  return starts;
}

TEST(World, ANodeTwentyPpmFastGainsTenMicrosecondsAFrame) {
  // One node on the host build, one on the image: a world may mix them.
  World world;
  NodeSetup nominal;
  nominal.name = "nominal";
  world.addNode(nominal);
  NodeSetup fast = emulated("fast", 250 * kMillisecond);  // apart on air
  fast.board.mcuClockPpm = 20;
  world.addNode(fast);
  world.addReceiver({});
  auto starts = packetStarts(world, 3 * kSecond);
  ASSERT_GE(starts["nominal"].size(), 5u);
  ASSERT_GE(starts["fast"].size(), 5u);
  for (const auto& [name, times] : starts) {
    for (std::size_t k = 1; k < 5; ++k) {
      const double period = toSeconds(times[k] - times[k - 1]);
      const double expected = name == "fast" ? 0.5 * (1 - 20e-6) : 0.5;
      EXPECT_NEAR(period, expected, 0.01 * 10e-6) << name << " frame " << k;
    }
  }
}

TEST(World, AnAckThatStartsWithinTheFirstBitOfListeningIsHeard) {
  // A crystal off by tens of ppm ends its RX settling a few nanoseconds
  // after or before the receiver's ACK starts: the ACK is heard either way,
  // also when it reaches a node that was not yet listening when it was sent.
  for (const double ppm : {-60.0, 60.0}) {
    SCOPED_TRACE(ppm);
    World world;
    NodeSetup node;
    node.board.radioClockPpm = ppm;
    world.addNode(node);
    world.addReceiver({});
    int sent = 0;
    int delivered = 0;
    auto keep = world.trace().subscribe([&](const TraceEvent& e) {
      if (const auto* p = std::get_if<AirPacket>(&e.data); p != nullptr && !p->ack) ++sent;
      if (std::holds_alternative<Delivered>(e.data)) ++delivered;
    });
    ASSERT_EQ(world.runUntil(1600 * kMillisecond), Stop::TimeReached);
    EXPECT_EQ(sent, 3);  // no retransmission: every ACK came back
    EXPECT_EQ(delivered, 3);
  }
}

TEST(World, FiveNodesOnFivePipesOfOneReceiver) {
  World world;
  for (unsigned pipe = 1; pipe <= 5; ++pipe) {
    NodeSetup setup = emulated("node-" + std::to_string(pipe), pipe * 20 * kMillisecond);
    std::string error;
    setup.overrides.push_back(
        *elf::VariableOverride::parse("adr_data_pipe_used=" + std::to_string(pipe), error));
    world.addNode(setup);
  }
  ReceiverSetup hub;
  hub.name = "hub";
  for (unsigned pipe = 1; pipe <= 5; ++pipe) {
    hub.config.pipes[pipe].enabled = true;
    hub.config.pipes[pipe].payloadWidth = 20;
  }
  world.addReceiver(hub);
  std::map<unsigned, int> delivered;
  std::map<std::string, std::string> consoles;
  auto keep = world.trace().subscribe([&](const TraceEvent& e) {
    if (const auto* d = std::get_if<Delivered>(&e.data)) {
      EXPECT_EQ(d->node, "hub");
      ++delivered[d->pipe];
    } else if (const auto* c = std::get_if<ConsoleChar>(&e.data)) {
      consoles[world.eventOrigin()].push_back(c->c);
    }
  });
  ASSERT_EQ(world.runUntil(1700 * kMillisecond), Stop::TimeReached);
  for (unsigned pipe = 1; pipe <= 5; ++pipe) {
    EXPECT_EQ(delivered[pipe], 3) << "pipe " << pipe;
    const std::string& console = consoles["node-" + std::to_string(pipe)];
    EXPECT_EQ(console.find("MAX RETRANSMIT"), std::string::npos) << console;
  }
}

// With positions, each receiver hears each node at the node's output power
// less the path loss: a node far beyond the sensitivity reaches no one.
TEST(World, ANodeOutOfRangeIsNotHeardAndTheTraceSaysWhy) {
  auto placed = std::make_shared<rf::LogDistancePathLoss>();
  placed->place("hub", {0, 0, 0});
  placed->place("near", {10, 0, 0});
  placed->place("far", {1000, 0, 0});
  WorldOptions options;
  options.pathLoss = placed;
  World world(options);
  for (const auto& [name, pipe] : {std::pair{"near", 1u}, std::pair{"far", 2u}}) {
    NodeSetup setup;  // the host build
    setup.name = name;
    setup.powerOnAt = pipe * 20 * kMillisecond;
    std::string error;
    setup.overrides.push_back(
        *elf::VariableOverride::parse("adr_data_pipe_used=" + std::to_string(pipe), error));
    world.addNode(setup);
  }
  ReceiverSetup hub;
  hub.name = "hub";
  hub.config.pipes[2].enabled = true;
  hub.config.pipes[2].payloadWidth = 20;
  world.addReceiver(hub);
  std::map<unsigned, int> delivered;
  int belowSensitivity = 0;
  auto keep = world.trace().subscribe([&](const TraceEvent& e) {
    if (const auto* d = std::get_if<Delivered>(&e.data)) {
      ++delivered[d->pipe];
    } else if (const auto* r = std::get_if<AirReception>(&e.data);
               r != nullptr && r->receiver == "hub" && r->from == "far" &&
               r->outcome == "below sensitivity" &&
               r->text.find("from far not heard") != std::string::npos) {
      ++belowSensitivity;
    }
  });
  ASSERT_EQ(world.runUntil(1700 * kMillisecond), Stop::TimeReached);
  EXPECT_EQ(delivered[1], 3);
  EXPECT_EQ(delivered[2], 0);
  // Every attempt of far's three frames: 1 + ARC retransmissions each.
  EXPECT_GE(belowSensitivity, 3);
}

// A radio the path loss knows nothing about would meet its first packet
// with no loss to give: the world refuses it when it is added.
TEST(World, ARadioThePathLossCannotPlaceIsRefused) {
  auto placed = std::make_shared<rf::LogDistancePathLoss>();
  placed->place("hub", {0, 0, 0});
  placed->place("near", {1, 0, 0});
  WorldOptions options;
  options.pathLoss = placed;
  World world(options);
  NodeSetup near;
  near.name = "near";
  world.addNode(near);
  ReceiverSetup hub;
  hub.name = "hub";
  world.addReceiver(hub);
  NodeSetup stray;
  stray.name = "stray";
  EXPECT_THROW(world.addNode(stray), std::invalid_argument);
  ReceiverSetup other;
  other.name = "other";
  EXPECT_THROW(world.addReceiver(other), std::invalid_argument);
  EXPECT_EQ(world.nodes().size(), 1u);
  EXPECT_EQ(world.receivers().size(), 1u);
}

}  // namespace
}  // namespace vboard

namespace vboard {
namespace {

TEST(World, AFaultStopsItsNodeAndTheOthersRunOn) {
  for (const bool stopOnFault : {false, true}) {
    SCOPED_TRACE(stopOnFault);
    WorldOptions options;
    options.stopOnFault = stopOnFault;
    World world(options);
    world.addNode(emulated("good"));
    NodeSetup bad = emulated("bad");
    bad.armImage = NRF24_BUILD_DIR "/emu_test_images/stack_overflow.elf";
    world.addNode(bad);
    world.addReceiver({});
    const Stop stop = world.runUntil(1200 * kMillisecond);
    EXPECT_FALSE(world.node("bad")->running());
    EXPECT_NE(world.node("bad")->stopReason().find("Stack overflow"), std::string::npos)
        << world.node("bad")->stopReason();
    if (stopOnFault) {
      EXPECT_EQ(stop, Stop::Fault);
      EXPECT_LT(world.node("good")->now(), 10 * kMillisecond);
    } else {
      EXPECT_EQ(stop, Stop::TimeReached);
      EXPECT_TRUE(world.node("good")->running());
      EXPECT_EQ(world.receivers().front()->deliveredCount(), 2u);
    }
  }
}

// The receiver runs ahead of the nodes while it cannot hear (sending an ACK,
// settling back into RX). A packet that starts in that settling reaches it
// late, and must still find it not hearing: missed, as on the bench, and
// retried. Both front ends.
TEST(World, APacketStartingWhileTheReceiverSettlesBackIntoRxIsMissed) {
  // The first node's ACK ends 1.29 ms after its packet starts; the receiver
  // hears again 130 us later. The second node's packet starts in between.
  for (const bool image : {false, true}) {
    SCOPED_TRACE(image ? "image" : "host build");
    World world;
    NodeSetup first = image ? emulated("first") : NodeSetup{};
    first.name = "first";
    NodeSetup second = image ? emulated("second") : NodeSetup{};
    second.name = "second";
    second.powerOnAt = 1400 * kMicrosecond;
    world.addNode(first);
    world.addNode(second);
    world.addReceiver({});
    std::vector<std::string> notes;
    auto keep = world.trace().subscribe([&](const TraceEvent& e) {
      if (const auto* air = std::get_if<AirPacket>(&e.data); air && !air->ack) {
        notes.push_back(air->from);
      }
    });
    ASSERT_EQ(world.runUntil(600 * kMillisecond), Stop::TimeReached);
    // The first node's packet, the second's missed one, and its retry, which
    // the receiver takes for a copy of the first one's (the same PID and
    // CRC: both nodes sent their first frame) and acknowledges unstored.
    EXPECT_EQ(notes, (std::vector<std::string>{"first", "second", "second"}));
    EXPECT_EQ(world.receivers().front()->deliveredCount(), 1u);
  }
}

}  // namespace
}  // namespace vboard
