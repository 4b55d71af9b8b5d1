// What a node's board-side listeners make (the energy model's frame figures
// and currents) as its board runs, held until the world's events reach the
// point where it was made. A world gives its parts' events out only once no
// part can emit anything earlier, a window later; these are made at once.
//
// An item made after a node's k-th event goes out just before that node's
// (k+1)-th event is given out, as a lone board's writers would have seen it;
// before another node's event only when it is earlier in time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "vboard/core/subscription.h"
#include "vboard/core/trace.h"

namespace nrf24sim {

class BoardSideQueue {
 public:
  // Counts `node`'s board events from now on. Follow after the listeners
  // whose output is held: an item they make while an event is being emitted
  // then goes out before that event.
  void follow(const std::string& node, vboard::Trace& boardTrace);
  // `write` runs when the world's events reach the point it was made at.
  void hold(const std::string& node, vboard::Picoseconds t, std::function<void()> write);
  // The world is about to give out `event` of the part `origin`.
  void before(const vboard::TraceEvent& event, const std::string& origin);
  // What was made after every event given out so far of its node.
  void releaseSettled();
  // The run is over: whatever is still held.
  void releaseAll();

 private:
  struct Counts {
    std::uint64_t emitted = 0;  // on the board's trace
    std::uint64_t given = 0;    // by the world
    vboard::Subscription subscription;
  };
  struct Item {
    const Counts* node;
    std::uint64_t after;  // the node's events emitted before it was made
    vboard::Picoseconds t;
    std::function<void()> write;
  };
  template <typename Ready>
  void release(Ready ready);

  std::map<std::string, Counts> nodes_;
  std::deque<Item> held_;
};

}  // namespace nrf24sim
