// The JSON Lines log of a run: one object per event, each with "t" (virtual
// seconds) and "type".
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/trace.h"

namespace nrf24sim {

std::string jsonString(const std::string& text);
std::string hexBytes(const std::vector<std::uint8_t>& bytes, bool spaced);

class EventLog {
 public:
  explicit EventLog(std::ostream& out) : out_(out) {}

  void onEvent(const vboard::TraceEvent& event);
  // A complete console line (without its "\r\n"), stamped with its first character.
  void consoleLine(vboard::Picoseconds t, const std::string& text);
  void radioRegisters(vboard::Picoseconds t,
                      const std::vector<std::pair<std::string, std::string>>& registers,
                      std::size_t txFifo);

 private:
  std::ostream& begin(vboard::Picoseconds t, const char* type);

  std::ostream& out_;
};

// Assembles console characters into lines ending in "\r\n".
class ConsoleLines {
 public:
  struct Line {
    vboard::Picoseconds t;
    std::string text;
  };
  // Returns true when `c` completed a line, now in `completed`.
  bool add(vboard::Picoseconds t, char c, Line& completed);
  const std::string& partial() const { return current_; }

 private:
  std::string current_;
  vboard::Picoseconds start_ = 0;
};

}  // namespace nrf24sim
