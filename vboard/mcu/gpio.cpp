#include "vboard/mcu/gpio.h"

#include <memory>
#include <stdexcept>

namespace vboard::mcu {

namespace {
constexpr std::uint32_t kLckk = 1u << 16;

// Spreads a 16-bit pin mask to the 2-bit fields of MODER/OSPEEDR/PUPDR.
std::uint32_t twoBitMask(std::uint32_t pins) {
  std::uint32_t m = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (pins & (1u << i)) m |= 3u << (2 * i);
  }
  return m;
}
// Spreads an 8-bit pin mask to the 4-bit fields of AFRL/AFRH.
std::uint32_t fourBitMask(std::uint32_t pins) {
  std::uint32_t m = 0;
  for (unsigned i = 0; i < 8; ++i) {
    if (pins & (1u << i)) m |= 0xFu << (4 * i);
  }
  return m;
}
}  // namespace

Gpio::Reset Gpio::resetValues(char port) {
  // The reference manual wins over the SVD here: every pin leaves reset in
  // analog mode except the debug pins PA13-PA15, PB3 and PB4 (alternate
  // function, with their pulls); the SVD carries another family's values.
  switch (port) {
    case 'A':
      return {0xABFFFFFF, 0x0C000000, 0x64000000};
    case 'B':
      return {0xFFFFFEBF, 0x00000000, 0x00000100};
    default:
      return {0xFFFFFFFF, 0x00000000, 0x00000000};
  }
}

Gpio::Gpio(char port, VirtualClock& clock, Trace& trace)
    : RegisterDevice(0x30), port_(port), clock_(clock) {
  const Reset r = resetValues(port);
  // A locked pin keeps its configuration: its fields are put back after the store.
  const auto twoBitFields = [this](const RegisterWrite& w) {
    keepLocked(w, twoBitMask(locked()));
    updateAll();
  };
  define({.offset = MODER, .reset = r.moder, .writable = 0xFFFFFFFF},
         [this, twoBitFields](const RegisterWrite& w) {
           twoBitFields(w);
           if (!inputPathListener_) return;
           for (unsigned i = 0; i < 16; ++i) {
             const bool wasAnalog = ((w.old >> (2 * i)) & 3u) == 3u;
             if (wasAnalog != (mode(i) == Mode::Analog)) inputPathListener_(i);
           }
         });
  define({.offset = OTYPER, .writable = 0xFFFF}, [this](const RegisterWrite& w) {
    keepLocked(w, locked());
    updateAll();
  });
  define({.offset = OSPEEDR, .reset = r.ospeedr, .writable = 0xFFFFFFFF}, twoBitFields);
  define({.offset = PUPDR, .reset = r.pupdr, .writable = 0xFFFFFFFF}, twoBitFields);
  define({.offset = IDR}, {}, [this](const RegisterRead&) { return idr(); });
  define({.offset = ODR, .writable = 0xFFFF}, [this](const RegisterWrite& w) {
    const std::uint32_t now = reg(ODR);
    set(ODR, w.old);
    setOdr(now);
  });
  define({.offset = BSRR, .writable = 0xFFFFFFFF, .writeOnly = true},
         [this](const RegisterWrite& w) {
           // Set wins when a pin is both set and reset.
           const std::uint32_t bits = w.value;
           const std::uint32_t setPins = bits & 0xFFFFu;
           const std::uint32_t resetPins = (bits >> 16) & ~setPins;
           setOdr((reg(ODR) | setPins) & ~resetPins);
         });
  define({.offset = LCKR, .writable = 0x1FFFF}, [this](const RegisterWrite& w) { wroteLckr(w); });
  const auto afr = [this](std::uint32_t offset) {
    return [this, offset](const RegisterWrite& w) {
      const std::uint32_t pins = offset == AFRL ? locked() & 0xFF : locked() >> 8;
      keepLocked(w, fourBitMask(pins));
      updateAll();
    };
  };
  define({.offset = AFRL, .writable = 0xFFFFFFFF}, afr(AFRL));
  define({.offset = AFRH, .writable = 0xFFFFFFFF}, afr(AFRH));
  define({.offset = BRR, .writable = 0xFFFF, .writeOnly = true},
         [this](const RegisterWrite& w) { setOdr(reg(ODR) & ~(w.value & 0xFFFFu)); });
  define({.offset = ASCR, .writable = 0xFFFF});
  for (unsigned i = 0; i < 16; ++i) {
    const std::string name = std::string("P") + port + std::to_string(i);
    nets_.push_back(std::make_unique<Net>(name, trace));
    drivers_[i] = &nets_[i]->addDriver(name);
  }
  updateAll();
}

Net& Gpio::pin(unsigned index) {
  if (index >= nets_.size()) {
    throw std::out_of_range(std::string("GPIO") + port_ + " has pins 0 to 15: no pin " +
                            std::to_string(index));
  }
  return *nets_[index];
}

void Gpio::reset() {
  const std::uint32_t oldModer = reg(MODER);
  RegisterDevice::reset();
  lockStep_ = 0;
  lockPattern_ = 0;
  updateAll();
  if (!inputPathListener_) return;
  for (unsigned i = 0; i < 16; ++i) {
    const bool wasAnalog = ((oldModer >> (2 * i)) & 3u) == 3u;
    if (wasAnalog != (mode(i) == Mode::Analog)) inputPathListener_(i);
  }
}

std::uint32_t Gpio::locked() const {
  const std::uint32_t lckr = reg(LCKR);
  return (lckr & kLckk) ? lckr & 0xFFFFu : 0;
}

void Gpio::keepLocked(const RegisterWrite& w, std::uint32_t lockedBits) {
  set(w.offset, (reg(w.offset) & ~lockedBits) | (w.old & lockedBits));
}

unsigned Gpio::alternate(unsigned index) const {
  const std::uint32_t afr = reg(index < 8 ? AFRL : AFRH);
  return (afr >> (4 * (index % 8))) & 0xFu;
}

bool Gpio::inputLevel(unsigned index) const {
  return mode(index) != Mode::Analog && nets_[index]->level();
}

bool Gpio::alternateInput(unsigned index, unsigned af) const {
  return mode(index) == Mode::Alternate && alternate(index) == af && nets_[index]->level();
}

void Gpio::setAlternateOutput(unsigned index, unsigned af, std::optional<bool> level,
                              Picoseconds t) {
  if (alternateOut_[index][af] == level) return;
  alternateOut_[index][af] = level;
  if (mode(index) == Mode::Alternate && alternate(index) == af) update(index, t);
}

std::uint32_t Gpio::idr() const {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (inputLevel(i)) v |= 1u << i;
  }
  return v;
}

void Gpio::wroteLckr(const RegisterWrite& w) {
  // Lock key sequence: LCKK=1 + pins, LCKK=0 + the same pins, LCKK=1 + the
  // same pins. Once locked, nothing changes until reset.
  if (w.old & kLckk) {
    set(LCKR, w.old);
    return;
  }
  const std::uint32_t value = reg(LCKR);
  const std::uint32_t pins = value & 0xFFFFu;
  if (value & kLckk) {
    if (lockStep_ == 2 && pins == lockPattern_) {
      set(LCKR, kLckk | pins);
      return;
    }
    lockStep_ = 1;
    lockPattern_ = pins;
  } else {
    lockStep_ = (lockStep_ == 1 && pins == lockPattern_) ? 2 : 0;
  }
  set(LCKR, pins);
}

void Gpio::setOdr(std::uint32_t value) {
  // Only the pins whose output bit changed need their drive re-evaluated:
  // chip selects toggle often.
  const std::uint32_t changed = (reg(ODR) ^ value) & 0xFFFFu;
  set(ODR, value & 0xFFFFu);
  for (unsigned i = 0; i < 16; ++i) {
    if (changed & (1u << i)) update(i);
  }
}

void Gpio::update(unsigned i, Picoseconds t) {
  Net& net = *nets_[i];
  const Mode m = mode(i);
  const unsigned pupd = (reg(PUPDR) >> (2 * i)) & 3u;
  std::optional<bool> pull;
  if (m != Mode::Analog && pupd == 1) pull = true;
  if (m != Mode::Analog && pupd == 2) pull = false;
  net.setPull(pull, t);

  std::optional<bool> out;
  if (m == Mode::Output) out = (reg(ODR) >> i) & 1u;
  if (m == Mode::Alternate) out = alternateOut_[i][alternate(i)];
  // Open drain drives only low; high leaves the net to its pull.
  if (out && *out && ((reg(OTYPER) >> i) & 1u)) out.reset();
  if (out) {
    drivers_[i]->drive(*out, t);
  } else {
    drivers_[i]->release(t);
  }
}

void Gpio::updateAll() {
  for (unsigned i = 0; i < 16; ++i) update(i);
}

}  // namespace vboard::mcu
