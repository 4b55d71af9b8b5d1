// The fast paths (a byte on SPI1 and a console character as one event while
// no one watches their wires) change nothing a run shows: the trace, event
// by event and to the picosecond, the final time and the wires' levels are
// those of the run that makes every edge an event. Each scenario runs on
// both front ends; one is looked at every 1.37 us, so bytes and characters
// are caught halfway and drawn from where they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "scenario_run.h"

namespace scenarios {
namespace {

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

std::string describe(const vboard::TraceEvent& e) {
  std::string out = std::to_string(e.t) + " " + e.source + " ";
  std::visit(
      [&out](const auto& d) {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, vboard::PinEdge>) {
          out += "edge " + d.net + (d.level ? " 1" : " 0");
        } else if constexpr (std::is_same_v<T, vboard::SpiTransaction>) {
          out += "spi " + hex(d.mosi) + "/" + hex(d.miso);
        } else if constexpr (std::is_same_v<T, vboard::ConsoleChar>) {
          out += "char " + std::to_string(static_cast<int>(d.c));
        } else if constexpr (std::is_same_v<T, vboard::AirPacket>) {
          out += "air " + d.from + " " + std::to_string(d.start) + "-" + std::to_string(d.end) +
                 " ch" + std::to_string(d.channel) + " " + hex(d.address) + " " + hex(d.payload) +
                 " pid" + std::to_string(d.pid) + (d.ack ? " ack" : "") + (d.lost ? " lost" : "");
        } else if constexpr (std::is_same_v<T, vboard::Delivered>) {
          out += "delivered " + d.node + " " + std::to_string(d.pipe) + " " + hex(d.payload);
        } else if constexpr (std::is_same_v<T, vboard::ExceptionEntry>) {
          out += "exception " + std::to_string(d.number);
        } else if constexpr (std::is_same_v<T, vboard::AirReception>) {
          out += "reception " + d.text;
        } else {
          out += "note " + std::to_string(static_cast<int>(d.severity)) + " " + d.text;
        }
      },
      e.data);
  return out;
}

// What a run shows, folded: a no-chip run logs a million transactions.
struct Shown {
  std::uint64_t events = 0;
  std::uint64_t digest = 14695981039346656037ull;  // FNV-1a
  std::vector<std::string> head;                   // the first events, to name a difference
  Picoseconds end = 0;
  std::string wires;
  std::uint64_t busAccesses = 0;  // native only
  std::uint64_t wholeBytes = 0;

  void add(const std::string& line) {
    ++events;
    for (char c : line + "\n") digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    if (head.size() < 4000) head.push_back(line);
  }
};

struct Scenario {
  const char* name;
  vboard::BoardOptions options;
  Picoseconds duration;
  Picoseconds lookEvery = 0;  // 0: one run to the end
  Picoseconds lookUntil = 0;  // then one run to the end
  bool pinEdges = false;      // the trace records the wires: nothing may be skipped
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

Shown run(const Scenario& s, FrontEndKind kind, bool fastPaths) {
  vboard::BoardOptions options = s.options;
  options.fastPaths = fastPaths;
  auto sim = makeSimulation(options, kind, FirmwareBuild::Flashed);
  auto& board = sim->board();
  Shown shown;
  board.trace().setPinEdges(s.pinEdges);
  const auto showing =
      board.trace().subscribe([&shown](const vboard::TraceEvent& e) { shown.add(describe(e)); });
  if (s.lookEvery != 0) {
    for (Picoseconds t = s.lookEvery; t < s.lookUntil; t += s.lookEvery) sim->runUntil(t);
  }
  sim->runUntil(s.duration);
  shown.end = board.clock().now();
  for (vboard::Net* net : {&board.csn(), &board.sck(), &board.mosi(), &board.miso(), &board.ce(),
                           &board.irq(), &board.uartTx()}) {
    shown.wires += net->level() ? '1' : '0';
  }
  if (!sim->emulated()) shown.busAccesses = sim->cpu().busAccesses();
  shown.wholeBytes = board.mcu().spi1().wholeBytes();
  return shown;
}

class FastPaths : public ::testing::TestWithParam<std::tuple<Scenario, FrontEndKind>> {};

TEST_P(FastPaths, ShowExactlyWhatEveryEdgeShows) {
  const auto& [scenario, kind] = GetParam();
  const Shown fast = run(scenario, kind, true);
  const Shown edges = run(scenario, kind, false);

  EXPECT_EQ(edges.wholeBytes, 0u);
  if (scenario.pinEdges) {
    EXPECT_EQ(fast.wholeBytes, 0u);  // watched: every edge drawn
  } else {
    EXPECT_GT(fast.wholeBytes, 0u);
  }
  EXPECT_EQ(fast.end, edges.end);
  EXPECT_EQ(fast.wires, edges.wires);
  EXPECT_EQ(fast.busAccesses, edges.busAccesses);
  EXPECT_EQ(fast.events, edges.events);
  EXPECT_EQ(fast.digest, edges.digest);
  for (std::size_t i = 0; i < std::min(fast.head.size(), edges.head.size()); ++i) {
    if (fast.head[i] != edges.head[i]) {
      ADD_FAILURE() << "event " << i << " differs:\n  fast:  " << fast.head[i]
                    << "\n  edges: " << edges.head[i];
      break;
    }
  }
}

vboard::BoardOptions lossy() {
  vboard::BoardOptions o;
  o.loss = 0.5;
  o.seed = 3;
  return o;
}

vboard::BoardOptions noChip(bool random) {
  vboard::BoardOptions o;
  o.chip = false;
  o.misoRandom = random;
  o.seed = 3;
  return o;
}

vboard::BoardOptions unplugged() {
  vboard::BoardOptions o;
  o.unplugged = {{milliseconds(700), milliseconds(900)}};
  return o;
}

constexpr FrontEndKind kBoth[] = {FrontEndKind::Native, FrontEndKind::Emulated};

// No chip: each frame polls STATUS up to a million times (about 4.4 s); two
// seconds of it are 450,000 transactions. Looked at: the boot's transactions
// and its first console line (to 12 ms), then a frame.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, FastPaths,
    ::testing::Combine(::testing::Values(Scenario{"Default", {}, seconds(3)},
                                         Scenario{"Lossy", lossy(), seconds(3)},
                                         Scenario{"NoChip", noChip(false), seconds(2)},
                                         Scenario{"NoiseOnMiso", noChip(true), seconds(2)},
                                         Scenario{"Unplugged", unplugged(), milliseconds(1500)},
                                         Scenario{"LookedAtMidByte",
                                                  {},
                                                  milliseconds(600),
                                                  vboard::nanoseconds(1370),
                                                  milliseconds(12)},
                                         Scenario{"PinEdgesRecorded", {}, seconds(1), 0, 0, true}),
                       ::testing::ValuesIn(kBoth)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + frontEndName(std::get<1>(info.param));
    });

}  // namespace
}  // namespace scenarios
