// The air in a world's logic trace: per radio a wire AIR, high while its
// packets (a node's data, a receiver's ACKs) are on the air, and per node a
// real AIR_FATE, 0 from each packet's start, then the number of what the
// receivers made of it when it was not received intact (the header's
// comment lists them: 2 below sensitivity, 4 collided, ...). The reason in
// words is in the events' `reception` lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <queue>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/trace.h"
#include "vcd_writer.h"

namespace nrf24sim {

class AirLane {
 public:
  // Adds the lanes of `nodes` and `receivers` to a trace's variables.
  AirLane(const std::vector<std::string>& nodes, const std::vector<std::string>& receivers,
          std::vector<VcdWriter::Signal>& signals, std::vector<VcdWriter::Real>& reals);
  // The numbers AIR_FATE takes, for the trace's header.
  static std::string legend();

  void attach(VcdWriter& vcd) { vcd_ = &vcd; }
  // Before the world gives out an event at `t`: the packets that ended by then.
  void flushBefore(vboard::Picoseconds t);
  void onEvent(const vboard::TraceEvent& e);
  void finish(vboard::Picoseconds end) { flushBefore(end + 1); }

 private:
  VcdWriter* vcd_ = nullptr;
  struct Fate {
    std::size_t real;            // its AIR_FATE
    std::uint64_t reported = 0;  // the packet the last report was about
  };
  std::map<std::string, Fate> fate_;  // by the node's name
  std::set<std::string> radios_;      // every radio with a lane
  using End = std::pair<vboard::Picoseconds, std::string>;
  std::priority_queue<End, std::vector<End>, std::greater<>> ends_;
};

}  // namespace nrf24sim
