/*
 * Parses user-written quantities with SI prefixes into plain SI values, and formats values back
 * with a prefix chosen by magnitude. parseQuantity reads a plain decimal and then requires the
 * suffix to be exactly one prefix followed by the unit's symbol. parseCurrent adds the per-MHz
 * choice, a 10 A ceiling and rounding to picoamps on top of that. The format functions share
 * withPrefix, which scales to the largest prefix the value reaches and keeps about three
 * significant digits.
 */
#include "vboard/energy/units.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vboard::energy {

namespace {

// A prefix symbol and the factor it multiplies by; the empty symbol with factor 1 matches a bare
// unit.
struct Prefix {
  std::string_view symbol;
  long double factor;
};

// Longest symbols first: "µ" is two bytes in UTF-8, the Greek mu too.
constexpr Prefix kPrefixes[] = {{"\xC2\xB5", 1e-6L}, {"\xCE\xBC", 1e-6L}, {"p", 1e-12L},
                                {"n", 1e-9L},        {"u", 1e-6L},        {"m", 1e-3L},
                                {"k", 1e3L},         {"", 1.0L}};

std::string_view symbolOf(Unit unit) {
  switch (unit) {
    case Unit::Amp:
      return "A";
    case Unit::AmpPerMHz:
      return "A/MHz";
    case Unit::Volt:
      return "V";
    case Unit::AmpHour:
      return "Ah";
  }
  return "";
}

std::string examples(Unit unit) {
  switch (unit) {
    case Unit::Amp:
      return "A, mA, uA or nA, e.g. 9.0mA";
    case Unit::AmpPerMHz:
      return "uA/MHz, e.g. 100uA/MHz";
    case Unit::Volt:
      return "V or mV, e.g. 3.3V";
    case Unit::AmpHour:
      return "Ah or mAh, e.g. 2500mAh";
  }
  return "";
}

// Strips spaces and tabs at both ends plus a trailing carriage return, so lines from a file with
// CRLF endings parse too.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string withPrefix(long double value, const char* unit) {
  struct Step {
    long double factor;
    const char* prefix;
  };
  static constexpr Step kSteps[] = {
      {1.0L, ""}, {1e-3L, "m"}, {1e-6L, "\xC2\xB5"}, {1e-9L, "n"}, {1e-12L, "p"}};
  const long double magnitude = std::fabs(value);
  // Values below one pico-unit fall through to pico: 0.5 pA prints as 0.50 pA.
  const Step* step = &kSteps[4];
  for (const auto& s : kSteps) {
    // The threshold sits just below each factor, so a value that would round up to 1000 of the
    // smaller prefix moves up one: 0.0009996 A prints as 1.00 mA, not 1000 µA.
    if (magnitude >= s.factor * 0.9995L) {
      step = &s;
      break;
    }
  }
  // Zero passes no threshold and would stay on pico, so it prints as 0.00 with no prefix instead.
  if (value == 0) step = &kSteps[0];
  const long double scaled = value / step->factor;
  // About three significant digits: 123.4 gives 123, 12.34 gives 12.3 and 1.234 gives 1.23. The
  // bounds sit at the rounding points, so 9.996 prints as 10.0, not 10.00.
  const int decimals = std::fabs(scaled) >= 99.95L ? 0 : std::fabs(scaled) >= 9.995L ? 1 : 2;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*Lf %s%s", decimals, scaled, step->prefix, unit);
  return buffer;
}

}  // namespace

std::optional<long double> parseQuantity(std::string_view text, Unit unit, std::string& error) {
  const std::string_view s = trim(text);
  // The number: a plain decimal, as every number on the command line (digits,
  // then a point and digits), no sign, no exponent.
  std::size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  // A point counts only with a digit after it. In "9.mA" the number is 9 and the suffix ".mA" is
  // then rejected, and ".5mA" has no number at all.
  if (i > 0 && i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') {
    i += 1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  }
  const std::string number(s.substr(0, i));
  char* end = nullptr;
  const long double value = number.empty() ? 0 : std::strtold(number.c_str(), &end);
  // strtold has to consume the whole digit run, and an infinite value is refused.
  if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(value)) {
    error = "'" + std::string(text) +
            "' is not a quantity (a number with a unit: " + examples(unit) + ")";
    return std::nullopt;
  }
  const std::string_view suffix = trim(s.substr(i));
  const std::string_view symbol = symbolOf(unit);
  // The suffix must equal a prefix plus the symbol exactly. "9.0mA" matches "m" and "A" and gives
  // 0.009, and for amp-hours "mAh" matches "m" and "Ah".
  for (const auto& prefix : kPrefixes) {
    if (suffix.size() == prefix.symbol.size() + symbol.size() &&
        suffix.substr(0, prefix.symbol.size()) == prefix.symbol &&
        suffix.substr(prefix.symbol.size()) == symbol) {
      return value * prefix.factor;
    }
  }
  error = "'" + std::string(text) + "': " +
          (suffix.empty() ? std::string("no unit") : "unknown unit '" + std::string(suffix) + "'") +
          " (use " + examples(unit) + ")";
  return std::nullopt;
}

std::optional<CurrentValue> parseCurrent(std::string_view text, bool perMHzAllowed,
                                         std::string& error) {
  // The unit decides between a plain current and a per-MHz one, before any number is read.
  const bool perMHz = trim(text).ends_with("/MHz");
  if (perMHz && !perMHzAllowed) {
    error = "'" + std::string(text) + "': this figure is a plain current (e.g. 9.0mA), not per MHz";
    return std::nullopt;
  }
  auto value = parseQuantity(text, perMHz ? Unit::AmpPerMHz : Unit::Amp, error);
  if (!value) {
    // When both forms are accepted, the error also names the per-MHz form.
    if (perMHzAllowed && !perMHz) error += ", or a current per MHz such as 100uA/MHz";
    return std::nullopt;
  }
  // The 10 A ceiling applies to per-MHz values as well, in amps per MHz.
  if (*value > 10.0L) {
    error = "'" + std::string(text) + "' is out of range (at most 10 A)";
    return std::nullopt;
  }
  // Rounded to whole picoamps: 9.0mA becomes 9000000000, and 100uA/MHz becomes 100000000 per MHz.
  return CurrentValue{static_cast<Picoamps>(std::llround(*value * 1e12L)), perMHz};
}

std::string formatCurrent(long double amps) { return withPrefix(amps, "A"); }
std::string formatCurrent(Picoamps current) {
  return formatCurrent(static_cast<long double>(current) * 1e-12L);
}
std::string formatCharge(long double coulombs) { return withPrefix(coulombs, "C"); }
std::string formatEnergy(long double joules) { return withPrefix(joules, "J"); }

std::string formatHours(long double hours) {
  char buffer[64];
  // At 48 hours or more the text adds days: 100 h prints as "100 h (4.2 days)".
  if (hours >= 48) {
    std::snprintf(buffer, sizeof buffer, "%.0Lf h (%.1Lf days)", hours, hours / 24);
  } else if (hours >= 1) {
    std::snprintf(buffer, sizeof buffer, "%.1Lf h", hours);
  } else if (hours * 60 >= 1) {
    // A small cell or a large current: "0.0 h" would say nothing.
    std::snprintf(buffer, sizeof buffer, "%.1Lf min", hours * 60);
  } else {
    // Under a minute it shows seconds to three significant digits: 0.01 h gives "36 s".
    std::snprintf(buffer, sizeof buffer, "%.3Lg s", hours * 3600);
  }
  return buffer;
}

std::string formatCapacity(long double ampHours) {
  char buffer[64];
  // From 1000 Ah up the capacity is shown in Ah; below that it is in mAh with up to six
  // significant digits, so 2.5 Ah prints as 2500 mAh.
  if (ampHours >= 1000) {
    std::snprintf(buffer, sizeof buffer, "%.7Lg Ah", ampHours);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.6Lg mAh", ampHours * 1000);
  }
  return buffer;
}

}  // namespace vboard::energy
