// USART2 transmitter: bit timing from the kernel clock and BRR, the TX
// waveform, TXE/TC, and when characters do not go out.
#include "mcu_fixture.h"

namespace mcutest {
namespace {

using vboard::ConsoleChar;
using vboard::cyclesToTime;
using vboard::Severity;

// CR1 bits: UE enables the USART; TE and RE enable the transmitter and the receiver.
constexpr std::uint32_t kUe = 1u << 0, kRe = 1u << 2, kTe = 1u << 3;
constexpr std::uint32_t kTc = 1u << 6, kTxe = 1u << 7;
// enable() writes the same 694 into BRR, so one bit lasts 694 cycles of the 80 MHz kernel clock.
constexpr Picoseconds kBit = cyclesToTime(694, 80'000'000);  // 8.675 us at ~115274 baud

class UsartTest : public McuTest {
 protected:
  // The TX and RX pins PA2 and PA3 are put in alternate function mode (MODER 0b10) with AF 7; pin
  // edges are recorded for edges().
  void SetUp() override {
    clockTo80MHz();
    wr(RCC_AHB2ENR, 1u);
    wr(RCC_APB1ENR1, 1u << 17);
    // PA2 and PA3 alternate function 7.
    wr(GPIOA + MODER, (rd(GPIOA + MODER) & ~(0xFu << 4)) | (0xAu << 4));
    wr(GPIOA + AFRL, (rd(GPIOA + AFRL) & ~(0xFFu << 8)) | (0x77u << 8));
    trace.setPinEdges(true);
  }
  // TE and RE are written before UE is set, so the idle frame starts at enable.
  void enable() {
    wr(USART2_BRR, 694);
    wr(USART2_CR1, kTe | kRe);
    set(USART2_CR1, kUe);
  }
  // Waits for TXE before each write, so a character never overwrites one still waiting in TDR.
  void send(char c) {
    waitFor(USART2_ISR, kTxe, kTxe, vboard::kMicrosecond, vboard::milliseconds(100));
    wr(USART2_TDR, static_cast<unsigned char>(c));
  }
  // Timestamps of the characters that reached the console, in trace order.
  std::vector<Picoseconds> consoleTimes() const {
    std::vector<Picoseconds> out;
    for (const auto& e : trace.events()) {
      if (std::holds_alternative<ConsoleChar>(e.data)) out.push_back(e.t);
    }
    return out;
  }
};

// Only changes of level are recorded, so data bits 1 to 5 of 0x41, which are all 0, form one low
// stretch from 2 to 7 bit times.
TEST_F(UsartTest, CharacterWaveformOnTheTxNet) {
  enable();
  EXPECT_TRUE(mcu.pin('A', 2).level()) << "TX idles high once enabled";
  run(10 * kBit);  // the idle frame sent when TE is set
  trace.clear();
  const Picoseconds t0 = clock.now();
  wr(USART2_TDR, 'A');  // 0x41: LSB first 1,0,0,0,0,0,1,0
  run(10 * kBit);
  const std::vector<std::pair<Picoseconds, bool>> want = {
      {t0, false},        // start bit
      {t0 + kBit, true},  // bit 0
      {t0 + 2 * kBit, false},
      {t0 + 7 * kBit, true},  // bit 6
      {t0 + 8 * kBit, false},
      {t0 + 9 * kBit, true},  // stop bit
  };
  EXPECT_EQ(edges("PA2"), want);
  EXPECT_EQ(trace.console(), "A");
  EXPECT_EQ(consoleTimes(), std::vector<Picoseconds>{t0}) << "reported at the start bit";
}

// 66 characters × 10 bits × 8.675 µs = 5.7255 ms from the first start bit to the last stop bit;
// waiting for TC must end within 1 µs of that.
TEST_F(UsartTest, SixtySixCharacterLineTakesItsTimeOnTheWire) {
  enable();
  const std::string line =
      std::string("Message a transmettre:>0123456789ABCDEF0123456789ABCDEF01234567<: \r\n")
          .substr(0, 66);
  for (char c : line) send(c);
  waitFor(USART2_ISR, kTc, kTc, vboard::kMicrosecond, vboard::milliseconds(100));
  const auto times = consoleTimes();
  ASSERT_EQ(times.size(), 66u);
  EXPECT_EQ(trace.console(), line);
  // Back to back: 66 characters of 10 bits; TC comes at the last stop bit's end.
  EXPECT_EQ(times.back() - times.front(), 65 * 10 * kBit);
  const double ms = vboard::toSeconds(times.back() + 10 * kBit - times.front()) * 1e3;
  EXPECT_NEAR(ms, 5.7255, 0.001);
  EXPECT_LE(clock.now() - (times.back() + 10 * kBit), vboard::kMicrosecond);
}

// The first character goes straight to the shift register, so TXE stays set; the second stays in
// TDR and clears TXE until the first frame is done, and TC rises once both frames are out.
TEST_F(UsartTest, TxeRisesWhenTheShiftRegisterTakesTheByteAndTcWhenAllIsOut) {
  enable();
  run(10 * kBit);
  wr(USART2_TDR, 'x');
  EXPECT_EQ(rd(USART2_ISR) & (kTxe | kTc), kTxe) << "TDR moved to the shift register at once";
  wr(USART2_TDR, 'y');
  EXPECT_EQ(rd(USART2_ISR) & (kTxe | kTc), 0u);
  run(10 * kBit);
  EXPECT_EQ(rd(USART2_ISR) & (kTxe | kTc), kTxe);
  run(10 * kBit);
  EXPECT_EQ(rd(USART2_ISR) & (kTxe | kTc), kTxe | kTc);
  wr(USART2_ICR, kTc);
  EXPECT_EQ(rd(USART2_ISR) & kTc, 0u);
  EXPECT_EQ(trace.console(), "xy");
}

// Peeks at ISR, RDR and TDR must not clear flags or change the character being sent; both
// characters still go out in order.
TEST_F(UsartTest, DebuggerReadsLeaveFlagsAndTheCharacterInFlightAlone) {
  constexpr std::uint32_t USART2_RDR = 0x40004424;
  enable();
  run(10 * kBit);
  wr(USART2_TDR, 'x');
  wr(USART2_TDR, 'y');
  for (std::uint32_t reg : {USART2_ISR, USART2_RDR, USART2_TDR, USART2_ISR}) peek(reg);
  EXPECT_EQ(peek(USART2_ISR) & (kTxe | kTc), 0u);
  run(20 * kBit);
  EXPECT_EQ(peek(USART2_ISR) & (kTxe | kTc), kTxe | kTc);
  EXPECT_EQ(peek(USART2_TDR), static_cast<std::uint32_t>('y'));
  EXPECT_EQ(trace.console(), "xy");
}

// 'a' is written while UE is clear and never appears; 'b' is written with the transmitter off and
// is held until TE is set.
TEST_F(UsartTest, NothingGoesOutWithoutEnableOrTransmitter) {
  wr(USART2_BRR, 694);
  wr(USART2_TDR, 'a');  // UE clear
  wr(USART2_CR1, kUe);  // transmitter off
  wr(USART2_TDR, 'b');
  run(vboard::milliseconds(1));
  EXPECT_EQ(trace.console(), "");
  EXPECT_FALSE(notes(Severity::Warning).empty());
  EXPECT_TRUE(edges("PA2").empty());
  set(USART2_CR1, kTe);  // the waiting character leaves after the idle frame
  run(vboard::milliseconds(1));
  EXPECT_EQ(trace.console(), "b");
}

// Without the APB1 clock even enable() is ignored, so TX never reaches its idle high level.
TEST_F(UsartTest, WithoutItsBusClockTheUsartIgnoresWrites) {
  wr(RCC_APB1ENR1, 0);
  enable();
  wr(USART2_TDR, 'z');
  run(vboard::milliseconds(1));
  EXPECT_EQ(trace.console(), "");
  EXPECT_FALSE(mcu.pin('A', 2).level());
}

// With the kernel on SYSCLK the bit time is kBit, whatever PCLK1 is. Two stop bits make a frame of
// 1 + 8 + 2 = 11 bits, or 22 half bits. Returning to PCLK1 at 40 MHz doubles the bit time.
TEST_F(UsartTest, BaudRateFollowsTheKernelClock) {
  wr(RCC_CCIPR, 1u << 2);                  // USART2 on SYSCLK (80 MHz)
  wr(RCC_CFGR, rd(RCC_CFGR) | (4u << 8));  // PCLK1 = 40 MHz, not used now
  wr(USART2_CR2, 2u << 12);                // 2 stop bits
  enable();
  EXPECT_EQ(mcu.usart2().bitTime(), kBit);
  EXPECT_EQ(mcu.usart2().frameHalfBits(), 22u);
  wr(RCC_CCIPR, 0);
  EXPECT_EQ(mcu.usart2().bitTime(), 2 * kBit);
}

}  // namespace
}  // namespace mcutest
