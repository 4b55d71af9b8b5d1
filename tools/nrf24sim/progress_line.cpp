#include "progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "run_summary.h"

namespace nrf24sim {

namespace {

std::string wallText(double seconds) {
  char buf[32];
  if (seconds < 100) {
    std::snprintf(buf, sizeof buf, "%.0f s", seconds);
  } else if (seconds < 6000) {
    std::snprintf(buf, sizeof buf, "%.0f min", seconds / 60);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f h", seconds / 3600);
  }
  return buf;
}

}  // namespace

ProgressLine::ProgressLine(int fd, bool enabled, vboard::Picoseconds total)
    : fd_(fd), enabled_(enabled), total_(total) {}

std::string ProgressLine::text(vboard::Picoseconds done, vboard::Picoseconds total,
                               double wallSeconds) {
  const double d = vboard::toSeconds(done), all = vboard::toSeconds(total);
  char buf[160];
  std::snprintf(buf, sizeof buf, "%.1f s of %.1f s (%.1f %%), %s", d, all,
                all > 0 ? 100.0 * d / all : 100.0, speedText(d, wallSeconds).c_str());
  std::string out = buf;
  if (d > 0 && wallSeconds > 0) out += ", " + wallText((all - d) * wallSeconds / d) + " left";
  return out;
}

ProgressLine::Drawing ProgressLine::drawing(const std::string& text, Place place, unsigned width) {
  // One column short of the width: a full line would wrap on some terminals.
  const std::string line = text.substr(0, width > 1 ? width - 1 : 0) + "\033[K";
  if (place.kind == Place::Kind::OwnLine) return {"\r" + line, "\r\033[K"};
  // Where the console's line leaves the cursor on its last screen row. At the
  // right edge a terminal holds the next character's wrap pending, which any
  // cursor movement would lose: not drawn then.
  const unsigned at = width > 0 ? place.column % width : 0;
  if (place.column > 0 && at == 0) return {};
  const std::string back = "\033[A\r" + (at > 0 ? "\033[" + std::to_string(at) + "C" : "");
  return {"\n\r" + line + back, "\033[B\r\033[K" + back};
}

void ProgressLine::update(vboard::Picoseconds done, double wallSeconds, Place place) {
  if (!enabled_ || wallSeconds < kFirstAfterSeconds) return;
  if (shown_ && wallSeconds - lastDrawn_ < kEverySeconds) return;
  const Drawing d = drawing(text(done, total_, wallSeconds), place, width());
  if (d.draw.empty()) return;
  lastDrawn_ = wallSeconds;
  put(d.draw);
  shown_ = true;
  clearShown_ = d.clear;
}

void ProgressLine::clear() {
  if (!shown_) return;
  put(clearShown_);
  shown_ = false;
}

unsigned ProgressLine::width() const {
  winsize size{};
  // A terminal that does not say (a bare pseudo-terminal) is taken as 80 wide.
  return ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

void ProgressLine::put(const std::string& bytes) {
  // Best effort: a terminal that fails a write loses only this line.
  if (::write(fd_, bytes.data(), bytes.size()) < 0) enabled_ = false;
}

}  // namespace nrf24sim
