/*
 * Holds the named supply currents the power model uses, fills them from fixed defaults, and lets
 * the user override them one KEY=CURRENT at a time, by group or from a file. Callers such as
 * BoardPower then map a radio activity or an HCLK frequency to picoamps through radio() and mcu().
 * An override marks its figures as overridden, and estimates() leaves those out. The file also
 * holds the default battery cells and parses a cell the user gives.
 */
#include "vboard/energy/current_table.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vboard::energy {

namespace {

// The source recorded on each radio default; the MCU figures carry the other two strings.
constexpr const char* kNordic = "nRF24L01+ Product Specification v1.0, Table 4 (VDD 3 V, typical)";
constexpr const char* kStHeadline =
    "STM32L476 data sheet (DS10198) features list, LDO mode, as quoted for the NUCLEO-L476RG; "
    "the detailed table was not at hand (board measurements of 7-10 mA at 80 MHz agree)";
constexpr const char* kSleepSource =
    "Sleep (WFI) on an STM32L476 board, about 10 mA running -> 1.2 mA asleep, clock not stated "
    "(MicroPython pull request 1929); taken for 80 MHz";

// Sizes are compared first so std::equal never reads past b. Each char goes through unsigned char
// because tolower is undefined for negative values.
bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool startsWithNoCase(std::string_view s, std::string_view head) {
  return s.size() >= head.size() && equalNoCase(s.substr(0, head.size()), head);
}

// A string of only whitespace comes back empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Every radio default is a fixed current, not per MHz, at datasheet confidence.
CurrentFigure radioFigure(std::string key, std::string meaning, Picoamps current) {
  CurrentFigure f;
  f.key = std::move(key);
  f.meaning = std::move(meaning);
  f.value = CurrentValue{current, false};
  f.confidence = Confidence::Datasheet;
  f.source = kNordic;
  return f;
}

}  // namespace

// The trailing "?" is reached only for a value outside the four enumerators.
const char* confidenceCode(Confidence c) {
  switch (c) {
    case Confidence::Datasheet:
      return "DS";
    case Confidence::Quoted:
      return "Q";
    case Confidence::Measured:
      return "M";
    case Confidence::Estimate:
      return "E";
  }
  return "?";
}

// The order here is the order the unknown-key message lists, and figure() falls back to the first
// entry.
CurrentTable::CurrentTable()
    : figures_{
          radioFigure("radio.power-down", "power-down (IVDD_PD)", 900 * kNanoamp),
          radioFigure("radio.start-up", "crystal start-up, 1.5 ms after PWR_UP (IVDD_SU)",
                      400 * kMicroamp),
          radioFigure("radio.standby-I", "standby-I (IVDD_ST1)", 26 * kMicroamp),
          radioFigure("radio.standby-II", "standby-II (IVDD_ST2)", 320 * kMicroamp),
          radioFigure("radio.tx-settling", "TX settling (IVDD_TXS)", 8 * kMilliamp),
          radioFigure("radio.tx.0dBm", "TX at 0 dBm (IVDD_TX0)", 11'300 * kMicroamp),
          radioFigure("radio.tx.-6dBm", "TX at -6 dBm (IVDD_TX6)", 9 * kMilliamp),
          radioFigure("radio.tx.-12dBm", "TX at -12 dBm (IVDD_TX12)", 7'500 * kMicroamp),
          radioFigure("radio.tx.-18dBm", "TX at -18 dBm (IVDD_TX18)", 7 * kMilliamp),
          radioFigure("radio.rx-settling", "RX settling (IVDD_RXS)", 8'900 * kMicroamp),
          radioFigure("radio.rx.2Mbps", "RX at 2 Mbps (IVDD_2M)", 13'500 * kMicroamp),
          radioFigure("radio.rx.1Mbps", "RX at 1 Mbps (IVDD_1M)", 13'100 * kMicroamp),
          radioFigure("radio.rx.250kbps", "RX at 250 kbps (IVDD_250)", 12'600 * kMicroamp),
      } {
  CurrentFigure run;
  run.key = "mcu.run";
  run.meaning = "STM32L476 in Run mode, per MHz of HCLK (flash, ART on)";
  // Per MHz, so mcu() scales it by HCLK.
  run.value = CurrentValue{100 * kMicroamp, true};
  run.perMHzAllowed = true;
  run.confidence = Confidence::Estimate;
  run.source = kStHeadline;
  figures_.push_back(run);
  CurrentFigure sleep;
  sleep.key = "mcu.sleep";
  sleep.meaning = "STM32L476 in Sleep mode (WFI), for --what-if mcu-sleeps";
  // A fixed value, yet perMHzAllowed lets a user give it per MHz instead.
  sleep.value = CurrentValue{1'200 * kMicroamp, false};
  sleep.perMHzAllowed = true;
  sleep.confidence = Confidence::Estimate;
  sleep.source = kSleepSource;
  figures_.push_back(sleep);
}

CurrentFigure* CurrentTable::find(std::string_view key) {
  for (auto& f : figures_) {
    if (equalNoCase(f.key, key)) return &f;
  }
  return nullptr;
}

// An unknown key yields the first figure instead of failing; radio() and mcu() only ask for keys
// the constructor defines.
const CurrentFigure& CurrentTable::figure(std::string_view key) const {
  for (const auto& f : figures_) {
    if (equalNoCase(f.key, key)) return f;
  }
  return figures_.front();
}

// Splits at the first '=' and trims both sides: "radio.tx = 9mA" becomes key "radio.tx" and value
// "9mA".
bool CurrentTable::set(std::string_view assignment, std::string& error) {
  const auto eq = assignment.find('=');
  if (eq == std::string_view::npos) {
    error = "'" + std::string(assignment) + "' is not KEY=CURRENT (e.g. radio.tx=9.0mA)";
    return false;
  }
  return set(trim(assignment.substr(0, eq)), trim(assignment.substr(eq + 1)), error);
}

// An exact key wins; only when none matches is the key taken as a group.
bool CurrentTable::set(std::string_view key, std::string_view value, std::string& error) {
  std::vector<CurrentFigure*> targets;
  if (auto* f = find(key)) {
    targets.push_back(f);
  } else {
    // A group: "radio.tx" stands for every "radio.tx.*".
    const std::string group = std::string(key) + ".";
    for (auto& f : figures_) {
      if (startsWithNoCase(f.key, group)) targets.push_back(&f);
    }
  }
  if (targets.empty()) {
    std::string known;
    for (const auto& f : figures_) known += (known.empty() ? "" : ", ") + f.key;
    error = "unknown current '" + std::string(key) + "' (known: " + known +
            ", and the groups radio.tx, radio.rx)";
    return false;
  }
  // The value is parsed once. Whether a per-MHz value is accepted comes from the first target, and
  // that one value is written to all of them.
  const bool perMHzAllowed = targets.front()->perMHzAllowed;
  std::string why;
  const auto parsed = parseCurrent(value, perMHzAllowed, why);
  if (!parsed) {
    error = std::string(key) + ": " + why;
    return false;
  }
  for (auto* f : targets) {
    f->value = *parsed;
    f->overridden = true;
    f->source = "given by the user";
  }
  return true;
}

// Lines apply in order, so a later line for the same key wins. The first bad line stops the load,
// and the lines before it stay applied.
bool CurrentTable::load(const std::string& path, std::string& error) {
  // A directory opens as an empty stream: it would pass as a file of no lines.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "cannot read current file " + path + ": it is a directory";
    return false;
  }
  // Cleared so that a stale errno from earlier code is not reported as the open failure.
  errno = 0;
  std::ifstream in(path);
  if (!in) {
    error = "cannot read current file " + path;
    if (errno != 0) error += std::string(": ") + std::strerror(errno);
    return false;
  }
  std::string line;
  unsigned number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string_view text = line;
    // A '#' starts a comment anywhere on the line.
    if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
    text = trim(text);
    if (text.empty()) continue;
    std::string why;
    if (!set(text, why)) {
      error = path;
      // Errors read "path:line: reason", with lines counted from 1.
      error += ":" + std::to_string(number) + ": ";
      error += why;
      return false;
    }
  }
  return true;
}

Picoamps CurrentTable::radio(const radio::Nrf24l01::Activity& a) const {
  using Mode = radio::Nrf24l01::PowerMode;
  auto get = [this](std::string_view key) { return figure(key).value.picoamps; };
  switch (a.mode) {
    case Mode::PowerDown:
      return get("radio.power-down");
    case Mode::StartUp:
      return get("radio.start-up");
    case Mode::StandbyI:
      return get("radio.standby-I");
    case Mode::StandbyII:
      return get("radio.standby-II");
    case Mode::TxSettling:
      return get("radio.tx-settling");
    case Mode::Tx:
      // Any power other than 0, -6 or -12 dBm takes the -18 dBm figure.
      switch (a.txPowerDbm) {
        case 0:
          return get("radio.tx.0dBm");
        case -6:
          return get("radio.tx.-6dBm");
        case -12:
          return get("radio.tx.-12dBm");
        default:
          return get("radio.tx.-18dBm");
      }
    case Mode::RxSettling:
      return get("radio.rx-settling");
    case Mode::Rx:
      // Any rate other than 250 or 1000 kbps takes the 2 Mbps figure.
      return a.rateKbps == 250    ? get("radio.rx.250kbps")
             : a.rateKbps == 1000 ? get("radio.rx.1Mbps")
                                  : get("radio.rx.2Mbps");
  }
  // Reached only for a mode outside the enumeration.
  return 0;
}

Picoamps CurrentTable::mcu(bool sleeping, std::uint64_t hclkHz) const {
  const CurrentValue& v = figure(sleeping ? "mcu.sleep" : "mcu.run").value;
  if (!v.perMHz) return v.picoamps;
  // Worked example: 100 µA per MHz at 80,000,000 Hz gives 100 × 80,000,000 / 1,000,000 = 8,000 µA.
  // The 128-bit product cannot overflow before the division, which truncates.
  return static_cast<Picoamps>(static_cast<__int128>(v.picoamps) * hclkHz / 1'000'000);
}

// Figures still at estimate confidence that the user has not replaced.
std::vector<const CurrentFigure*> CurrentTable::estimates() const {
  std::vector<const CurrentFigure*> out;
  for (const auto& f : figures_) {
    if (f.confidence == Confidence::Estimate && !f.overridden) out.push_back(&f);
  }
  return out;
}

// Capacities are in ampere-hours; the 2xAA cell has no continuous-current limit.
std::vector<Cell> defaultCells() {
  return {
      Cell{"CR2032", 0.225L, 3 * kMilliamp, Confidence::Quoted,
           "225 mAh to 2.0 V (Wikipedia, CR2032); 3 mA maximum continuous (encyc.org)"},
      Cell{"2xAA", 2.5L, std::nullopt, Confidence::Estimate,
           "2500 mAh: a round figure below alkaline AA datasheets (2700-2900 mAh at 25-100 mA)"},
  };
}

// Accepts CAPACITY or CAPACITY,CURRENT, e.g. "225mAh,3mA".
std::optional<Cell> parseCell(std::string_view text, std::string& error) {
  const std::string whole(text);
  if (trim(text).empty()) {
    error = "needs a capacity, e.g. 2500mAh or 225mAh,3mA";
    return std::nullopt;
  }
  const auto comma = text.find(',');
  // With no comma, substr(0, npos) takes the whole text as the capacity.
  const std::string_view capacityText = text.substr(0, comma);
  if (trim(capacityText).empty()) {
    error = "'" + whole + "': no capacity before the comma (e.g. 225mAh,3mA)";
    return std::nullopt;
  }
  const auto capacity = parseQuantity(capacityText, Unit::AmpHour, error);
  if (!capacity) return std::nullopt;
  if (*capacity <= 0 || *capacity > kMaxCapacityAh) {
    error = "'" + std::string(capacityText) + "': a capacity above 0 and at most 1000000 Ah";
    return std::nullopt;
  }
  Cell cell;
  cell.name = formatCapacity(*capacity);
  cell.capacityAh = *capacity;
  cell.source = "given by the user";
  cell.given = true;
  // A capacity alone leaves maxContinuous unset.
  if (comma == std::string_view::npos) return cell;
  const std::string_view limitText = text.substr(comma + 1);
  if (limitText.find(',') != std::string_view::npos) {
    error = "'" + whole + "': a capacity and at most one current (e.g. 225mAh,3mA)";
    return std::nullopt;
  }
  if (trim(limitText).empty()) {
    error = "'" + whole +
            "': no current after the comma (the most the cell gives continuously, e.g. "
            "225mAh,3mA)";
    return std::nullopt;
  }
  // A cell's limit cannot be given per MHz.
  const auto limit = parseCurrent(limitText, false, error);
  if (!limit) return std::nullopt;
  if (limit->picoamps <= 0) {
    error =
        "'" + std::string(limitText) + "': the most the cell gives continuously must be above 0 A";
    return std::nullopt;
  }
  cell.maxContinuous = limit->picoamps;
  return cell;
}

}  // namespace vboard::energy
