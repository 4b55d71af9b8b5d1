/*
 * Keeps the packets that have reached one radio and answers whether the power in a channel stayed
 * above the threshold over a window. signal() records each arrival and drops those too old to
 * matter. high() cuts its window at every packet edge, and the air cuts it further where ambient
 * sources change. channelMilliwatts then sums the power over one unchanging stretch: each packet
 * weighted by its channel offset, plus each ambient source's share.
 */
#include "vboard/radio/power_detector.h"

#include <algorithm>

#include "vboard/rf/channel_quality.h"
#include "vboard/rf/power.h"

namespace vboard::radio {

void PowerDetector::signal(const Transmission& packet, double powerDbm) {
  // Nothing that ended 40 us before this start can matter to a later reading.
  const Picoseconds horizon = packet.start > kFilterTime ? packet.start - kFilterTime : 0;
  std::erase_if(recent_, [horizon](const Signal& s) { return s.end < horizon; });
  recent_.push_back(Signal{packet.start, packet.end, powerDbm, packet.frame.channel});
}

double PowerDetector::channelMilliwatts(Picoseconds from, Picoseconds to,
                                        const std::vector<AmbientSignal>& on, unsigned channel,
                                        unsigned rateKbps) const {
  double mw = 0.0;
  for (const Signal& s : recent_) {
    // Only a packet covering the whole stretch counts; the cuts in high() make each packet either
    // cover a stretch or miss it.
    if (s.start > from || s.end < to) continue;  // not there throughout
    const unsigned offset = s.channel > channel ? s.channel - channel : channel - s.channel;
    mw += rf::dbmToMilliwatts(rf::coChannelDbm(rateKbps, rf::Interferer{s.powerDbm, offset}));
  }
  for (const AmbientSignal& a : on) {
    mw += rf::dbmToMilliwatts(a.source->coChannelDbm(a.powerDbm, 2400.0 + channel, rateKbps));
  }
  return mw;
}

bool PowerDetector::high(Picoseconds t, Picoseconds since, unsigned channel,
                         unsigned rateKbps) const {
  // Fewer than 40 us in RX mode reads low, whatever the power.
  if (t < since + kFilterTime) return false;
  const Picoseconds from = t - kFilterTime;
  // Cut the 40 us where a packet comes or goes, then where a source does.
  std::vector<Picoseconds> cuts{from, t};
  for (const Signal& s : recent_) {
    for (const Picoseconds edge : {s.start, s.end}) {
      if (edge > from && edge < t) cuts.push_back(edge);
    }
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  const double threshold = rf::dbmToMilliwatts(kThresholdDbm);
  // Example: a packet from 10 us to 30 us in a window from 0 to 40 us gives cuts 0, 10, 30 and 40,
  // so three spans. A single ambient stretch at or below the threshold makes the answer low.
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    for (const AmbientStretch& stretch : air_.ambient(radio_, cuts[i], cuts[i + 1])) {
      if (channelMilliwatts(stretch.from, stretch.to, stretch.on, channel, rateKbps) <= threshold) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace vboard::radio
