/*
 * Groups a node's packet ids into frames and, at each frame end, counts the frame as lost under
 * one cause when every packet in it has a reported loss cause. A frame with no packets is counted
 * but never lost.
 */
#include "frame_losses.h"

#include <algorithm>

namespace nrf24sim {

void FrameLosses::onLost(std::uint64_t id, const std::string& cause) {
  // try_emplace keeps the first cause reported for a packet; later reports for the same id are
  // ignored.
  causes_.try_emplace(id, cause);
}

void FrameLosses::onFrameEnd() {
  ++frames_;
  const bool lost =
      !packets_.empty() && std::all_of(packets_.begin(), packets_.end(),
                                       [this](std::uint64_t id) { return causes_.contains(id); });
  if (lost) {
    std::vector<std::pair<std::string, unsigned>> counts;  // by first appearance
    for (const std::uint64_t id : packets_) {
      const std::string& cause = causes_.at(id);
      auto it = std::find_if(counts.begin(), counts.end(),
                             [&cause](const auto& c) { return c.first == cause; });
      if (it == counts.end()) {
        counts.emplace_back(cause, 1);
      } else {
        ++it->second;
      }
    }
    // max_element keeps the first of equal counts, so causes A, B give A and A, B, B give B.
    const auto top =
        std::max_element(counts.begin(), counts.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    auto it = std::find_if(lostBy_.begin(), lostBy_.end(),
                           [&top](const auto& c) { return c.first == top->first; });
    if (it == lostBy_.end()) {
      lostBy_.emplace_back(top->first, 1);
    } else {
      ++it->second;
    }
  }
  packets_.clear();
  // Causes reported for ids outside the open frame are dropped here too.
  causes_.clear();
}

std::uint64_t FrameLosses::lost() const {
  std::uint64_t n = 0;
  for (const auto& [cause, count] : lostBy_) n += count;
  return n;
}

}  // namespace nrf24sim
