// One run on a fresh virtual board, with either front end: the firmware built
// for the host (native, the fast path for tests and host debugging) or the
// flashed ARM image on the emulated Cortex-M4.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "vboard/board/board.h"
#include "vboard/core/front_end.h"
#include "vboard/elf/variable_override.h"
#include "vboard/emu/emulator.h"
#include "vboard/native/firmware_image.h"
#include "vboard/native/native_front_end.h"
#include "vboard/world/wall_clock_guard.h"

namespace vboard {

// The path of an ARM ELF image to run on the emulated core.
struct ArmImagePath {
  std::string path;
};

// A run or a call stopped by the wall-clock limit (see Simulation::setWallClockLimit).
class WallClockLimitExceeded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Initial values of firmware variables other than the image's, as if it had
// been built with them (`channel_nb=76`, see elf::VariableOverride).
using VariableOverrides = std::vector<elf::VariableOverride>;

// A variable override the image cannot take (unknown, not initialised data,
// a value that does not fit): the message names the variable.
class OverrideRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Simulation {
 public:
  // The native front end, on a private copy of the firmware library. Throws
  // std::runtime_error when the firmware cannot be loaded, OverrideRefused
  // when an override does not fit it.
  explicit Simulation(const BoardOptions& options = {},
                      const std::string& firmwarePath = native::FirmwareImage::defaultPath(),
                      const VariableOverrides& overrides = {});
  // The emulated core running the image. Throws std::runtime_error with the
  // loader's one-line diagnosis when the image cannot boot on this board,
  // OverrideRefused when an override does not fit it.
  Simulation(const BoardOptions& options, const ArmImagePath& image,
             const VariableOverrides& overrides = {});

  Board& board() { return board_; }
  FrontEnd& frontEnd() {
    if (emulator_) return *emulator_;
    return *cpu_;
  }
  bool emulated() const { return emulator_ != nullptr; }

  // Native front end only (std::logic_error otherwise).
  native::FirmwareImage& firmware();
  native::NativeFrontEnd& cpu();
  // Emulated core only (std::logic_error otherwise).
  emu::Emulator& emulator();

  // Boots on the first call, then continues; runs until virtual time `until`.
  // The wires are drawn up to that time when it returns.
  Stop runUntil(Picoseconds until);
  Stop runFor(Picoseconds span) { return runUntil(board_.clock().now() + span); }

  // Calls a firmware function by name with the board attached (native only, tests).
  template <typename Signature, typename... Args>
  auto call(const std::string& name, Args... args) {
    auto* fn = firmware().function<Signature>(name);
    if (fn == nullptr) throw std::runtime_error("the firmware has no function " + name);
    using Result = decltype(fn(args...));
    if constexpr (std::is_void_v<Result>) {
      guardedCall([&] { fn(args...); }, name);
    } else {
      Result result{};
      guardedCall([&] { result = fn(args...); }, name);
      return result;
    }
  }

  // A limit on the wall-clock time of all runUntil() and call() together
  // (none by default): past it the run stops where it is and
  // WallClockLimitExceeded says where the firmware stood. For tests, where a
  // fault that makes the firmware slow must fail fast, run in slices or not.
  void setWallClockLimit(std::optional<std::chrono::milliseconds> limit);
  // The limit every Simulation made afterwards starts with (a test program's).
  static void setDefaultWallClockLimit(std::optional<std::chrono::milliseconds> limit);

  // Where the firmware is, in one line: virtual time, the code it runs (the
  // PC and its symbol on the emulated core; the firmware function of the
  // last bus access on the native one) and, while a wall-clock limit is
  // set, the console line being printed or the last one.
  std::string whereTheFirmwareIs();

  template <typename T>
  T& variable(const std::string& name) {
    auto* v = firmware().variable<T>(name);
    if (v == nullptr) throw std::runtime_error("the firmware has no variable " + name);
    return *v;
  }

 private:
  static std::unique_ptr<native::FirmwareImage> loadOrThrow(const std::string& path,
                                                            const VariableOverrides& overrides);
  // Nothing on the firmware's stack may hold heap memory: a call abandoned
  // there is never unwound. So the report's text is made only on the way out.
  void guardedCall(const std::function<void()>& code, const std::string& function);
  bool armGuard(FrontEnd& front);  // false when already armed (a call from firmware code)
  bool disarmGuard();              // true when the limit passed
  [[noreturn]] void limitExceeded(const std::string& what);
  void followConsole();

  Board board_;
  std::unique_ptr<native::FirmwareImage> image_;
  std::unique_ptr<native::NativeFrontEnd> cpu_;
  std::unique_ptr<emu::Emulator> emulator_;
  std::optional<std::chrono::milliseconds> wallClockLimit_;
  WallClockGuard guard_;
  std::chrono::steady_clock::duration spent_{};  // in runs and calls so far
  std::chrono::steady_clock::time_point guardStart_;
  bool guarding_ = false;
  bool followingConsole_ = false;
  Subscription consoleFollower_;
  std::string consoleLine_;      // the line being printed
  std::string lastConsoleLine_;  // the last one ended
};

}  // namespace vboard
