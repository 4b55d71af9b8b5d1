// A node's frames that reached no receiver: a frame is its first packet and
// the retries of the same payload, up to its console line (OK, MAX
// RETRANSMIT, TIMEOUT). It is lost when a receiver reported every one of
// its packets lost; its cause is the one that took most of them (the
// earliest of equals).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace nrf24sim {

class FrameLosses {
 public:
  // One of the node's data packets starts.
  void onPacket(std::uint64_t id) { packets_.push_back(id); }
  // A receiver lost packet `id` for `cause`.
  void onLost(std::uint64_t id, const std::string& cause);
  // The node's console closed the frame.
  void onFrameEnd();

  std::uint64_t frames() const { return frames_; }
  // Lost frames by cause, in the order the causes first took a frame.
  const std::vector<std::pair<std::string, std::uint64_t>>& lostBy() const { return lostBy_; }
  std::uint64_t lost() const;

 private:
  std::vector<std::uint64_t> packets_;  // the open frame's
  std::map<std::uint64_t, std::string> causes_;
  std::vector<std::pair<std::string, std::uint64_t>> lostBy_;
  std::uint64_t frames_ = 0;
};

}  // namespace nrf24sim
