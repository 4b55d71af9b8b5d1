/*
 * Holds board-side writes until the world's events catch up. follow counts each node's board-trace
 * events, and hold stamps each item with that count and its time. before releases, in hold order,
 * the items a world event has passed, and counts the event as given. releaseSettled and releaseAll
 * flush what remains.
 */
#include "board_side_queue.h"

namespace nrf24sim {

void BoardSideQueue::follow(const std::string& node, vboard::Trace& boardTrace) {
  Counts& counts = nodes_[node];
  // The lambda keeps a reference into the map; references into a std::map stay valid as other
  // nodes are added.
  counts.subscription =
      boardTrace.subscribe([&counts](const vboard::TraceEvent&) { ++counts.emitted; });
}

void BoardSideQueue::hold(const std::string& node, vboard::Picoseconds t,
                          std::function<void()> write) {
  const Counts& counts = nodes_[node];
  // Holding for a node that was never followed creates its entry with a count of 0.
  held_.push_back(Item{&counts, counts.emitted, t, std::move(write)});
}

template <typename Ready>
void BoardSideQueue::release(Ready ready) {
  for (auto it = held_.begin(); it != held_.end();) {
    if (!ready(*it)) {
      ++it;
      continue;
    }
    auto write = std::move(it->write);
    it = held_.erase(it);
    write();
  }
}

void BoardSideQueue::before(const vboard::TraceEvent& event, const std::string& origin) {
  const auto found = nodes_.find(origin);
  Counts* from = found == nodes_.end() ? nullptr : &found->second;
  // An origin that is not followed gets index 0 and a null node. No item's node is null, so only
  // the time rule applies to it.
  const std::uint64_t index = from != nullptr ? from->given++ : 0;
  if (held_.empty()) return;
  // Its own node's items by the count of events (a model may report a
  // little behind the last event's time); the other nodes' by time.
  release(
      [&](const Item& item) { return item.node == from ? item.after <= index : item.t < event.t; });
}

void BoardSideQueue::releaseSettled() {
  release([](const Item& item) { return item.after <= item.node->given; });
}

void BoardSideQueue::releaseAll() {
  release([](const Item&) { return true; });
}

}  // namespace nrf24sim
