// The one access primitive between the firmware and the hardware.
//
// On the target a register is a volatile word at its silicon address, and a
// peripheral is a pointer to its register block at its base address.
//
// On the host each peripheral is a real object, built once when the firmware
// is loaded: a block of the silicon's layout whose registers each hold their
// own silicon address in their storage (written by their constructor), so no
// pointer is ever formed from an integer. A register's reads and writes go to
// the virtual board's bus at that address with the access width kept: an 8-bit
// write of the SPI data register stays an 8-bit write, as it must on the
// STM32L4 (a 16-bit write would send two frames).
#pragma once

#include <stdint.h>

#if defined(PLATFORM_HOST)

extern "C" {
// Filled in by the virtual board before the firmware runs.
struct platform_host_port {
  void *context;
  uint32_t (*read)(void *context, uint32_t address, uint32_t size);
  void (*write)(void *context, uint32_t address, uint32_t size, uint32_t value);
  void (*idle)(void *context);
  void (*spin_wait)(void *context);
};
extern struct platform_host_port platform_port;
}

namespace platform {

namespace detail {

// The register block being built: where its storage starts and the silicon
// address it stands for. Set by Peripheral just before the block's members
// are constructed and cleared after.
struct BlockUnderConstruction {
  uintptr_t storage;
  uint32_t base;
};
inline BlockUnderConstruction block_under_construction = {0, 0};

// The silicon address of a member of the block being built: its offset in
// the block's storage from the block's base. Outside a block, 0 (an access
// there is an unmapped one on the board, reported as such).
inline uint32_t silicon_address(const void *member) {
  const BlockUnderConstruction &block = block_under_construction;
  if (block.storage == 0) return 0;
  return block.base + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(member) - block.storage);
}

}  // namespace detail

// A 32-bit register: its storage holds its silicon address.
template <typename T>
class Register {
  static_assert(sizeof(T) == sizeof(uint32_t),
                "a register keeps the silicon's size; byte lanes are ByteRegisters");

 public:
  Register() : address_(detail::silicon_address(this)) {}
  Register(const Register &) = delete;

  operator T() const { return read(); }
  Register &operator=(T value) {
    write(value);
    return *this;
  }
  // Copies the value between registers; each keeps its own address.
  // cppcheck-suppress operatorEqVarError
  Register &operator=(const Register &other) {
    write(other.read());
    return *this;
  }
  Register &operator|=(T value) {
    write(static_cast<T>(read() | value));
    return *this;
  }
  Register &operator&=(T value) {
    write(static_cast<T>(read() & value));
    return *this;
  }
  Register &operator^=(T value) {
    write(static_cast<T>(read() ^ value));
    return *this;
  }

  T read() const {
    return static_cast<T>(platform_port.read(platform_port.context, address_, sizeof(T)));
  }
  void write(T value) {
    platform_port.write(platform_port.context, address_, sizeof(T), static_cast<uint32_t>(value));
  }
  uint32_t address() const { return address_; }

 private:
  uint32_t address_;
};

// One byte-wide register of a ByteRegisters array, by value.
class ByteRegister {
 public:
  explicit ByteRegister(uint32_t address) : address_(address) {}

  operator uint8_t() const {
    return static_cast<uint8_t>(platform_port.read(platform_port.context, address_, 1));
  }
  ByteRegister &operator=(uint8_t value) {
    platform_port.write(platform_port.context, address_, 1, value);
    return *this;
  }
  uint32_t address() const { return address_; }

 private:
  uint32_t address_;
};

// Byte-wide registers side by side (NVIC IPR, SCB SHPR), each written alone
// as the architecture allows. A byte cannot hold an address, so the array's
// storage holds its first register's, and an index gives the others.
template <unsigned N>
class ByteRegisters {
  static_assert(N >= sizeof(uint32_t) && N % sizeof(uint32_t) == 0, "whole words of bytes");

 public:
  ByteRegisters() : first_(detail::silicon_address(this)), layout_{} {}
  ByteRegisters(const ByteRegisters &) = delete;
  ByteRegisters &operator=(const ByteRegisters &) = delete;

  ByteRegister operator[](unsigned index) const { return ByteRegister(first_ + index); }

 private:
  uint32_t first_;
  uint8_t layout_[N - sizeof(uint32_t)];  // keeps the silicon's size; never accessed
};

// A peripheral's register block at its silicon base. The block's members take
// their addresses from `block_under_construction` while it is built.
namespace detail {
class BlockBuilder {
 protected:
  BlockBuilder(const void *storage, uint32_t base) {
    block_under_construction = {reinterpret_cast<uintptr_t>(storage), base};
  }
};
}  // namespace detail

template <typename Block, uint32_t Base>
class Peripheral : private detail::BlockBuilder {
 public:
  Peripheral() : detail::BlockBuilder(&block, Base) { detail::block_under_construction = {0, 0}; }
  Peripheral(const Peripheral &) = delete;
  Peripheral &operator=(const Peripheral &) = delete;

  Block block;
};

// One instance per peripheral, built when the firmware is loaded.
template <typename Block, uint32_t Base>
inline Peripheral<Block, Base> peripheral;

template <typename T>
inline uint32_t address_of(const Register<T> &reg) {
  return reg.address();
}
inline uint32_t address_of(const ByteRegister &reg) { return reg.address(); }

// Narrow accesses to a 32-bit register (data registers with packing rules).
inline void write8(Register<uint32_t> &reg, uint8_t value) {
  platform_port.write(platform_port.context, reg.address(), 1, value);
}
inline uint8_t read8(const Register<uint32_t> &reg) {
  return static_cast<uint8_t>(platform_port.read(platform_port.context, reg.address(), 1));
}
inline void write16(Register<uint32_t> &reg, uint16_t value) {
  platform_port.write(platform_port.context, reg.address(), 2, value);
}
inline uint16_t read16(const Register<uint32_t> &reg) {
  return static_cast<uint16_t>(platform_port.read(platform_port.context, reg.address(), 2));
}

// Called by the firmware's idle loop: lets virtual time run to the next event.
inline void idle() { platform_port.idle(platform_port.context); }

// The whole body of a wait that polls one register until it changes, with no
// count or time-out of its own: its turns until the next event are all alike,
// so the board may count them instead of running them. A wait with a budget
// must not call it (each of its turns counts).
inline void spin_wait() { platform_port.spin_wait(platform_port.context); }

}  // namespace platform

// The peripheral `type` at silicon address `base`.
#define PLATFORM_PERIPHERAL(type, base) (&::platform::peripheral<type, (base)>.block)

#else  // target

namespace platform {

template <typename T>
using Register = volatile T;

template <unsigned N>
using ByteRegisters = volatile uint8_t[N];

inline void write8(Register<uint32_t> &reg, uint8_t value) {
  *reinterpret_cast<volatile uint8_t *>(&reg) = value;
}
inline uint8_t read8(const Register<uint32_t> &reg) {
  return *reinterpret_cast<const volatile uint8_t *>(&reg);
}
inline void write16(Register<uint32_t> &reg, uint16_t value) {
  *reinterpret_cast<volatile uint16_t *>(&reg) = value;
}
inline uint16_t read16(const Register<uint32_t> &reg) {
  return *reinterpret_cast<const volatile uint16_t *>(&reg);
}

// The core simply keeps running between interrupts: no sleep, no WFI.
inline void idle() {}

// A wait's turn is its poll alone.
inline void spin_wait() {}

}  // namespace platform

#define PLATFORM_PERIPHERAL(type, base) ((type *)(base))

#endif

namespace platform {

// A register whose status bits are cleared by writing 1 to them (rc_w1, such
// as EXTI PR1). It is read, or written with exactly the bits to clear. A
// read-modify-write (`|=`, `&=`, `^=`) would write back every bit that was
// set and clear them all, so it does not compile. Same layout and the same
// single access as Register<T> on both builds.
template <typename T>
class ClearOnWriteOne {
 public:
  ClearOnWriteOne() = default;
  ClearOnWriteOne(const ClearOnWriteOne &) = delete;
  ClearOnWriteOne &operator=(const ClearOnWriteOne &) = delete;

  operator T() const { return reg_; }
  ClearOnWriteOne &operator=(T bits) {
    reg_ = bits;
    return *this;
  }
  // Deleted rather than absent, so that the compiler names the rule.
  ClearOnWriteOne &operator|=(T) = delete;
  ClearOnWriteOne &operator&=(T) = delete;
  ClearOnWriteOne &operator^=(T) = delete;

#if defined(PLATFORM_HOST)
  uint32_t address() const { return reg_.address(); }
#endif

 private:
  Register<T> reg_;
};

#if defined(PLATFORM_HOST)
template <typename T>
inline uint32_t address_of(const ClearOnWriteOne<T> &reg) {
  return reg.address();
}
#endif

}  // namespace platform
