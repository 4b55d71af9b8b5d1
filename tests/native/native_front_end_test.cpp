// The native front end: every run starts from reset, runs resume where they
// stopped, skipping unchanged polls changes nothing, and a firmware that
// would stop on the board stops here with a reason.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "vboard/world/simulation.h"

// The firmware image's host port: code run on the firmware's stack reaches
// the board through it, as the firmware does.
#ifndef PLATFORM_HOST
#define PLATFORM_HOST 1
#endif
#include "platform/include/platform/mmio.h"

namespace vboard {
namespace {

using Stop = native::NativeFrontEnd::Stop;

// Everything observable of a run, with times.
std::string fingerprint(const Trace& trace) {
  std::ostringstream out;
  for (const auto& e : trace.events()) {
    if (const auto* c = std::get_if<ConsoleChar>(&e.data)) {
      out << e.t << " c " << c->c << '\n';
    } else if (const auto* s = std::get_if<SpiTransaction>(&e.data)) {
      out << e.t << ' ' << e.source << " spi";
      for (auto b : s->mosi) out << ' ' << int(b);
      for (auto b : s->miso) out << ' ' << int(b);
      out << '\n';
    } else if (const auto* x = std::get_if<ExceptionEntry>(&e.data)) {
      out << e.t << " exc " << x->number << '\n';
    } else if (const auto* a = std::get_if<AirPacket>(&e.data)) {
      out << a->start << " air " << a->from << ' ' << a->end << '\n';
    }
  }
  return out.str();
}

std::string runAndFingerprint(bool fastForward, std::uint64_t* busAccesses = nullptr) {
  Simulation sim;
  sim.cpu().setPollFastForward(fastForward);
  sim.board().trace().setRecording(true);
  EXPECT_EQ(sim.runUntil(milliseconds(1100)), Stop::TimeReached);
  if (busAccesses) *busAccesses = sim.cpu().busAccesses();
  return fingerprint(sim.board().trace());
}

TEST(NativeFrontEnd, SkippingUnchangedPollsGivesTheSameRunToThePicosecond) {
  std::uint64_t slowAccesses = 0, fastAccesses = 0;
  const std::string slow = runAndFingerprint(false, &slowAccesses);
  const std::string fast = runAndFingerprint(true, &fastAccesses);
  EXPECT_EQ(slow, fast);
  EXPECT_EQ(slowAccesses, fastAccesses);            // the skipped polls are still counted
  EXPECT_NE(slow.find(" c O"), std::string::npos);  // two frames reported "OK"
}

// Counts the firmware's reads that reach the front end: the turns of its
// loops that it ran, whatever the front end counts as done.
class PortReads {
 public:
  explicit PortReads(Simulation& sim)
      : port_(sim.variable<platform_host_port>("platform_port")), saved_(port_) {
    tap = this;
    port_.read = [](void* context, std::uint32_t address, std::uint32_t size) {
      ++tap->count;
      return tap->saved_.read(context, address, size);
    };
  }
  ~PortReads() { port_ = saved_; }
  PortReads(const PortReads&) = delete;
  PortReads& operator=(const PortReads&) = delete;

  std::uint64_t count = 0;

 private:
  static inline PortReads* tap = nullptr;
  platform_host_port& port_;
  platform_host_port saved_;
};

// A wait with a poll budget gives up after its budget whatever the register
// does. Skipping polls must keep that: a wait that jumped ahead to the next
// event would succeed where the silicon gives up, or give up late. Only a
// wait that says it has no state of its own has its turns counted, not run.
TEST(NativeFrontEnd, SkippingPollsKeepsEveryWaitsOutcomeAndEnd) {
  struct Case {
    const char* wait;
    std::optional<std::uint32_t> budget;  // none: a marked wait without one
    const char* result;
  };
  // At the reset clock (MSI, 4 MHz) a read costs 1 us; the PLL locks 20 us
  // after PLLON, and HSE never starts on this board.
  const Case cases[] = {
      {"probe_WaitForPllLock", 10, "0"},      // gives up before the lock
      {"probe_WaitForPllLock", 1000, "981"},  // locks at the 20th read
      {"probe_WaitForHse", 100000, "0"},
      {"probe_SpinForPllLock", std::nullopt, "1"},
  };
  constexpr Picoseconds kStart = milliseconds(10);
  struct Outcome {
    std::string result;  // what the wait returned, or why the call failed
    Picoseconds end = 0;
    std::uint64_t accesses = 0;
    std::uint64_t skipped = 0;
    std::uint64_t turnsRun = 0;
  };
  const auto run = [](const Case& c, bool skipping) {
    Simulation sim({}, NRF24_WAIT_PROBE_LIBRARY);
    sim.cpu().setPollFastForward(skipping);
    // Once the receiving node has set itself up, the RCC's are the only events.
    sim.board().clock().advanceTo(kStart);
    PortReads reads(sim);
    Outcome out;
    try {
      out.result =
          std::to_string(c.budget ? sim.call<std::uint32_t(std::uint32_t)>(c.wait, *c.budget)
                                  : sim.call<std::uint32_t()>(c.wait));
    } catch (const std::runtime_error& e) {
      out.result = e.what();
    }
    out.end = sim.board().clock().now() - kStart;
    out.accesses = sim.cpu().busAccesses();
    out.skipped = sim.cpu().skippedPolls();
    out.turnsRun = reads.count;
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.wait) + (c.budget ? " " + std::to_string(*c.budget) : ""));
    const Outcome each = run(c, false);
    const Outcome skipped = run(c, true);
    EXPECT_EQ(each.result, c.result);
    EXPECT_EQ(skipped.result, each.result);
    EXPECT_EQ(skipped.end, each.end);
    EXPECT_EQ(skipped.accesses, each.accesses);
    EXPECT_GT(skipped.skipped, 0u);  // the skipping did take part
    if (c.budget) {
      EXPECT_EQ(skipped.turnsRun, each.turnsRun);
    } else {
      EXPECT_LT(skipped.turnsRun, each.turnsRun / 2);
    }
  }
  // The HSE wait by hand: HSEON's read and write, then one read per turn.
  const Outcome hse = run(cases[2], true);
  EXPECT_EQ(hse.accesses, 2u + 100000u);
  EXPECT_EQ(hse.end, microseconds(2 + 100000));
}

TEST(NativeFrontEnd, EveryRunStartsFromTheImagesInitialData) {
  for (int run = 0; run < 2; ++run) {
    Simulation sim;
    EXPECT_EQ(sim.variable<std::uint8_t>("cptr"), 0) << "run " << run;
    EXPECT_EQ(sim.variable<std::uint8_t>("cptr_transmit"), 1);
    EXPECT_EQ(sim.variable<std::uint32_t>("SystemCoreClock"), 4000000u);
    sim.runUntil(milliseconds(1100));  // two frames: cptr moves on
    EXPECT_EQ(sim.variable<std::uint8_t>("cptr"), 2);
  }
}

TEST(NativeFrontEnd, RunsResumeWhereTheyStopped) {
  Simulation sim;
  sim.board().trace().setRecording(true);
  EXPECT_EQ(sim.runUntil(milliseconds(300)), Stop::TimeReached);
  EXPECT_GE(sim.board().clock().now(), milliseconds(300));
  const std::string firstPart = sim.board().trace().console();
  EXPECT_EQ(firstPart, "The transceiver nRF24L01 is on-line.\r\n");
  EXPECT_EQ(sim.runFor(milliseconds(300)), Stop::TimeReached);
  EXPECT_NE(sim.board().trace().console().find("[2E] OK\r\n"), std::string::npos);
}

TEST(NativeFrontEnd, AnInterruptWithoutHandlerHaltsTheRunWithAReason) {
  Simulation sim;
  sim.board().trace().setRecording(true);
  // Enable and pend TIM2 (interrupt 28) through the NVIC, as stray code might.
  sim.cpu().setEntry([&] {
    auto& bus = sim.board().mcu().bus();
    bus.write(0xE000E100, 4, 1u << 28);  // ISER0
    bus.write(0xE000E200, 4, 1u << 28);  // ISPR0
    // The firmware's next bus access delivers it.
    sim.firmware().function<void(uint8_t)>("UART_SendHex8")(0);
  });
  EXPECT_EQ(sim.runUntil(milliseconds(10)), Stop::Halted);
  EXPECT_NE(sim.cpu().haltReason().find("TIM2_IRQHandler"), std::string::npos)
      << sim.cpu().haltReason();
  EXPECT_NE(sim.cpu().haltReason().find("Default_Handler"), std::string::npos);
  EXPECT_EQ(sim.runUntil(milliseconds(20)), Stop::Halted);  // and stays stopped
}

TEST(NativeFrontEnd, AModelFaultStopsTheRun) {
  Simulation sim;
  sim.cpu().setEntry([&] {
    auto& fw = sim.firmware();
    fw.function<void()>("SystemClock_Config_80M")();
    // A debugger puts the flash latency back to 0 wait states under 80 MHz.
    sim.board().mcu().bus().write(0x40022000, 4, 0);
    for (;;) fw.function<void(uint8_t)>("UART_SendHex8")(0);
  });
  EXPECT_EQ(sim.runUntil(milliseconds(10)), Stop::Fault);
  EXPECT_NE(sim.board().trace().firstFault().find("FLASH"), std::string::npos)
      << sim.board().trace().firstFault();
}

// A model that fails on every access, mapped where the STM32L476 has nothing.
class FailingModel : public BusDevice {
 public:
  static constexpr std::uint32_t kBase = 0x60000000;
  explicit FailingModel(Simulation& sim) {
    sim.board().mcu().bus().map(kBase, 0x400, "PROBE", *this);
  }
  std::uint32_t read(std::uint32_t, unsigned) override {
    throw std::runtime_error("register file corrupt");
  }
  void write(std::uint32_t, unsigned, std::uint32_t) override {
    throw std::logic_error("write refused");
  }
};

TEST(NativeFrontEnd, AModelsExceptionOnTheFirmwaresStackBecomesTheRunsFault) {
  struct Case {
    const char* what;
    std::function<void(Simulation&, platform_host_port&)> provoke;  // before the run
    std::string fault;
  };
  const auto onStack = [](auto access) {
    return [access](Simulation& sim, platform_host_port& port) {
      sim.cpu().setEntry([&port, access] {
        access(port);
        for (;;) port.idle(port.context);
      });
    };
  };
  const Case cases[] = {
      {"a read", onStack([](platform_host_port& p) { p.read(p.context, FailingModel::kBase, 4); }),
       "PROBE: the model failed: register file corrupt"},
      {"a write",
       onStack([](platform_host_port& p) { p.write(p.context, FailingModel::kBase, 4, 1); }),
       "PROBE: the model failed: write refused"},
      {"a scheduled event while the firmware boots",
       [](Simulation& sim, platform_host_port&) {
         sim.board().clock().at(milliseconds(1),
                                [] { throw std::runtime_error("lost its state"); });
       },
       "board: a model failed in a scheduled event: lost its state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Simulation sim;
    FailingModel model(sim);
    c.provoke(sim, sim.variable<platform_host_port>("platform_port"));
    EXPECT_EQ(sim.runUntil(milliseconds(10)), Stop::Fault);
    EXPECT_EQ(sim.board().trace().firstFault(), c.fault);
    EXPECT_EQ(sim.runUntil(milliseconds(20)), Stop::Fault);  // and stays stopped
  }
}

TEST(NativeFrontEnd, ACallThatHangsOrMeetsAFailingModelFailsInsteadOfHanging) {
  {
    Simulation sim;
    sim.call<void()>("GPIO_init");  // returns
    // SysTick is off: the delay never ends. The limit is virtual time.
    try {
      sim.cpu().call([&] { sim.call<void(std::uint32_t)>("LL_mDelay", 1000u); }, milliseconds(50));
      ADD_FAILURE() << "the call returned";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("time limit"), std::string::npos) << e.what();
    }
    EXPECT_LT(sim.board().clock().now(), milliseconds(60));
    EXPECT_THROW(sim.call<void()>("GPIO_init"), std::runtime_error);  // stays stopped
  }
  Simulation sim;  // a model's exception reaches the caller, and is the run's fault
  FailingModel model(sim);
  auto& port = sim.variable<platform_host_port>("platform_port");
  EXPECT_THROW(sim.cpu().call([&] { port.read(port.context, FailingModel::kBase, 4); }),
               std::runtime_error);
  EXPECT_EQ(sim.board().trace().firstFault(), "PROBE: the model failed: register file corrupt");
}

// Runs or a call that would take hours of host time stop at the wall-clock
// limit and say where the firmware stood. SysTick is off, so the delay
// never ends; each of its reads must be made, so the skipping cannot help.
TEST(NativeFrontEnd, AWallClockLimitStopsARunOrACallAndSaysWhere) {
  const auto limit = std::chrono::milliseconds(200);
  {
    Simulation sim;
    sim.setWallClockLimit(limit);
    sim.cpu().setEntry([&sim] { sim.firmware().function<void(std::uint32_t)>("LL_mDelay")(10); });
    try {  // in slices, each far shorter than the limit: the limit is for all of them
      for (Picoseconds t = 0; t < seconds(3600);) sim.runUntil(t += milliseconds(20));
      ADD_FAILURE() << "the run ended";
    } catch (const WallClockLimitExceeded& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(" s of virtual time was stopped: this simulation's runs had taken 0.2 s"),
                std::string::npos)
          << what;
      EXPECT_NE(what.find("the last bus access from LL_mDelay("), std::string::npos) << what;
      EXPECT_NE(what.find("nothing on the console yet"), std::string::npos) << what;
    }
  }
  Simulation sim;
  sim.setWallClockLimit(limit);
  try {
    sim.call<void(std::uint32_t)>("LL_mDelay", 10u);
    ADD_FAILURE() << "the call returned";
  } catch (const WallClockLimitExceeded& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("a call of LL_mDelay was stopped: this simulation's runs had taken 0.2 s"),
              std::string::npos)
        << what;
    EXPECT_NE(what.find("the last bus access from LL_mDelay("), std::string::npos) << what;
  }
}

// Deep enough to pass any stack (the end is never reached); each level keeps
// a frame the compiler cannot fold away, and reaches the board now and then
// as firmware would.
volatile std::uint32_t recursionEnd = 0;
std::uint32_t recurse(platform_host_port& port, std::uint32_t depth) {
  if (depth == recursionEnd) return 0;
  volatile char frame[256];
  frame[depth % sizeof(frame)] = static_cast<char>(depth);
  if (depth % 1024 == 0) port.idle(port.context);
  return recurse(port, depth + 1) + static_cast<std::uint32_t>(frame[0]);
}

TEST(NativeFrontEnd, FirmwareThatOverrunsItsStackStopsAtTheGuardPage) {
  const std::string overrun = "the firmware overran its stack";
  {  // main's stack: the run's fault, and the board stays usable for the report
    Simulation sim;
    auto& port = sim.variable<platform_host_port>("platform_port");
    sim.cpu().setEntry([&port] { recurse(port, 1); });
    EXPECT_EQ(sim.runUntil(milliseconds(10)), Stop::Fault);
    EXPECT_NE(sim.board().trace().firstFault().find(overrun), std::string::npos)
        << sim.board().trace().firstFault();
    EXPECT_EQ(sim.runUntil(milliseconds(20)), Stop::Fault);  // and stays stopped
  }
  Simulation sim;  // a call's stack: the call fails with the reason
  auto& port = sim.variable<platform_host_port>("platform_port");
  try {
    sim.cpu().call([&port] { recurse(port, 1); });
    ADD_FAILURE() << "the call returned";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(overrun), std::string::npos) << e.what();
  }
  EXPECT_THROW(sim.call<void()>("GPIO_init"), std::runtime_error);  // stays stopped
}

}  // namespace
}  // namespace vboard
