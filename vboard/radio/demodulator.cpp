/*
 * Tracks the signals present at one receiver and, for the packet it is locked on, gathers bit
 * errors stretch by stretch. Whenever the set of present packets changes, the stretch since the
 * last change is closed before present_ is updated, so each stretch is judged against the signals
 * that were actually there during it. With interference sources on the air, a stretch is split
 * further by the ambient signals the air reports. signalEnds() hands back the accumulated
 * Demodulation only for the locked packet, and clears the lock.
 */
#include "vboard/radio/demodulator.h"

#include <algorithm>
#include <string>

#include "vboard/rf/channel_quality.h"
#include "vboard/rf/power.h"
#include "vboard/rf/receiver_figures.h"

namespace vboard::radio {

void Demodulator::signalStarts(const Transmission& packet, double powerDbm) {
  const bool known = std::any_of(present_.begin(), present_.end(),
                                 [&packet](const Present& p) { return p.packet == &packet; });
  // A packet already present is ignored, so a repeated start does not add it twice.
  if (known) return;
  // The stretch is closed at this packet's start before the packet is added, so it only counts
  // against bits from then on.
  if (lock_) closeStretch(packet.start);
  present_.push_back(Present{&packet, powerDbm});
}

std::optional<Demodulation> Demodulator::signalEnds(const Transmission& packet) {
  const auto it = std::find_if(present_.begin(), present_.end(),
                               [&packet](const Present& p) { return p.packet == &packet; });
  // Ending an unknown packet returns nothing and changes nothing.
  if (it == present_.end()) return std::nullopt;
  if (lock_) closeStretch(packet.end);
  present_.erase(it);
  // Only the locked packet yields a result, and the lock ends with it; other packets just leave
  // present_.
  if (!lock_ || lock_->packet != &packet) return std::nullopt;
  Demodulation result = std::move(lock_->result);
  lock_.reset();
  return result;
}

void Demodulator::lock(const Transmission& packet, double powerDbm) {
  // Judging begins at the packet's own start, whenever lock() is called, with a
  // default-constructed result.
  lock_ = Lock{&packet, powerDbm, packet.start, {}};
}

std::uint64_t Demodulator::bitAt(Picoseconds t) const {
  const Transmission& p = *lock_->packet;
  // Maps a time to the number of bits of the locked packet sent by then, clamped to 0 and the
  // total. For example, a 100-bit packet from 0 to 1000 ps gives 25 bits at 250 ps. The 128-bit
  // product keeps elapsed time times bits from overflowing.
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
  // An empty or backward stretch is skipped, so nothing is drawn twice for one instant.
  if (t <= from) return;
  l.stretchStart = t;
  // With no interference sources on the air, the whole stretch is judged once with no ambient
  // signals.
  if (!air_.hasInterference()) {
    judge(from, t, {});
    return;
  }
  for (const AmbientStretch& stretch : air_.ambient(radio_, from, t)) {
    judge(stretch.from, stretch.to, stretch.on);
  }
}

void Demodulator::judge(Picoseconds from, Picoseconds t,
                        const std::vector<AmbientSignal>& ambient) {
  Lock& l = *lock_;
  const Frame& wanted = l.packet->frame;
  double coChannelMw = 0.0;
  // The strongest other signal, as the co-channel power it amounts to.
  double strongestDb = 0;
  const Transmission* strongestPacket = nullptr;
  const rf::InterferenceSource* strongestSource = nullptr;
  for (const Present& p : present_) {
    if (p.packet == l.packet) continue;
    // The channel distance is taken as an unsigned difference, whichever channel is higher.
    const unsigned a = p.packet->frame.channel, b = wanted.channel;
    const unsigned offset = a > b ? a - b : b - a;
    const double asCoChannel =
        rf::coChannelDbm(wanted.rateKbps, rf::Interferer{p.powerDbm, offset});
    coChannelMw += rf::dbmToMilliwatts(asCoChannel);
    // The first other signal becomes the strongest whatever its level; later ones replace it only
    // when stronger.
    if ((strongestPacket == nullptr && strongestSource == nullptr) || asCoChannel > strongestDb) {
      strongestPacket = p.packet;
      strongestDb = asCoChannel;
    }
  }
  // The receiver's frequency in MHz, counting channel n as 2400 + n.
  const double receiverMhz = 2400.0 + wanted.channel;
  for (const AmbientSignal& s : ambient) {
    const double asCoChannel = s.source->coChannelDbm(s.powerDbm, receiverMhz, wanted.rateKbps);
    coChannelMw += rf::dbmToMilliwatts(asCoChannel);
    if ((strongestPacket == nullptr && strongestSource == nullptr) || asCoChannel > strongestDb) {
      strongestPacket = nullptr;
      strongestSource = s.source;
      strongestDb = asCoChannel;
    }
  }
  const rf::ChannelQuality q = rf::assessChannel(wanted.rateKbps, l.powerDbm, coChannelMw);
  const std::uint64_t first = bitAt(from);
  // Errors are drawn only for the bits sent within this stretch, for example bits 25 to 50 of the
  // packet.
  draw_.draw(first, bitAt(t) - first, q.bitErrorRate, l.result.errors);
  // One stretch without capture marks the whole packet as not captured, and this code never sets
  // it back.
  if (!q.captured) l.result.captured = false;
  const bool anyOther = strongestPacket != nullptr || strongestSource != nullptr;
  // Only the worst carrier-to-interference ratio over the packet is kept, together with the signal
  // that caused it.
  if (anyOther && q.carrierToInterferenceDb < l.result.carrierToInterferenceDb) {
    l.result.carrierToInterferenceDb = q.carrierToInterferenceDb;
    if (strongestPacket != nullptr && strongestPacket->carrier) {
      l.result.interfererFrom = strongestPacket->from;
      l.result.interfererId = 0;
      l.result.interfererDescription =
          "its test-mode carrier on channel " + std::to_string(strongestPacket->frame.channel);
    } else if (strongestPacket != nullptr) {
      l.result.interfererFrom = strongestPacket->from;
      l.result.interfererId = strongestPacket->id;
      l.result.interfererDescription.clear();
    } else {
      l.result.interfererFrom = strongestSource->name();
      l.result.interfererId = 0;
      l.result.interfererDescription = strongestSource->description();
    }
  }
}

}  // namespace vboard::radio
