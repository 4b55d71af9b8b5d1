// Runs the nrf24sim executable as a user would, capturing what it prints.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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
  r.err = slurp(errPath);
  std::remove(errPath.c_str());
  return r;
}

inline Result nrf24sim(const std::string& args) { return run(NRF24_BUILD_DIR "/nrf24sim", args); }

}  // namespace tooltest
