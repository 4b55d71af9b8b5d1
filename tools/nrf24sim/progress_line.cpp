#include "progress_line.h"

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

void ProgressLine::update(vboard::Picoseconds done, double wallSeconds, bool mayDraw) {
  if (!enabled_ || !mayDraw || wallSeconds < kFirstAfterSeconds) return;
  if (shown_ && wallSeconds - lastDrawn_ < kEverySeconds) return;
  lastDrawn_ = wallSeconds;
  put("\r" + text(done, total_, wallSeconds) + "\033[K");
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  put("\r\033[K");
  shown_ = false;
}

void ProgressLine::put(const std::string& bytes) {
  // Best effort: a terminal that fails a write loses only this line.
  if (::write(fd_, bytes.data(), bytes.size()) < 0) enabled_ = false;
}

}  // namespace nrf24sim
