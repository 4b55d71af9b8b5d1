// nrf24sim installed with `cmake --install` runs from its prefix, and a copy
// of the executable alone says where its firmware library should be.
#include <gtest/gtest.h>

#include <filesystem>

#include "run_tool.h"

namespace {

using tooltest::TempDir;

// The whole of stdout for a quiet 600 ms run: the transceiver's greeting, then one frame that ends
// in OK. Both tests compare stdout with it exactly, so any extra, missing or reordered line fails
// them.
const std::string kFirstSecond =
    "The transceiver nRF24L01 is on-line.\r\n"
    "Message a transmettre:>456D697373696F6E2070617175657420235F0000<: [2E] OK\r\n";

TEST(Install, ThePrefixHoldsTheToolAndItsFirmwareAndTheToolRunsFromThere) {
  TempDir prefix;
  const auto installed =
      tooltest::run(NRF24_CMAKE_COMMAND, "--install " NRF24_BUILD_DIR " --prefix " + prefix.path());
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  // The sorted list of regular files under the prefix must be exactly the tool and its firmware
  // library, so an install that adds or drops any file fails here.
  EXPECT_EQ(tooltest::bash(prefix.path(), "find . -type f | sort").out,
            "./bin/nrf24sim\n./lib/nrf24sim/libnrf24_fw.so\n");

  // Run from the prefix with no --firmware-lib, the installed tool must still load its library and
  // print the same output as the build tree.
  const auto r = tooltest::run(prefix / "bin/nrf24sim", "-q -t 600ms");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kFirstSecond);
}

TEST(Install, TheExecutableAloneSaysWhatIsMissingAndTakesTheLibrarysPath) {
  TempDir elsewhere;
  std::filesystem::copy_file(NRF24_BUILD_DIR "/nrf24sim", elsewhere / "nrf24sim");
  const auto alone = tooltest::run(elsewhere / "nrf24sim", "-q");
  EXPECT_EQ(alone.exitCode, 2);
  // Exactly one newline in stderr, so the failure is a single line that names the library it could
  // not open and points to --firmware-lib.
  EXPECT_EQ(std::count(alone.err.begin(), alone.err.end(), '\n'), 1) << alone.err;
  EXPECT_NE(alone.err.find("cannot open the firmware library "), std::string::npos) << alone.err;
  EXPECT_NE(alone.err.find("--firmware-lib"), std::string::npos) << alone.err;
  // Given the build tree's library by path, the lone copy runs and matches the expected output.
  const auto told = tooltest::run(elsewhere / "nrf24sim",
                                  "-q -t 600ms --firmware-lib " NRF24_BUILD_DIR "/libnrf24_fw.so");
  EXPECT_EQ(told.exitCode, 0) << told.err;
  EXPECT_EQ(told.out, kFirstSecond);
}

}  // namespace
