// What the command decoder and the two engines ask of the nRF24L01+'s state
// machine: they change the shared ChipState themselves, and leave states,
// the IRQ pin, the power report and the pending step of the current state
// to it.
#pragma once

#include <cstdint>
#include <functional>

#include "vboard/core/frequency_offset.h"
#include "vboard/core/time.h"
#include "vboard/radio/chip_state.h"

namespace vboard::radio {

class ChipControl {
 public:
  virtual void setState(RadioState state, Picoseconds t) = 0;
  // Decides what follows from the registers, CE and the FIFOs.
  virtual void evaluate(Picoseconds t) = 0;
  // The power mode may have changed.
  virtual void reportActivity(Picoseconds t) = 0;
  // STATUS flags or their masks changed.
  virtual void updateIrq(Picoseconds t) = 0;
  // Sets STATUS flags (and the IRQ they unmask) now.
  virtual void raiseFlags(std::uint8_t flags, Picoseconds t) = 0;
  // The next step of the current state: one at a time, a new one replaces it.
  virtual void scheduleStep(Picoseconds when, std::function<void(Picoseconds)> action) = 0;
  virtual void cancelStep() = 0;
  // The real length of a span the chip times on its crystal (`nominal` at 16 MHz).
  virtual Picoseconds onCrystal(Picoseconds nominal) const = 0;
  virtual const FrequencyOffset& crystal() const = 0;
  // A PTX's RX mode for an ACK begins: a receive period of its own.
  virtual void receivePeriodBegins(Picoseconds t) = 0;
  // A receive period ends (CE low, the ESB RX time-out, no ACK): RPD latches.
  virtual void receivePeriodEnds(Picoseconds t) = 0;
  // RPD is about to be read: it takes the detector's value now.
  virtual void sampleRpd(Picoseconds t) = 0;

 protected:
  ~ChipControl() = default;
};

}  // namespace vboard::radio
