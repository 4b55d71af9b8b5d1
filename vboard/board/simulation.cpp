/*
 * Builds a board, loads the firmware image and attaches a native front end to both, in member
 * order, since the front end takes references into each.
 */
#include "vboard/board/simulation.h"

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

}  // namespace vboard
