// nrf24sim installed with `cmake --install` runs from its prefix, and a copy
// of the executable alone says where its firmware library should be.
#include <gtest/gtest.h>

#include <filesystem>

#include "run_tool.h"

namespace {

using tooltest::TempDir;

const std::string kFirstSecond =
    "The transceiver nRF24L01 is on-line.\r\n"
    "Message a transmettre:>456D697373696F6E2070617175657420235F0000<: [2E] OK\r\n";

TEST(Install, ThePrefixHoldsTheToolAndItsFirmwareAndTheToolRunsFromThere) {
  TempDir prefix;
  const auto installed =
      tooltest::run(NRF24_CMAKE_COMMAND, "--install " NRF24_BUILD_DIR " --prefix " + prefix.path());
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  EXPECT_EQ(tooltest::bash(prefix.path(), "find . -type f | sort").out,
            "./bin/nrf24sim\n./lib/nrf24sim/libnrf24_fw.so\n");

  const auto r = tooltest::run(prefix / "bin/nrf24sim", "-q -t 600ms");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kFirstSecond);

  // The executable alone, elsewhere: one line saying what is missing, then
  // the library named on the command line.
  std::filesystem::copy_file(prefix / "bin/nrf24sim", prefix / "lonely");
  const auto alone = tooltest::run(prefix / "lonely", "-q");
  EXPECT_EQ(alone.exitCode, 2);
  EXPECT_NE(alone.err.find("firmware library not found"), std::string::npos) << alone.err;
  EXPECT_NE(alone.err.find("--firmware-lib"), std::string::npos) << alone.err;
  const auto told = tooltest::run(
      prefix / "lonely", "-q -t 600ms --firmware-lib " + prefix / "lib/nrf24sim/libnrf24_fw.so");
  EXPECT_EQ(told.exitCode, 0) << told.err;
  EXPECT_EQ(told.out, kFirstSecond);
}

}  // namespace
