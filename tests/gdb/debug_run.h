// nrf24sim started with --gdb in the background, and gdb-multiarch run
// against it in batch mode: what each printed and how each ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace gdbtest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string tempFile(const std::string& name) {
  static int serial = 0;
  return std::string(::testing::TempDir()) + "gdb-" + std::to_string(getpid()) + "-" +
         std::to_string(serial++) + "-" + name;
}

// nrf24sim in the background. Its standard error is read up to the line
// that names the port it listens on; the rest is collected at the end.
class BoardProcess {
 public:
  explicit BoardProcess(const std::vector<std::string>& args) : outPath_(tempFile("out.txt")) {
    int err[2];
    if (::pipe(err) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err[1], 2);
      const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::close(err[0]);
      std::vector<char*> argv;
      std::string program = NRF24_BUILD_DIR "/nrf24sim";
      argv.push_back(program.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(err[1]);
    errFd_ = err[0];
  }
  ~BoardProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (errFd_ >= 0) ::close(errFd_);
    std::remove(outPath_.c_str());
  }

  // The port from "waiting for GDB on HOST:PORT", or 0 after `seconds`.
  int port(int seconds = 30) {
    const std::regex waiting(R"(waiting for GDB on \S+:(\d+))");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch m;
      if (std::regex_search(err_, m, waiting)) return std::stoi(m[1]);
      if (readSome(200) < 0) break;
    }
    return 0;
  }
  // Exit status after it ends (-1 when it has not ended within `seconds`).
  int wait(int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      readSome(100);
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        while (readSome(0) > 0) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }
  std::string out() const { return readFile(outPath_); }

 private:
  // 1: read something, 0: nothing yet, -1: the other end is closed.
  int readSome(int ms) {
    pollfd p{errFd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return 0;
    char buf[4096];
    const ssize_t n = ::read(errFd_, buf, sizeof buf);
    if (n <= 0) return -1;
    err_.append(buf, static_cast<std::size_t>(n));
    return 1;
  }

  pid_t pid_ = -1;
  int errFd_ = -1;
  bool exited_ = false;
  std::string err_;
  std::string outPath_;
};

struct GdbResult {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

// gdb-multiarch -batch on the ARM image with the given script.
inline GdbResult runGdb(const std::string& script) {
  const std::string path = tempFile("script.gdb");
  std::ofstream(path) << script;
  const std::string command =
      "timeout 300 gdb-multiarch -batch -nx -x " + path + " " + NRF24_STM32_ELF + " 2>&1";
  GdbResult r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int status = ::pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::remove(path.c_str());
  return r;
}

}  // namespace gdbtest
