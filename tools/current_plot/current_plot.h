// Supply current over time as a self-contained SVG: one panel per time
// window, the parts stacked (the first at the bottom), marks for what
// happened on the time axis (SPI transactions, packets on air, console
// lines), a linear current axis, or a logarithmic one where the currents in
// a panel span more than two decades.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace current_plot {

using Picoseconds = std::uint64_t;

// A piecewise-constant current: each step holds from its time to the next.
// Before the first step the current is 0.
struct Part {
  std::string name;
  std::string color;                                       // an SVG colour, "#1f77b4"
  std::vector<std::pair<Picoseconds, long double>> steps;  // time, amperes; in time order
  bool estimate = false;                                   // said in the legend
};

struct Mark {
  enum class Kind { Spi, Packet, Ack, Console };
  Kind kind = Kind::Spi;
  Picoseconds start = 0;
  Picoseconds end = 0;  // = start for an instant
  std::string label;    // console lines: shown beside the bar
  bool lost = false;    // packets the air lost
};

struct Window {
  std::string title;
  Picoseconds from = 0;
  Picoseconds to = 0;
};

struct Plot {
  std::string title;
  std::vector<Part> parts;
  std::vector<Mark> marks;
  std::vector<Window> windows;
  std::vector<std::string> notes;  // lines under the panels
};

// The SVG document. Windows of zero length are drawn empty.
std::string renderSvg(const Plot& plot);

// The charge of a part between two times (coulombs), from its steps.
long double chargeBetween(const Part& part, Picoseconds from, Picoseconds to);

}  // namespace current_plot
