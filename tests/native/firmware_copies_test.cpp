// Boards side by side in one process, each on its own copy of the host
// firmware: own globals, own platform_port, own peripheral blocks. A board
// among others runs exactly as it runs alone, whichever copy it got and
// whatever was loaded and unloaded before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vboard/world/simulation.h"

namespace vboard {
namespace {

constexpr Picoseconds kRun = milliseconds(1100);  // two frames
constexpr Picoseconds kSlice = milliseconds(70);  // not a divisor of the tick

// What the board showed: console, SPI, air and interrupt entries, with times.
std::string fingerprint(const Trace& trace) {
  std::ostringstream out;
  for (const auto& e : trace.events()) {
    if (const auto* c = std::get_if<ConsoleChar>(&e.data)) {
      out << e.t << " c " << c->c << '\n';
    } else if (const auto* s = std::get_if<SpiTransaction>(&e.data)) {
      out << e.t << " spi";
      for (auto b : s->mosi) out << ' ' << int(b);
      for (auto b : s->miso) out << ' ' << int(b);
      out << '\n';
    } else if (const auto* x = std::get_if<ExceptionEntry>(&e.data)) {
      out << e.t << " exc " << x->number << '\n';
    } else if (const auto* a = std::get_if<AirPacket>(&e.data)) {
      out << a->start << " air " << a->from << ' ' << a->end << ' ' << a->lost << '\n';
    }
  }
  return out.str();
}

// Boards differ so that shared state would show: every other one has no
// receiver, and its frames end in MAX_RT instead of an acknowledgement.
BoardOptions optionsOf(std::size_t board) {
  BoardOptions options;
  options.receiver = board % 2 == 0;
  return options;
}

std::unique_ptr<Simulation> recording(const BoardOptions& options) {
  auto sim = std::make_unique<Simulation>(options);
  sim->board().trace().setRecording(true);
  return sim;
}

std::string alone(const BoardOptions& options) {
  auto sim = recording(options);
  sim->runUntil(kRun);
  return fingerprint(sim->board().trace());
}

TEST(FirmwareCopies, BoardsRunInterleavedEachAsItRunsAlone) {
  const std::string lone[2] = {alone(optionsOf(0)), alone(optionsOf(1))};
  ASSERT_NE(lone[0], lone[1]);
  for (const std::size_t n : {2u, 8u}) {
    SCOPED_TRACE(std::to_string(n) + " boards");
    std::vector<std::unique_ptr<Simulation>> boards;
    for (std::size_t i = 0; i < n; ++i) boards.push_back(recording(optionsOf(i)));
    std::set<const void*> counters;
    for (const auto& sim : boards) counters.insert(&sim->variable<std::uint8_t>("cptr"));
    EXPECT_EQ(counters.size(), n) << "boards share a firmware global";
    for (Picoseconds t = 0; t < kRun;) {
      t = std::min(kRun, t + kSlice);
      for (const auto& sim : boards) sim->runUntil(t);
    }
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(fingerprint(boards[i]->board().trace()), lone[i % 2]) << "board " << i;
      EXPECT_EQ(boards[i]->variable<std::uint8_t>("cptr"), 2) << "board " << i;
    }
  }
}

// The first copy is the library itself, later ones are in-memory copies:
// any of them may go first, and a copy loaded afterwards starts from the
// image's data, not from what a board before it left behind.
TEST(FirmwareCopies, CopiesUnloadInAnyOrderAndLaterOnesStartFresh) {
  const std::string lone = alone(optionsOf(0));
  std::vector<std::unique_ptr<Simulation>> boards;
  for (int i = 0; i < 4; ++i) {
    boards.push_back(recording(optionsOf(0)));
    boards.back()->runUntil(kRun);
  }
  for (const std::size_t gone : {0u, 2u}) boards[gone].reset();  // the library's own copy first
  boards.push_back(recording(optionsOf(0)));
  boards.push_back(recording(optionsOf(0)));
  for (std::size_t i : {4u, 5u}) {
    EXPECT_EQ(boards[i]->variable<std::uint8_t>("cptr"), 0);
    boards[i]->runUntil(kRun);
    EXPECT_EQ(fingerprint(boards[i]->board().trace()), lone) << "board " << i;
  }
  for (std::size_t i : {3u, 5u, 1u, 4u}) boards[i].reset();
}

// A world of 32 boards in one process: each boots and sends its first frame.
TEST(FirmwareCopies, ThirtyTwoBoardsInOneProcess) {
  std::vector<std::unique_ptr<Simulation>> boards;
  for (int i = 0; i < 32; ++i) boards.push_back(std::make_unique<Simulation>());
  for (const auto& sim : boards) sim->runUntil(milliseconds(600));
  for (std::size_t i = 0; i < boards.size(); ++i) {
    EXPECT_EQ(boards[i]->variable<std::uint8_t>("cptr"), 1) << "board " << i;
  }
}

}  // namespace
}  // namespace vboard
