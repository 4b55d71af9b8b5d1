#include "vboard/mcu/exceptions.h"

#include <algorithm>

namespace vboard::mcu {

namespace {

// Device interrupt names of the STM32L476, by position, as the vector table
// names its handlers (79 is not implemented).
constexpr const char* kInterruptNames[] = {
    "WWDG",
    "PVD_PVM",
    "TAMP_STAMP",
    "RTC_WKUP",
    "FLASH",
    "RCC",
    "EXTI0",
    "EXTI1",
    "EXTI2",
    "EXTI3",
    "EXTI4",
    "DMA1_Channel1",
    "DMA1_Channel2",
    "DMA1_Channel3",
    "DMA1_Channel4",
    "DMA1_Channel5",
    "DMA1_Channel6",
    "DMA1_Channel7",
    "ADC1_2",
    "CAN1_TX",
    "CAN1_RX0",
    "CAN1_RX1",
    "CAN1_SCE",
    "EXTI9_5",
    "TIM1_BRK_TIM15",
    "TIM1_UP_TIM16",
    "TIM1_TRG_COM_TIM17",
    "TIM1_CC",
    "TIM2",
    "TIM3",
    "TIM4",
    "I2C1_EV",
    "I2C1_ER",
    "I2C2_EV",
    "I2C2_ER",
    "SPI1",
    "SPI2",
    "USART1",
    "USART2",
    "USART3",
    "EXTI15_10",
    "RTC_Alarm",
    "DFSDM1_FLT3",
    "TIM8_BRK",
    "TIM8_UP",
    "TIM8_TRG_COM",
    "TIM8_CC",
    "ADC3",
    "FMC",
    "SDMMC1",
    "TIM5",
    "SPI3",
    "UART4",
    "UART5",
    "TIM6_DAC",
    "TIM7",
    "DMA2_Channel1",
    "DMA2_Channel2",
    "DMA2_Channel3",
    "DMA2_Channel4",
    "DMA2_Channel5",
    "DFSDM1_FLT0",
    "DFSDM1_FLT1",
    "DFSDM1_FLT2",
    "COMP",
    "LPTIM1",
    "LPTIM2",
    "OTG_FS",
    "DMA2_Channel6",
    "DMA2_Channel7",
    "LPUART1",
    "QUADSPI",
    "I2C3_EV",
    "I2C3_ER",
    "SAI1",
    "SAI2",
    "SWPMI1",
    "TSC",
    "LCD",
    nullptr,
    "RNG",
    "FPU",
};
constexpr int kNamedInterrupts = sizeof(kInterruptNames) / sizeof(kInterruptNames[0]);

}  // namespace

ExceptionController::ExceptionController(VirtualClock& clock, Trace& trace)
    : clock_(clock), trace_(trace) {
  // Always enabled: NMI, HardFault, SVCall, PendSV, SysTick (SysTick is gated
  // by its own TICKINT). The configurable faults and device interrupts start
  // disabled.
  reset();
}

void ExceptionController::reset() {
  pending_ = {};
  active_ = {};
  enabled_ = {};
  line_ = {};
  priority_ = {};
  stack_.clear();
  prigroup_ = 0;
  primask_ = false;
  basepri_ = 0;
  for (int e : {2, 3, 11, 14, 15}) enabled_[e] = true;
  changed();
}

std::string ExceptionController::name(int e) const {
  switch (e) {
    case 1:
      return "Reset";
    case 2:
      return "NMI";
    case 3:
      return "HardFault";
    case 4:
      return "MemManage";
    case 5:
      return "BusFault";
    case 6:
      return "UsageFault";
    case 11:
      return "SVCall";
    case 12:
      return "DebugMon";
    case 14:
      return "PendSV";
    case 15:
      return "SysTick";
    default:
      break;
  }
  const int irq = e - kFirstInterrupt;
  if (irq >= 0 && irq < kNamedInterrupts && kInterruptNames[irq] != nullptr) {
    return kInterruptNames[irq];
  }
  if (irq >= 0) return "IRQ" + std::to_string(irq);
  return "Reserved" + std::to_string(e);
}

int ExceptionController::groupOf(int raw) const {
  // PRIGROUP n splits the byte after bit n: bits [7:n+1] are the group priority.
  const unsigned mask = (0xFFu << (prigroup_ + 1)) & 0xFFu;
  return static_cast<int>(static_cast<unsigned>(raw) & mask);
}

int ExceptionController::fullPriority(int e) const {
  if (e == 1) return -3;
  if (e == 2) return -2;
  if (e == 3) return -1;
  return priority_[e];
}

int ExceptionController::groupPriority(int e) const {
  const int p = fullPriority(e);
  return p < 0 ? p : groupOf(p);
}

int ExceptionController::executionPriority() const {
  int prio = kThreadPriority;
  for (int e : stack_) prio = std::min(prio, groupPriority(e));
  if (basepri_ != 0) prio = std::min(prio, groupOf(basepri_));
  if (primask_) prio = std::min(prio, 0);
  return prio;
}

int ExceptionController::highestPending() const {
  int best = 0;
  for (int e = 2; e < kCount; ++e) {
    if (!pending_[e] || !enabled_[e]) continue;
    // Same group: the lower sub-priority wins, then the lower number; the raw
    // priority orders both at once since the group sits in the upper bits.
    if (best == 0 || fullPriority(e) < fullPriority(best)) best = e;
  }
  return best;
}

void ExceptionController::refresh() const {
  dirty_ = false;
  cached_.reset();
  const int best = highestPending();
  if (best != 0 && groupPriority(best) < executionPriority()) cached_ = best;
  maskedPending_ = best != 0 && !cached_ && (primask_ || basepri_ != 0);
}

void ExceptionController::enter(int e) {
  if (!valid(e)) return;
  pending_[e] = false;
  active_[e] = true;
  stack_.push_back(e);
  changed();
  trace_.emit(clock_.now(), "nvic", ExceptionEntry{e, name(e)});
}

void ExceptionController::exit(int e) {
  if (!valid(e)) return;
  active_[e] = false;
  auto it = std::find(stack_.rbegin(), stack_.rend(), e);
  if (it != stack_.rend()) stack_.erase(std::next(it).base());
  // A level-sensitive line still asserted on return pends the interrupt again.
  if (line_[e]) pending_[e] = true;
  changed();
}

void ExceptionController::setPending(int e) {
  if (!valid(e) || pending_[e]) return;
  pending_[e] = true;
  changed();
}

void ExceptionController::clearPending(int e) {
  if (!valid(e) || !pending_[e]) return;
  if (line_[e] && !active_[e]) return;
  pending_[e] = false;
  changed();
}

void ExceptionController::setLine(int e, bool asserted) {
  if (!valid(e) || line_[e] == asserted) return;
  line_[e] = asserted;
  // A new assertion pends the interrupt, also while its handler runs; a line
  // that merely stays asserted pends it again only on exception return.
  if (asserted) setPending(e);
}

void ExceptionController::setEnabled(int e, bool on) {
  if (!valid(e) || enabled_[e] == on) return;
  enabled_[e] = on;
  changed();
}

std::uint8_t ExceptionController::priority(int e) const {
  if (!valid(e) || e < 4) return 0;
  return priority_[e];
}

void ExceptionController::setPriority(int e, std::uint8_t value) {
  // Fixed priorities below 4; reserved numbers have no priority field.
  if (!valid(e) || e < 4 || (e >= 7 && e <= 10) || e == 13) return;
  priority_[e] = static_cast<std::uint8_t>(value & 0xF0u);
  changed();
}

void ExceptionController::setPriorityGrouping(unsigned prigroup) {
  prigroup_ = prigroup & 7u;
  changed();
}

void ExceptionController::setPrimask(bool on) {
  if (primask_ == on) return;
  primask_ = on;
  changed();
}

void ExceptionController::setBasepri(std::uint8_t value) {
  if (basepri_ == (value & 0xF0u)) return;
  basepri_ = static_cast<std::uint8_t>(value & 0xF0u);
  changed();
}

}  // namespace vboard::mcu
