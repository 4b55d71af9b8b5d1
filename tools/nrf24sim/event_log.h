// The JSON Lines log of a run: one object per event, each with "t" (virtual
// seconds, exact to the nanosecond) and "type", in time order.
//
// A console line is stamped with the time of its first character but is
// known only at its end: while one is open, the other events are held back
// and written after it. A line that stays open across many events (a frame
// waiting a million polls for its outcome) is written in parts, each marked
// "complete":false, so that the log stays in time order without holding an
// unbounded backlog; the next console event carries the rest of the line.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vboard/core/trace.h"
#include "vboard/emu/cpu_statistics.h"

namespace nrf24sim {

enum class EventType { Console, Spi, Air, Received, Warning, Fault, Radio, Cpu, Energy, Count };
using EventTypes = std::bitset<static_cast<std::size_t>(EventType::Count)>;

std::string_view eventTypeName(EventType type);
std::optional<EventType> eventTypeNamed(std::string_view name);
std::string eventTypeList();  // "console, spi, air, ..."
inline EventTypes allEventTypes() { return EventTypes().set(); }

std::string jsonString(const std::string& text);
// The {"type":"cpu",...} object of a run on the emulated core.
std::string cpuEvent(vboard::Picoseconds end, const vboard::emu::CpuFigures& figures);
std::string hexBytes(const std::vector<std::uint8_t>& bytes, bool spaced);

// Assembles console characters into lines ending in "\r\n".
class ConsoleLines {
 public:
  struct Line {
    vboard::Picoseconds t;  // of its first character
    std::string text;       // without "\r\n"
  };
  // Returns true when `c` completed a line, now in `completed`.
  bool add(vboard::Picoseconds t, char c, Line& completed);
  const std::string& partial() const { return current_; }
  vboard::Picoseconds partialStart() const { return start_; }
  // Hands out the open line so far; the next character starts a new part.
  Line takePartial();

 private:
  std::string current_;
  vboard::Picoseconds start_ = 0;
};

class EventLog {
 public:
  // Events held back behind an open console line before it is written in parts.
  static constexpr std::size_t kMaxHeldEvents = 1 << 16;

  explicit EventLog(std::ostream& out, const EventTypes& types = allEventTypes())
      : out_(out), types_(types) {}

  // Every trace event of the run, console characters included, as they come.
  void onEvent(const vboard::TraceEvent& event);
  // An energy figure: `fields` is the rest of the JSON object after "type"
  // (",\"scope\":\"frame\",...").
  void energy(vboard::Picoseconds t, const std::string& fields);
  // The end of the run: what is still held back and the line still open,
  // then the transceiver's register file (when there is a chip), and last
  // what the emulated core measured (when an image ran).
  void finish(vboard::Picoseconds end,
              const std::vector<std::pair<std::string, std::string>>* registers, std::size_t txFifo,
              const vboard::emu::CpuFigures* cpu = nullptr);

 private:
  bool wants(EventType type) const { return types_.test(static_cast<std::size_t>(type)); }
  void write(vboard::Picoseconds t, std::string line);
  void writeConsole(const ConsoleLines::Line& line, bool complete);
  void releaseHeld();
  void emit(std::string line);

  std::ostream& out_;
  EventTypes types_;
  ConsoleLines console_;
  bool lineOpen_ = false;
  std::vector<std::string> held_;  // rendered, in the order they happened
};

}  // namespace nrf24sim
