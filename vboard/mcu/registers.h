// Registers as data. Each model declares its registers: offset, reset value,
// which bits a write stores, which a written 1 clears, and a hook where a
// write or a read has a side effect. One generic device does the rest: byte
// and half-word lanes (a narrow access reaches only its own byte lanes of
// the 32-bit register behind it), the masks, reset, and a read without side
// effects for debuggers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/core/bus.h"

namespace vboard::mcu {

inline std::uint32_t laneMask(std::uint32_t offset, unsigned size) {
  if (size >= 4) return 0xFFFFFFFFu;
  return ((1u << (size * 8)) - 1u) << ((offset & 3u) * 8);
}

// The bytes a narrow read returns from the word it falls in.
inline std::uint32_t narrow(std::uint32_t word, std::uint32_t offset, unsigned size) {
  if (size >= 4) return word;
  return (word >> ((offset & 3u) * 8)) & ((1u << (size * 8)) - 1u);
}

// One register as the reference manual describes it. Bits that are neither
// writable nor cleared by a 1 are read-only: only the model changes them.
struct RegisterLayout {
  std::uint32_t offset = 0;
  std::uint32_t reset = 0;
  std::uint32_t writable = 0;    // bits a write stores
  std::uint32_t clearOnOne = 0;  // bits a written 1 clears (rc_w1)
  bool writeOnly = false;        // reads 0 whatever was written
  bool repeatable = true;        // see BusDevice::readIsRepeatable

  std::uint32_t readOnly() const { return ~(writable | clearOnOne); }
};

// A bus write as the register sees it.
struct RegisterWrite {
  std::uint32_t offset;  // word-aligned
  std::uint32_t value;   // shifted into its lanes, zero outside them
  std::uint32_t lanes;   // the byte lanes written
  unsigned size;         // the access width in bytes
  std::uint32_t old;     // the register before the write

  // The written lanes over `base` (for registers a model keeps itself).
  std::uint32_t merge(std::uint32_t base) const { return (base & ~lanes) | value; }
};

// A bus read as the register sees it. A debugger's read (`peek`) must change
// nothing: no FIFO pops, no flag clears.
struct RegisterRead {
  std::uint32_t offset;  // word-aligned
  unsigned size;
  std::uint32_t lane;  // byte lane of the access (address & 3)
  bool peek;
};

class RegisterDevice : public BusDevice {
 public:
  // Runs after the generic store; may adjust the register with set().
  using OnWrite = std::function<void(const RegisterWrite&)>;
  // Gives the word a read sees (lanes are cut from it afterwards).
  using OnRead = std::function<std::uint32_t(const RegisterRead&)>;

  explicit RegisterDevice(std::uint32_t spanBytes) : slots_(spanBytes / 4, kNone) {}

  std::uint32_t read(std::uint32_t offset, unsigned size) override {
    return access(offset, size, false);
  }
  std::uint32_t peek(std::uint32_t offset, unsigned size) override {
    return access(offset, size, true);
  }
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  bool readIsRepeatable(std::uint32_t offset) const override {
    const Entry* e = find(offset);
    return e == nullptr || e->layout.repeatable;
  }

  // Every register back to its reset value. Models with state beyond their
  // registers (FIFOs, scheduled events, pins) extend it.
  virtual void reset();

  // The stored value (0 for a reserved offset).
  std::uint32_t reg(std::uint32_t offset) const {
    const Entry* e = find(offset);
    return e == nullptr ? 0 : e->value;
  }
  // Where the stored value lives, for readers that poll one bit of it
  // without a call (the bus's clock gates); stable once the model is built.
  const std::uint32_t* storage(std::uint32_t offset) const {
    const Entry* e = find(offset);
    return e == nullptr ? nullptr : &e->value;
  }
  // The declared registers, in offset order.
  std::vector<RegisterLayout> registers() const;

 protected:
  void define(const RegisterLayout& layout, OnWrite onWrite = {}, OnRead onRead = {});
  // The model's own store: no masks apply.
  void set(std::uint32_t offset, std::uint32_t value) {
    if (Entry* e = find(offset)) e->value = value;
  }
  void setBits(std::uint32_t offset, std::uint32_t bits, bool on) {
    if (Entry* e = find(offset)) e->value = on ? e->value | bits : e->value & ~bits;
  }
  // An access to an offset with no register: reads 0, writes are ignored.
  virtual void reserved(std::uint32_t /*offset*/, bool /*write*/) {}

 private:
  struct Entry {
    RegisterLayout layout;
    std::uint32_t value;
    OnWrite onWrite;
    OnRead onRead;
  };
  static constexpr std::uint16_t kNone = 0xFFFF;

  Entry* find(std::uint32_t offset) {
    const std::uint32_t i = offset / 4;
    return i < slots_.size() && slots_[i] != kNone ? &entries_[slots_[i]] : nullptr;
  }
  const Entry* find(std::uint32_t offset) const {
    const std::uint32_t i = offset / 4;
    return i < slots_.size() && slots_[i] != kNone ? &entries_[slots_[i]] : nullptr;
  }
  std::uint32_t access(std::uint32_t offset, unsigned size, bool peek);

  std::vector<std::uint16_t> slots_;  // word index -> entry
  std::vector<Entry> entries_;
};

}  // namespace vboard::mcu
