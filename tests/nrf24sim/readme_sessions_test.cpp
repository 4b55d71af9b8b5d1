// The README's example sessions are runs of the tool: each block that starts
// with `$ build/host/nrf24sim ...` is run as written, from the repository's
// root, and what it prints must be what the block shows. Only the wall-clock
// figures differ from run to run; every other figure (virtual times, counts,
// instructions, stack, charge) is deterministic and compared as written, so
// the README cannot go stale.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

using tooltest::lines;
using tooltest::slurp;

struct Session {
  int line = 0;  // where the block starts in the README, for the failure message
  std::string command;
  std::vector<std::string> expected;
};

// Fenced blocks whose first line is a `$ build/host/nrf24sim` command.
std::vector<Session> readmeSessions(const std::string& readme) {
  std::vector<Session> sessions;
  const std::vector<std::string> all = lines(readme);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].rfind("```", 0) != 0) continue;
    std::size_t end = i + 1;
    while (end < all.size() && all[end].rfind("```", 0) != 0) ++end;
    const std::string prompt = "$ build/host/nrf24sim";
    if (i + 1 < end && all[i + 1].rfind(prompt, 0) == 0) {
      Session s;
      s.line = static_cast<int>(i + 2);
      s.command = all[i + 1].substr(2);
      while (!s.command.empty() && s.command.back() == '\n') s.command.pop_back();
      for (std::size_t k = i + 2; k < end; ++k) s.expected.push_back(all[k]);
      sessions.push_back(s);
    }
    i = end;
  }
  return sessions;
}

// The only figures that depend on the machine: wall time and the speed
// derived from it.
// A terminal shows the console's "\r\n" as a line end, as the README does.
std::string asShown(const std::string& line) {
  static const std::regex wall("in [0-9.]+ s of wall time \\([0-9.]+x real time\\)");
  static const std::regex lineEnd("\r*\n$");
  return std::regex_replace(std::regex_replace(line, wall, "in (wall time)"), lineEnd, "\n");
}

TEST(ReadmeSessions, EverySessionPrintsWhatTheReadmeShows) {
  const std::string readme = slurp(NRF24_SOURCE_DIR "/README.md");
  const std::vector<Session> sessions = readmeSessions(readme);
  // The README shows a run of the host build and one of the flashed image.
  ASSERT_GE(sessions.size(), 2u) << "README.md lost its example sessions";

  for (const Session& s : sessions) {
    SCOPED_TRACE("README.md:" + std::to_string(s.line) + ": " + s.command);
    // Run where the README's paths hold, with this build's tool; the console
    // comes first and the summary after it, as on a terminal.
    const std::string args = s.command.substr(std::string("build/host/nrf24sim").size());
    const auto r = tooltest::bash(NRF24_SOURCE_DIR, "$NRF24SIM" + args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string want;
    for (const std::string& line : s.expected) want += asShown(line);
    std::string have;
    for (const std::string& line : lines(r.out + r.err)) have += asShown(line);
    EXPECT_EQ(want, have);
  }
}

}  // namespace
