// The less common Enhanced ShockBurst features between two chips: dynamic
// payload length, payload with ACK, payload reuse, and power-down mid-packet.
#include <gtest/gtest.h>

#include "spi_master.h"
#include "vboard/board/receiver_settings.h"
#include "vboard/radio/receiver_node.h"

namespace vboard::radio::testing {
namespace {

constexpr Picoseconds us(std::uint64_t n) { return microseconds(n); }

std::vector<std::uint8_t> tail(std::vector<std::uint8_t> v) {
  v.erase(v.begin());
  return v;
}

TEST(Features, DynamicPayloadsWithAnAckPayloadReachBothSides) {
  Bench b;  // "tx": PTX at the reset addresses, channel 2, 2 Mbit/s
  Station prx("prx", b.clock, b.trace, b.air);
  for (auto* spi : {&b.spi, &prx.spi}) {
    spi->writeReg(reg::FEATURE, {0x06});  // EN_DPL, EN_ACK_PAY
    spi->writeReg(reg::DYNPD, {0x01});
  }
  prx.spi.command(cmd::W_ACK_PAYLOAD | 0, {0xAA, 0xBB});
  prx.spi.writeReg(reg::CONFIG, {0x0B});
  b.spi.writeReg(reg::CONFIG, {0x0A});
  b.run(kStartUpTime);
  prx.setCe(true);
  b.run(us(200));

  b.spi.command(cmd::W_TX_PAYLOAD, {1, 2, 3, 4, 5});
  b.setCe(true);
  b.run(us(20));
  b.setCe(false);
  b.run(milliseconds(1));

  const auto acks = b.packets("prx");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].payload, (std::vector<std::uint8_t>{0xAA, 0xBB}));
  // PRX: the packet on pipe 0, its width read with R_RX_PL_WID.
  EXPECT_EQ(prx.spi.status(), 0x40);
  EXPECT_EQ(prx.spi.transfer({cmd::R_RX_PL_WID, cmd::NOP})[1], 5);
  EXPECT_EQ(tail(prx.spi.transfer({cmd::R_RX_PAYLOAD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(prx.chip.rxFifoCount(), 0u);
  // PTX: TX_DS and RX_DR together, the ACK payload in its RX FIFO.
  EXPECT_EQ(b.spi.status(), 0x60);
  EXPECT_EQ(b.spi.transfer({cmd::R_RX_PL_WID, cmd::NOP})[1], 2);
  EXPECT_EQ(tail(b.spi.transfer({cmd::R_RX_PAYLOAD, 0xFF, 0xFF})),
            (std::vector<std::uint8_t>{0xAA, 0xBB}));

  // The ACK payload leaves the PRX's FIFO, with TX_DS, when the next packet
  // shows that the PTX got it.
  EXPECT_EQ(prx.chip.txFifoCount(), 1u);
  b.spi.command(cmd::W_TX_PAYLOAD, {6});
  b.setCe(true);
  b.run(us(20));
  b.setCe(false);
  b.run(milliseconds(1));
  EXPECT_EQ(prx.chip.txFifoCount(), 0u);
  EXPECT_EQ(prx.spi.status() & 0x60, 0x60);
  EXPECT_FALSE(b.trace.faulted());
}

TEST(Features, AStaticWidthPacketOfAnotherLengthIsNotReceived) {
  Bench b;
  Station prx("prx", b.clock, b.trace, b.air);
  prx.spi.writeReg(reg::RX_PW_P0, {4});
  prx.spi.writeReg(reg::CONFIG, {0x0B});
  b.spi.writeReg(reg::SETUP_RETR, {0x00});  // no retransmission
  b.spi.writeReg(reg::CONFIG, {0x0A});
  b.run(kStartUpTime);
  prx.setCe(true);
  b.run(us(200));
  b.spi.command(cmd::W_TX_PAYLOAD, {1, 2, 3});
  b.setCe(true);
  b.run(milliseconds(1));
  EXPECT_EQ(prx.chip.rxFifoCount(), 0u);
  EXPECT_TRUE(b.packets("prx").empty());
  EXPECT_TRUE(b.noted(Severity::Info, "3-byte packet on pipe 0 not received: RX_PW_P0 is 4"));
  EXPECT_EQ(b.spi.status(), 0x1E);  // ARC 0: MAX_RT after the one attempt
}

TEST(Features, AReusedPayloadGoesOutPerCePulseAndTheReceiverTakesItForACopy) {
  Bench b;
  ReceiverNode node{b.clock, b.trace, b.air, firmwareReceiverConfig()};
  b.configureTransmitter();
  b.runTo(node.listeningFrom());
  b.spi.command(cmd::W_TX_PAYLOAD, frame20());
  b.setCe(true);
  b.run(us(20));
  b.setCe(false);
  b.run(milliseconds(2));
  b.spi.writeReg(reg::STATUS, {0x70});
  b.spi.command(cmd::REUSE_TX_PL);
  EXPECT_EQ(b.spi.readReg(reg::FIFO_STATUS), 0x51);  // TX_REUSE, TX_EMPTY, RX_EMPTY

  b.setCe(true);
  b.run(milliseconds(3));  // CE stays high: still one packet per pulse
  b.setCe(false);
  const auto data = b.packets("tx");
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[1].payload, data[0].payload);
  EXPECT_EQ(data[1].pid, data[0].pid);
  EXPECT_EQ(b.spi.status(), 0x2E);
  EXPECT_EQ(node.delivered().size(), 1u);  // same PID and CRC: a copy

  b.spi.command(cmd::W_TX_PAYLOAD, frame20(1));  // ends the reuse
  EXPECT_EQ(b.spi.readReg(reg::FIFO_STATUS), 0x01);
}

TEST(Features, PowerDownCutsThePacketOnAirAndKeepsThePayload) {
  Bench b;
  ReceiverNode node{b.clock, b.trace, b.air, firmwareReceiverConfig()};
  b.configureTransmitter();
  b.runTo(node.listeningFrom());
  b.spi.command(cmd::W_TX_PAYLOAD, frame20());
  b.setCe(true);
  b.run(us(400));
  b.spi.writeReg(reg::CONFIG, {0x08});
  b.run(milliseconds(3));
  EXPECT_EQ(b.chip.state(), Nrf24l01::State::PowerDown);
  EXPECT_EQ(b.chip.txFifoCount(), 1u);
  EXPECT_TRUE(node.delivered().empty());
  EXPECT_TRUE(b.packets("rx").empty());
  EXPECT_TRUE(b.noted(Severity::Info, "packet cut short"));
}

}  // namespace
}  // namespace vboard::radio::testing
