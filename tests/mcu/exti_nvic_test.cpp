// EXTI edge detection into the NVIC, and the priority logic that decides
// which exception the core takes.
#include "mcu_fixture.h"

namespace mcutest {
namespace {

class ExtiTest : public McuTest {
 protected:
  // PB0 as input with pull-up on EXTI line 0, falling edge, EXTI0 enabled at priority 0.
  ExtiTest() : irq(mcu.pin('B', 0).addDriver("radio IRQ")) {
    // GPIOB's clock on AHB2 and SYSCFG's on APB2 are enabled before their registers are written.
    wr(RCC_AHB2ENR, 0x2);
    wr(RCC_APB2ENR, 1u);
    // The pull-up is set before input mode, so PB0 sits high and the driver's first low is a
    // falling edge.
    wr(GPIOB + PUPDR, (rd(GPIOB + PUPDR) & ~3u) | 1u);
    wr(GPIOB + MODER, rd(GPIOB + MODER) & ~3u);
    wr(SYSCFG_EXTICR1, 1u);  // line 0 from port B
    set(EXTI_IMR1, 1u);
    set(EXTI_FTSR1, 1u);
    // With the rising trigger off, only falling edges pend the line.
    clear(EXTI_RTSR1, 1u);
    // AIRCR takes writes only with 0x05FA in the upper half; PRIGROUP is 3 here.
    wr(SCB_AIRCR, 0x05FA0000u | (3u << 8));
    // EXTI0 is IRQ 6, exception 16 + 6 (kExti0): its priority byte is at IPR offset 6 and its
    // enable bit is ISER0 bit 6.
    wr(NVIC_IPR + 6, 0x00, 1);
    wr(NVIC_ISER0, 1u << 6);
  }
  // Drives the line at the current virtual time; going from high to low is the edge EXTI detects.
  void line(bool level) { irq.drive(level, clock.now()); }
  vboard::Net::Driver& irq;
};

TEST_F(ExtiTest, FallingEdgePendsExti0AndRisingDoesNot) {
  line(true);
  EXPECT_EQ(rd(EXTI_PR1) & 1u, 0u);
  EXPECT_FALSE(mcu.exceptions().takeable());
  line(false);
  EXPECT_EQ(rd(EXTI_PR1) & 1u, 1u);
  EXPECT_EQ(mcu.exceptions().takeable(), kExti0);
  EXPECT_EQ(mcu.exceptions().name(kExti0), "EXTI0");

  // PR1 is cleared inside the active handler, so after exit a rising edge must not pend it again.
  mcu.exceptions().enter(kExti0);
  wr(EXTI_PR1, 1u);  // write 1 to clear
  EXPECT_EQ(rd(EXTI_PR1) & 1u, 0u);
  mcu.exceptions().exit(kExti0);
  line(true);
  EXPECT_FALSE(mcu.exceptions().takeable());
}

// A set PR1 bit keeps the NVIC input asserted, so neither handler exit nor ICPR0 removes the
// pending state.
TEST_F(ExtiTest, HandlerThatLeavesThePendingBitIsEnteredAgain) {
  line(false);
  mcu.exceptions().enter(kExti0);
  EXPECT_FALSE(mcu.exceptions().takeable());
  mcu.exceptions().exit(kExti0);
  EXPECT_EQ(mcu.exceptions().takeable(), kExti0) << "PR1 still set keeps the line asserted";
  wr(NVIC_ICPR0, 1u << 6);
  EXPECT_EQ(mcu.exceptions().takeable(), kExti0) << "clear-pending cannot beat an asserted line";
}

TEST_F(ExtiTest, WriteZeroToPr1ClearsNothing) {
  line(false);
  wr(EXTI_PR1, 0u);
  EXPECT_EQ(rd(EXTI_PR1) & 1u, 1u);
}

// The mask gates only the interrupt: PR1 still latches the edge, and unmasking later makes EXTI0
// takeable without a new edge.
TEST_F(ExtiTest, MaskedLineLatchesWithoutInterrupt) {
  clear(EXTI_IMR1, 1u);
  line(false);
  EXPECT_EQ(rd(EXTI_PR1) & 1u, 1u);
  EXPECT_FALSE(mcu.exceptions().takeable());
  set(EXTI_IMR1, 1u);
  EXPECT_EQ(mcu.exceptions().takeable(), kExti0);
}

TEST_F(ExtiTest, EdgeOnAnotherPortOfTheSameLineIsIgnored) {
  set(RCC_AHB2ENR, 1u);
  wr(GPIOA + MODER, rd(GPIOA + MODER) & ~3u);  // PA0 as a digital input
  auto& pa0 = mcu.pin('A', 0).addDriver("test");
  pa0.drive(true, clock.now());
  pa0.drive(false, clock.now());
  EXPECT_EQ(rd(EXTI_PR1) & 1u, 0u);
}

TEST_F(ExtiTest, SoftwareTriggerPends) {
  wr(EXTI_SWIER1, 1u);
  EXPECT_EQ(rd(EXTI_PR1) & 1u, 1u);
  EXPECT_EQ(mcu.exceptions().takeable(), kExti0);
}

TEST_F(ExtiTest, DisabledInNvicStaysPendingUntilEnabled) {
  // With the NVIC enable cleared, the edge still pends in ISPR0 but is not takeable until ISER0
  // sets it again.
  wr(0xE000E180, 1u << 6);  // ICER0
  line(false);
  EXPECT_FALSE(mcu.exceptions().takeable());
  EXPECT_EQ(rd(0xE000E200) & (1u << 6), 1u << 6);  // ISPR0 shows it pending
  wr(NVIC_ISER0, 1u << 6);
  EXPECT_EQ(mcu.exceptions().takeable(), kExti0);
}

struct Preemption {
  unsigned prigroup;
  bool exti0PreemptsSysTick;
};

class PriorityGrouping : public ExtiTest, public ::testing::WithParamInterface<Preemption> {};

// SysTick (exception 15) gets priority 0x70 through byte 3 of SHPR3 and is pended by PENDSTSET.
// While it is active, EXTI0 at 0x00 pre-empts only if the grouping puts the two in different
// groups. After SysTick exits, EXTI0 is taken either way.
TEST_P(PriorityGrouping, Exti0AtZeroAgainstActiveSysTickAt0x70) {
  wr(SCB_AIRCR, 0x05FA0000u | (GetParam().prigroup << 8));
  wr(SCB_SHPR3 + 3, 0x70, 1);
  wr(SCB_ICSR, 1u << 26);  // PENDSTSET
  ASSERT_EQ(mcu.exceptions().takeable(), kSysTick);
  mcu.exceptions().enter(kSysTick);
  line(false);
  EXPECT_EQ(mcu.exceptions().takeable().has_value(), GetParam().exti0PreemptsSysTick);
  mcu.exceptions().exit(kSysTick);
  EXPECT_EQ(mcu.exceptions().takeable(), kExti0);
}

// With 4 implemented bits [7:4], PRIGROUP n makes bits [7:n+1] the group:
// 0x70 and 0x00 are in different groups up to PRIGROUP 5 (bit 6 is a group
// bit), both in group 0 from PRIGROUP 6.
INSTANTIATE_TEST_SUITE_P(Nvic, PriorityGrouping,
                         ::testing::Values(Preemption{0, true}, Preemption{3, true},
                                           Preemption{5, true}, Preemption{6, false},
                                           Preemption{7, false}));

TEST_F(McuTest, PriorityRegistersImplementFourBits) {
  wr(NVIC_IPR + 6, 0xFF, 1);
  // Only bits 7:4 are kept: 0xFF reads 0xF0, and each byte of 0x12345678 loses its low nibble,
  // giving 0x10305070.
  EXPECT_EQ(rd(NVIC_IPR + 6, 1), 0xF0u);
  wr(NVIC_IPR + 4, 0x12345678);
  EXPECT_EQ(rd(NVIC_IPR + 4), 0x10305070u);
  wr(SCB_SHPR3, 0x7F000000);
  EXPECT_EQ(rd(SCB_SHPR3), 0x70000000u);
  EXPECT_EQ(mcu.exceptions().priority(kSysTick), 0x70);
}

TEST_F(McuTest, AircrNeedsItsKey) {
  // A write without the key is dropped. Reads show 0xFA05 in the upper half either way, and
  // PRIGROUP 3 appears in bits 10:8 as 0x300.
  wr(SCB_AIRCR, 3u << 8);
  EXPECT_EQ(rd(SCB_AIRCR), 0xFA050000u);
  wr(SCB_AIRCR, 0x05FA0000u | (3u << 8));
  EXPECT_EQ(rd(SCB_AIRCR), 0xFA050300u);
  EXPECT_EQ(mcu.exceptions().priorityGrouping(), 3u);
}

TEST_F(McuTest, SamePriorityPendingTakesTheLowerNumberAndNeverPreemptsItself) {
  auto& ex = mcu.exceptions();
  // IRQs 6 and 7 share their reset priority, so the lower number is taken first and the other
  // waits until it exits.
  wr(NVIC_ISER0, (1u << 6) | (1u << 7));
  ex.setPending(16 + 7);
  ex.setPending(16 + 6);
  EXPECT_EQ(ex.takeable(), 16 + 6);
  ex.enter(16 + 6);
  EXPECT_FALSE(ex.takeable()) << "equal group priority never pre-empts";
  ex.exit(16 + 6);
  EXPECT_EQ(ex.takeable(), 16 + 7);
}

TEST_F(McuTest, EnterEmitsTheExceptionIntoTheTrace) {
  mcu.exceptions().setPending(kSysTick);
  mcu.exceptions().enter(kSysTick);
  ASSERT_FALSE(trace.events().empty());
  // enter() records an ExceptionEntry as the newest trace event, and ICSR's VECTACTIVE field in
  // bits 8:0 holds the active exception's number.
  const auto* entry = std::get_if<vboard::ExceptionEntry>(&trace.events().back().data);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->number, kSysTick);
  EXPECT_EQ(entry->name, "SysTick");
  EXPECT_EQ((rd(SCB_ICSR) & 0x1FFu), static_cast<std::uint32_t>(kSysTick));  // VECTACTIVE
}

}  // namespace
}  // namespace mcutest
