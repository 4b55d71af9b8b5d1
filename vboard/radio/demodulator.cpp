#include "vboard/radio/demodulator.h"

#include <algorithm>

#include "vboard/rf/channel_quality.h"
#include "vboard/rf/receiver_figures.h"

namespace vboard::radio {

void Demodulator::signalStarts(const Transmission& packet, double powerDbm) {
  const bool known = std::any_of(present_.begin(), present_.end(),
                                 [&packet](const Present& p) { return p.packet == &packet; });
  if (known) return;
  if (lock_) closeStretch(packet.start);
  present_.push_back(Present{&packet, powerDbm});
}

std::optional<Demodulation> Demodulator::signalEnds(const Transmission& packet) {
  const auto it = std::find_if(present_.begin(), present_.end(),
                               [&packet](const Present& p) { return p.packet == &packet; });
  if (it == present_.end()) return std::nullopt;
  if (lock_) closeStretch(packet.end);
  present_.erase(it);
  if (!lock_ || lock_->packet != &packet) return std::nullopt;
  Demodulation result = std::move(lock_->result);
  lock_.reset();
  return result;
}

void Demodulator::lock(const Transmission& packet, double powerDbm) {
  lock_ = Lock{&packet, powerDbm, packet.start, {}};
}

std::uint64_t Demodulator::bitAt(Picoseconds t) const {
  const Transmission& p = *lock_->packet;
  if (t <= p.start) return 0;
  const std::uint64_t bits = packetBits(p.frame);
  if (t >= p.end) return bits;
  // Scaled by the packet's own length, so a sender's crystal offset is kept.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t - p.start) * bits /
                                    (p.end - p.start));
}

void Demodulator::closeStretch(Picoseconds t) {
  Lock& l = *lock_;
  const Picoseconds from = l.stretchStart;
  if (t <= from) return;
  l.stretchStart = t;
  const Frame& wanted = l.packet->frame;
  std::vector<rf::Interferer> interferers;
  const Present* strongest = nullptr;
  double strongestDb = 0;
  for (const Present& p : present_) {
    if (p.packet == l.packet) continue;
    const unsigned a = p.packet->frame.channel, b = wanted.channel;
    const unsigned offset = a > b ? a - b : b - a;
    interferers.push_back(rf::Interferer{p.powerDbm, offset});
    const double asCoChannel = p.powerDbm + rf::selectivityDb(wanted.rateKbps, offset);
    if (strongest == nullptr || asCoChannel > strongestDb) {
      strongest = &p;
      strongestDb = asCoChannel;
    }
  }
  const rf::ChannelQuality q = rf::assessChannel(wanted.rateKbps, l.powerDbm, interferers);
  const std::uint64_t first = bitAt(from);
  draw_.draw(first, bitAt(t) - first, q.bitErrorRate, l.result.errors);
  if (!q.captured) l.result.captured = false;
  if (strongest != nullptr && q.carrierToInterferenceDb < l.result.carrierToInterferenceDb) {
    l.result.carrierToInterferenceDb = q.carrierToInterferenceDb;
    l.result.interfererFrom = strongest->packet->from;
    l.result.interfererId = strongest->packet->id;
  }
}

}  // namespace vboard::radio
