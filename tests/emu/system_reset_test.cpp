// SYSRESETREQ on both front ends: the board's models go back to their reset
// values, the core starts again from the reset vector (the native firmware
// from its reset handler's work: data put back, SystemInit, main), and the
// run goes on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "emu_fixture.h"
#include "vboard/world/simulation.h"

// The firmware image's host port, for code run on the native firmware's stack.
#ifndef PLATFORM_HOST
#define PLATFORM_HOST 1
#endif
#include "platform/include/platform/mmio.h"

namespace {

using vboard::milliseconds;
using vboard::Picoseconds;
using vboard::Simulation;
using vboard::Stop;

// AIRCR's address, and the value that requests a system reset: the 0x05FA write key in the upper
// half with SYSRESETREQ (bit 2) set.
constexpr std::uint32_t kAircr = 0xE000ED0C, kSysResetReq = 0x05FA0004;

// end is the trace time of the line's final character, so lines from two boots can be compared by
// time.
struct Line {
  Picoseconds end;
  std::string text;
};

// Complete console lines, up to the payload's end for frame lines.
class Console {
 public:
  explicit Console(Simulation& sim) {
    listening_ = sim.board().trace().subscribe([this](const vboard::TraceEvent& e) {
      const auto* c = std::get_if<vboard::ConsoleChar>(&e.data);
      if (c == nullptr) return;
      partial_.push_back(c->c);
      // A line ends at CR LF, and those two characters are dropped. For frame lines, everything
      // after the first '<' is cut while the '<' itself is kept. For example, "...>41<xyz" becomes
      // "...>41<".
      if (partial_.size() >= 2 && partial_.compare(partial_.size() - 2, 2, "\r\n") == 0) {
        partial_.resize(partial_.size() - 2);
        const auto payloadEnd = partial_.find('<');
        if (payloadEnd != std::string::npos) partial_.resize(payloadEnd + 1);
        lines.push_back({e.t, partial_});
        partial_.clear();
      }
    });
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
  }
  std::vector<Line> lines;

 private:
  std::string partial_;
  vboard::Subscription listening_;
};

const std::string kOnline = "The transceiver nRF24L01 is on-line.";
const std::string kFrame0 = "Message a transmettre:>456D697373696F6E2070617175657420235F0000<";
const std::string kFrame1 = "Message a transmettre:>456D697373696F6E2070617175657420235F0100<";
const std::vector<std::string> kBootAndTwoFrames = {kOnline, kFrame0, kFrame1};

class SystemReset : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter selects the front end. true runs the flashed ARM image emulated, false runs the
  // native firmware, matching the names the instantiation gives.
  std::unique_ptr<Simulation> make() {
    if (GetParam())
      return std::make_unique<Simulation>(vboard::BoardOptions{},
                                          vboard::ArmImagePath{emutest::flashedImage()});
    return std::make_unique<Simulation>();
  }
};

TEST_P(SystemReset, RequestedMidRunTheFirmwareBootsAgainAndCountsFromZero) {
  auto sim = make();
  Console console(*sim);
  ASSERT_EQ(sim->runUntil(milliseconds(1200)), Stop::TimeReached);
  const std::size_t firstBoot = console.lines.size();
  // As a debugger's "reset" would: the request arrives between two slices.
  sim->board().mcu().bus().write(kAircr, 4, kSysResetReq);
  EXPECT_EQ(sim->board().mcu().hclkHz(), 4'000'000u) << "the clock tree is back at MSI";
  ASSERT_EQ(sim->runUntil(milliseconds(2400)), Stop::TimeReached) << sim->frontEnd().haltReason();
  EXPECT_EQ(console.texts(),
            (std::vector<std::string>{kOnline, kFrame0, kFrame1, kOnline, kFrame0, kFrame1}))
      << "the frame counter starts from its initial value again";
  ASSERT_EQ(firstBoot, 3u);
  ASSERT_EQ(console.lines.size(), 6u);
  // Measures the second boot from the reset at 1200 ms to the end of its on-line message. It must
  // come within 100 µs of the first boot's time from 0.
  const Picoseconds secondBoot = console.lines[3].end - milliseconds(1200);
  const Picoseconds firstBootEnd = console.lines[0].end;
  const Picoseconds slack = 100 * vboard::kMicrosecond;
  EXPECT_TRUE(secondBoot + slack > firstBootEnd && secondBoot < firstBootEnd + slack)
      << "the second boot takes as long as the first: " << secondBoot << " against " << firstBootEnd
      << " ps";
  EXPECT_EQ(sim->board().mcu().systemResets(), 1u);
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, SystemReset, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Emulated" : "Native"; });

TEST(SystemResetFromCode, ImageThatResetsItselfOnceThenRunsAsTheFirmware) {
  emutest::Emulated e(emutest::testImage("resets_once"));
  Console console(e.sim);
  ASSERT_EQ(e.sim.runUntil(milliseconds(1200)), Stop::TimeReached) << e.cpu().haltReason();
  EXPECT_EQ(console.texts(), kBootAndTwoFrames);
  EXPECT_EQ(e.sim.board().mcu().systemResets(), 1u);
  EXPECT_TRUE(e.sim.board().trace().firstFault().empty()) << e.sim.board().trace().firstFault();
}

TEST(SystemResetFromCode, NativeFirmwareRestartsWithItsInitialData) {
  Simulation sim;
  auto& port = sim.variable<platform_host_port>("platform_port");
  auto& counter = sim.variable<std::uint8_t>("cptr");
  int boots = 0;
  std::uint8_t counterAtSecondBoot = 0xFF;
  std::uint32_t rccCrAtSecondBoot = 0;
  // The entry function runs once per boot. The first boot changes RCC_CR and cptr, then requests a
  // reset that must not return to it. The second boot records what the reset left in both.
  sim.cpu().setEntry([&] {
    ++boots;
    if (boots == 1) {
      port.write(port.context, 0x40021000, 4, 0x00000163);  // RCC_CR: HSI on
      counter = 42;
      port.write(port.context, kAircr, 4, kSysResetReq);
      ADD_FAILURE() << "the write of SYSRESETREQ returned to the firmware";
    }
    counterAtSecondBoot = counter;
    rccCrAtSecondBoot = port.read(port.context, 0x40021000, 4);
    // Idles forever so the run ends by reaching its time limit and not by returning from the
    // entry.
    for (;;) port.idle(port.context);
  });
  EXPECT_EQ(sim.runUntil(milliseconds(10)), Stop::TimeReached) << sim.cpu().haltReason();
  EXPECT_EQ(boots, 2);
  EXPECT_EQ(counterAtSecondBoot, 0) << "cptr back at its initial value";
  // Bit 8 (0x100) is the HSION bit that the first boot set through the 0x163 write.
  EXPECT_EQ(rccCrAtSecondBoot & 0x100u, 0u) << "HSION cleared by the reset";
  EXPECT_EQ(sim.board().mcu().systemResets(), 1u);
}

}  // namespace
