#include "vboard/world/simulation.h"

#include <stdexcept>

namespace vboard {

std::unique_ptr<native::FirmwareImage> Simulation::loadOrThrow(const std::string& path) {
  std::string error;
  auto image = native::FirmwareImage::load(path, error);
  if (!image) throw std::runtime_error(error);
  return image;
}

Simulation::Simulation(const BoardOptions& options, const std::string& firmwarePath)
    : board_(options),
      image_(loadOrThrow(firmwarePath)),
      cpu_(std::make_unique<native::NativeFrontEnd>(board_.mcu(), board_.clock(), board_.trace(),
                                                    *image_)) {}

Simulation::Simulation(const BoardOptions& options, const ArmImagePath& image) : board_(options) {
  std::string error;
  auto arm = emu::ArmImage::load(image.path, error);
  if (!arm) throw std::runtime_error(error);
  emulator_ = std::make_unique<emu::Emulator>(board_.mcu(), board_.clock(), board_.trace(),
                                              std::move(*arm));
}

native::FirmwareImage& Simulation::firmware() {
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
