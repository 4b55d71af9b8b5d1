// A run of the image that would take an hour of host time stops at the
// wall-clock limit and names where the core was: the PC with its symbol and
// the console line.
#include <chrono>
#include <regex>
#include <string>

#include "emu_fixture.h"

namespace {

TEST(WallClockLimit, StopsTheImagesRunWithThePcAndTheConsoleLine) {
  vboard::BoardOptions noChip;  // every frame polls STATUS its whole budget
  noChip.chip = false;
  emutest::Emulated e(emutest::flashedImage(), noChip);
  e.sim.setWallClockLimit(std::chrono::milliseconds(200));
  try {
    e.sim.runUntil(vboard::seconds(3600));
    ADD_FAILURE() << "the run ended";
  } catch (const vboard::WallClockLimitExceeded& error) {
    const std::string what = error.what();
    EXPECT_NE(what.find("a run to 3600.000000 s of virtual time was stopped: this simulation's "
                        "runs had taken 0.2 s"),
              std::string::npos)
        << what;
    EXPECT_TRUE(std::regex_search(what, std::regex(", PC 0x080[0-9A-F]{5} <[^>]+>"))) << what;
    EXPECT_TRUE(what.find("printing \"") != std::string::npos ||
                what.find("last console line \"") != std::string::npos)
        << what;
  }
}

}  // namespace
