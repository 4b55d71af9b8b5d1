// The numbers the command line takes, one grammar each: plain decimals, no
// sign, no hexadecimal, no exponent.
//
//   DURATION     [0-9]+(.[0-9]+)? followed by ns, us, ms, s, m or h
//   PROBABILITY  [0-9]+(.[0-9]+)? from 0 to 1
//   COUNT        [0-9]+ up to 2^64 - 1
//   PPM          [+-]?[0-9]+(.[0-9]+)? within ±100000 (a sign is allowed here)
//
// Durations are converted with integer arithmetic to whole picoseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vboard/core/time.h"

namespace nrf24sim {

// The longest duration any option accepts: 2000 hours, far inside the
// virtual clock's 64-bit picoseconds so that no sum of times can overflow.
inline constexpr vboard::Picoseconds kLongestDuration = 2000 * 3600 * vboard::kSecond;
inline constexpr const char* kLongestDurationText = "2000h";

// On a bad value returns nullopt and, when `why` is given, says what is
// wrong in a few words (no option name, no value).
std::optional<vboard::Picoseconds> parseDuration(const std::string& text,
                                                 std::string* why = nullptr);
std::optional<double> parseProbability(const std::string& text);
std::optional<std::uint64_t> parseCount(const std::string& text);
std::optional<double> parsePpm(const std::string& text);

// "2.500000000" seconds, exact to the nanosecond (truncated), for logs.
std::string secondsText(vboard::Picoseconds t, int decimals = 9);

}  // namespace nrf24sim
