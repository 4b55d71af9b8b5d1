// One run of the host-built firmware on a fresh virtual board.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "vboard/board/board.h"
#include "vboard/native/firmware_image.h"
#include "vboard/native/native_front_end.h"

namespace vboard {

class Simulation {
 public:
  // Throws std::runtime_error when the firmware cannot be loaded.
  explicit Simulation(const BoardOptions& options = {},
                      const std::string& firmwarePath = native::FirmwareImage::defaultPath());

  Board& board() { return board_; }
  native::FirmwareImage& firmware() { return *image_; }
  native::NativeFrontEnd& cpu() { return *cpu_; }

  // Boots on the first call, then continues; runs until virtual time `until`.
  native::NativeFrontEnd::Stop runUntil(Picoseconds until) { return cpu_->runUntil(until); }
  native::NativeFrontEnd::Stop runFor(Picoseconds span) {
    return cpu_->runUntil(board_.clock().now() + span);
  }

  // Calls a firmware function by name with the board attached (tests).
  template <typename Signature, typename... Args>
  auto call(const std::string& name, Args... args) {
    auto* fn = image_->function<Signature>(name);
    if (fn == nullptr) throw std::runtime_error("the firmware has no function " + name);
    using Result = decltype(fn(args...));
    if constexpr (std::is_void_v<Result>) {
      cpu_->call([&] { fn(args...); });
    } else {
      Result result{};
      cpu_->call([&] { result = fn(args...); });
      return result;
    }
  }

  template <typename T>
  T& variable(const std::string& name) {
    auto* v = image_->variable<T>(name);
    if (v == nullptr) throw std::runtime_error("the firmware has no variable " + name);
    return *v;
  }

 private:
  static std::unique_ptr<native::FirmwareImage> loadOrThrow(const std::string& path);

  Board board_;
  std::unique_ptr<native::FirmwareImage> image_;
  std::unique_ptr<native::NativeFrontEnd> cpu_;
};

}  // namespace vboard
