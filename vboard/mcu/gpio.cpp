#include "vboard/mcu/gpio.h"

#include <memory>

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
    : port_(port), clock_(clock), trace_(trace) {
  const Reset r = resetValues(port);
  regs_[MODER / 4] = r.moder;
  regs_[OSPEEDR / 4] = r.ospeedr;
  regs_[PUPDR / 4] = r.pupdr;
  for (unsigned i = 0; i < 16; ++i) {
    const std::string name = std::string("P") + port + std::to_string(i);
    nets_.push_back(std::make_unique<Net>(name, trace));
    drivers_[i] = &nets_[i]->addDriver(name);
  }
  updateAll();
}

unsigned Gpio::alternate(unsigned index) const {
  const std::uint32_t afr = regs_[(index < 8 ? AFRL : AFRH) / 4];
  return (afr >> (4 * (index % 8))) & 0xFu;
}

bool Gpio::inputLevel(unsigned index) const {
  return mode(index) != Mode::Analog && nets_[index]->level();
}

bool Gpio::alternateInput(unsigned index, unsigned af) const {
  return mode(index) == Mode::Alternate && alternate(index) == af && nets_[index]->level();
}

void Gpio::setAlternateOutput(unsigned index, unsigned af, std::optional<bool> level) {
  if (alternateOut_[index][af] == level) return;
  alternateOut_[index][af] = level;
  if (mode(index) == Mode::Alternate && alternate(index) == af) update(index);
}

std::uint32_t Gpio::idr() const {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (inputLevel(i)) v |= 1u << i;
  }
  return v;
}

std::uint32_t Gpio::readWord(std::uint32_t offset) {
  switch (offset) {
    case IDR:
      return idr();
    case BSRR:
    case BRR:
      return 0;  // write-only
    default:
      return offset < 0x30 ? regs_[offset / 4] : 0;
  }
}

void Gpio::writeWord(const LaneWrite& w) {
  const std::uint32_t locked = (regs_[LCKR / 4] & kLckk) ? regs_[LCKR / 4] & 0xFFFFu : 0;
  switch (w.reg) {
    case MODER:
    case OSPEEDR:
    case PUPDR: {
      const std::uint32_t keep = twoBitMask(locked);
      const std::uint32_t old = regs_[w.reg / 4];
      regs_[w.reg / 4] = (w.merge(old) & ~keep) | (old & keep);
      updateAll();
      if (w.reg == MODER && inputPathListener_) {
        for (unsigned i = 0; i < 16; ++i) {
          const bool wasAnalog = ((old >> (2 * i)) & 3u) == 3u;
          if (wasAnalog != (mode(i) == Mode::Analog)) inputPathListener_(i);
        }
      }
      break;
    }
    case OTYPER: {
      const std::uint32_t old = regs_[OTYPER / 4];
      regs_[OTYPER / 4] = ((w.merge(old) & ~locked) | (old & locked)) & 0xFFFFu;
      updateAll();
      break;
    }
    case ODR:
      setOdr(w.merge(regs_[ODR / 4]));
      break;
    case BSRR: {
      // Set wins when a pin is both set and reset.
      const std::uint32_t set = w.value & 0xFFFFu;
      const std::uint32_t reset = (w.value >> 16) & ~set;
      setOdr((regs_[ODR / 4] | set) & ~reset);
      break;
    }
    case BRR:
      setOdr(regs_[ODR / 4] & ~(w.value & 0xFFFFu));
      break;
    case LCKR:
      writeLckr(w.merge(regs_[LCKR / 4]));
      break;
    case AFRL:
    case AFRH: {
      const std::uint32_t keep = fourBitMask(w.reg == AFRL ? locked & 0xFF : locked >> 8);
      const std::uint32_t old = regs_[w.reg / 4];
      regs_[w.reg / 4] = (w.merge(old) & ~keep) | (old & keep);
      updateAll();
      break;
    }
    case ASCR:
      regs_[ASCR / 4] = w.merge(regs_[ASCR / 4]) & 0xFFFFu;
      break;
    default:
      break;  // IDR is read-only
  }
}

void Gpio::writeLckr(std::uint32_t value) {
  // Lock key sequence: LCKK=1 + pins, LCKK=0 + the same pins, LCKK=1 + the
  // same pins. Once locked, nothing changes until reset.
  if (regs_[LCKR / 4] & kLckk) return;
  const std::uint32_t pins = value & 0xFFFFu;
  if (value & kLckk) {
    if (lockStep_ == 2 && pins == lockPattern_) {
      regs_[LCKR / 4] = kLckk | pins;
      return;
    }
    lockStep_ = 1;
    lockPattern_ = pins;
  } else {
    lockStep_ = (lockStep_ == 1 && pins == lockPattern_) ? 2 : 0;
  }
  regs_[LCKR / 4] = pins;
}

void Gpio::setOdr(std::uint32_t value) {
  // Only the pins whose output bit changed need their drive re-evaluated:
  // chip selects toggle often.
  const std::uint32_t changed = (regs_[ODR / 4] ^ value) & 0xFFFFu;
  regs_[ODR / 4] = value & 0xFFFFu;
  for (unsigned i = 0; i < 16; ++i) {
    if (changed & (1u << i)) update(i);
  }
}

void Gpio::update(unsigned i) {
  const Picoseconds t = clock_.now();
  Net& net = *nets_[i];
  const Mode m = mode(i);
  const unsigned pupd = (regs_[PUPDR / 4] >> (2 * i)) & 3u;
  std::optional<bool> pull;
  if (m != Mode::Analog && pupd == 1) pull = true;
  if (m != Mode::Analog && pupd == 2) pull = false;
  net.setPull(pull, t);

  std::optional<bool> out;
  if (m == Mode::Output) out = (regs_[ODR / 4] >> i) & 1u;
  if (m == Mode::Alternate) out = alternateOut_[i][alternate(i)];
  // Open drain drives only low; high leaves the net to its pull.
  if (out && *out && ((regs_[OTYPER / 4] >> i) & 1u)) out.reset();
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
