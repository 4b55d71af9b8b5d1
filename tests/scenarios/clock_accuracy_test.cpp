// Boards whose oscillators are off nominal, on both front ends: the frames
// the SysTick paces drift by the MCU's offset, the packets' time on air
// follows the radio crystal's, and neither leaks into the other.
#include "vboard/board/clock_accuracy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "scenario_run.h"

namespace scenarios {
namespace {

constexpr Picoseconds kRun = milliseconds(2600);  // five frames, 2 s apart at both ends

struct Offsets {
  FrontEndKind kind;
  double mcuPpm;
  double radioPpm;
};

void PrintTo(const Offsets& o, std::ostream* os) {
  *os << frontEndName(o.kind) << " mcu " << o.mcuPpm << " ppm, radio " << o.radioPpm << " ppm";
}

struct Timing {
  std::vector<Picoseconds> starts;     // the transmitter's packets
  std::vector<Picoseconds> durations;  // their time on air
};

Timing timing(const Offsets& o) {
  vboard::BoardOptions options;
  options.mcuClockPpm = o.mcuPpm;
  options.radioClockPpm = o.radioPpm;
  const ScenarioRun run(options, kRun, o.kind);
  expectSoundLink(run);
  Timing t;
  for (const auto& p : run.txAir) {
    t.starts.push_back(p.start);
    t.durations.push_back(p.end - p.start);
  }
  return t;
}

// The nominal board, once per front end.
const Timing& nominal(FrontEndKind kind) {
  static std::map<FrontEndKind, Timing> runs;
  auto it = runs.find(kind);
  if (it == runs.end()) it = runs.emplace(kind, timing({kind, 0.0, 0.0})).first;
  return it->second;
}

class ClockAccuracy : public ::testing::TestWithParam<Offsets> {};

TEST_P(ClockAccuracy, FramesDriftWithTheMcuClockAndAirTimeWithTheCrystal) {
  const Offsets o = GetParam();
  const Timing& base = nominal(o.kind);
  const Timing run = timing(o);
  ASSERT_GE(base.starts.size(), 5u);
  ASSERT_EQ(run.starts.size(), base.starts.size()) << "one packet per frame, as at 0 ppm";

  // A faster oscillator brings every tick early: 20 ppm is 10 us per 500 ms.
  const double baseSpan = static_cast<double>(base.starts.back() - base.starts.front());
  const double span = static_cast<double>(run.starts.back() - run.starts.front());
  const double drift = baseSpan - span;
  const double wantDrift = baseSpan * (1.0 - 1.0 / (1.0 + o.mcuPpm * 1e-6));
  EXPECT_NEAR(drift, wantDrift, std::fabs(wantDrift) * 0.01 + 1.0)
      << "over " << vboard::toSeconds(static_cast<Picoseconds>(baseSpan)) << " s";

  // Each packet's time on air: the crystal's, to the picosecond; the MCU's
  // offset does not reach it.
  for (std::size_t i = 0; i < run.durations.size(); ++i) {
    const double want = static_cast<double>(base.durations[i]) / (1.0 + o.radioPpm * 1e-6);
    EXPECT_NEAR(static_cast<double>(run.durations[i]), want, 1.0) << "packet " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, ClockAccuracy,
                         ::testing::Values(Offsets{FrontEndKind::Native, 20.0, 0.0},
                                           Offsets{FrontEndKind::Native, -20.0, 60.0},
                                           Offsets{FrontEndKind::Native, 6000.0, -60.0},
                                           Offsets{FrontEndKind::Emulated, 20.0, -60.0},
                                           Offsets{FrontEndKind::Emulated, -6000.0, 0.0}),
                         [](const auto& info) {
                           const auto name = [](double ppm) {
                             return (ppm < 0 ? "Minus" : "Plus") +
                                    std::to_string(std::lround(std::fabs(ppm)));
                           };
                           return frontEndName(info.param.kind) + "Mcu" + name(info.param.mcuPpm) +
                                  "Radio" + name(info.param.radioPpm);
                         });

}  // namespace
}  // namespace scenarios
