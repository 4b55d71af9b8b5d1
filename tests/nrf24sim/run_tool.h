// Runs the nrf24sim executable as a user would, capturing what it prints.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tooltest {

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Unique per process: ctest runs test cases in parallel processes.
inline std::string tempPath(const std::string& name) {
  static int serial = 0;
  return std::string(::testing::TempDir()) + "nrf24sim-" + std::to_string(getpid()) + "-" +
         std::to_string(serial++) + "-" + name;
}

// Under AddressSanitizer each run begins with a note about stack switching
// (see README); it is not the tool's output.
inline std::string withoutSanitizerNotes(std::string text) {
  const std::string note = "WARNING: ASan doesn't fully support makecontext/swapcontext";
  for (std::size_t at; (at = text.find(note)) != std::string::npos;) {
    const std::size_t lineStart = text.rfind('\n', at);
    const std::size_t start = lineStart == std::string::npos ? 0 : lineStart + 1;
    const std::size_t end = text.find('\n', at);
    text.erase(start, end == std::string::npos ? std::string::npos : end + 1 - start);
  }
  return text;
}

// `args` is pasted into a shell command line after the executable.
inline Result run(const std::string& program, const std::string& args) {
  const std::string errPath = tempPath("stderr.txt");
  const std::string command = program + " " + args + " 2>" + errPath;
  Result r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  const int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = withoutSanitizerNotes(slurp(errPath));
  std::remove(errPath.c_str());
  return r;
}

// The lines of `text`, each with its "\n".
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl + 1 - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// Picks "key":value out of one JSON line (numbers, booleans, strings).
inline std::string field(const std::string& line, const std::string& key) {
  const std::regex re("\"" + key + "\":(\"([^\"]*)\"|[^,}]*)");
  std::smatch m;
  if (!std::regex_search(line, m, re)) return "";
  return m[2].matched ? m[2].str() : m[1].str();
}

// Every run of the tool here is stopped after this much wall-clock time
// (with SIGINT, so that it still ends with its summary), and the test says
// so: a firmware fault that turns seconds of virtual time into minutes fails
// at once instead of at ctest's time-out.
inline constexpr int kToolWallClockLimitS = NRF24_TEST_WALL_CLOCK_LIMIT_S;
inline const std::string kGuardedTool = "timeout --signal=INT --kill-after=10 " +
                                        std::to_string(kToolWallClockLimitS) +
                                        " " NRF24_BUILD_DIR "/nrf24sim";

// Throws when the limit stopped the run: nothing the test reads of it is whole.
inline Result nrf24sim(const std::string& args) {
  Result r = run(kGuardedTool, args);
  if (r.exitCode == 124) {  // timeout's own status: the limit passed
    const auto out = lines(r.out);
    throw std::runtime_error(
        "nrf24sim " + args + " ran longer than " + std::to_string(kToolWallClockLimitS) +
        " s of wall-clock time and was stopped; its last console line: " +
        (out.empty() ? std::string("(none)\n") : out.back()) + "its summary:\n" + r.err);
  }
  return r;
}

// How often `what` occurs in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// A bash script run in `dir`, with the tool as $NRF24SIM (under the same
// wall-clock limit; timeout passes the script's signals on to it): its exit
// status, its standard output and its standard error.
inline Result bash(const std::string& dir, const std::string& script) {
  const std::string path = tempPath("script.sh");
  std::ofstream(path) << "set -u\ncd '" << dir << "' || exit 99\nNRF24SIM='" << kGuardedTool
                      << "'\n"
                      << script << "\n";
  Result r = run("bash", path);
  std::remove(path.c_str());
  return r;
}

// A directory of its own for one case, removed afterwards.
// The console sigrok-cli decodes from a logic trace's UART line `channel`,
// the `nth` of that name: sigrok names a variable declared in a scope (a
// world's node) by its own name alone, so the nodes' lines are told apart by
// their order in the file, and -C renames the first of a name each time.
inline std::string decodedConsole(const std::string& vcd, const std::string& channel, int nth = 1) {
  std::string renames, name = channel;
  for (int i = 1; nth > 1 && i <= nth; ++i) {
    name = "line" + std::to_string(i);
    renames += (i == 1 ? " -C " : ",") + channel + "=" + name;
  }
  const auto uart =
      run("sigrok-cli", "-i " + vcd + " -I vcd:compress=10000" + renames + " -P uart:rx=" + name +
                            ":baudrate=115200:format=ascii -A uart=rx-data");
  std::string text;
  for (const auto& line : lines(uart.out)) {
    const auto colon = line.find(": ");
    if (colon != std::string::npos && line.size() > colon + 2) text += line[colon + 2];
  }
  return text;
}

class TempDir {
 public:
  TempDir() {
    std::string name = tempPath("dir-XXXXXX");
    path_ = mkdtemp(name.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // What it holds, hidden names included, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      out.push_back(e.path().filename());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

}  // namespace tooltest
