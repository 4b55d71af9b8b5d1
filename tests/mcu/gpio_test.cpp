// GPIO pins as nets: output, alternate function, pulls, analog, set/reset
// registers and the configuration lock.
#include "mcu_fixture.h"

namespace mcutest {
namespace {

class GpioTest : public McuTest {
 protected:
  GpioTest() { wr(RCC_AHB2ENR, 0x7); }
  void mode(std::uint32_t port, unsigned pin, unsigned m) {
    wr(port + MODER, (rd(port + MODER) & ~(3u << (2 * pin))) | (m << (2 * pin)));
  }
  void pull(std::uint32_t port, unsigned pin, unsigned p) {
    wr(port + PUPDR, (rd(port + PUPDR) & ~(3u << (2 * pin))) | (p << (2 * pin)));
  }
};

TEST_F(GpioTest, OutputLevelSetBeforeTheModeSwitchComesUpWithoutAGlitch) {
  trace.setPinEdges(true);
  vboard::Net& pa4 = mcu.pin('A', 4);
  pa4.setFloatingLevel(true, clock.now());  // an analog pin leaves the net to the board
  wr(GPIOA + BRR, 1u << 4);
  mode(GPIOA, 4, 1);
  EXPECT_FALSE(pa4.level());
  EXPECT_EQ(edges("PA4").size(), 2u);  // floating high, then driven low: never driven high
  wr(GPIOA + BSRR, 1u << 4);
  EXPECT_TRUE(pa4.level());
  EXPECT_EQ(rd(GPIOA + IDR) & (1u << 4), 1u << 4);
}

TEST_F(GpioTest, BsrrSetWinsOverResetAndBrrResets) {
  mode(GPIOA, 8, 1);
  wr(GPIOA + BSRR, (1u << 8) | (1u << (16 + 8)));
  EXPECT_EQ(rd(GPIOA + ODR), 1u << 8);
  EXPECT_EQ(rd(GPIOA + BSRR), 0u) << "BSRR is write-only";
  wr(GPIOA + BSRR, 1u << (16 + 8));
  EXPECT_EQ(rd(GPIOA + ODR), 0u);
  wr(GPIOA + ODR, 0xFFFF);
  wr(GPIOA + BRR, 0x0110);
  EXPECT_EQ(rd(GPIOA + ODR), 0xFEEFu);
  wr(GPIOA + BSRR + 2, 0x0001, 2);  // half-word access to the reset half
  EXPECT_EQ(rd(GPIOA + ODR), 0xFEEEu);
  EXPECT_TRUE(mcu.pin('A', 8).level() == false && mcu.pin('A', 9).level() == false);
}

TEST_F(GpioTest, PullAppliesInEveryModeButAnalogWhereIdrReadsZero) {
  vboard::Net& pb0 = mcu.pin('B', 0);
  pull(GPIOB, 0, 1);  // pull-up while still analog: no effect yet
  EXPECT_FALSE(pb0.level());
  EXPECT_EQ(rd(GPIOB + IDR) & 1u, 0u);
  mode(GPIOB, 0, 0);
  EXPECT_TRUE(pb0.level());
  EXPECT_EQ(rd(GPIOB + IDR) & 1u, 1u);
  pull(GPIOB, 0, 2);
  EXPECT_FALSE(pb0.level());

  // An external driver wins over the pull; analog mode hides it from IDR.
  auto& ext = pb0.addDriver("test");
  ext.drive(true, clock.now());
  EXPECT_EQ(rd(GPIOB + IDR) & 1u, 1u);
  mode(GPIOB, 0, 3);
  EXPECT_EQ(rd(GPIOB + IDR) & 1u, 0u);
}

TEST_F(GpioTest, AlternatePinCarriesOnlyTheSelectedFunction) {
  wr(RCC_APB1ENR1, 1u << 17);
  mode(GPIOA, 2, 2);
  wr(GPIOA + AFRL, 5u << 8);  // AF5 is not USART2
  wr(USART2_BRR, 694);
  wr(USART2_CR1, (1u << 3) | 1u);  // TE, UE: the transmitter idles high
  EXPECT_FALSE(mcu.pin('A', 2).level());
  wr(GPIOA + AFRL, 7u << 8);
  EXPECT_TRUE(mcu.pin('A', 2).level());
  mode(GPIOA, 2, 1);  // general-purpose output, ODR low
  EXPECT_FALSE(mcu.pin('A', 2).level());
}

TEST_F(GpioTest, OpenDrainReleasesHighToThePull) {
  mode(GPIOC, 10, 1);
  wr(GPIOC + OTYPER, 1u << 10);
  pull(GPIOC, 10, 2);
  wr(GPIOC + BSRR, 1u << 10);
  EXPECT_FALSE(mcu.pin('C', 10).level()) << "high output of an open-drain pin is released";
  pull(GPIOC, 10, 1);
  EXPECT_TRUE(mcu.pin('C', 10).level());
}

TEST_F(GpioTest, ByteWriteReachesOnlyItsLanes) {
  wr(GPIOA + MODER + 1, 0x55, 1);  // pins 4-7 to output
  EXPECT_EQ(rd(GPIOA + MODER), 0xABFF55FFu);
  EXPECT_EQ(rd(GPIOA + MODER + 3, 1), 0xABu);
}

TEST_F(GpioTest, LockedPinKeepsItsConfigurationUntilReset) {
  mode(GPIOC, 13, 0);
  const std::uint32_t pins = 1u << 13;
  wr(GPIOC + LCKR, (1u << 16) | pins);
  wr(GPIOC + LCKR, pins);
  wr(GPIOC + LCKR, (1u << 16) | pins);
  EXPECT_EQ(rd(GPIOC + LCKR), (1u << 16) | pins);
  mode(GPIOC, 13, 1);
  mode(GPIOC, 12, 1);
  EXPECT_EQ((rd(GPIOC + MODER) >> 26) & 3u, 0u) << "locked pin changed";
  EXPECT_EQ((rd(GPIOC + MODER) >> 24) & 3u, 1u) << "unlocked pin must still change";
}

TEST_F(GpioTest, WrongLockSequenceDoesNotLock) {
  const std::uint32_t pins = 1u << 13;
  wr(GPIOC + LCKR, (1u << 16) | pins);
  wr(GPIOC + LCKR, pins | 1u);  // different pattern
  wr(GPIOC + LCKR, (1u << 16) | pins);
  EXPECT_EQ(rd(GPIOC + LCKR) & (1u << 16), 0u);
  mode(GPIOC, 13, 1);
  EXPECT_EQ((rd(GPIOC + MODER) >> 26) & 3u, 1u);
}

// Each port the model has is the one mapped at its base: a pin driven through
// that port's registers is the pin the board reaches by the port's letter.
TEST_F(GpioTest, EachPortByLetterIsTheOneAtItsAddressAndOthersAreRefused) {
  const struct {
    char port;
    std::uint32_t base;
  } ports[] = {{'A', GPIOA}, {'B', GPIOB}, {'C', GPIOC}};
  for (const auto& p : ports) {
    SCOPED_TRACE(p.port);
    EXPECT_EQ(mcu.gpio(p.port).port(), p.port);
    mode(p.base, 9, 1);
    wr(p.base + BSRR, 1u << 9);
    EXPECT_TRUE(mcu.pin(p.port, 9).level());
    EXPECT_EQ(mcu.pin(p.port, 9).name(), std::string("P") + p.port + "9");
    wr(p.base + BRR, 1u << 9);
    EXPECT_FALSE(mcu.pin(p.port, 9).level());
  }
  const struct {
    char port;
    unsigned pin;
    const char* message;
  } refused[] = {
      {'D', 0, "the STM32L476 model has GPIO ports A, B and C: no port 'D'"},
      {'a', 0, "the STM32L476 model has GPIO ports A, B and C: no port 'a'"},
      {'B', 16, "GPIOB has pins 0 to 15: no pin 16"},
  };
  for (const auto& r : refused) {
    try {
      mcu.pin(r.port, r.pin);
      ADD_FAILURE() << "P" << r.port << r.pin << " was given";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }
}

}  // namespace
}  // namespace mcutest
