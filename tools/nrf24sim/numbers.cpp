/*
 * Parses the command line's plain decimal numbers and formats picoseconds back as seconds.
 * leadingDecimal finds the shape every grammar shares: digits, then an optional fraction.
 * parseDuration puts that shape together with a unit name and builds whole picoseconds in 128-bit
 * integers, refusing anything finer than a picosecond or longer than kLongestDuration.
 * parseProbability and parsePpm check the shape with the same scanner and only then hand the text
 * to strtod. parseCount builds its value in 128 bits so it can catch anything above 2^64 - 1.
 */
#include "numbers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace nrf24sim {

namespace {

using u128 = unsigned __int128;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at the start of `text`: whole digits, then an optional
// fraction. Returns how many characters it takes (0: none there).
struct Decimal {
  std::string_view whole;
  std::string_view fraction;
  std::size_t length = 0;
};

Decimal leadingDecimal(std::string_view text) {
  Decimal d;
  std::size_t i = 0;
  while (i < text.size() && isDigit(text[i])) ++i;
  if (i == 0) return d;
  d.whole = text.substr(0, i);
  // A fraction needs a digit after the dot, so in "1.s" the dot stays in the unit text, and
  // allLetters then refuses it.
  if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
    std::size_t j = i + 1;
    while (j < text.size() && isDigit(text[j])) ++j;
    d.fraction = text.substr(i + 1, j - i - 1);
    i = j;
  }
  d.length = i;
  return d;
}

struct Unit {
  std::string_view name;
  vboard::Picoseconds picoseconds;
};
// Names are matched exactly and are case-sensitive, so "MS" passes allLetters but ends as an
// unknown unit.
constexpr std::array<Unit, 6> kUnits = {{{"ns", vboard::kNanosecond},
                                         {"us", vboard::kMicrosecond},
                                         {"ms", vboard::kMillisecond},
                                         {"s", vboard::kSecond},
                                         {"m", 60 * vboard::kSecond},
                                         {"h", 3600 * vboard::kSecond}}};

bool allLetters(std::string_view text) {
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Lets each parser take a null `why` when the caller wants no reason.
void say(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

}  // namespace

std::optional<vboard::Picoseconds> parseDuration(const std::string& text, std::string* why) {
  const std::string_view all(text);
  const Decimal number = leadingDecimal(all);
  const std::string_view unitText = all.substr(number.length);
  // The number must be followed by letters only, or by nothing: "1.5 s" and "0x10s" are refused
  // here, and so is ".5s", whose length is 0.
  if (number.length == 0 || (!unitText.empty() && !allLetters(unitText))) {
    say(why, "not a plain decimal number with a unit (like 250ms or 1.5s)");
    return std::nullopt;
  }
  if (unitText.empty()) {
    say(why, "the unit is missing: ns, us, ms, s, m or h");
    return std::nullopt;
  }
  const Unit* unit = nullptr;
  for (const auto& u : kUnits) {
    if (u.name == unitText) unit = &u;
  }
  if (unit == nullptr) {
    say(why, "unknown unit '" + std::string(unitText) + "' (ns, us, ms, s, m or h)");
    return std::nullopt;
  }
  const std::string tooLong =
      std::string("longer than the longest accepted, ") + kLongestDurationText;

  // Whole part, with leading zeros dropped; more digits than the limit has is too long.
  std::string_view whole = number.whole;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  if (whole.size() > 20) {
    say(why, tooLong);
    return std::nullopt;
  }
  u128 total = 0;
  for (char c : whole) total = total * 10 + static_cast<unsigned>(c - '0');
  // This total may already pass kLongestDuration; that is only checked at the end, after the
  // fraction is added.
  total *= unit->picoseconds;

  // Fraction, with trailing zeros dropped: it must come to whole picoseconds.
  std::string_view fraction = number.fraction;
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  if (!fraction.empty()) {
    // A unit is at most 2^16 3^2 5^14 ps: beyond 18 significant decimals
    // no fraction of it is a whole number of picoseconds.
    u128 digits = 0, scale = 1;
    if (fraction.size() <= 18) {
      for (char c : fraction) {
        digits = digits * 10 + static_cast<unsigned>(c - '0');
        scale *= 10;
      }
    }
    // Worked example, "1.5s": digits 5, scale 10, scaled = 5 * kSecond, which divides by 10, so
    // half a second is added to the whole second.
    const u128 scaled = digits * unit->picoseconds;
    if (fraction.size() > 18 || scaled % scale != 0) {
      say(why, "finer than a picosecond");
      return std::nullopt;
    }
    total += scaled / scale;
  }
  if (total > kLongestDuration) {
    say(why, tooLong);
    return std::nullopt;
  }
  return static_cast<vboard::Picoseconds>(total);
}

std::optional<double> parseProbability(const std::string& text) {
  const Decimal number = leadingDecimal(text);
  // The whole text must be the decimal, with no sign, exponent or space, so strtod only ever sees
  // digits and an optional fraction.
  if (number.length == 0 || number.length != text.size()) return std::nullopt;
  const double p = std::strtod(text.c_str(), nullptr);  // plain decimal: no locale surprises
  // Both ends are included: "0", "1" and "1.0" pass, "1.5" fails.
  if (!(p >= 0.0 && p <= 1.0)) return std::nullopt;
  return p;
}

std::optional<double> parsePpm(const std::string& text) {
  // Only one leading sign is taken off, so in "+-5" the digits text starts with '-' and is
  // refused.
  const std::size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const std::string digits = text.substr(sign);
  const Decimal number = leadingDecimal(digits);
  if (number.length == 0 || number.length != digits.size()) return std::nullopt;
  const double magnitude = std::strtod(digits.c_str(), nullptr);
  // The bound is checked on the magnitude, before the sign is put back, so the range is the same
  // on both sides. text[0] is safe below because a non-empty number means text is not empty.
  if (!(magnitude <= 100'000.0)) return std::nullopt;
  return text[0] == '-' ? -magnitude : magnitude;
}

std::optional<std::uint64_t> parseCount(const std::string& text) {
  // Leading zeros do not raise the value, so "0005" is accepted, but only up to 40 characters in
  // all.
  if (text.empty() || text.size() > 40) return std::nullopt;
  u128 value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so value is at most (2^64 - 1) * 10 + 9 before the test and the
    // 128-bit sum never overflows.
    if (value > ~std::uint64_t{0}) return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

std::string secondsText(vboard::Picoseconds t, int decimals) {
  std::string whole = std::to_string(t / vboard::kSecond);
  if (decimals <= 0) return whole;
  std::string fraction = std::to_string(t % vboard::kSecond);
  // Worked example, t = 2.5 s: whole is "2", the remainder is padded to "500000000000", and 9
  // decimals give "2.500000000", truncated and never rounded. At most 12 decimals are shown.
  fraction.insert(0, 12 - fraction.size(), '0');  // twelve digits of picoseconds
  return whole + '.' + fraction.substr(0, static_cast<std::size_t>(std::min(decimals, 12)));
}

}  // namespace nrf24sim
