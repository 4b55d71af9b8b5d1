// The one access primitive between the firmware and the hardware.
//
// On the target a register is a volatile word at its silicon address. On the
// host the same declaration is a small proxy whose reads and writes go to the
// virtual board's bus at that address, with the access width kept: an 8-bit
// write of the SPI data register stays an 8-bit write, as it must on the
// STM32L4 (a 16-bit write would send two frames).
//
// On the host the proxy's own address *is* the silicon address: peripheral
// pointers are the same constants on both sides, and the proxy never touches
// the memory behind `this`.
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
};
extern struct platform_host_port platform_port;
}

namespace platform {

template <typename T>
class Register {
 public:
  Register(const Register &) = delete;

  operator T() const { return read(); }
  Register &operator=(T value) {
    write(value);
    return *this;
  }
  // Copies the value between registers; the proxy's own address is what it is.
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
    return static_cast<T>(platform_port.read(platform_port.context, address(), sizeof(T)));
  }
  void write(T value) {
    platform_port.write(platform_port.context, address(), sizeof(T), static_cast<uint32_t>(value));
  }
  uint32_t address() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)); }

 private:
  T layout_;  // keeps sizeof and offsets equal to the silicon's; never accessed
};

template <typename T>
inline uint32_t address_of(const Register<T> &reg) {
  return reg.address();
}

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

}  // namespace platform

#else  // target

namespace platform {

template <typename T>
using Register = volatile T;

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

}  // namespace platform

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

 private:
  Register<T> reg_;
};

}  // namespace platform
