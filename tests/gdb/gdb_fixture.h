// A session served on one end of a socket pair, a small in-memory core
// behind it, and a client that speaks the protocol's framing on the other
// end, byte by byte, as a test wants to see it.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vboard/gdb/connection.h"
#include "vboard/gdb/session.h"

namespace gdbtest {

using vboard::Picoseconds;
using vboard::gdb::CoreRegister;
using vboard::gdb::MemoryMap;
using vboard::gdb::MemoryRegion;
using vboard::gdb::StopReason;
using vboard::gdb::WatchKind;

// Base addresses of the two regions; both smallMap and FakeCore's byte lookup place flash and RAM
// here.
constexpr std::uint32_t kFlash = 0x08000000, kRam = 0x20000000;

inline MemoryMap smallMap() {
  // Flash is 0x2000 bytes erased in 0x800-byte blocks and RAM is 0x1000 bytes, the same sizes
  // FakeCore allocates, so the map and the core's storage cover the same addresses.
  return MemoryMap({{MemoryRegion::Kind::Flash, kFlash, 0x2000, 0x800},
                    {MemoryRegion::Kind::Ram, kRam, 0x1000}});
}

// A core whose every instruction is two bytes long and takes 1 us. An
// instruction listed in `stores` writes the RAM word at the given address.
class FakeCore : public vboard::gdb::DebugTarget {
 public:
  // Flash starts at 0xFF, as erased flash reads, RAM at zero, and PC at the start of flash, where
  // reset also puts it.
  FakeCore() : flash(0x2000, 0xFF), ram(0x1000, 0) { regs[CoreRegister::PC] = kFlash; }

  std::uint64_t readRegister(CoreRegister r) override { return regs[r]; }
  void writeRegister(CoreRegister r, std::uint64_t v) override { regs[r] = v; }
  bool readMemory(std::uint32_t a, std::span<std::uint8_t> out) override {
    for (std::size_t i = 0; i < out.size(); ++i) {
      auto* b = byte(a + static_cast<std::uint32_t>(i));
      if (b == nullptr) return false;
      out[i] = *b;
    }
    return true;
  }
  // Writes in order and stops at the first unmapped or refusing byte, leaving earlier bytes
  // written: two bytes at 0x20000ffe write the first and are refused at 0x20000fff, the default
  // refusingByte.
  bool writeMemory(std::uint32_t a, std::span<const std::uint8_t> data,
                   std::string& refusal) override {
    for (std::size_t i = 0; i < data.size(); ++i) {
      auto* b = byte(a + static_cast<std::uint32_t>(i));
      if (b == nullptr) return false;
      if (a + i == refusingByte) {
        refusal = "the byte that refuses";
        return false;
      }
      *b = data[i];
    }
    return true;
  }
  void addBreakpoint(std::uint32_t a) override { breakpoints.insert(a); }
  void removeBreakpoint(std::uint32_t a) override { breakpoints.erase(a); }
  // Accepted only when the start address lies below kRam + watchableBytes; with the default 0x800,
  // a watch at 0x20000800 is refused.
  bool addWatchpoint(std::uint32_t a, std::uint32_t n, WatchKind k) override {
    if (a < kRam + watchableBytes) watchpoints.insert({a, n, k});
    return a < kRam + watchableBytes;
  }
  void removeWatchpoint(std::uint32_t a, std::uint32_t n, WatchKind k) override {
    watchpoints.erase({a, n, k});
  }

  // A pending store into a watched range stops the step before the instruction runs, so PC and RAM
  // are left as they were.
  StopReason step() override {
    if (auto hit = watchHit()) return *hit;
    execute();
    return {};
  }
  StopReason runUntil(Picoseconds until) override {
    // The breakpoint check skips the first instruction only, so a run resumed from a breakpoint
    // address gets past it instead of stopping at once.
    bool first = true;
    // Each instruction adds 1 us, so an until 100 us ahead runs 100 instructions unless something
    // stops it; an until already reached runs none.
    while (time < until) {
      const auto at = static_cast<std::uint32_t>(regs[CoreRegister::PC]);
      if (!first && breakpoints.contains(at)) {
        return {StopReason::Kind::Breakpoint, at, WatchKind::Write, ""};
      }
      if (auto hit = watchHit()) return *hit;
      execute();
      first = false;
    }
    return {StopReason::Kind::TimeReached, 0, WatchKind::Write, ""};
  }
  void reset() override {
    ++resets;
    regs[CoreRegister::PC] = kFlash;
  }
  Picoseconds now() const override { return time; }

  std::map<CoreRegister, std::uint64_t> regs;
  std::vector<std::uint8_t> flash, ram;
  std::set<std::uint32_t> breakpoints;
  std::set<std::tuple<std::uint32_t, std::uint32_t, WatchKind>> watchpoints;
  std::map<std::uint32_t, std::uint32_t> stores;  // instruction address -> word written
  Picoseconds time = 0;
  int resets = 0;
  std::uint32_t watchableBytes = 0x800;       // the core watches the start of RAM only
  std::uint32_t refusingByte = kRam + 0xFFF;  // a write there is refused, as a model may

 private:
  // Relies on unsigned wraparound: an address below a region's base gives a huge difference that
  // fails the size check, so one comparison tests both bounds.
  std::uint8_t* byte(std::uint32_t a) {
    if (a - kFlash < flash.size()) return &flash[a - kFlash];
    if (a - kRam < ram.size()) return &ram[a - kRam];
    return nullptr;
  }
  // Stops when the instruction at PC stores a word overlapping any non-read watch: a store to
  // 0x20000008 covers up to 0x2000000b and hits a 4-byte watch at 0x20000008. The reported address
  // is the store's.
  std::optional<StopReason> watchHit() {
    const auto pc = static_cast<std::uint32_t>(regs[CoreRegister::PC]);
    const auto it = stores.find(pc);
    if (it == stores.end()) return std::nullopt;
    for (const auto& [a, n, k] : watchpoints) {
      if (k != WatchKind::Read && it->second + 4 > a && it->second < a + n) {
        return StopReason{StopReason::Kind::Watchpoint, it->second, k, ""};
      }
    }
    return std::nullopt;
  }
  void execute() {
    const auto pc = static_cast<std::uint32_t>(regs[CoreRegister::PC]);
    // A store flips only the first byte of its word with 0x5A, so a byte at 0 becomes 0x5A.
    if (auto it = stores.find(pc); it != stores.end()) ram[it->second - kRam] ^= 0x5A;
    regs[CoreRegister::PC] = pc + 2;
    time += vboard::kMicrosecond;
  }
};

// The client's end: raw bytes out, framed replies in.
class Client {
 public:
  explicit Client(int fd) : fd_(fd) {}

  void raw(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // The checksum is the byte sum modulo 256 in two lowercase hex digits: for OK, 0x4F + 0x4B =
  // 0x9A gives $OK#9a.
  static std::string framed(const std::string& payload) {
    unsigned sum = 0;
    for (unsigned char c : payload) sum += c;
    char cs[3];
    std::snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
    return "$" + payload + "#" + cs;
  }
  void packet(const std::string& payload) { raw(framed(payload)); }

  // The next byte, or -1 after `ms` without one (or at the end of the stream).
  int byte(int ms = 2000) {
    // Refills only when empty, taking up to 4096 bytes per recv; a timeout, an error or end of
    // stream each give -1.
    if (buffer_.empty()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) return -1;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return -1;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
    const int c = static_cast<unsigned char>(buffer_.front());
    buffer_.erase(0, 1);
    return c;
  }
  // The next packet's payload (checked checksum), skipping acknowledgements.
  std::optional<std::string> reply(int ms = 2000) {
    int c;
    // Acknowledgements are skipped; any other byte before the start, including a nack or -1, gives
    // no payload.
    while ((c = byte(ms)) != '$') {
      if (c != '+') return std::nullopt;
    }
    std::string payload;
    unsigned sum = 0;
    // The payload keeps any escapes as sent, and the sum covers those raw bytes.
    while ((c = byte(ms)) != '#') {
      if (c < 0) return std::nullopt;
      payload += static_cast<char>(c);
      sum += static_cast<unsigned>(c);
    }
    const std::string cs{static_cast<char>(byte(ms)), static_cast<char>(byte(ms))};
    EXPECT_EQ(std::stoul(cs, nullptr, 16), sum & 0xFF) << "bad checksum on " << payload;
    return payload;
  }
  std::string ask(const std::string& payload) {
    packet(payload);
    return reply().value_or("<no reply>");
  }
  // Collected O-packet text then the final reply.
  std::pair<std::string, std::string> monitor(const std::string& command);

 private:
  int fd_;
  std::string buffer_;
};

// Decodes pairs of hex digits; an odd trailing digit is dropped.
inline std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

inline std::string hex(const std::string& text) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

inline std::pair<std::string, std::string> Client::monitor(const std::string& command) {
  packet("qRcmd," + hex(command));
  std::string text;
  while (true) {
    auto r = reply();
    if (!r) return {text, "<no reply>"};
    // Replies starting with O, other than OK and a lone O, are console output carrying hex text;
    // they are gathered until the first other reply, which ends the command.
    if (r->size() > 1 && (*r)[0] == 'O' && *r != "OK") {
      text += unhex(r->substr(1));
      continue;
    }
    return {text, *r};
  }
}

// One session served in a thread over a socket pair.
class SessionTest : public ::testing::Test {
 protected:
  using End = vboard::gdb::Session::End;

  // The session must exist before the async task starts, since the task serves it on its own
  // thread over the server end of the pair.
  void start(vboard::gdb::Session::Options options = sessionOptions()) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    serverFd_ = fds[0];
    clientFd_ = fds[1];
    session_ = std::make_unique<vboard::gdb::Session>(core, std::move(options));
    // Notices arrive on the serving thread while the test reads them on its own, hence the mutex.
    session_->setNotice([this](const std::string& line) {
      const std::lock_guard lock(noticeMutex_);
      notices_.push_back(line);
    });
    client_ = std::make_unique<Client>(clientFd_);
    served_ = std::async(std::launch::async, [this] {
      vboard::gdb::Connection connection(serverFd_);
      return session_->serve(connection);
    });
  }
  static vboard::gdb::Session::Options sessionOptions() {
    vboard::gdb::Session::Options o;
    o.memory = smallMap();
    o.slice = vboard::microseconds(100);
    return o;
  }
  // The client hangs up; how the session ended.
  End hangUp() {
    ::shutdown(clientFd_, SHUT_RDWR);
    // With the client end shut down, the server reads end of stream and serve returns.
    return finished();
  }
  End finished() {
    // Gives serve five seconds; if it is still running, this asks it to stop, and get then blocks
    // until it does.
    if (served_.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the session did not end";
      session_->requestStop();
    }
    return served_.get();
  }
  void TearDown() override {
    // A still-valid future means no test consumed it: stop the session and shut the client end so
    // a blocked read returns, then wait before closing descriptors the serving thread uses.
    if (served_.valid()) {
      session_->requestStop();
      ::shutdown(clientFd_, SHUT_RDWR);
      served_.wait();
    }
    if (clientFd_ >= 0) ::close(clientFd_);
    if (serverFd_ >= 0) ::close(serverFd_);
  }
  Client& gdb() { return *client_; }
  // The lines the session had for the board's user, so far.
  std::vector<std::string> notices() {
    const std::lock_guard lock(noticeMutex_);
    return notices_;
  }

  FakeCore core;

 private:
  std::mutex noticeMutex_;
  std::vector<std::string> notices_;
  int serverFd_ = -1, clientFd_ = -1;
  std::unique_ptr<vboard::gdb::Session> session_;
  std::unique_ptr<Client> client_;
  std::future<End> served_;
};

}  // namespace gdbtest
