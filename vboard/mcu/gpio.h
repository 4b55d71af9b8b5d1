// A general-purpose I/O port: 16 pins, each a net of the board. A pin drives
// its net as a general-purpose output or, in alternate-function mode, with the
// signal of the peripheral selected by AFRL/AFRH; it applies its pull in every
// mode except analog, where its input buffer is off and IDR reads 0.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/net.h"
#include "vboard/core/trace.h"
#include "vboard/mcu/registers.h"

namespace vboard::mcu {

class Gpio : public RegisterDevice {
 public:
  static constexpr std::uint32_t MODER = 0x00, OTYPER = 0x04, OSPEEDR = 0x08, PUPDR = 0x0C,
                                 IDR = 0x10, ODR = 0x14, BSRR = 0x18, LCKR = 0x1C, AFRL = 0x20,
                                 AFRH = 0x24, BRR = 0x28, ASCR = 0x2C;
  enum class Mode { Input = 0, Output = 1, Alternate = 2, Analog = 3 };

  struct Reset {
    std::uint32_t moder, ospeedr, pupdr;
  };
  // Reset values of ports A, B and the others.
  static Reset resetValues(char port);

  Gpio(char port, VirtualClock& clock, Trace& trace);

  char port() const { return port_; }
  // Pins 0 to 15; std::out_of_range for any other.
  Net& pin(unsigned index);
  Mode mode(unsigned index) const { return static_cast<Mode>((reg(MODER) >> (2 * index)) & 3u); }
  unsigned alternate(unsigned index) const;
  // The level the pin's input buffer passes on (0 in analog mode).
  bool inputLevel(unsigned index) const;

  // A peripheral's output on this pin for alternate function `af`: a level,
  // or nothing while the peripheral does not drive it. It reaches the net
  // only while the pin is in alternate mode with that function selected.
  void setAlternateOutput(unsigned index, unsigned af, std::optional<bool> level) {
    setAlternateOutput(index, af, level, clock_.now());
  }
  // The same at a time already past (a model catching up on edges it put
  // off while no one watched them).
  void setAlternateOutput(unsigned index, unsigned af, std::optional<bool> level, Picoseconds t);
  bool openDrain(unsigned index) const { return (reg(OTYPER) >> index) & 1u; }
  // What a peripheral input on alternate function `af` sees: the net's level
  // while the pin is in alternate mode with that function, else low.
  bool alternateInput(unsigned index, unsigned af) const;

  // Called when a pin's input path changes other than by its net (mode switch).
  void onInputPathChange(std::function<void(unsigned index)> listener) {
    inputPathListener_ = std::move(listener);
  }

  // Registers to their reset values (pins back to analog), the lock undone.
  void reset() override;

 private:
  std::uint32_t idr() const;
  std::uint32_t locked() const;
  void keepLocked(const RegisterWrite& w, std::uint32_t lockedBits);
  void wroteLckr(const RegisterWrite& w);
  void setOdr(std::uint32_t value);
  void update(unsigned index) { update(index, clock_.now()); }
  void update(unsigned index, Picoseconds t);
  void updateAll();

  char port_;
  VirtualClock& clock_;
  std::vector<std::unique_ptr<Net>> nets_;
  std::array<Net::Driver*, 16> drivers_{};
  std::array<std::array<std::optional<bool>, 16>, 16> alternateOut_{};
  std::function<void(unsigned)> inputPathListener_;
  unsigned lockStep_ = 0;  // steps of the LCKR key sequence done
  std::uint32_t lockPattern_ = 0;
};

}  // namespace vboard::mcu
