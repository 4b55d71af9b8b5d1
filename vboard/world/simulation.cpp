/*
 * Builds a board with either the host-built firmware or an emulated ARM image behind one FrontEnd,
 * and runs it under an optional wall-clock limit. runUntil and guardedCall arm a guard only at the
 * outermost level and add each span's wall time to spent_. When the guard reports that the limit
 * passed, they throw WallClockLimitExceeded with whereTheFirmwareIs. Setting a limit also starts
 * following console characters from the trace, so that report can quote the line in progress.
 */
#include "vboard/world/simulation.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>

namespace vboard {

namespace {

// Shared by the whole process and read only by the constructors, so changing it leaves existing
// simulations with the limit they started with.
std::optional<std::chrono::milliseconds> defaultWallClockLimit;

// Formats with a fixed number of decimals: fixed(0.25, 6) gives "0.250000".
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

void Simulation::setDefaultWallClockLimit(std::optional<std::chrono::milliseconds> limit) {
  defaultWallClockLimit = limit;
}

std::unique_ptr<native::FirmwareImage> Simulation::loadOrThrow(const std::string& path,
                                                               const VariableOverrides& overrides) {
  std::string error;
  bool overrideRefused = false;
  // The out flag tells a refused override apart from any other load failure, which becomes a plain
  // runtime_error.
  auto image = native::FirmwareImage::load(path, error, overrides, &overrideRefused);
  if (!image && overrideRefused) throw OverrideRefused(error);
  if (!image) throw std::runtime_error(error);
  return image;
}

// image_ is declared before cpu_, so the image is loaded before the native front end is built on
// it.
Simulation::Simulation(const BoardOptions& options, const std::string& firmwarePath,
                       const VariableOverrides& overrides)
    : board_(options),
      image_(loadOrThrow(firmwarePath, overrides)),
      cpu_(std::make_unique<native::NativeFrontEnd>(board_.mcu(), board_.clock(), board_.trace(),
                                                    *image_)) {
  setWallClockLimit(defaultWallClockLimit);
}

Simulation::Simulation(const BoardOptions& options, const ArmImagePath& image,
                       const VariableOverrides& overrides)
    : board_(options) {
  std::string error;
  auto arm = emu::ArmImage::load(image.path, error);
  if (!arm) throw std::runtime_error(error);
  // Overrides are applied to the loaded image before it moves into the emulator; the first one
  // refused aborts construction.
  for (const elf::VariableOverride& o : overrides) {
    if (!arm->applyOverride(o, error)) throw OverrideRefused(error);
  }
  // Only emulator_ is set on this path; image_ and cpu_ stay null, which is how frontEnd() and
  // emulated() choose.
  emulator_ = std::make_unique<emu::Emulator>(board_.mcu(), board_.clock(), board_.trace(),
                                              std::move(*arm));
  setWallClockLimit(defaultWallClockLimit);
}

Stop Simulation::runUntil(Picoseconds until) {
  // armed is false when no limit is set or a guard is already running; this run then neither
  // disarms nor reports.
  const bool armed = armGuard(frontEnd());
  Stop stop = Stop::TimeReached;
  try {
    stop = frontEnd().runUntil(until);
    // Done before disarming, so its wall time also counts against the limit.
    board_.mcu().bus().settleAll();
  } catch (...) {
    // An exception still disarms, so spent_ keeps the span's wall time and a later run can arm
    // again; it is then rethrown unchanged.
    if (armed) disarmGuard();
    throw;
  }
  if (armed && disarmGuard()) {
    limitExceeded("a run to " + fixed(toSeconds(until), 6) + " s of virtual time");
  }
  return stop;
}

void Simulation::guardedCall(const std::function<void()>& code, const std::string& function) {
  native::NativeFrontEnd& front = cpu();
  const bool armed = armGuard(front);
  try {
    front.call(code);
  } catch (...) {
    // Here an exception is replaced by the limit report whenever the guard says the limit passed;
    // otherwise it is rethrown unchanged.
    if (armed && disarmGuard()) limitExceeded("a call of " + function);
    throw;
  }
  if (armed && disarmGuard()) limitExceeded("a call of " + function);
}

bool Simulation::armGuard(FrontEnd& front) {
  if (!wallClockLimit_ || guarding_) return false;
  guarding_ = true;
  // What remains of the limit across all earlier spans, cut to whole milliseconds and clamped at
  // zero: a limit of 2000 ms with 2300 ms spent arms the guard with 0 ms.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*wallClockLimit_ - spent_);
  guardStart_ = std::chrono::steady_clock::now();
  guard_.arm(front, std::max(left, std::chrono::milliseconds{0}));
  return true;
}

bool Simulation::disarmGuard() {
  guarding_ = false;
  // Adds the span's wall time whether or not the limit passed, so one budget is shared by every
  // run and call.
  spent_ += std::chrono::steady_clock::now() - guardStart_;
  return guard_.disarm();
}

void Simulation::limitExceeded(const std::string& what) {
  const auto limit = wallClockLimit_.value_or(std::chrono::milliseconds{0});
  // The limit is shown in seconds to one decimal: 1500 ms reads "1.5 s".
  throw WallClockLimitExceeded(what + " was stopped: this simulation's runs had taken " +
                               fixed(static_cast<double>(limit.count()) / 1000.0, 1) +
                               " s of wall-clock time, its limit; the firmware was " +
                               whereTheFirmwareIs());
}

void Simulation::setWallClockLimit(std::optional<std::chrono::milliseconds> limit) {
  wallClockLimit_ = limit;
  // Clearing the limit does not stop console following that has already begun.
  if (limit) followConsole();
}

void Simulation::followConsole() {
  if (followingConsole_) return;
  followingConsole_ = true;
  consoleFollower_ = board_.trace().subscribe([this](const TraceEvent& e) {
    const auto* c = std::get_if<ConsoleChar>(&e.data);
    // Carriage returns are dropped and a newline ends the line; past 200 characters the rest of a
    // line is dropped, which bounds the report's length.
    if (c == nullptr || c->c == '\r') return;
    if (c->c == '\n') {
      lastConsoleLine_ = std::move(consoleLine_);
      consoleLine_.clear();
    } else if (consoleLine_.size() < 200) {
      consoleLine_.push_back(c->c);
    }
  });
}

std::string Simulation::whereTheFirmwareIs() {
  std::string out = "at " + fixed(toSeconds(board_.clock().now()), 6) + " s of virtual time";
  if (emulator_) {
    // The PC is printed as eight upper-case hex digits, followed by the image's symbol for it when
    // there is one.
    const auto pc = static_cast<std::uint32_t>(emulator_->readRegister(emu::CoreRegister::PC));
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, pc);
    out += ", PC " + std::string(text);
    const std::string symbol = emulator_->image().describe(pc);
    if (!symbol.empty()) out += " <" + symbol + ">";
  } else {
    out += ", " + cpu_->firmwareLocation();
  }
  // The line being printed takes precedence over the last finished one.
  if (followingConsole_) {
    if (!consoleLine_.empty()) {
      out += ", printing \"" + consoleLine_ + "\"";
    } else if (!lastConsoleLine_.empty()) {
      out += ", last console line \"" + lastConsoleLine_ + "\"";
    } else {
      out += ", nothing on the console yet";
    }
  }
  return out;
}

native::FirmwareImage& Simulation::firmware() {
  // This accessor and cpu() throw on the emulated path, where image_ and cpu_ are null.
  if (!image_) throw std::logic_error("this simulation runs an ARM image, not the host firmware");
  return *image_;
}

native::NativeFrontEnd& Simulation::cpu() {
  if (!cpu_) throw std::logic_error("this simulation runs an ARM image, not the host firmware");
  return *cpu_;
}

emu::Emulator& Simulation::emulator() {
  if (!emulator_) throw std::logic_error("this simulation runs the host firmware, not an image");
  return *emulator_;
}

}  // namespace vboard
