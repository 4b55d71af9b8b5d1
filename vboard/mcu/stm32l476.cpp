/*
 * Builds the STM32L476 board model: each peripheral model is constructed on the shared clock and
 * trace, their callbacks are wired to one another, and each is mapped onto the bus at its base
 * address, gated by an RCC enable bit where one is given. EXTI lines take their input levels from
 * GPIO pins through SYSCFG's port selection, and clock-tree or voltage-range changes call
 * Flash::check and tell SysTick. A system reset, a change of supply and a change of thread idle
 * are each applied to the models and then announced to their listeners.
 */
#include "vboard/mcu/stm32l476.h"

#include <stdexcept>
#include <string>

namespace vboard::mcu {

Stm32l476::Stm32l476(VirtualClock& clock, Trace& trace)
    : clock_(clock),
      trace_(trace),
      bus_(clock, trace),
      exceptions_(clock, trace),
      rcc_(clock, trace),
      pwr_(clock, trace),
      flash_(clock, trace, rcc_, pwr_),
      gpioA_('A', clock, trace),
      gpioB_('B', clock, trace),
      gpioC_('C', clock, trace),
      exti_(exceptions_,
            [this](unsigned line) {
              // SYSCFG's 3-bit code can name ports past C (code 3 gives 'D'); gpioOrNull returns
              // null for those, so the line's level reads false.
              Gpio* g = gpioOrNull(syscfg_.extiPort(line));
              return g != nullptr && g->inputLevel(line);
            }),
      sysTick_(clock, exceptions_, [this] { return rcc_.hclkHz(); }),
      core_(clock, trace, exceptions_, sysTick_),
      spi1_(
          "SPI1", clock, trace, [this] { return rcc_.pclk2HzCached(); },
          Spi::Pins{&gpioA_, 5, 6, 7, 5}),
      usart2_(
          "USART2", clock, trace, [this] { return rcc_.usart2KernelHzCached(); }, gpioA_, 2, 7) {
  // The subscription is kept in clockChange_ so the listener stays registered as long as the
  // board; the time argument is not used.
  clockChange_ = rcc_.onClockChange([this](Picoseconds) {
    flash_.check();
    sysTick_.clockChanged();
  });
  pwr_.onRangeChange([this] { flash_.check(); });

  // EXTI lines 0-15 follow the selected port's pin: its net, its mode (an
  // analog pin's input reads 0) and the multiplexer itself.
  for (Gpio* g : {&gpioA_, &gpioB_, &gpioC_}) {
    const char port = g->port();
    for (unsigned i = 0; i < 16; ++i) {
      // Its edges matter only while the line detects them on this pin.
      extiInputs_.push_back(g->pin(i).onChange(
          [this, g, port, i](bool, Picoseconds) {
            // The selection is checked again at each edge because SYSCFG can move the line to
            // another port after the subscription is made; the level passed is the pin's input
            // level, not the net's.
            if (syscfg_.extiPort(i) == port) exti_.lineLevel(i, g->inputLevel(i));
          },
          [this, port, i] { return exti_.detectsEdges(i) && syscfg_.extiPort(i) == port; }));
    }
    // A change to a pin's input path reaches EXTI only from the port currently selected for that
    // line, stamped with the current virtual time.
    g->onInputPathChange([this, port](unsigned i) {
      if (syscfg_.extiPort(i) == port) exti_.inputChanged(i, clock_.now());
    });
  }
  // A new selection changes the line's source, so EXTI re-reads the input now.
  syscfg_.onSelectionChange([this](unsigned line) { exti_.inputChanged(line, clock_.now()); });
  // The models are reset before the listeners run, so a listener that restarts the core sees every
  // register at its reset value.
  core_.onResetRequest([this] {
    reset();
    for (auto& listener : resetListeners_) listener();
  });

  // The enable bit points into the RCC's own register storage, so the bus reads the current gate
  // directly on each access.
  const auto enable = [this](std::uint32_t reg, unsigned bit) {
    return Bus::EnableBit{rcc_.storage(reg), bit};
  };
  // RCC, FLASH, EXTI and SCS are mapped without an enable bit and stay reachable whatever the RCC
  // enables hold.
  bus_.map(kRcc, 0x400, "RCC", rcc_);
  bus_.map(kFlash, 0x400, "FLASH", flash_);
  bus_.map(kPwr, 0x400, "PWR", pwr_, enable(Rcc::APB1ENR1, 28));
  bus_.map(kUsart2, 0x400, "USART2", usart2_, enable(Rcc::APB1ENR1, 17));
  bus_.map(kSyscfg, 0x400, "SYSCFG", syscfg_, enable(Rcc::APB2ENR, 0));
  bus_.map(kExti, 0x400, "EXTI", exti_);
  bus_.map(kSpi1, 0x400, "SPI1", spi1_, enable(Rcc::APB2ENR, 12));
  bus_.map(kGpioA, 0x400, "GPIOA", gpioA_, enable(Rcc::AHB2ENR, 0));
  bus_.map(kGpioB, 0x400, "GPIOB", gpioB_, enable(Rcc::AHB2ENR, 1));
  bus_.map(kGpioC, 0x400, "GPIOC", gpioC_, enable(Rcc::AHB2ENR, 2));
  bus_.map(kScs, 0x1000, "SCS", core_);
  setFastPaths(true);
}

void Stm32l476::setFastPaths(bool on) {
  fastPaths_ = on;
  // A null bus turns whole-byte and whole-character clocking off, so every edge becomes its own
  // event.
  spi1_.setWholeBytes(on ? &bus_ : nullptr);
  usart2_.setWholeCharacters(on ? &bus_ : nullptr);
}

Gpio* Stm32l476::gpioOrNull(char port) {
  switch (port) {
    case 'A':
      return &gpioA_;
    case 'B':
      return &gpioB_;
    case 'C':
      return &gpioC_;
    default:
      return nullptr;
  }
}

Gpio& Stm32l476::gpio(char port) {
  if (Gpio* g = gpioOrNull(port)) return *g;
  throw std::out_of_range(std::string("the STM32L476 model has GPIO ports A, B and C: no port '") +
                          port + "'");
}

void Stm32l476::reset() {
  // Counted for both SYSRESETREQ and a supply loss, since setSupply calls this too.
  ++systemResets_;
  // The core and the peripherals that drive pins or lines first, then the
  // clock tree last so that its listeners see every model at reset.
  core_.reset();
  spi1_.reset();
  usart2_.reset();
  syscfg_.reset();
  for (Gpio* g : {&gpioA_, &gpioB_, &gpioC_}) g->reset();
  exti_.reset();
  pwr_.reset();
  flash_.reset();
  rcc_.reset();
}

void Stm32l476::setSupply(bool on) {
  // Repeating the current state does nothing: no trace, no reset and no listeners.
  if (on == powered_) return;
  powered_ = on;
  const Picoseconds now = clock_.now();
  if (on) {
    trace_.info(now, "MCU", "supply on: the core starts from its reset vector");
  } else {
    trace_.info(now, "MCU", "supply off: the core stops, every register is lost");
    // Power loss is a system reset plus the RCC's power-on reset; thread idle is cleared (its
    // listeners fire if it was set) and the reset listeners run before the supply listeners.
    reset();
    rcc_.powerOnReset();
    setThreadIdle(false);
    for (auto& listener : resetListeners_) listener();
  }
  // Supply listeners hear both edges, with the time of the change.
  supplyListeners_.forEach([on, now](auto& listener) { listener(on, now); });
}

void Stm32l476::setThreadIdle(bool idle) {
  // Idle listeners fire only when the state actually changes.
  if (idle == threadIdle_) return;
  threadIdle_ = idle;
  const Picoseconds now = clock_.now();
  idleListeners_.forEach([idle, now](auto& listener) { listener(idle, now); });
}

}  // namespace vboard::mcu
