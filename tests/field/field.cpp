/*
 * Builds a world from a Floor and its placed nodes, runs it for `span`, and tallies each node's
 * frames and packets from the trace. Every node, the receiver "rx" and each interferer share one
 * log-distance path-loss model, so all distances count the same way. A single trace subscriber
 * sorts events by kind. Console characters are gathered into one line per origin, and a line
 * ending " OK" or " MAX RETRANSMIT" closes a frame together with the data packets counted since
 * the frame before. Non-ACK air packets count for their sender, and receptions at "rx" count by
 * their outcome.
 */
#include "field.h"

#include <gtest/gtest.h>

#include "vboard/elf/variable_override.h"

namespace field {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Each "name=value" in `sets` is parsed, and a bad one fails the test and is skipped. The variant
// picks the file by suffix: "ard500" gives nrf24_tx-ard500.elf or libnrf24_fw-ard500.so, and an
// empty variant adds no suffix.
vboard::NodeSetup setupOf(const Floor& floor, const Placed& p) {
  vboard::NodeSetup setup;
  setup.name = p.name;
  setup.powerOnAt = p.powerOnAt;
  setup.board.mcuClockPpm = p.mcuPpm;
  for (const std::string& text : p.sets) {
    std::string error;
    const auto value = elf::VariableOverride::parse(text, error);
    EXPECT_TRUE(value) << error;
    if (value) setup.overrides.push_back(*value);
  }
  const std::string suffix = p.variant.empty() ? "" : "-" + p.variant;
  if (floor.frontEnd == FrontEnd::Image) {
    setup.armImage = std::string(NRF24_SOURCE_DIR) + "/build/stm32/nrf24_tx" + suffix + ".elf";
  } else {
    setup.hostFirmware = std::string(NRF24_BUILD_DIR) + "/libnrf24_fw" + suffix + ".so";
  }
  return setup;
}

}  // namespace

std::map<std::string, NodeRecord> run(const Floor& floor, const std::vector<Placed>& nodes,
                                      vboard::Picoseconds span) {
  auto placed = std::make_shared<vboard::rf::LogDistancePathLoss>(floor.pathLossExponent);
  placed->place("rx", floor.receiver);
  for (const Placed& p : nodes) placed->place(p.name, p.position);
  vboard::WorldOptions options;
  for (const Source& s : floor.interferers) {
    // Interferers are placed under their source's name, so the same path loss also weakens them
    // with distance.
    placed->place(s.source->name(), s.position);
    options.interferers.push_back(s.source);
  }
  options.pathLoss = placed;
  options.seed = floor.seed;
  vboard::World world(options);
  for (const Placed& p : nodes) world.addNode(setupOf(floor, p));
  vboard::ReceiverSetup rx;
  rx.config.crcBytes = floor.receiverCrcBytes;
  rx.config.rateKbps = floor.receiverRateKbps;
  rx.config.channel = floor.receiverChannel;
  world.addReceiver(rx);

  std::map<std::string, NodeRecord> records;
  std::map<std::string, std::string> lines;
  std::map<std::string, unsigned> packetsThisFrame;
  // `keep` holds the subscription for as long as runUntil runs. Console tallies are keyed by event
  // origin, while packet and reception tallies are keyed by the sender's name.
  auto keep = world.trace().subscribe([&](const vboard::TraceEvent& e) {
    const std::string& origin = world.eventOrigin();
    if (const auto* c = std::get_if<vboard::ConsoleChar>(&e.data)) {
      std::string& line = lines[origin];
      if (c->c != '\n') {
        // '\r' is dropped and '\n' ends the line. A line with neither ending is cleared without
        // recording a frame.
        if (c->c != '\r') line += c->c;
        return;
      }
      NodeRecord& r = records[origin];
      const bool ok = endsWith(line, " OK"), maxRt = endsWith(line, " MAX RETRANSMIT");
      if (ok || maxRt) {
        (ok ? r.ok : r.maxRetransmit)++;
        r.frames.push_back(NodeRecord::Frame{ok, packetsThisFrame[origin]});
        packetsThisFrame[origin] = 0;
      }
      line.clear();
    } else if (const auto* air = std::get_if<vboard::AirPacket>(&e.data); air && !air->ack) {
      ++records[air->from].packets;
      ++packetsThisFrame[air->from];
    } else if (const auto* rec = std::get_if<vboard::AirReception>(&e.data);
               rec && rec->receiver == "rx") {
      NodeRecord& r = records[rec->from];
      // A reception that was delivered counts in deliveredCorrupted, and any outcome other than
      // "received" counts in lostBy under that outcome's name.
      if (rec->delivered) {
        ++r.deliveredCorrupted;
      } else if (rec->outcome != "received") {
        ++r.lostBy[rec->outcome];
      }
      // CRC failures are found from the reception text, apart from the outcome, so they may also
      // count in lostBy.
      if (rec->text.find("CRC-") != std::string::npos && rec->text.ends_with(" failed")) {
        ++r.crcFailed;
      }
    }
  });
  // If the world stops before `span`, the test fails but the partial records are still returned.
  EXPECT_EQ(world.runUntil(span), vboard::Stop::TimeReached);
  return records;
}

}  // namespace field
