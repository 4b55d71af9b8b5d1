// The same figures whichever front end runs the firmware: the host build on
// the native front end, the flashed image on the emulated Cortex-M4.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vboard/energy/energy_report.h"
#include "vboard/world/simulation.h"

namespace {

using vboard::energy::BoardPower;
using vboard::energy::EnergyFigures;
using vboard::energy::FrameRecord;
using vboard::energy::Outcome;

// One run's computed figures, kept together with the frames its ledger found.
struct MeteredRun {
  EnergyFigures figures;
  std::vector<FrameRecord> frames;
};

// The power model and the ledger are attached to the board's trace before the run starts, so they
// see it from time zero. finish(end) closes the last frame at the run's end. whatIfSleeps is
// turned on for the sleeping-MCU average compared below.
MeteredRun meteredRun(vboard::Simulation& sim, vboard::Picoseconds end) {
  BoardPower power(sim.board(), {});
  vboard::energy::FrameLedger ledger(sim.board().trace(), power.meter(), sim.board().name());
  EXPECT_EQ(sim.runUntil(end), vboard::Stop::TimeReached);
  ledger.finish(end);
  vboard::energy::ReportSettings settings;
  settings.whatIfSleeps = true;
  return {computeFigures(power, ledger, end, settings), ledger.frames()};
}

// Three seconds of the default board.
EnergyFigures defaultRun(vboard::Simulation& sim) {
  return meteredRun(sim, vboard::seconds(3)).figures;
}

// The host build and the ARM image each run in their own Simulation. Native must see four OK
// frames, and the image must see the same count. Every figure must then lie within 1% of the
// native value: for a native 1.000 mA, the image must give 0.990 to 1.010 mA.
TEST(FrontEnds, TheDefaultRunsFiguresAgreeWithinOnePercent) {
  EnergyFigures native, emulated;
  {
    vboard::Simulation sim;
    native = defaultRun(sim);
  }
  {
    vboard::Simulation sim({}, vboard::ArmImagePath{NRF24_STM32_ELF});
    emulated = defaultRun(sim);
  }
  // Per-outcome figures are indexed by the outcome's numeric value.
  const auto ok = static_cast<std::size_t>(Outcome::Ok);
  ASSERT_EQ(native.outcomes[ok].frames, 4u);
  ASSERT_EQ(emulated.outcomes[ok].frames, native.outcomes[ok].frames);
  struct Figure {
    const char* name;
    long double native, emulated;
  };
  // The coulombs per OK frame for one part.
  const auto perFrame = [ok](const EnergyFigures& f, std::size_t part) {
    return f.outcomes[ok].coulombs[part];
  };
  const Figure figures[] = {
      {"average current", native.totalAmps, emulated.totalAmps},
      {"radio's average", native.averageAmps[BoardPower::kRadio],
       emulated.averageAmps[BoardPower::kRadio]},
      {"MCU's average", native.averageAmps[BoardPower::kMcu],
       emulated.averageAmps[BoardPower::kMcu]},
      {"radio per OK frame", perFrame(native, BoardPower::kRadio),
       perFrame(emulated, BoardPower::kRadio)},
      {"MCU per OK frame", perFrame(native, BoardPower::kMcu),
       perFrame(emulated, BoardPower::kMcu)},
      {"CR2032 life", native.cells[0].hours.value_or(0), emulated.cells[0].hours.value_or(0)},
      {"2xAA life", native.cells[1].hours.value_or(0), emulated.cells[1].hours.value_or(0)},
      // The idle spans as each front end finds them: the host build's idle
      // call, the image's branch to itself.
      {"average with a sleeping MCU", native.totalAmpsIfSleeping, emulated.totalAmpsIfSleeping},
  };
  // The tolerance scales with the native figure, so each figure is held to the same relative
  // bound.
  for (const auto& f : figures) {
    EXPECT_NEAR(static_cast<double>(f.emulated), static_cast<double>(f.native),
                static_cast<double>(f.native) * 0.01)
        << f.name;
  }
}

// Each case must give two frames on both front ends. Outcome, completeness and attempts must match
// exactly, starts within 50 us, and each part's charge within 1% of the native charge.
TEST(FrontEnds, FramesAgreeWithNoChipAnswering) {
  // The frames are found on the wires: the same with the chip unplugged
  // (the second frame polls on) or absent (STATUS reads 0xFF: MAX_RT).
  vboard::BoardOptions unplugged, absent;
  unplugged.unplugged = {{vboard::seconds(1), vboard::seconds(2)}};
  absent.chip = false;
  absent.misoFloatsHigh = true;
  struct Case {
    const char* what;
    vboard::BoardOptions options;
    vboard::Picoseconds end;
  };
  const Case cases[] = {{"unplugged from 1 s", unplugged, vboard::milliseconds(1600)},
                        {"no chip, MISO high", absent, vboard::milliseconds(1100)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FrameRecord> native, emulated;
    {
      vboard::Simulation sim(c.options);
      native = meteredRun(sim, c.end).frames;
    }
    {
      vboard::Simulation sim(c.options, vboard::ArmImagePath{NRF24_STM32_ELF});
      emulated = meteredRun(sim, c.end).frames;
    }
    ASSERT_EQ(native.size(), 2u);
    ASSERT_EQ(emulated.size(), native.size());
    for (std::size_t i = 0; i < native.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const FrameRecord &n = native[i], &e = emulated[i];
      EXPECT_EQ(e.outcome, n.outcome);
      EXPECT_EQ(e.complete, n.complete);
      EXPECT_EQ(e.attempts, n.attempts);
      // The image reaches the tick's bus writes some microseconds sooner.
      EXPECT_NEAR(vboard::toSeconds(e.start), vboard::toSeconds(n.start), 50e-6);
      for (const std::size_t part : {BoardPower::kRadio, BoardPower::kMcu}) {
        // The native charge sets both the expected value and the 1% tolerance.
        const long double a = vboard::energy::toCoulombs(n.charge[part]);
        EXPECT_NEAR(static_cast<double>(vboard::energy::toCoulombs(e.charge[part])),
                    static_cast<double>(a), static_cast<double>(a) * 0.01)
            << BoardPower::partName(part);
      }
    }
  }
}

}  // namespace
