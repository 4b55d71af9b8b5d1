// The nRF24L01+'s datasheet timings (Table 16, Table 21), at the crystal's
// nominal 16 MHz. What the chip times on its crystal (the settling times,
// ARD, the ACK listening time, TIRQ, the bits on air) lasts 1/(1 + offset)
// of these on a chip whose crystal is off by an offset (ChipControl::onCrystal);
// the start-up (an oscillator building up), the power-on reset and the
// limits on the SPI and CE pins (the microcontroller's side) do not scale.
#pragma once

#include "vboard/core/time.h"

namespace vboard::radio {

inline constexpr Picoseconds kStartUpTime = 1500 * kMicrosecond;  // Tpd2stby, crystal
inline constexpr Picoseconds kSettleTime = 130 * kMicrosecond;    // Tstby2a, RX<->TX too
// The settling a chip makes on a crystal far outside its tolerance (8 %)
// still lasts this long: a bound on how soon a cause reaches the air.
inline constexpr Picoseconds kShortestSettle = 120 * kMicrosecond;
inline constexpr Picoseconds kMinCeHigh = 10 * kMicrosecond;     // Thce
inline constexpr Picoseconds kCeToCsn = 4 * kMicrosecond;        // Tpece2csn
inline constexpr Picoseconds kMinSckPeriod = 100 * kNanosecond;  // 10 MHz
inline constexpr Picoseconds kDataSetup = 2 * kNanosecond;       // Tdc
inline constexpr Picoseconds kDataHold = 2 * kNanosecond;        // Tdh
// Tpor runs from 1 ms to 100 ms (Table 14); the state diagram draws 100 ms, and
// a firmware that talks to a freshly powered module must survive the longest.
inline constexpr Picoseconds kPowerOnResetTime = 100 * kMillisecond;
// A PTX waiting for an ACK stays in RX at least this long, and to the end of
// a packet whose address it heard within it; then standby-I until ARD ends
// (SETUP_RETR, note b).
inline constexpr Picoseconds kAckListenTime = 250 * kMicrosecond;

}  // namespace vboard::radio
