// The progress line: on a terminal only, never over the console's text,
// cleared before the summary; nothing of it with --quiet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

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

// What the screen shows once every byte has arrived: carriage return, line
// feed, erase to the end of the line, cursor up, down and forward, as a
// terminal does them (no wrapping: nothing here is wider than the screen).
std::vector<std::string> screenLines(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t row = 0, column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
    } else if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
      const std::size_t n = end > i + 2 ? std::stoul(bytes.substr(i + 2, end - i - 2)) : 1;
      switch (bytes[end]) {
        case 'K':
          if (lines[row].size() > column) lines[row].resize(column);
          break;
        case 'A':
          row -= std::min(n, row);
          break;
        case 'B':
          row = std::min(row + n, lines.size() - 1);
          break;
        case 'C':
          column += n;
          break;
        default:
          ADD_FAILURE() << "an escape sequence not expected: " << bytes.substr(i, end + 1 - i);
      }
      i = end;
    } else {
      if (lines[row].size() <= column) lines[row].resize(column + 1, ' ');
      lines[row][column++] = c;
    }
  }
  return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string frameLine(int counter, const std::string& outcome) {
  return "Message a transmettre:>456D697373696F6E2070617175657420235F0" + std::to_string(counter) +
         "00<: " + outcome;
}

TEST(Progress, DrawnOnATerminalNeverOverTheConsoleAndClearedBeforeTheSummary) {
  const std::string cleared = "\r\033[K";
  const std::string summary = "nrf24sim: 1.600000 s of virtual time";
  for (const bool consoleOnTerminal : {false, true}) {
    SCOPED_TRACE(consoleOnTerminal ? "console on the terminal" : "console elsewhere");
    // Paced to the wall clock: long enough for the line to appear.
    const auto r = onTerminal("--realtime -t 1600ms", consoleOnTerminal);
    ASSERT_EQ(r.exitCode, 0) << r.screen;
    EXPECT_NE(r.screen.find(" s of 1.6 s ("), std::string::npos) << r.screen;
    const auto lines = screenLines(r.screen);
    // Whatever was drawn is gone: the console's lines are whole, the summary
    // starts a line.
    for (const auto& line : lines) EXPECT_EQ(line.find(" s of 1.6 s ("), std::string::npos) << line;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(summary, 0) == 0;
    })) << r.screen;
    if (consoleOnTerminal) {
      for (int frame : {0, 1, 2}) EXPECT_TRUE(hasLine(lines, frameLine(frame, "[2E] OK")));
    } else {
      const auto at = r.screen.find(summary);
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(r.screen.rfind(cleared, at), at - cleared.size()) << r.screen;
    }
  }

  // A frame waiting for its TIMEOUT keeps its console line open for seconds:
  // the progress goes on after that line's text, never over it. On a loaded
  // machine this run falls behind the wall clock: the notice then ends the
  // console's line, and the progress has a line of its own.
  const auto open = onTerminal("--no-chip --realtime -t 1600ms", true);
  ASSERT_EQ(open.exitCode, 0) << open.screen;
  const bool behind = open.screen.find("--realtime: falling behind") != std::string::npos;
  const std::string line = frameLine(0, "");
  const auto at = open.screen.find(line);
  ASSERT_NE(at, std::string::npos) << open.screen;
  if (!behind) {
    // The line below, then back up to the console's column.
    EXPECT_EQ(open.screen.find("\r\n\r1.", at), at + line.size()) << open.screen;
    EXPECT_NE(open.screen.find("\033[A\r\033[66C", at), std::string::npos) << open.screen;
  }
  EXPECT_NE(open.screen.find(" s of 1.6 s (", at), std::string::npos) << open.screen;
  const auto lines = screenLines(open.screen);
  const auto open_line = std::find(lines.begin(), lines.end(), line);
  ASSERT_NE(open_line, lines.end()) << open.screen;
  ASSERT_NE(open_line + 1, lines.end());
  EXPECT_EQ(open_line[1].rfind(behind ? "nrf24sim: --realtime: falling behind" : summary, 0), 0u)
      << open.screen;
  for (const auto& l : lines) EXPECT_EQ(l.find(" s of 1.6 s ("), std::string::npos) << l;

  const auto quiet = onTerminal("-q --realtime -t 1600ms", false);
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.screen.find(" s of 1.6 s ("), std::string::npos) << quiet.screen;
  EXPECT_EQ(quiet.screen.find("\033[K"), std::string::npos) << quiet.screen;
  EXPECT_EQ(quiet.screen.find("frames:"), std::string::npos) << quiet.screen;
}

// Below an open console line the progress takes the next screen line and
// puts the cursor back where the console goes on, on the last row of a long
// console line that wrapped.
TEST(Progress, BelowTheConsolesOpenLineTheCursorGoesBackToIt) {
  using Place = nrf24sim::ProgressLine::Place;
  using Kind = Place::Kind;
  const std::string text = "12.5 s of 20.0 s (62.5 %), 1.0x, 8 s left";  // 41 characters
  const struct {
    const char* what;
    Place place;
    unsigned width;
    std::string draw, clear;
  } cases[] = {
      {"a line of its own", {Kind::OwnLine, 0}, 80, "\r" + text + "\033[K", "\r\033[K"},
      {"a narrow screen", {Kind::OwnLine, 0}, 21, "\r" + text.substr(0, 20) + "\033[K", "\r\033[K"},
      {"below the console",
       {Kind::BelowText, 66},
       80,
       "\n\r" + text + "\033[K\033[A\r\033[66C",
       "\033[B\r\033[K\033[A\r\033[66C"},
      {"below a line that wrapped",
       {Kind::BelowText, 100},
       80,
       "\n\r" + text + "\033[K\033[A\r\033[20C",
       "\033[B\r\033[K\033[A\r\033[20C"},
      {"below, the cursor at column 0",
       {Kind::BelowText, 0},
       80,
       "\n\r" + text + "\033[K\033[A\r",
       "\033[B\r\033[K\033[A\r"},
      {"the cursor's wrap pending at the edge", {Kind::BelowText, 160}, 80, "", ""},
  };
  for (const auto& c : cases) {
    const auto d = nrf24sim::ProgressLine::drawing(text, c.place, c.width);
    EXPECT_EQ(d.draw, c.draw) << c.what;
    EXPECT_EQ(d.clear, c.clear) << c.what;
  }
}

TEST(Progress, TheLineSaysHowFarHowFastAndHowLongToGo) {
  EXPECT_EQ(nrf24sim::ProgressLine::text(vboard::seconds(600), vboard::seconds(7200), 3.0),
            "600.0 s of 7200.0 s (8.3 %), 200x, 33 s left");
  EXPECT_EQ(nrf24sim::ProgressLine::text(vboard::seconds(1), vboard::seconds(20), 1.25),
            "1.0 s of 20.0 s (5.0 %), 0.80x, 24 s left");
}

}  // namespace
