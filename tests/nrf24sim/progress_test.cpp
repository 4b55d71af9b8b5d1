// The progress line: on a terminal only, never over the console's text,
// cleared before the summary; nothing of it with --quiet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "progress_line.h"
#include "run_tool.h"

namespace {

struct TerminalRun {
  int exitCode = -1;
  std::string screen;  // all bytes the terminal received
};

// Runs the tool with standard error on a terminal, and standard output there
// too or on /dev/null.
TerminalRun onTerminal(const std::string& args, bool consoleOnTerminal) {
  TerminalRun run;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  const std::string command = NRF24_BUILD_DIR "/nrf24sim " + args;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, STDERR_FILENO);
    dup2(consoleOnTerminal ? slave : open("/dev/null", O_WRONLY), STDOUT_FILENO);
    close(master);
    close(slave);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) run.screen.append(buf, n);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.screen = tooltest::withoutSanitizerNotes(run.screen);
  return run;
}

TEST(Progress, DrawnOnATerminalNeverOverTheConsoleAndClearedBeforeTheSummary) {
  const std::string cleared = "\r\033[K";
  for (const bool consoleOnTerminal : {false, true}) {
    SCOPED_TRACE(consoleOnTerminal ? "console on the terminal" : "console elsewhere");
    // Paced to the wall clock: long enough for the line to appear.
    const auto r = onTerminal("--realtime -t 1600ms", consoleOnTerminal);
    ASSERT_EQ(r.exitCode, 0) << r.screen;
    EXPECT_NE(r.screen.find(" s of 1.6 s ("), std::string::npos) << r.screen;
    const auto summary = r.screen.find("nrf24sim: 1.600000 s of virtual time");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_EQ(r.screen.rfind(cleared, summary), summary - cleared.size()) << r.screen;
    if (consoleOnTerminal) {
      // Every console line starts a line of the screen, whole.
      for (const char* frame : {"Message a transmettre:>456D697373696F6E2070617175657420235F0100<: "
                                "[2E] OK\r\r\n",
                                "Message a transmettre:>456D697373696F6E2070617175657420235F0200<: "
                                "[2E] OK\r\r\n"}) {
        const auto at = r.screen.find(frame);
        ASSERT_NE(at, std::string::npos) << frame << "\n" << r.screen;
        EXPECT_TRUE(r.screen[at - 1] == '\n' || r.screen.rfind(cleared, at) == at - cleared.size())
            << r.screen;
      }
    }
  }
  const auto quiet = onTerminal("-q --realtime -t 1600ms", false);
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.screen.find(" s of 1.6 s ("), std::string::npos) << quiet.screen;
  EXPECT_EQ(quiet.screen.find("\033[K"), std::string::npos) << quiet.screen;
  EXPECT_EQ(quiet.screen.find("frames:"), std::string::npos) << quiet.screen;
}

TEST(Progress, TheLineSaysHowFarHowFastAndHowLongToGo) {
  EXPECT_EQ(nrf24sim::ProgressLine::text(vboard::seconds(600), vboard::seconds(7200), 3.0),
            "600.0 s of 7200.0 s (8.3 %), 200x, 33 s left");
  EXPECT_EQ(nrf24sim::ProgressLine::text(vboard::seconds(1), vboard::seconds(20), 1.25),
            "1.0 s of 20.0 s (5.0 %), 0.80x, 24 s left");
}

}  // namespace
