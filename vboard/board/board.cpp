/*
 * Builds a board from its options: the clock, trace, MCU and air come first, then either an
 * nRF24L01+ on the MCU's SPI pins or, without one, an optional random-byte responder on them.
 * Module unplugs and whole-board power cycles are scheduled on the board's own clock as timed
 * callbacks. setSupply keeps the order of the MCU and module supplies.
 */
#include "vboard/board/board.h"

namespace vboard {

Board::Board(const BoardOptions& options)
    : name_(options.name),
      clock_(options.powerOnAt),
      mcu_(clock_, trace_),
      air_(clock_, trace_, options.seed),
      receiver_(options.ownReceiver
                    ? std::make_unique<radio::ReceiverNode>(
                          clock_, trace_, air_, options.receiverConfig, options.receiverName)
                    : nullptr),
      spi_(trace_, csn(), sck(), mosi(), miso()) {
  const FrequencyOffset radioCrystal = FrequencyOffset::fromPpm(options.radioClockPpm);
  mcu_.rcc().setOscillatorOffset(FrequencyOffset::fromPpm(options.mcuClockPpm));
  mcu_.setFastPaths(options.fastPaths);
  miso().setFloatingLevel(options.misoFloatsHigh, 0);
  if (options.chip) {
    chip_ = std::make_unique<radio::Nrf24l01>(
        name_, clock_, trace_, air_, radio::ChipPins{csn(), sck(), mosi(), miso(), ce(), irq()});
    chip_->setCrystalOffset(radioCrystal);
    // Each pair schedules two callbacks; an unplug with no later replug is not expressible here.
    for (const auto& [off, on] : options.unplugged) {
      clock_.at(off, [this] { chip_->setPowered(false, clock_.now()); });
      clock_.at(on, [this] { chip_->setPowered(true, clock_.now()); });
    }
  } else if (options.misoRandom) {
    noise_ = std::make_unique<NoiseSlave>(options.seed, csn(), sck(), mosi(), miso());
  }
  // Scheduled with or without a chip, since setSupply checks chip_ itself.
  for (const auto& [off, on] : options.powerCycles) {
    clock_.at(off, [this] { setSupply(false); });
    clock_.at(on, [this] { setSupply(true); });
  }
  air_.setLossProbability(options.loss);
  for (const auto& [from, to] : options.outages) air_.addOutage(from, to);
  // receiver_ is null when ownReceiver is false, so the setting is then dropped.
  if (receiver_) receiver_->setEnabled(options.receiver);
}

void Board::setSupply(bool on) {
  const Picoseconds now = clock_.now();
  if (on) {
    // The module first: the core's first access after the boot finds it ready.
    if (chip_) chip_->setPowered(true, now, 0);
    mcu_.setSupply(true);
  } else {
    // Off runs in the reverse order of on: the core stops before the module loses its registers.
    mcu_.setSupply(false);
    if (chip_) chip_->setPowered(false, now);
  }
}

}  // namespace vboard
