#include "vboard/board/board.h"

namespace vboard {

Board::Board(const BoardOptions& options)
    : mcu_(clock_, trace_),
      air_(clock_, trace_, options.seed),
      receiver_(clock_, trace_, air_, options.receiverConfig),
      spi_(trace_, csn(), sck(), mosi(), miso()) {
  const FrequencyOffset radioCrystal = FrequencyOffset::fromPpm(options.radioClockPpm);
  mcu_.rcc().setOscillatorOffset(FrequencyOffset::fromPpm(options.mcuClockPpm));
  mcu_.setFastPaths(options.fastPaths);
  miso().setFloatingLevel(options.misoFloatsHigh, 0);
  if (options.chip) {
    chip_ = std::make_unique<radio::Nrf24l01>(
        "tx", clock_, trace_, air_, radio::ChipPins{csn(), sck(), mosi(), miso(), ce(), irq()});
    chip_->setCrystalOffset(radioCrystal);
    for (const auto& [off, on] : options.unplugged) {
      clock_.at(off, [this] { chip_->setPowered(false, clock_.now()); });
      clock_.at(on, [this] { chip_->setPowered(true, clock_.now()); });
    }
  } else if (options.misoRandom) {
    noise_ = std::make_unique<NoiseSlave>(options.seed, csn(), sck(), mosi(), miso());
  }
  air_.setLossProbability(options.loss);
  for (const auto& [from, to] : options.outages) air_.addOutage(from, to);
  receiver_.setEnabled(options.receiver);
}

}  // namespace vboard
