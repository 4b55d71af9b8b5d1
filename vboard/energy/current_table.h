// Every supply current the energy figures rest on, with where it comes from
// and how sure it is, and the cells a run's battery life is given for. The
// user may replace any current ("radio.tx=9.0mA", "mcu.run=100uA/MHz", or a
// file of such lines).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vboard/energy/units.h"
#include "vboard/radio/nrf24l01.h"

namespace vboard::energy {

// DS: the maker's datasheet; Q: a datasheet figure quoted by a third party;
// M: a measurement; E: an estimate or derived figure.
enum class Confidence { Datasheet, Quoted, Measured, Estimate };
const char* confidenceCode(Confidence c);  // "DS", "Q", "M", "E"

struct CurrentFigure {
  std::string key;      // "radio.tx.-6dBm"
  std::string meaning;  // "TX at -6 dBm"
  CurrentValue value;
  bool perMHzAllowed = false;  // may be given per MHz of HCLK
  Confidence confidence = Confidence::Datasheet;
  std::string source;
  bool overridden = false;  // replaced by the user
};

class CurrentTable {
 public:
  // The figures of the nRF24L01+ product specification (Table 4) and the
  // STM32L476 data sheet's headline, as collected for this board.
  CurrentTable();

  // "key=value"; a group key ("radio.tx", "radio.rx") sets all its members.
  // Keys are matched without regard to case. False with a one-line reason.
  bool set(std::string_view assignment, std::string& error);
  bool set(std::string_view key, std::string_view value, std::string& error);
  // One assignment a line; blank lines and '#' comments are skipped. The
  // error names the file and line.
  bool load(const std::string& path, std::string& error);

  const std::vector<CurrentFigure>& figures() const { return figures_; }
  const CurrentFigure& figure(std::string_view key) const;  // key must exist

  // The radio's current in a mode, at its output power and data rate.
  Picoamps radio(const radio::Nrf24l01::Activity& activity) const;
  // The MCU running (or, for an estimate, sleeping) with HCLK at `hclkHz`.
  Picoamps mcu(bool sleeping, std::uint64_t hclkHz) const;

  // The table's own estimates (E) still in use, for saying so in the output.
  std::vector<const CurrentFigure*> estimates() const;

 private:
  CurrentFigure* find(std::string_view key);
  std::vector<CurrentFigure> figures_;
};

// A cell a run's battery life is given for.
struct Cell {
  std::string name;
  long double capacityAh = 0;
  std::optional<Picoamps> maxContinuous;  // what it gives continuously, where known
  Confidence confidence = Confidence::Estimate;
  std::string source;
  bool given = false;  // by the user
};

// CR2032 and 2xAA, the cells shown by default.
std::vector<Cell> defaultCells();
// "2500mAh" or "2500mAh,3mA" (capacity, then the most it gives continuously):
// both above zero, the capacity at most kMaxCapacityAh; nullopt with a
// one-line reason otherwise.
inline constexpr long double kMaxCapacityAh = 1e6L;
std::optional<Cell> parseCell(std::string_view text, std::string& error);

}  // namespace vboard::energy
