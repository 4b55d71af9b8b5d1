/*
 * Gives each interference source a deterministic on/off schedule and its weight at a receiver.
 * onDuring clips a request to the optional active window and hands the rest to the subclass's
 * bursts. A carrier is on throughout and weighed like an nRF24 at its whole-MHz offset. The Wi-Fi
 * source is weighed by spreading its power over 22 MHz under a spectrum mask. Its burst starts are
 * drawn per fixed-length block from a generator seeded only by the source seed and block number,
 * so any stretch can be asked for in any order.
 */
#include "vboard/rf/interference_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "vboard/rf/channel_quality.h"
#include "vboard/rf/receiver_figures.h"

namespace vboard::rf {

std::vector<TimeSpan> InterferenceSource::onDuring(Picoseconds from, Picoseconds to) const {
  // Without setActive the request passes through unclipped.
  if (active_) {
    from = std::max(from, active_->from);
    to = std::min(to, active_->to);
  }
  // An empty request, or one wholly outside the active window, gives no stretches, so bursts
  // always sees to > from.
  if (to <= from) return {};
  return bursts(from, to);
}

// ---------------------------------------------------------------------------

CarrierSource::CarrierSource(std::string name, double frequencyMhz, double powerDbm)
    : InterferenceSource(std::move(name), powerDbm), frequencyMhz_(frequencyMhz) {
  // Written negated so that a NaN frequency is rejected too.
  if (!(frequencyMhz >= 2300.0 && frequencyMhz <= 2600.0)) {
    throw std::invalid_argument("a carrier's frequency is 2300 to 2600 MHz");
  }
}

std::string CarrierSource::description() const {
  char text[48];
  std::snprintf(text, sizeof text, "carrier at %g MHz", frequencyMhz_);
  return text;
}

double CarrierSource::coChannelDbm(double dbm, double receiverMhz, unsigned rateKbps) const {
  // The offset is rounded down: a carrier at 2402.7 MHz heard on 2400 MHz counts as 2 MHz away.
  const auto offset = static_cast<unsigned>(std::floor(std::fabs(frequencyMhz_ - receiverMhz)));
  return rf::coChannelDbm(rateKbps, Interferer{dbm, offset});
}

std::vector<TimeSpan> CarrierSource::bursts(Picoseconds from, Picoseconds to) const {
  return {TimeSpan{from, to}};
}

// ---------------------------------------------------------------------------

namespace {

// Blocks this many bursts long: a few dozen draws each.
constexpr Picoseconds kBlockBursts = 64;

std::uint64_t mix(std::uint64_t x) {  // splitmix64's finaliser
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

}  // namespace

// Hashes the name and folds it into the world seed, so one world seed gives each named source its
// own stream and the same name the same stream again.
std::uint64_t WifiSource::seedFor(std::uint64_t worldSeed, const std::string& name) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;  // FNV-1a
  for (const unsigned char c : name) hash = (hash ^ c) * 0x100000001B3ULL;
  return mix(worldSeed ^ hash ^ 0x3C6EF372FE94F82BULL);  // apart from the radios' draws
}

WifiSource::WifiSource(std::string name, unsigned channel, double powerDbm, double duty,
                       Picoseconds burst, std::uint64_t seed)
    : InterferenceSource(std::move(name), powerDbm),
      channel_(channel),
      duty_(duty),
      burst_(burst),
      seed_(seed),
      block_(burst * kBlockBursts) {
  // The negated duty test also rejects NaN.
  if (channel < 1 || channel > 13) throw std::invalid_argument("a Wi-Fi channel is 1 to 13");
  if (!(duty >= 0.0 && duty <= 1.0)) throw std::invalid_argument("a duty cycle is 0 to 1");
  if (burst == 0) throw std::invalid_argument("a Wi-Fi burst lasts some time");
  // Starts at rate r: the fraction of time on is 1 - exp(-r burst).
  if (duty > 0.0 && duty < 1.0) meanGapPs_ = static_cast<double>(burst) / -std::log1p(-duty);
}

std::string WifiSource::description() const { return "Wi-Fi channel " + std::to_string(channel_); }

double WifiSource::spectrumMaskDb(double offsetMhz) {
  const double off = std::fabs(offsetMhz);
  // For example, 15 MHz off centre falls in the second band and gets -30 dB.
  if (off <= kChannelWidthMhz / 2) return 0.0;
  if (off <= kChannelWidthMhz) return -30.0;
  return -50.0;
}

double WifiSource::coChannelDbm(double dbm, double receiverMhz, unsigned rateKbps) const {
  const double bandwidthMhz = channelBandwidthHz(rateKbps) / 1e6;
  return dbm - 10.0 * std::log10(kChannelWidthMhz / bandwidthMhz) +
         spectrumMaskDb(receiverMhz - centreMhz(channel_));
}

// Keeps at most 8 blocks, evicting the lowest block number; an evicted block redrawn later gets
// the identical starts, since its generator depends only on seed_ and the block number.
const std::vector<Picoseconds>& WifiSource::startsIn(std::uint64_t block) const {
  if (const auto it = cache_.find(block); it != cache_.end()) return it->second;
  if (cache_.size() >= 8) cache_.erase(cache_.begin());
  std::vector<Picoseconds> starts;
  std::mt19937_64 random(mix(seed_ ^ mix(block + 1)));
  const double begin = static_cast<double>(block * block_);
  const double end = begin + static_cast<double>(block_);
  // Exponential gaps from uniform draws in (0, 1]: the same on every machine.
  double t = begin;
  for (;;) {
    // The top 53 bits plus one give a uniform value in (0, 1], so the logarithm below is never of
    // zero.
    const double u = static_cast<double>((random() >> 11) + 1) * 0x1.0p-53;
    t += -std::log(u) * meanGapPs_;
    if (t >= end) break;
    starts.push_back(static_cast<Picoseconds>(t));
  }
  return cache_.emplace(block, std::move(starts)).first->second;
}

std::vector<TimeSpan> WifiSource::bursts(Picoseconds from, Picoseconds to) const {
  // These two cases must return before startsIn: meanGapPs_ is only set for a duty strictly
  // between 0 and 1.
  if (duty_ <= 0.0) return {};
  if (duty_ >= 1.0) return {TimeSpan{from, to}};
  std::vector<TimeSpan> out;
  // A burst that started up to one burst before `from` may still be on.
  const Picoseconds earliest = from > burst_ ? from - burst_ : 0;
  // Runs through every block touching [earliest, to); to is exclusive, hence to - 1.
  for (std::uint64_t block = earliest / block_; block <= (to - 1) / block_; ++block) {
    for (const Picoseconds start : startsIn(block)) {
      const Picoseconds end = start + burst_;
      if (end <= from || start >= to) continue;
      const TimeSpan on{std::max(start, from), std::min(end, to)};
      // Starts ascend within a block and blocks ascend, so comparing with the last stretch is
      // enough to merge overlaps, also across block boundaries.
      if (!out.empty() && on.from <= out.back().to) {
        out.back().to = std::max(out.back().to, on.to);  // bursts that meet are one stretch
      } else {
        out.push_back(on);
      }
    }
  }
  return out;
}

}  // namespace vboard::rf
