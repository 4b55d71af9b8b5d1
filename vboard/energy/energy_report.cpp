/*
 * Turns a run's metered charge and its frame ledger into figures, and those figures into text.
 * computeFigures divides the meter's charge per part, and the ledger's per-outcome and
 * retransmission sums, by the run's span or by their counts, then divides each cell's capacity by
 * the average current. renderFigures reads those figures along with the current table and puts '~'
 * on every figure that rests on an unreplaced estimate. renderTable lists the table and the cells
 * on their own. renderFigures indexes the per-part vectors by BoardPower::Part, so it needs
 * figures that computeFigures filled.
 */
#include "vboard/energy/energy_report.h"

#include <cstdarg>
#include <cstdio>

namespace vboard::energy {

namespace {

// Looks the figure up by key, so the key has to exist in the table. A user's replacement clears
// the estimate mark even though the figure's confidence is still E.
bool isEstimate(const CurrentTable& table, std::string_view key) {
  const auto& f = table.figure(key);
  return f.confidence == Confidence::Estimate && !f.overridden;
}

// The radio uses several figures, so one unreplaced estimate under any radio.* key marks every
// radio figure.
bool radioEstimate(const CurrentTable& table) {
  for (const auto& f : table.figures()) {
    if (f.key.starts_with("radio.") && f.confidence == Confidence::Estimate && !f.overridden) {
      return true;
    }
  }
  return false;
}

std::string printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printf(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

// Left-aligned in `width` columns, a UTF-8 sequence ("µ") taking one.
std::string padded(const std::string& text, std::size_t width) {
  std::size_t columns = 0;
  // Counts one column for each byte that is not a UTF-8 continuation byte (10xxxxxx), so "1.00 µA"
  // is 7 columns though it is 8 bytes. Text already wider than `width` gets no padding and is not
  // cut.
  for (const unsigned char c : text) columns += (c & 0xC0) != 0x80;
  return text + std::string(columns < width ? width - columns : 0, ' ');
}

}  // namespace

EnergyFigures computeFigures(const BoardPower& power, const FrameLedger& ledger, Picoseconds end,
                             const ReportSettings& settings) {
  const ChargeMeter& meter = power.meter();
  EnergyFigures f;
  // A run whose end is at or before the meter's start has span zero, and every average below then
  // stays 0 rather than dividing by zero.
  f.span = end > meter.start() ? end - meter.start() : 0;
  const long double seconds = toSeconds(f.span);
  for (std::size_t part = 0; part < meter.parts(); ++part) {
    const long double q = toCoulombs(meter.charge(part, end));
    // The average per part is charge over seconds: 3.6 mC over 10 s gives 0.36 mA.
    f.averageAmps.push_back(seconds > 0 ? q / seconds : 0);
  }
  f.totalCoulombs = toCoulombs(power.total(end));
  f.totalAmps = seconds > 0 ? f.totalCoulombs / seconds : 0;
  f.totalAmpsIfSleeping = seconds > 0 ? toCoulombs(power.totalIfSleeping(end)) / seconds : 0;
  // Energy takes the supply voltage as constant: 3.6 mC at 3.0 V is 10.8 mJ.
  f.joules = f.totalCoulombs * settings.supplyVolts;

  for (std::size_t i = 0; i < kOutcomes; ++i) {
    const OutcomeTotals& totals = ledger.totals(static_cast<Outcome>(i));
    auto& o = f.outcomes[i];
    o.frames = totals.frames;
    // Sized to the meter's parts even for an outcome with no frames, so every outcome has one
    // entry per part whatever its count.
    o.coulombs.assign(meter.parts(), 0);
    if (o.frames == 0) continue;
    for (std::size_t part = 0; part < totals.charge.size(); ++part) {
      // These are means per complete frame: 4 frames holding 40 µC in all give 10 µC each.
      o.coulombs[part] = toCoulombs(totals.charge[part]) / o.frames;
    }
    o.seconds = toSeconds(totals.span) / o.frames;
  }
  f.incompleteFrames = ledger.incompleteFrames();

  f.retransmissions = ledger.retransmissions();
  for (const Charge q : ledger.retransmissionCharge()) {
    // The mean charge of one retransmission for each part, or 0 when there was none.
    f.retransmissionCoulombs.push_back(f.retransmissions ? toCoulombs(q) / f.retransmissions : 0);
  }

  for (const auto& cell : settings.cells) {
    CellLife life;
    life.cell = cell;
    // Life is capacity over average current: 0.225 Ah at 0.36 mA gives 625 h. When no current was
    // drawn, the optional stays empty.
    if (f.totalAmps > 0) life.hours = cell.capacityAh / f.totalAmps;
    if (f.totalAmpsIfSleeping > 0) life.hoursIfSleeping = cell.capacityAh / f.totalAmpsIfSleeping;
    // maxContinuous is in picoamps and is scaled by 1e-12 to amps before the comparison. A 3 mA
    // limit against a 5 mA average sets the warning.
    life.overLimit =
        cell.maxContinuous && f.totalAmps > static_cast<long double>(*cell.maxContinuous) * 1e-12L;
    f.cells.push_back(std::move(life));
  }
  return f;
}

std::string renderFigures(const EnergyFigures& f, const CurrentTable& table,
                          const ReportSettings& settings) {
  using P = BoardPower::Part;
  // The MCU's mark rests on mcu.run alone. mcu.sleep only feeds the what-if line, which carries
  // '~' on every figure.
  const bool mcuE = isEstimate(table, "mcu.run");
  const bool radioE = radioEstimate(table);
  const char* mcuMark = mcuE ? "~" : "";
  const char* radioMark = radioE ? "~" : "";
  // The total and the per-frame sums mix both parts, so an estimate in either one marks them.
  const char* totalMark = mcuE || radioE ? "~" : "";
  std::string out;
  out += printf("  energy at %.2Lf V%s:\n", settings.supplyVolts,
                *totalMark ? " (~ marks a figure resting on an estimate)" : "");
  if (f.span == 0) {
    // Nothing to divide by: no average, no battery life.
    out += "    no figures: the run ended where it began, with no virtual time\n";
    return out;
  }
  // One line holds the total with its MCU and radio split, then the energy, then the span in
  // seconds.
  out += printf("    average current: %s%s (MCU %s%s, radio %s%s); %s%s in %.3f s\n", totalMark,
                formatCurrent(f.totalAmps).c_str(), mcuMark,
                formatCurrent(f.averageAmps[P::kMcu]).c_str(), radioMark,
                formatCurrent(f.averageAmps[P::kRadio]).c_str(), totalMark,
                formatEnergy(f.joules).c_str(), toSeconds(f.span));
  bool anyFrame = false;
  for (std::size_t i = 0; i < kOutcomes; ++i) {
    const auto& o = f.outcomes[i];
    if (o.frames == 0) continue;
    anyFrame = true;
    // The mean span per frame is shown in whole milliseconds, and the frame's charge is the MCU
    // and radio parts added together.
    out += printf("    per %s frame (%u, %.0f ms each): %s%s (MCU %s%s, radio %s%s)\n",
                  outcomeName(static_cast<Outcome>(i)), o.frames,
                  static_cast<double>(o.seconds * 1000), totalMark,
                  formatCharge(o.coulombs[P::kMcu] + o.coulombs[P::kRadio]).c_str(), mcuMark,
                  formatCharge(o.coulombs[P::kMcu]).c_str(), radioMark,
                  formatCharge(o.coulombs[P::kRadio]).c_str());
  }
  // Frames can exist with none complete: a frame ends only where the next one starts, so a lone
  // frame is cut off by the run's end.
  if (!anyFrame) {
    out +=
        f.incompleteFrames > 0
            ? "    per frame: no complete frame in this run (a frame ends where the next begins)\n"
            : "    per frame: no frame in this run\n";
  }
  if (f.retransmissions > 0) {
    // Shows the radio's share alone, then the radio plus the MCU's charge over the same interval.
    out += printf(
        "    one retransmission (ACK wait, TX settling, packet; mean of %u): radio %s%s, with the "
        "MCU's time %s%s\n",
        f.retransmissions, radioMark, formatCharge(f.retransmissionCoulombs[P::kRadio]).c_str(),
        totalMark,
        formatCharge(f.retransmissionCoulombs[P::kRadio] + f.retransmissionCoulombs[P::kMcu])
            .c_str());
  }
  for (const auto& life : f.cells) {
    // A cell given by its capacity alone is named by it: say it once.
    const std::string capacity = formatCapacity(life.cell.capacityAh);
    const std::string cell =
        life.cell.name == capacity ? capacity : life.cell.name + " (" + capacity + ")";
    // hours is empty only when the average current was not above zero.
    if (!life.hours) {
      out += printf("    battery life on %s: no figure, the run drew no current\n", cell.c_str());
      continue;
    }
    out += printf("    battery life on %s: %s%s\n", cell.c_str(), totalMark,
                  formatHours(*life.hours).c_str());
    // The life figure above is still printed, and the warning makes it an upper bound.
    if (life.overLimit) {
      out += printf(
          "    warning: the average %s is above the %s a %s gives continuously: it "
          "will last less than that\n",
          formatCurrent(f.totalAmps).c_str(), formatCurrent(*life.cell.maxContinuous).c_str(),
          life.cell.name.c_str());
    }
  }
  std::string estimates;
  for (const auto* e : table.estimates()) {
    // mcu.sleep is used only by the what-if estimate, so it is listed only when that estimate is
    // shown.
    if (e->key == "mcu.sleep" && !settings.whatIfSleeps) continue;
    const auto& v = e->value;
    estimates += (estimates.empty() ? "" : ", ") + e->key + " = " + formatCurrent(v.picoamps) +
                 (v.perMHz ? "/MHz" : "");
  }
  if (!estimates.empty()) {
    out += "    estimates: " + estimates + " (--list-currents shows every figure's source)\n";
  }
  std::string given;
  // Every figure the user replaced is listed with its new value, with /MHz where it was given per
  // MHz.
  for (const auto& g : table.figures()) {
    if (!g.overridden) continue;
    given += (given.empty() ? "" : ", ") + g.key + " = " + formatCurrent(g.value.picoamps) +
             (g.value.perMHz ? "/MHz" : "");
  }
  if (!given.empty()) out += "    given: " + given + "\n";
  if (settings.whatIfSleeps) {
    const auto& sleep = table.figure("mcu.sleep").value;
    // All the what-if figures share one line. It gives the sleep current used and the sleeping
    // average, then each outcome's per-frame charge with the sleeping MCU part in place of the
    // running one, then each cell's life.
    out += printf(
        "    what-if mcu-sleeps (an estimate: the same run with the MCU in Sleep, %s%s, while its "
        "idle loop would wait): average ~%s (MCU ~%s)",
        formatCurrent(sleep.picoamps).c_str(), sleep.perMHz ? "/MHz" : "",
        formatCurrent(f.totalAmpsIfSleeping).c_str(),
        formatCurrent(f.averageAmps[P::kMcuIfSleeping]).c_str());
    for (std::size_t i = 0; i < kOutcomes; ++i) {
      const auto& o = f.outcomes[i];
      if (o.frames == 0) continue;
      out += printf(", per %s frame ~%s", outcomeName(static_cast<Outcome>(i)),
                    formatCharge(o.coulombs[P::kMcuIfSleeping] + o.coulombs[P::kRadio]).c_str());
    }
    for (const auto& life : f.cells) {
      // A cell with no sleeping life figure, because the sleeping average was zero, is left out of
      // the line.
      if (life.hoursIfSleeping) {
        out +=
            printf(", %s ~%s", life.cell.name.c_str(), formatHours(*life.hoursIfSleeping).c_str());
      }
    }
    out += "\n";
  }
  return out;
}

std::string renderTable(const CurrentTable& table, const std::vector<Cell>& cells) {
  std::string out =
      "Supply currents (DS datasheet, Q datasheet figure quoted by a third party, M measurement, "
      "E estimate, set: given by you):\n";
  for (const auto& f : table.figures()) {
    // Per-MHz figures keep their unit, so 100 µA/MHz is not read as a plain current.
    const std::string value = formatCurrent(f.value.picoamps) + (f.value.perMHz ? "/MHz" : "");
    // The columns are 18, 14 and 4 wide, counted by padded so that 'µ' takes one. A replaced
    // figure shows 'set' where its confidence code would be.
    out += "  " + padded(f.key, 18) + " " + padded(value, 14) + " " +
           padded(f.overridden ? "set" : confidenceCode(f.confidence), 4) + " " + f.meaning + "\n";
    out += "      source: " + f.source + "\n";
  }
  out += "Cells:\n";
  for (const auto& c : cells) {
    // The limit clause appears only for cells whose continuous maximum is known, and 'set'
    // replaces the confidence code for cells the user gave.
    out += printf("  %-18s %s%s  %-4s %s\n", c.name.c_str(), formatCapacity(c.capacityAh).c_str(),
                  c.maxContinuous
                      ? (", at most " + formatCurrent(*c.maxContinuous) + " continuously").c_str()
                      : "",
                  c.given ? "set" : confidenceCode(c.confidence), c.source.c_str());
  }
  return out;
}

}  // namespace vboard::energy
