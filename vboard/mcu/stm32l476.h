// The STM32L476RG as the board sees it: its peripheral models and the
// Cortex-M4 system control space on one bus, each gated by its RCC clock
// enable, and its GPIO pins as nets. The firmware's memory is its own: only
// peripherals and core registers are mapped here.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/core/bus.h"
#include "vboard/core/clock.h"
#include "vboard/core/net.h"
#include "vboard/core/subscription.h"
#include "vboard/core/trace.h"
#include "vboard/mcu/exceptions.h"
#include "vboard/mcu/exti.h"
#include "vboard/mcu/flash.h"
#include "vboard/mcu/gpio.h"
#include "vboard/mcu/pwr.h"
#include "vboard/mcu/rcc.h"
#include "vboard/mcu/spi.h"
#include "vboard/mcu/syscfg.h"
#include "vboard/mcu/system_control.h"
#include "vboard/mcu/systick.h"
#include "vboard/mcu/usart.h"

namespace vboard::mcu {

class Stm32l476 {
 public:
  // Base addresses.
  static constexpr std::uint32_t kPwr = 0x40007000, kUsart2 = 0x40004400, kSyscfg = 0x40010000,
                                 kExti = 0x40010400, kSpi1 = 0x40013000, kRcc = 0x40021000,
                                 kFlash = 0x40022000, kGpioA = 0x48000000, kGpioB = 0x48000400,
                                 kGpioC = 0x48000800, kScs = 0xE000E000;

  Stm32l476(VirtualClock& clock, Trace& trace);
  Stm32l476(const Stm32l476&) = delete;
  Stm32l476& operator=(const Stm32l476&) = delete;

  Bus& bus() { return bus_; }

  // Fast paths (on by default): a byte on SPI1 as one event and a character
  // on USART2 as one, while no one watches their wires. Off: every edge is
  // an event. The run is the same to the picosecond either way.
  void setFastPaths(bool on);
  bool fastPaths() const { return fastPaths_; }

  // A system reset (SYSRESETREQ, or a test): every model back to its reset
  // values, in the same instant. The firmware's memory is not the board's;
  // listeners (the front end) restart the core from the reset vector.
  void reset();
  void onSystemReset(std::function<void()> listener) {
    resetListeners_.push_back(std::move(listener));
  }
  std::uint64_t systemResets() const { return systemResets_; }
  // The board's supply. Off: every model is reset as at power-on (the reset
  // flags say power-on, the backup domain is lost too) and the front ends
  // hold the core, which runs nothing until the supply is back and then
  // starts from the reset vector, as the reset listeners are told now.
  void setSupply(bool on);
  bool powered() const { return powered_; }
  Subscription onSupply(std::function<void(bool on, Picoseconds t)> listener) {
    return supplyListeners_.add(std::move(listener));
  }
  Net& pin(char port, unsigned index) { return gpio(port).pin(index); }
  ExceptionController& exceptions() { return exceptions_; }
  std::uint64_t hclkHz() const { return rcc_.hclkHzCached(); }

  // The front end says when the core has nothing to run in thread mode (the
  // firmware's idle loop) and when it has again. The core stays in Run mode
  // there, as the firmware never sleeps; listeners estimate what sleeping
  // would save.
  void setThreadIdle(bool idle);
  bool threadIdle() const { return threadIdle_; }
  Subscription onThreadIdle(std::function<void(bool idle, Picoseconds t)> listener) {
    return idleListeners_.add(std::move(listener));
  }

  Rcc& rcc() { return rcc_; }
  Flash& flash() { return flash_; }
  Pwr& pwr() { return pwr_; }
  // Ports A, B and C (those the board wires); std::out_of_range for any other.
  Gpio& gpio(char port);
  Syscfg& syscfg() { return syscfg_; }
  Exti& exti() { return exti_; }
  SysTick& sysTick() { return sysTick_; }
  SystemControlSpace& core() { return core_; }
  Spi& spi1() { return spi1_; }
  Usart& usart2() { return usart2_; }

 private:
  Gpio* gpioOrNull(char port);

  VirtualClock& clock_;
  Trace& trace_;
  Bus bus_;
  ExceptionController exceptions_;
  Rcc rcc_;
  Pwr pwr_;
  Flash flash_;
  Gpio gpioA_, gpioB_, gpioC_;
  Syscfg syscfg_;
  Exti exti_;
  SysTick sysTick_;
  SystemControlSpace core_;
  Spi spi1_;
  Usart usart2_;
  bool threadIdle_ = false;
  bool powered_ = true;
  bool fastPaths_ = true;
  std::vector<std::function<void()>> resetListeners_;
  std::uint64_t systemResets_ = 0;
  SubscriberList<std::function<void(bool, Picoseconds)>> idleListeners_;
  SubscriberList<std::function<void(bool, Picoseconds)>> supplyListeners_;
  // The board's own: the clock tree's listener and the EXTI inputs on the pins.
  Subscription clockChange_;
  std::vector<Subscription> extiInputs_;
};

}  // namespace vboard::mcu
