// The same figures whichever front end runs the firmware: the host build on
// the native front end, the flashed image on the emulated Cortex-M4.
#include <gtest/gtest.h>

#include <string>

#include "vboard/board/simulation.h"
#include "vboard/energy/energy_report.h"

namespace {

using vboard::energy::BoardPower;
using vboard::energy::EnergyFigures;
using vboard::energy::Outcome;

EnergyFigures defaultRun(vboard::Simulation& sim) {
  BoardPower power(sim.board(), {});
  vboard::energy::FrameLedger ledger(sim.board().trace(), power.meter());
  const auto end = vboard::seconds(3);
  EXPECT_EQ(sim.runUntil(end), vboard::Stop::TimeReached);
  ledger.finish(end);
  vboard::energy::ReportSettings settings;
  settings.whatIfSleeps = true;
  return computeFigures(power, ledger, end, settings);
}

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
  const auto ok = static_cast<std::size_t>(Outcome::Ok);
  ASSERT_EQ(native.outcomes[ok].frames, 4u);
  ASSERT_EQ(emulated.outcomes[ok].frames, native.outcomes[ok].frames);
  struct Figure {
    const char* name;
    long double native, emulated;
  };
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
      {"CR2032 life", native.cells[0].hours, emulated.cells[0].hours},
      {"2xAA life", native.cells[1].hours, emulated.cells[1].hours},
      // The idle spans as each front end finds them: the host build's idle
      // call, the image's branch to itself.
      {"average with a sleeping MCU", native.totalAmpsIfSleeping, emulated.totalAmpsIfSleeping},
  };
  for (const auto& f : figures) {
    EXPECT_NEAR(static_cast<double>(f.emulated), static_cast<double>(f.native),
                static_cast<double>(f.native) * 0.01)
        << f.name;
  }
}

}  // namespace
