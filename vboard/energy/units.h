// Electrical quantities as a user writes them ("9.0mA", "100uA/MHz", "3.3V",
// "2500mAh") and as the energy figures print them. Currents are kept as whole
// picoamperes, charges as picoampere-picoseconds (1e-24 C) in 128 bits, so
// integrating a run is exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vboard/core/time.h"

namespace vboard::energy {

using Picoamps = std::int64_t;
using Charge = unsigned __int128;  // picoampere-picoseconds

inline constexpr Picoamps kMilliamp = 1'000'000'000;
inline constexpr Picoamps kMicroamp = 1'000'000;
inline constexpr Picoamps kNanoamp = 1'000;

constexpr Charge chargeOf(Picoamps current, Picoseconds span) {
  return static_cast<Charge>(current) * span;
}
inline long double toCoulombs(Charge q) { return static_cast<long double>(q) * 1e-24L; }
inline long double toMicrocoulombs(Charge q) { return static_cast<long double>(q) * 1e-18L; }
inline long double toMilliamps(Picoamps i) { return static_cast<long double>(i) * 1e-9L; }

// The unit a figure is given in.
enum class Unit {
  Amp,        // a current
  AmpPerMHz,  // a current per MHz of clock
  Volt,       // a supply voltage
  AmpHour,    // a cell's capacity
};

// A number with an SI prefix (p n u/µ m k) and the unit's symbol, spaces
// allowed between them: "9.0mA", "100 uA/MHz", "3.3V", "2.5Ah". The value in
// the base unit (A, A/MHz, V, Ah); nullopt with a one-line reason otherwise.
std::optional<long double> parseQuantity(std::string_view text, Unit unit, std::string& error);

// A current with its kind: a plain current, or a current per MHz.
struct CurrentValue {
  Picoamps picoamps = 0;  // per MHz when perMHz
  bool perMHz = false;
};
// "9.0mA" or, where perMHzAllowed, also "100uA/MHz". At most 10 A.
std::optional<CurrentValue> parseCurrent(std::string_view text, bool perMHzAllowed,
                                         std::string& error);

// Printing with a prefix chosen for the size: "8.00 mA", "26.0 µA", "900 nA".
std::string formatCurrent(long double amps);
std::string formatCurrent(Picoamps current);
std::string formatCharge(long double coulombs);    // "4.03 mC", "31.2 µC"
std::string formatEnergy(long double joules);      // "24.2 mJ"
std::string formatHours(long double hours);        // "27.9 h (1.2 days)", "12.5 min", "3.60 s"
std::string formatCapacity(long double ampHours);  // "225 mAh", "0.5 mAh", "2000 Ah"

}  // namespace vboard::energy
