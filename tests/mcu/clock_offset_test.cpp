// Oscillators off their nominal frequency: everything clocked from them,
// measured on the wires and in the counters, runs faster or slower by the
// same proportion, and 0 ppm is the nominal board exactly.
#include <cmath>

#include "mcu_fixture.h"

namespace mcutest {
namespace {

using vboard::ConsoleChar;
using vboard::FrequencyOffset;
using vboard::kNanosecond;

class ClockOffset : public McuTest, public ::testing::WithParamInterface<double> {
 protected:
  void SetUp() override {
    mcu.rcc().setOscillatorOffset(FrequencyOffset::fromPpm(ppm()));
    clockTo80MHz(static_cast<std::uint64_t>(std::llround(80e6 * scale())));
    wr(RCC_AHB2ENR, 1u);
    wr(RCC_APB1ENR1, 1u << 17);
    wr(RCC_APB2ENR, 1u << 12);
    // PA2, PA3 alternate function 7 (USART2); PA5-7 alternate function 5 (SPI1).
    wr(GPIOA + MODER, (rd(GPIOA + MODER) & ~0xFCF0u) | 0xA8A0u);
    wr(GPIOA + AFRL, (rd(GPIOA + AFRL) & ~0xFFF0FF00u) | 0x55507700u);
    trace.setPinEdges(true);
  }
  double ppm() const { return GetParam(); }
  double scale() const { return 1.0 + ppm() * 1e-6; }
  // A span that lasts `nominal` at 0 ppm, on this board.
  double expected(Picoseconds nominal) const { return static_cast<double>(nominal) / scale(); }
  double span(const std::vector<Picoseconds>& t) const {
    return t.empty() ? 0.0 : static_cast<double>(t.back() - t.front());
  }
  std::vector<Picoseconds> times(const std::string& net) const {
    std::vector<Picoseconds> out;
    for (const auto& [t, level] : edges(net)) out.push_back(t);
    return out;
  }
};

TEST_P(ClockOffset, SysTickCountsTheFasterOrSlowerCoreClock) {
  wr(SYST_RVR, 0xFFFFFF);
  wr(SYST_CVR, 0);
  wr(SYST_CSR, 0b101);  // processor clock, enabled
  run(vboard::milliseconds(50));
  const double ticks = 0x1000000 - rd(SYST_CVR);
  EXPECT_NEAR(ticks, 4e6 * scale(), 1.0);
  EXPECT_TRUE(notes(vboard::Severity::Fault).empty()) << "an in-tolerance oscillator is no fault";
}

TEST_P(ClockOffset, UsartBitsScale) {
  wr(USART2_BRR, 694);
  wr(USART2_CR1, 1u << 3);
  set(USART2_CR1, 1u);
  run(vboard::milliseconds(1));  // the idle frame
  trace.clear();
  wr(USART2_TDR, 'U');  // 0x55: an edge at every bit
  run(vboard::milliseconds(1));
  // Start bit to stop bit: 9 bits of 694 cycles at 80 MHz.
  EXPECT_NEAR(span(times("PA2")), expected(9 * 694 * 12500), 1.0);
}

TEST_P(ClockOffset, SpiBitsScale) {
  wr(SPI1_CR1, (1u << 2) | (3u << 3) | (1u << 9) | (1u << 8) | (1u << 6));  // master, /16
  wr(SPI1_CR2, (7u << 8) | (1u << 12));
  wr(SPI1_DR, 0x00, 1);
  run(vboard::microseconds(5));
  // 16 SCK edges of a byte: 7.5 periods of 200 ns from the first to the last.
  EXPECT_NEAR(span(times("PA5")), expected(1500 * kNanosecond), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Ppm, ClockOffset,
                         ::testing::Values(0.0, 20.0, -20.0, 60.5, -6000.0, 6000.0),
                         [](const auto& info) {
                           const long milli = std::lround(info.param * 1000);
                           return (milli < 0 ? "Minus" : "Plus") +
                                  std::to_string(std::labs(milli)) + "ppb";
                         });

}  // namespace
}  // namespace mcutest
