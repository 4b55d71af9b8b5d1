// Frames as the SPI wires show them, with the chip answering, unplugged,
// absent or replaced by noise: each frame starts where the firmware powers
// the radio up for it, ends where the next one starts, and has the outcome
// the firmware prints on its console line.
#include "vboard/energy/frame_ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vboard/energy/board_power.h"
#include "vboard/world/simulation.h"

namespace {

using vboard::milliseconds;
using vboard::Picoseconds;
using vboard::seconds;
using vboard::energy::BoardPower;
using vboard::energy::FrameRecord;
using vboard::energy::Outcome;

// The firmware's console lines, with their first character's time.
struct ConsoleLine {
  Picoseconds start = 0;
  std::string text;
  bool complete = false;
};

Outcome printedOutcome(const std::string& line) {
  for (const auto outcome : {Outcome::Ok, Outcome::MaxRetransmit, Outcome::Timeout}) {
    const std::string word = vboard::energy::outcomeName(outcome);
    if (line.size() > word.size() && line.ends_with(" " + word)) return outcome;
  }
  return Outcome::Undecided;
}

struct Expected {
  Outcome outcome;
  bool complete;
  unsigned packets;
};

TEST(FrameLedger, FramesAreFoundOnTheWiresWhateverAnswersThem) {
  vboard::BoardOptions unplugged, receiverOff, noChip, noChipHigh, noise;
  unplugged.unplugged = {{seconds(1), seconds(2)}};
  receiverOff.receiver = false;
  noChip.chip = false;
  noChipHigh.chip = false;
  noChipHigh.misoFloatsHigh = true;
  noise.chip = false;
  noise.misoRandom = true;
  struct Case {
    const char* what;
    vboard::BoardOptions options;
    Picoseconds until;
    std::vector<Expected> frames;
  };
  constexpr auto kOk = Outcome::Ok, kMaxRt = Outcome::MaxRetransmit;
  const Case cases[] = {
      {"the default run", {}, milliseconds(1100), {{kOk, true, 1}, {kOk, false, 1}}},
      {"no receiver", receiverOff, milliseconds(1100), {{kMaxRt, true, 11}, {kMaxRt, false, 11}}},
      // The second frame's payload is written to no chip, and the chip that
      // comes back at 2 s knows nothing of it: the firmware polls on.
      {"unplugged from 1 s to 2 s",
       unplugged,
       milliseconds(2300),
       {{kOk, true, 1}, {Outcome::Undecided, false, 0}}},
      // MISO low reads STATUS 0x00 until the poll budget runs out.
      {"no chip, MISO low",
       noChip,
       milliseconds(5300),
       {{Outcome::Timeout, true, 0}, {Outcome::Undecided, false, 0}}},
      {"no chip, MISO high",
       noChipHigh,
       milliseconds(1100),
       {{kMaxRt, true, 0}, {kMaxRt, false, 0}}},
      {"no chip, MISO noise", noise, milliseconds(1600), {}},  // as the console says
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vboard::Simulation sim(c.options);
    auto& board = sim.board();
    std::vector<ConsoleLine> lines;
    const auto console = board.trace().subscribe([&lines](const vboard::TraceEvent& e) {
      const auto* ch = std::get_if<vboard::ConsoleChar>(&e.data);
      if (ch == nullptr) return;
      if (lines.empty() || lines.back().complete) lines.push_back({e.t, "", false});
      if (ch->c == '\n') {
        lines.back().complete = true;
      } else if (ch->c != '\r') {
        lines.back().text += ch->c;
      }
    });
    BoardPower power(board, {});
    vboard::energy::FrameLedger ledger(board.trace(), power.meter(), board.name());
    ASSERT_EQ(sim.runUntil(c.until), vboard::Stop::TimeReached);
    ledger.finish(c.until);

    std::vector<ConsoleLine> frameLines;
    for (const auto& l : lines) {
      if (l.text.starts_with("Message a transmettre:>")) frameLines.push_back(l);
    }
    const auto& frames = ledger.frames();
    ASSERT_EQ(frames.size(), frameLines.size());
    ASSERT_FALSE(frames.empty());
    if (!c.frames.empty()) {
      ASSERT_EQ(frames.size(), c.frames.size());
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const FrameRecord& f = frames[i];
      const ConsoleLine& line = frameLines[i];
      SCOPED_TRACE("frame " + std::to_string(i) + ": " + line.text);
      // The radio is powered up just before the line starts.
      EXPECT_LE(f.start, line.start);
      EXPECT_LT(line.start - f.start, vboard::microseconds(20));
      // Frames tile the run from the first one's start.
      const bool last = i + 1 == frames.size();
      EXPECT_EQ(f.end, last ? c.until : frames[i + 1].start);
      EXPECT_EQ(f.complete, !last);
      // The outcome as the firmware prints it, once it has; known from the
      // bus even before the line ends.
      if (line.complete) {
        EXPECT_EQ(f.outcome, printedOutcome(line.text));
        ASSERT_TRUE(f.decidedAt && f.settledAt);
        EXPECT_LT(*f.decidedAt, *f.settledAt);
      }
      if (!c.frames.empty()) {
        EXPECT_EQ(f.outcome, c.frames[i].outcome);
        EXPECT_EQ(f.complete, c.frames[i].complete);
        EXPECT_EQ(f.attempts, c.frames[i].packets);
      }
      // The charge is the frame's own: the MCU at 80 MHz over its span.
      EXPECT_EQ(f.charge[BoardPower::kMcu],
                vboard::energy::chargeOf(8 * vboard::energy::kMilliamp, f.end - f.start));
    }
  }
}

}  // namespace
