/*
 * Writes the air lanes into a VcdWriter. The constructor registers an AIR wire for each radio and
 * an AIR_FATE real for each node, keeping each real's index. onEvent raises a wire at a packet's
 * start and queues its end, which flushBefore lowers once the world's time passes it. Reception
 * outcomes go to the sender's AIR_FATE. Nothing is written until attach supplies a writer.
 */
#include "air_lane.h"

#include <iterator>

#include "vboard/radio/air.h"

namespace nrf24sim {

namespace {
const std::string kWire = "/AIR";

// Returns the outcome's index in kReceptionOutcomes, the same numbering legend prints.
double fateOf(const std::string& outcome) {
  const auto& all = vboard::radio::kReceptionOutcomes;
  for (std::size_t i = 0; i < std::size(all); ++i) {
    if (outcome == vboard::radio::receptionOutcomeName(all[i])) return static_cast<double>(i);
  }
  return -1;  // an outcome this build does not list
}
}  // namespace

AirLane::AirLane(const std::vector<std::string>& nodes, const std::vector<std::string>& receivers,
                 std::vector<VcdWriter::Signal>& signals, std::vector<VcdWriter::Real>& reals) {
  for (const auto* names : {&nodes, &receivers}) {
    for (const auto& name : *names) {
      signals.push_back({name + kWire, "AIR", false, name});
      radios_.insert(name);
    }
  }
  for (const auto& name : nodes) {
    // The index this real will have once it is pushed.
    fate_[name] = Fate{reals.size()};
    reals.push_back({"AIR_FATE", name});
  }
}

std::string AirLane::legend() {
  std::string text = "AIR_FATE, what the receivers made of the node's last packet:";
  const auto& all = vboard::radio::kReceptionOutcomes;
  for (std::size_t i = 0; i < std::size(all); ++i) {
    text += (i == 0 ? " " : ", ") + std::to_string(i) + " " +
            vboard::radio::receptionOutcomeName(all[i]);
  }
  return text;
}

void AirLane::flushBefore(vboard::Picoseconds t) {
  // The queue is a min-heap, so ends go out in time order. Only ends strictly before t are
  // lowered; finish passes end + 1 so an end at `end` is flushed too.
  while (!ends_.empty() && ends_.top().first < t) {
    if (vcd_ != nullptr) vcd_->onEdge(ends_.top().second + kWire, false, ends_.top().first);
    ends_.pop();
  }
}

void AirLane::onEvent(const vboard::TraceEvent& e) {
  if (vcd_ == nullptr) return;
  if (const auto* air = std::get_if<vboard::AirPacket>(&e.data)) {
    if (!radios_.contains(air->from)) return;
    vcd_->onEdge(air->from + kWire, true, air->start);
    ends_.emplace(air->end, air->from);
    // A packet taken over in its preamble is reported at its start, maybe
    // before the start itself is given out.
    if (auto it = fate_.find(air->from);
        it != fate_.end() && !air->ack && it->second.reported != air->id) {
      vcd_->onReal(it->second.real, 0, air->start);
    }
  } else if (const auto* r = std::get_if<vboard::AirReception>(&e.data)) {
    if (auto it = fate_.find(r->from); it != fate_.end()) {
      it->second.reported = r->packetId;
      vcd_->onReal(it->second.real, fateOf(r->outcome), e.t);
    }
  }
}

}  // namespace nrf24sim
