// The GDB remote protocol for one debugged core: what each packet asks of
// the DebugTarget, and what goes back. The target stays halted (and virtual
// time stands still) except inside a continue or a step; while it runs, the
// session looks at the connection between short slices of virtual time, so
// a client's Ctrl-C stops it. A session outlives its clients: one that goes
// away without detaching leaves the core halted for the next.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "vboard/core/time.h"
#include "vboard/gdb/connection.h"
#include "vboard/gdb/debug_target.h"
#include "vboard/gdb/memory_map.h"
#include "vboard/gdb/packet.h"

namespace vboard::gdb {

class Session {
 public:
  struct Options {
    // How long the program runs, from the session's start and again from
    // each restart (vRun): a continue or step that reaches the end ends the
    // process (W00). Virtual time never goes back: a restart resets the MCU
    // where the clock stands and gives the program this long again.
    std::optional<Picoseconds> runLength;
    // Virtual time run between looks at the connection.
    Picoseconds slice = kMillisecond;
    MemoryMap memory = MemoryMap::stm32l476();
  };

  enum class End {
    Detached,      // the client detached: the core runs on without a debugger
    Killed,        // the client killed the process
    Exited,        // the end time was reached and the client told so
    Disconnected,  // the client went away: the core stays halted
    Stopped,       // requestStop() was called
  };

  Session(DebugTarget& target, Options options);

  // Serves one client until it detaches, kills, leaves, or stop is requested.
  End serve(Connection& connection);

  // Called about every 100 ms of waiting and between run slices.
  void setBackground(std::function<void()> background) { background_ = std::move(background); }
  // Gets one line for the board's user where the client's reply cannot say
  // why (a refused write, a refused load, a restart).
  void setNotice(std::function<void(const std::string&)> notice) { notice_ = std::move(notice); }
  // Where the program's run ends now (none: it does not).
  std::optional<Picoseconds> endTime() const { return endTime_; }
  // Safe from a signal handler.
  void requestStop() { stopRequested_ = true; }

 private:
  enum class Process { Halted, Killed, Exited };
  using Reply = std::optional<std::string>;  // nothing: no reply at all

  bool nextEvent(Incoming& event, int timeoutMs);
  // Decodes what was read while the queue has room; true when a 0x03 went by.
  bool decodeUnread();
  void send(const std::string& payload);
  Reply handle(std::string_view packet);

  Reply query(std::string_view packet);
  Reply transfer(std::string_view request);
  Reply monitor(std::string_view hexCommand);
  Reply readRegisters();
  Reply writeRegisters(std::string_view hex);
  Reply readRegister(std::string_view args);
  Reply writeRegister(std::string_view args);
  Reply readMemory(std::string_view args);
  Reply writeMemory(std::string_view args, bool binary);
  Reply checksum(std::string_view args);
  Reply flashErase(std::string_view args);
  Reply flashWrite(std::string_view args);
  Reply point(std::string_view args, bool insert);
  Reply resumeAction(std::string_view vcont);
  Reply restart();
  // Flash programming and a probe's reset need a program: GDB has no thread
  // after an exit or a kill (its `load` then fails an internal assertion).
  bool programGone(std::string_view request);
  void notice(const std::string& line) {
    if (notice_) notice_(line);
  }

  struct Range {
    std::uint32_t start, end;
  };
  Reply resume(bool step, std::optional<Range> range);
  // While the core runs: true when the client interrupted; sets lost_.
  bool interruptedWhileRunning();
  bool endReached() const;
  std::string stopReply(const StopReason& reason);
  std::string thread() const { return multiprocess_ ? "p1.1" : "1"; }
  void removeAllPoints();

  DebugTarget& target_;
  Options options_;
  std::function<void()> background_;
  std::function<void(const std::string&)> notice_;
  std::atomic<bool> stopRequested_{false};

  // Lasting over clients.
  Process process_ = Process::Halted;
  std::optional<Picoseconds> endTime_;
  std::string lastStop_;
  std::map<std::uint32_t, int> breakpoints_;  // address -> Z type (0 or 1)
  std::set<std::tuple<std::uint32_t, std::uint32_t, WatchKind>> watchpoints_;

  // This client's.
  Connection* connection_ = nullptr;
  PacketDecoder decoder_;
  std::string unread_;  // read from the socket, not decoded yet
  std::deque<Incoming> pending_;
  std::string lastReply_;
  bool noAck_ = false;
  bool multiprocess_ = false;
  bool lost_ = false;
  std::optional<End> end_;
};

// Virtual time as `monitor time` prints it: seconds with all twelve
// decimals (exact to the picosecond).
std::string formatTime(Picoseconds t);

}  // namespace vboard::gdb
