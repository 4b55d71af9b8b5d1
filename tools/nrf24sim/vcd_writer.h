// Writes a logic trace that GTKWave and PulseView open and sigrok decodes:
// 10 ns timescale, every line given a value at #0, and one more timestamp
// after the last change. Analog values (the supply currents) are `real`
// variables: GTKWave shows them; sigrok's VCD reader skips them and decodes
// the lines as before. A variable may sit in a scope (a world's node): sigrok
// names it by its own name alone, so a scope's lines are told apart from
// another's by their order in the file.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "vboard/core/time.h"

namespace nrf24sim {

class VcdWriter {
 public:
  struct Signal {
    std::string net;         // the board's net name ("PA4")
    std::string name;        // the name in the trace ("CSN")
    bool initial;            // its level at time 0
    std::string scope = {};  // the module it is declared in; empty: the top
  };
  struct Real {
    std::string name;
    std::string scope = {};
  };

  // `comment` goes in the header, in a $comment section (a legend).
  VcdWriter(std::ostream& out, std::vector<Signal> signals, std::vector<Real> reals = {},
            const std::string& comment = {});

  // A net changed level. Changes come in time order; those of one tick are
  // held until the tick is over, so a real variable gets its last value.
  void onEdge(const std::string& net, bool level, vboard::Picoseconds t);
  // Real variable `index` (in the order given) takes `value` at `t`.
  void onReal(std::size_t index, double value, vboard::Picoseconds t);
  // Writes the held tick once the clock is past it.
  void flushBefore(vboard::Picoseconds now);
  void finish(vboard::Picoseconds end);

 private:
  struct Change {
    std::uint64_t tick;
    int signal;  // wires first, then the real variables
    bool level;
    double value;
  };
  void add(const Change& change);
  void writeHeld();
  void write(const Change& change);

  std::ostream& out_;
  std::vector<Signal> signals_;
  std::vector<Change> held_;   // the changes of the latest tick
  std::vector<bool> written_;  // the level last written per signal
  std::vector<Real> reals_;
  std::vector<double> writtenReal_;
  std::uint64_t lastTick_ = 0;
};

}  // namespace nrf24sim
