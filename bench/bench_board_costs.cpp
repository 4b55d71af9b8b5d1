// What the virtual board costs in wall time per unit of work: an SPI byte
// (the firmware's register read, each SCK edge an event of the SPI model and
// the chip's), a console character (USART2 at 115200 baud, the firmware
// polling TXE meanwhile) and an idle tick (a SysTick handler run that only
// counts, and the idle loop around it), the last on both front ends. In CPU
// time, which a busy machine disturbs less than wall time.
// Prints figures; never fails on a slow machine.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "vboard/world/simulation.h"

namespace {

// CPU time of the process: on a shared machine a steadier figure than wall time.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The firmware's own set-up calls, without main: clocks, pins, SPI1, USART2,
// and no tick interrupt to interfere.
void setUp(vboard::Simulation& sim) {
  sim.call<void()>("SystemInit");
  sim.call<void()>("GPIO_init");
  sim.call<void()>("SystemClock_Config_80M");
  sim.call<void()>("SPI1_Init");
  sim.call<void()>("USART2_Init");
}

void spiByte() {
  vboard::Simulation sim;
  setUp(sim);
  constexpr int kCalls = 20000;
  constexpr int kBytesPerCall = 6;  // the command and RX_ADDR_P0's five bytes
  std::uint8_t address[5] = {};
  const vboard::Picoseconds t0 = sim.board().clock().now();
  const double start = cpuSeconds();
  for (int i = 0; i < kCalls; ++i) {
    sim.call<void(std::uint8_t, std::uint8_t*, std::uint8_t)>("ReadMBReg", 0x0A, address, 5);
  }
  const double wall = cpuSeconds() - start;
  const double bytes = double{kCalls} * kBytesPerCall;
  std::printf("  SPI byte (register reads, chip on the bus):  %7.0f ns CPU, %5.2f us virtual\n",
              wall / bytes * 1e9, vboard::toSeconds(sim.board().clock().now() - t0) / bytes * 1e6);
}

void consoleCharacter() {
  vboard::Simulation sim;
  setUp(sim);
  const std::string text(64, 'x');
  constexpr int kCalls = 300;
  const vboard::Picoseconds t0 = sim.board().clock().now();
  const double start = cpuSeconds();
  for (int i = 0; i < kCalls; ++i) sim.call<void(const char*)>("UART_SendStr", text.c_str());
  const double wall = cpuSeconds() - start;
  const double chars = double{kCalls} * static_cast<double>(text.size());
  std::printf("  console character (115200 baud):           %7.0f ns CPU, %5.2f us virtual\n",
              wall / chars * 1e9, vboard::toSeconds(sim.board().clock().now() - t0) / chars * 1e6);
}

// Runs tick by tick (slices of one period, between ticks) and times the
// slices in which nothing but the tick happened: no pin, SPI, console or air
// activity.
void idleTick(const char* label, std::unique_ptr<vboard::Simulation> sim) {
  constexpr vboard::Picoseconds kPeriod = vboard::milliseconds(100);
  bool busy = false;
  const auto watching = sim->board().trace().subscribe([&](const vboard::TraceEvent& e) {
    if (!std::holds_alternative<vboard::ExceptionEntry>(e.data) &&
        !std::holds_alternative<vboard::Note>(e.data)) {
      busy = true;
    }
  });
  sim->runUntil(vboard::milliseconds(1050));  // booted, two frames sent; halfway between ticks
  double idleWall = 0;
  unsigned idleTicks = 0;
  for (int i = 0; i < 3000; ++i) {
    busy = false;
    const double start = cpuSeconds();
    sim->runFor(kPeriod);
    const double wall = cpuSeconds() - start;
    if (!busy) {
      idleWall += wall;
      ++idleTicks;
    }
  }
  std::printf("  idle tick, %-33s %7.0f ns CPU (%u ticks)\n", label,
              idleTicks ? idleWall / idleTicks * 1e9 : 0.0, idleTicks);
}

}  // namespace

int main() {
  std::printf("Cost on the virtual board, per unit of work\n");
  try {
    spiByte();
    consoleCharacter();
    idleTick("host build:", std::make_unique<vboard::Simulation>());
    idleTick("image on the emulated core:",
             std::make_unique<vboard::Simulation>(
                 vboard::BoardOptions{},
                 vboard::ArmImagePath{std::string(NRF24_STM32_BUILD_DIR) + "/nrf24_tx.elf"}));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_board_costs: %s\n", e.what());
    return 1;
  }
  return 0;
}
