/*
 * Turns a Plot into one SVG string. renderSvg builds a Series for each part, wraps the notes,
 * sizes the document from fixed geometry and gives each window to a Panel placed kPanelHeight
 * below the one before. A Panel first cuts its window into Intervals of stacked currents, then
 * picks a linear or log scale from their totals, and only then writes title, legend, frame, part
 * paths, time axis and mark lanes, because y() reads that scale. A per-character width estimate
 * drives every cut, wrap and label placement.
 */
#include "current_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>

namespace current_plot {

namespace {

// Geometry, in SVG user units (pixels).
constexpr double kWidth = 1100;
constexpr double kLeft = 80, kRight = 20;
// 1100 - 80 - 20 = 1000 px; buildIntervals also uses this as its count of pixel columns.
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kPlotHeight = 240;
constexpr double kTitleHeight = 34;
constexpr double kPanelHead = 44;  // panel title and legend
constexpr double kAxisLabels = 18;
constexpr double kLaneHeight = 16;
constexpr int kLanes = 3;
constexpr double kPanelGap = 26;
// 44 + 240 + 18 + 3 × 16 + 26 = 376 px for each window.
constexpr double kPanelHeight =
    kPanelHead + kPlotHeight + kAxisLabels + kLanes * kLaneHeight + kPanelGap;
constexpr double kNoteHeight = 16;
// Compared with log10(max total / min positive total): totals of 1 mA and 200 mA are 2.3 decades
// apart and get a log axis.
constexpr double kLogDecadesBeforeLog = 2;  // more than this between extremes: log axis
constexpr double kLabelGap = 4;             // between a console bar and its label

// A width no narrower than DejaVu Sans (the first font asked for; Arial is
// narrower) gives the text at this size: each character by its class, wide
// enough for the class's widest glyph. Bold is about a tenth wider.
double textWidth(const std::string& text, double fontSize, bool bold = false) {
  static constexpr std::string_view kNarrow = "iIjl.,:;'|!";
  static constexpr std::string_view kSlim = " ftr()[]-/";
  static constexpr std::string_view kWide = "mwMW@%";
  double ems = 0;
  // Only lead bytes count, so a multi-byte character adds its width once, as a lowercase letter
  // (0.66 em). For example, "mA" is 1.0 + 0.8 = 1.8 em, which is 21.6 px at size 12.
  for (const unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // a UTF-8 continuation byte: same character
    if (kNarrow.find(static_cast<char>(c)) != std::string_view::npos) {
      ems += 0.35;
    } else if (kSlim.find(static_cast<char>(c)) != std::string_view::npos) {
      ems += 0.45;
    } else if (kWide.find(static_cast<char>(c)) != std::string_view::npos) {
      ems += 1.0;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80) {
      ems += 0.66;
    } else {
      ems += 0.8;  // capitals, symbols
    }
  }
  return ems * fontSize * (bold ? 1.12 : 1.0);
}

// The text cut to `width` with an ellipsis where it is wider.
std::string fitted(const std::string& text, double fontSize, double width, bool bold = false) {
  if (textWidth(text, fontSize, bold) <= width) return text;
  const std::string ellipsis = "\xE2\x80\xA6";
  std::string out = text;
  // Each pass drops one whole character: the last byte, any continuation bytes before it, then
  // their lead byte. If nothing fits, the result is the ellipsis alone.
  while (!out.empty() && textWidth(out + ellipsis, fontSize, bold) > width) {
    out.pop_back();
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  }
  return out + ellipsis;
}

// The text broken at spaces into lines of at most `width`.
std::vector<std::string> wrapped(const std::string& text, double fontSize, double width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t space = text.find(' ', at);
    if (space == std::string::npos) space = text.size();
    const std::string word = text.substr(at, space - at);
    std::string longer = line;
    if (!longer.empty()) longer += ' ';
    longer += word;
    // An empty line always takes the next word, so a single word wider than `width` gets a line to
    // itself and is cut by fitted below.
    if (!line.empty() && textWidth(longer, fontSize) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = longer;
    }
    // Skips the space. Two spaces in a row give an empty word, which keeps one extra space in the
    // line.
    at = space + 1;
  }
  // Empty text still gives one empty line, so it still takes a note row.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  for (auto& l : lines) l = fitted(l, fontSize, width);  // a word wider than the line
  return lines;
}

// Two decimals, then trailing zeros and a bare point stripped: 12.50 gives "12.5", 3.00 gives "3",
// and -0.001 gives "-0.00", then "-0", then "0".
std::string num(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  std::string s = buffer;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

std::string escape(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // XML 1.0 admits no control characters but tab, CR and LF.
        if (c >= 0x20 || c == '\t') out += static_cast<char>(c);
        break;
    }
  }
  return out;
}

// Takes the largest unit whose factor, less 0.05 %, the magnitude reaches, then keeps about three
// significant figures. For 0.0009996 A, mA is chosen because 0.0009996 ≥ 0.0009995; v is 0.9996,
// printed with 2 decimals as "1.00 mA". 123.4 mA prints as "123 mA" and 12.34 mA as "12.3 mA".
std::string amps(long double a) {
  struct Step {
    long double factor;
    const char* unit;
  };
  static constexpr Step kSteps[] = {{1.0L, "A"},
                                    {1e-3L, "mA"},
                                    {1e-6L,
                                     "\xC2\xB5"
                                     "A"},
                                    {1e-9L, "nA"},
                                    {1e-12L, "pA"}};
  if (a == 0) return "0";
  // The fallback for magnitudes below 0.9995 pA, which are then shown in pA.
  const Step* step = &kSteps[4];
  for (const auto& s : kSteps) {
    if (std::fabs(a) >= s.factor * 0.9995L) {
      step = &s;
      break;
    }
  }
  const long double v = a / step->factor;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*Lf %s",
                v >= 99.95L   ? 0
                : v >= 9.995L ? 1
                              : 2,
                v, step->unit);
  return buffer;
}

std::string coulombs(long double q) {
  std::string s = amps(q);
  // Swaps the unit's last letter, so "3.2 mA" becomes "3.2 mC". The zero case "0" has no unit and
  // stays as it is.
  if (!s.empty() && s.back() == 'A') s.back() = 'C';
  return s;
}

// Picoseconds to a time label with the precision the tick step needs.
std::string timeLabel(Picoseconds t, Picoseconds step) {
  // Steps of 1e11 ps or more are labelled in seconds (1e12 ps); shorter steps in milliseconds (1e9
  // ps).
  const bool inSeconds = step >= 1'000'000'000'000ull / 10;  // steps of 100 ms or more
  const double unit = inSeconds ? 1e12 : 1e9;
  const double v = static_cast<double>(t) / unit;
  const double s = static_cast<double>(step) / unit;
  // Enough decimals to resolve the step: a step of 0.05 ms gives -log10 = 1.30, rounded up to 2
  // decimals. The 1e-9 keeps an exact 0.1 at 1 decimal despite rounding error.
  const int decimals = s >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(s) - 1e-9));
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*f %s", decimals, v, inSeconds ? "s" : "ms");
  return buffer;
}

// 1, 2 or 5 times a power of ten, at least `raw`.
long double niceStep(long double raw) {
  // `raw` must be positive for the log. For example, raw 0.033 gives p = 0.01, and the first
  // multiple not below raw is 0.05.
  const long double p = std::pow(10.0L, std::floor(std::log10(raw)));
  for (long double m : {1.0L, 2.0L, 5.0L, 10.0L}) {
    if (m * p >= raw) return m * p;
  }
  return 10 * p;
}

// A part's steps with the charge before each, for values and integrals.
class Series {
 public:
  // cumulative_[i] is the charge from the first step up to step i's time: amperes × picoseconds ×
  // 1e-12. For steps (0 ps, 2 mA) and (1e9 ps, 0 A), cumulative_ is {0, 2e-6 C}. The last step's
  // charge is added in chargeTo, up to t.
  explicit Series(const Part& part) : part_(part) {
    long double q = 0;
    for (std::size_t i = 0; i < part.steps.size(); ++i) {
      cumulative_.push_back(q);
      if (i + 1 < part.steps.size()) {
        q += part.steps[i].second *
             static_cast<long double>(part.steps[i + 1].first - part.steps[i].first) * 1e-12L;
      }
    }
  }
  // Before the first step the current is 0.
  long double value(Picoseconds t) const {
    const std::size_t i = index(t);
    return i == kNone ? 0 : part_.steps[i].second;
  }
  long double chargeTo(Picoseconds t) const {
    const std::size_t i = index(t);
    if (i == kNone) return 0;
    // Integrates the current linearly within step i. Because the step is at or before t, the
    // unsigned difference cannot wrap.
    return cumulative_[i] +
           part_.steps[i].second * static_cast<long double>(t - part_.steps[i].first) * 1e-12L;
  }
  // Step times strictly inside (from, to).
  void timesWithin(Picoseconds from, Picoseconds to, std::vector<Picoseconds>& out) const {
    // upper_bound on `from` leaves out a step exactly at `from`. Times are appended to the
    // caller's vector without removing duplicates.
    auto it = std::upper_bound(part_.steps.begin(), part_.steps.end(), from,
                               [](Picoseconds t, const auto& s) { return t < s.first; });
    for (; it != part_.steps.end() && it->first < to; ++it) out.push_back(it->first);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Needs steps sorted by time. Among several steps at the same time, it picks the last one.
  std::size_t index(Picoseconds t) const {  // last step at or before t
    auto it = std::upper_bound(part_.steps.begin(), part_.steps.end(), t,
                               [](Picoseconds x, const auto& s) { return x < s.first; });
    return it == part_.steps.begin() ? kNone
                                     : static_cast<std::size_t>(it - part_.steps.begin()) - 1;
  }
  // Holds a reference, so the Part must outlive this Series.
  const Part& part_;
  std::vector<long double> cumulative_;
};

// One span of the window that is drawn flat at its stacked currents.
struct Interval {
  Picoseconds from, to;
  std::vector<long double> tops;  // stacked: tops[k] = sum of parts 0..k
};

class Panel {
 public:
  Panel(const Plot& plot, const std::vector<Series>& series, const Window& w, double top)
      : plot_(plot), series_(series), w_(w), top_(top) {}

  std::string render() {
    // A reversed or empty window has span 0. It gets no intervals and shows only its title, legend
    // and empty frame.
    const Picoseconds span = w_.to > w_.from ? w_.to - w_.from : 0;
    buildIntervals(span);
    chooseScale();
    std::string out;
    out += "<g class=\"panel\" data-from=\"" + std::to_string(w_.from) + "\" data-to=\"" +
           std::to_string(w_.to) + "\" data-scale=\"" + (log_ ? "log" : "linear") + "\"" +
           (averaged_ ? " data-averaged=\"true\"" : "") + ">\n";
    out += text(kLeft, top_ + 16, fitted(w_.title, 14, kWidth - kLeft - kRight, true),
                "font-size=\"14\" font-weight=\"bold\"");
    out += legend(span);
    out += frame();
    if (span > 0) {
      out += "<g class=\"parts\">\n";
      for (std::size_t k = 0; k < series_.size(); ++k) out += layer(k);
      out += "</g>\n";
      out += timeAxis(span);
      out += marks(span);
    }
    out += "</g>\n";
    return out;
  }

 private:
  double plotTop() const { return top_ + kPanelHead; }
  double plotBottom() const { return plotTop() + kPlotHeight; }
  // Clamping pins marks that reach outside the window to the plot's edges.
  double x(Picoseconds t) const {
    const double span = static_cast<double>(w_.to - w_.from);
    const double clamped = static_cast<double>(std::clamp(t, w_.from, w_.to) - w_.from);
    return kLeft + (span > 0 ? clamped / span * kPlotWidth : 0);
  }
  // On a log axis, v is placed by its fraction of the decades, and values below low_ sit on the
  // floor. With low 1e-4, high 1e-1 and v 1e-3, f = 1/3, which is 80 px above the bottom.
  double y(long double v) const {
    double f;
    if (log_) {
      const long double lv = std::log10(std::max(v, low_));
      f = static_cast<double>((lv - std::log10(low_)) / (std::log10(high_) - std::log10(low_)));
    } else {
      f = static_cast<double>(v / high_);
    }
    return plotBottom() - std::clamp(f, 0.0, 1.0) * kPlotHeight;
  }
  static std::string text(double x, double y, const std::string& s, const std::string& attrs = "") {
    return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\"" + (attrs.empty() ? "" : " " + attrs) +
           ">" + escape(s) + "</text>\n";
  }

  void buildIntervals(Picoseconds span) {
    if (span == 0) return;
    // The window's ends plus every step time inside it, sorted and made unique, are all the points
    // where the stacked total can change.
    std::vector<Picoseconds> times{w_.from, w_.to};
    for (const auto& s : series_) s.timesWithin(w_.from, w_.to, times);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    const std::size_t columns = static_cast<std::size_t>(kPlotWidth);
    std::vector<std::pair<Picoseconds, Picoseconds>> spans;
    // Up to 2000 intervals are drawn step by step; more than that are averaged over the 1000
    // columns.
    if (times.size() - 1 <= 2 * columns) {
      for (std::size_t i = 0; i + 1 < times.size(); ++i) spans.emplace_back(times[i], times[i + 1]);
    } else {
      // Too many changes to draw each: the mean current per pixel column.
      averaged_ = true;
      for (std::size_t c = 0; c < columns; ++c) {
        // Integer boundaries spread the remainder over the columns. When the span is shorter than
        // the column count, the `b > a` test skips empty columns.
        const Picoseconds a = w_.from + span * c / columns, b = w_.from + span * (c + 1) / columns;
        if (b > a) spans.emplace_back(a, b);
      }
    }
    for (const auto& [a, b] : spans) {
      Interval in{a, b, {}};
      long double sum = 0;
      for (const auto& s : series_) {
        // The mean current is the charge change divided by the duration in seconds. In exact mode
        // no step falls inside the interval, so the value at `a` holds through it.
        const long double v =
            averaged_ ? (s.chargeTo(b) - s.chargeTo(a)) / (static_cast<long double>(b - a) * 1e-12L)
                      : s.value(a);
        // Negative currents count as zero, so tops never decrease with k and each layer lies
        // between tops[k-1] and tops[k].
        sum += std::max(v, 0.0L);
        in.tops.push_back(sum);
      }
      intervals_.push_back(std::move(in));
    }
  }

  void chooseScale() {
    long double maxTotal = 0, minTotal = 0;
    for (const auto& in : intervals_) {
      if (in.tops.empty()) continue;
      const long double total = in.tops.back();
      maxTotal = std::max(maxTotal, total);
      if (total > 0 && (minTotal == 0 || total < minTotal)) minTotal = total;
    }
    // No intervals, or all totals zero, gives a 1 mA full scale.
    if (maxTotal <= 0) maxTotal = 1e-3L;
    log_ = minTotal > 0 && std::log10(maxTotal / minTotal) > kLogDecadesBeforeLog;
    if (log_) {
      // Rounded out to whole decades: a minimum of 3e-6 and a maximum of 4e-2 give 1e-6 to 1e-1.
      low_ = std::pow(10.0L, std::floor(std::log10(minTotal)));
      high_ = std::pow(10.0L, std::ceil(std::log10(maxTotal)));
      if (high_ <= low_) high_ = low_ * 10;
    } else {
      // About five gridlines with 5 % headroom. A 12 mA maximum gives raw 2.52 mA, so the step is
      // 5 mA and high = ceil(12.6 / 5) × 5 = 15 mA.
      step_ = niceStep(maxTotal * 1.05L / 5);
      high_ = std::ceil(maxTotal * 1.05L / step_) * step_;
    }
  }

  std::string frame() const {
    std::string out = "<g class=\"axis current\" font-size=\"11\" fill=\"#333\">\n";
    out += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(plotTop()) + "\" width=\"" +
           num(kPlotWidth) + "\" height=\"" + num(kPlotHeight) +
           "\" fill=\"#fcfcfc\" stroke=\"#999\"/>\n";
    auto tick = [&](long double v) {
      const double ty = y(v);
      out += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kLeft + kPlotWidth) + "\" y1=\"" +
             num(ty) + "\" y2=\"" + num(ty) + "\" stroke=\"#e4e4e4\"/>\n";
      out += text(kLeft - 6, ty + 4, amps(v), "text-anchor=\"end\"");
    };
    if (log_) {
      // One gridline at each power of ten from low_ to high_.
      const auto decades = std::lround(std::log10(high_ / low_));
      for (long k = 0; k <= decades; ++k) tick(low_ * std::pow(10.0L, k));
    } else {
      const auto steps = std::lround(high_ / step_);
      for (long k = 0; k <= steps; ++k) tick(step_ * k);
    }
    out += text(16, plotTop() + kPlotHeight / 2,
                std::string("supply current") + (log_ ? " (log)" : ""),
                "text-anchor=\"middle\" transform=\"rotate(-90 16 " +
                    num(plotTop() + kPlotHeight / 2) + ")\"");
    out += "</g>\n";
    return out;
  }

  // Traces tops[k] from left to right as flat runs, then goes back from right to left along
  // tops[k-1], or the plot floor for the first part, and closes the shape. Part k is series k
  // because renderSvg builds the series from plot.parts in order.
  std::string layer(std::size_t k) const {
    std::string d;
    bool first = true;
    for (const auto& in : intervals_) {
      const double yy = y(in.tops[k]);
      d += (first ? "M" : "L") + num(x(in.from)) + " " + num(yy) + "L" + num(x(in.to)) + " " +
           num(yy);
      first = false;
    }
    for (auto it = intervals_.rbegin(); it != intervals_.rend(); ++it) {
      const double yy = k == 0 ? plotBottom() : y(it->tops[k - 1]);
      d += "L" + num(x(it->to)) + " " + num(yy) + "L" + num(x(it->from)) + " " + num(yy);
    }
    d += "Z";
    const Part& part = plot_.parts[k];
    return "<path class=\"part\" data-part=\"" + escape(part.name) + "\" fill=\"" +
           escape(part.color) + "\" fill-opacity=\"0.85\" stroke=\"" + escape(part.color) +
           "\" stroke-width=\"0.5\" d=\"" + d + "\"/>\n";
  }

  std::string legend(Picoseconds span) const {
    std::string out = "<g class=\"legend\" font-size=\"12\">\n";
    double lx = kLeft;
    const double ly = top_ + 34;
    long double total = 0;
    const long double seconds = static_cast<long double>(span) * 1e-12L;
    bool anyEstimate = false;
    for (std::size_t k = 0; k < series_.size(); ++k) {
      const Part& part = plot_.parts[k];
      // Uses the window's own charge, so the average is the charge divided by the window length,
      // not the peak current.
      const long double q = series_[k].chargeTo(w_.to) - series_[k].chargeTo(w_.from);
      total += q;
      anyEstimate = anyEstimate || part.estimate;
      const std::string label = part.name + ": " + (part.estimate ? "~" : "") +
                                (seconds > 0 ? amps(q / seconds) : "-") + " average" +
                                (part.estimate ? " (estimate)" : "");
      out += "<rect x=\"" + num(lx) + "\" y=\"" + num(ly - 10) +
             "\" width=\"12\" height=\"12\" fill=\"" + escape(part.color) + "\"/>\n";
      out += text(lx + 16, ly, label);
      // 16 px of swatch and gap before the text, plus 14 px after it.
      lx += 30 + textWidth(label, 12);
    }
    out += text(lx, ly,
                fitted(std::string("total ") + (anyEstimate ? "~" : "") + coulombs(total) + " in " +
                           timeLabel(span, span / 10 ? span / 10 : 1),
                       12, std::max(0.0, kWidth - kRight - lx)));
    out += "</g>\n";
    return out;
  }

  std::string timeAxis(Picoseconds span) const {
    std::string out = "<g class=\"axis time\" font-size=\"11\" fill=\"#333\">\n";
    // The step is about span / 8, rounded up to 1, 2 or 5 times a power of ten, and is never below
    // 1 ps.
    const auto step = std::max<Picoseconds>(
        1, static_cast<Picoseconds>(niceStep(static_cast<long double>(span) / 8)));  // ~8 ticks
    // The first tick is the first multiple of the step at or after `from`: from 1.3e9 with a step
    // of 5e8 gives 1.5e9.
    for (Picoseconds t = (w_.from + step - 1) / step * step; t <= w_.to; t += step) {
      const double tx = x(t);
      out += "<line x1=\"" + num(tx) + "\" x2=\"" + num(tx) + "\" y1=\"" + num(plotBottom()) +
             "\" y2=\"" + num(plotBottom() + 4) + "\" stroke=\"#666\"/>\n";
      // Centred under its tick, or ending there where it would run off the right.
      const std::string label = timeLabel(t, step);
      const bool atEdge = tx + textWidth(label, 11) / 2 > kWidth - 2;
      out += text(tx, plotBottom() + 15, label,
                  atEdge ? "text-anchor=\"end\"" : "text-anchor=\"middle\"");
    }
    out += "</g>\n";
    return out;
  }

  std::string marks(Picoseconds /*span*/) const {
    const double laneTop = plotBottom() + kAxisLabels;
    const double spiY = laneTop, airY = laneTop + kLaneHeight, consoleY = laneTop + 2 * kLaneHeight;
    std::string out = "<g class=\"marks\" font-size=\"10\">\n";
    out += text(kLeft - 6, spiY + 10, "SPI", "text-anchor=\"end\"");
    out += text(kLeft - 6, airY + 10, "air", "text-anchor=\"end\"");
    out += text(kLeft - 6, consoleY + 10, "console", "text-anchor=\"end\"");
    std::set<long> spiColumns;  // one line per pixel column is enough
    for (const auto& m : plot_.marks) {
      // Marks wholly outside the window are skipped; the others are clamped to the plot by x().
      if (m.end < w_.from || m.start > w_.to) continue;
      // At least 1 px wide, so instants stay visible.
      const double x0 = x(m.start), x1 = std::max(x(m.end), x0 + 1);
      switch (m.kind) {
        case Mark::Kind::Spi: {
          // An SPI mark whose rounded column already has a line adds nothing.
          if (!spiColumns.insert(std::lround(x0)).second) break;
          out += "<line class=\"spi\" x1=\"" + num(x0) + "\" x2=\"" + num(x0) + "\" y1=\"" +
                 num(spiY + 2) + "\" y2=\"" + num(spiY + 12) + "\" stroke=\"#555\"/>\n";
          break;
        }
        case Mark::Kind::Packet:
        case Mark::Kind::Ack: {
          // Packets go in the upper half of the air lane and ACKs in the lower half. Lost ones are
          // drawn dashed and unfilled.
          const bool ack = m.kind == Mark::Kind::Ack;
          const char* color = ack ? "#2ca02c" : "#1f77b4";
          out += std::string("<rect class=\"") + (ack ? "ack" : "packet") + "\"" +
                 (m.lost ? " data-lost=\"true\"" : "") + " x=\"" + num(x0) + "\" y=\"" +
                 num(airY + (ack ? 7 : 2)) + "\" width=\"" + num(x1 - x0) + "\" height=\"5\"" +
                 (m.lost ? std::string(" fill=\"none\" stroke=\"") + color +
                               "\" stroke-dasharray=\"2 1\""
                         : std::string(" fill=\"") + color + "\"") +
                 "/>\n";
          break;
        }
        case Mark::Kind::Console:
          out += "<rect class=\"console\" x=\"" + num(x0) + "\" y=\"" + num(consoleY + 3) +
                 "\" width=\"" + num(x1 - x0) + "\" height=\"6\" fill=\"#ff7f0e\"/>\n";
          if (!m.label.empty()) out += consoleLabel(m.label, x0, x1, consoleY + 10);
          break;
      }
    }
    out += "</g>\n";
    return out;
  }

  // Right of its bar where it fits in the plot's width, else left of it,
  // else against the right edge; cut where even that is too narrow.
  static std::string consoleLabel(const std::string& label, double x0, double x1, double y) {
    constexpr double kSize = 10, kRightEdge = kLeft + kPlotWidth;
    // The label is first cut to the plot's width, so the last case below always fits between the
    // edges.
    const std::string shown = fitted(label, kSize, kPlotWidth);
    const double width = textWidth(shown, kSize);
    const std::string attrs = "class=\"console-label\" fill=\"#a0522d\"";
    if (x1 + kLabelGap + width <= kRightEdge) return text(x1 + kLabelGap, y, shown, attrs);
    if (x0 - kLabelGap - width >= kLeft) {
      return text(x0 - kLabelGap, y, shown, attrs + " text-anchor=\"end\"");
    }
    return text(kRightEdge, y, shown, attrs + " text-anchor=\"end\"");
  }

  const Plot& plot_;
  const std::vector<Series>& series_;
  const Window& w_;
  double top_;
  std::vector<Interval> intervals_;
  bool averaged_ = false;
  bool log_ = false;
  // Placeholders only: chooseScale sets these before y() or the gridlines use them.
  long double low_ = 0, high_ = 1, step_ = 1;
};

}  // namespace

// Builds a fresh Series on each call, which walks all of the part's steps.
long double chargeBetween(const Part& part, Picoseconds from, Picoseconds to) {
  const Series s(part);
  return s.chargeTo(to) - s.chargeTo(from);
}

std::string renderSvg(const Plot& plot) {
  std::vector<Series> series;
  for (const auto& part : plot.parts) series.emplace_back(part);
  std::vector<std::string> notes;
  for (const auto& note : plot.notes) {
    for (auto& line : wrapped(note, 11, kWidth - kLeft - kRight)) notes.push_back(std::move(line));
  }
  // For one window and two note lines: 34 + 376 + 2 × 16 + 10 = 452 px.
  const double height = kTitleHeight + kPanelHeight * static_cast<double>(plot.windows.size()) +
                        kNoteHeight * static_cast<double>(notes.size()) + 10;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(kWidth) +
         "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " + num(height) +
         "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n";
  out += "<title>" + escape(plot.title) + "</title>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out += "<text x=\"" + num(kLeft) + "\" y=\"22\" font-size=\"16\" font-weight=\"bold\">" +
         escape(fitted(plot.title, 16, kWidth - kLeft - kRight, true)) + "</text>\n";
  double top = kTitleHeight;
  for (const auto& w : plot.windows) {
    // A Panel holds references to series and w only for the length of this call.
    out += Panel(plot, series, w, top).render();
    top += kPanelHeight;
  }
  out += "<g class=\"notes\" font-size=\"11\" fill=\"#444\">\n";
  for (const auto& note : notes) {
    // Each note's baseline sits 4 px above the bottom of its 16 px row.
    top += kNoteHeight;
    out +=
        "<text x=\"" + num(kLeft) + "\" y=\"" + num(top - 4) + "\">" + escape(note) + "</text>\n";
  }
  out += "</g>\n</svg>\n";
  return out;
}

}  // namespace current_plot
