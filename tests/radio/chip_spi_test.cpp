// The nRF24L01+ model seen through its SPI pins: register file, commands,
// FIFOs and the wire-level rules of its SPI slave.
#include <gtest/gtest.h>

#include "spi_master.h"
#include "vboard/radio/text.h"

namespace vboard::radio::testing {
namespace {

// Each read shifts out the register's address and then one dummy byte per register byte. The first
// MISO byte is the status byte and the rest are the register's bytes in shift order. Addresses
// 0x18 to 0x1B are not in the table, which leaves 26 entries, the same count as the dump asserted
// below.
TEST(ChipRegisters, ResetValuesReadBackByteForByteWithStatusOnEveryCommandByte) {
  struct Case {
    std::uint8_t address;
    std::vector<std::uint8_t> bytes;  // as shifted out: least significant byte first
  };
  const std::vector<Case> table27 = {{0x00, {0x08}},
                                     {0x01, {0x3F}},
                                     {0x02, {0x03}},
                                     {0x03, {0x03}},
                                     {0x04, {0x03}},
                                     {0x05, {0x02}},
                                     {0x06, {0x0E}},
                                     {0x07, {0x0E}},
                                     {0x08, {0x00}},
                                     {0x09, {0x00}},
                                     {0x0A, {0xE7, 0xE7, 0xE7, 0xE7, 0xE7}},
                                     {0x0B, {0xC2, 0xC2, 0xC2, 0xC2, 0xC2}},
                                     {0x0C, {0xC3}},
                                     {0x0D, {0xC4}},
                                     {0x0E, {0xC5}},
                                     {0x0F, {0xC6}},
                                     {0x10, {0xE7, 0xE7, 0xE7, 0xE7, 0xE7}},
                                     {0x11, {0x00}},
                                     {0x12, {0x00}},
                                     {0x13, {0x00}},
                                     {0x14, {0x00}},
                                     {0x15, {0x00}},
                                     {0x16, {0x00}},
                                     {0x17, {0x11}},
                                     {0x1C, {0x00}},
                                     {0x1D, {0x00}}};
  Bench b;
  for (const auto& c : table27) {
    // Puts the failing register's address, in hex, into any failure message from this iteration.
    SCOPED_TRACE(::testing::Message() << "register 0x" << std::hex << int(c.address));
    const auto miso = b.spi.read(c.address, c.bytes.size());
    // The status byte comes first on every transaction, whatever the command.
    EXPECT_EQ(miso[0], 0x0E);
    EXPECT_EQ(std::vector<std::uint8_t>(miso.begin() + 1, miso.end()), c.bytes);
  }
  EXPECT_TRUE(b.notes(Severity::Warning).empty());
  EXPECT_FALSE(b.trace.faulted());

  // The dump lists name and hex-text pairs in address order, so index 11 is address 0x0B and index
  // 16 is 0x10. Multi-byte values are written most significant byte first, the reverse of the
  // order they are shifted out.
  const auto dump = b.chip.registerDump();
  ASSERT_EQ(dump.size(), 26u);
  EXPECT_EQ(dump.front(), (std::pair<std::string, std::string>{"CONFIG", "08"}));
  EXPECT_EQ(dump[11], (std::pair<std::string, std::string>{"RX_ADDR_P1", "C2C2C2C2C2"}));
  EXPECT_EQ(dump[16], (std::pair<std::string, std::string>{"TX_ADDR", "E7E7E7E7E7"}));
  EXPECT_EQ(dump.back(), (std::pair<std::string, std::string>{"FEATURE", "00"}));
}

// The five bytes 1..5 go out least significant first, so the dump's text reads "0504030201".
TEST(ChipRegisters, AddressRegistersGoLeastSignificantByteFirstAndFollowTheWidth) {
  Bench b;
  b.spi.writeReg(reg::TX_ADDR, {0x01, 0x02, 0x03, 0x04, 0x05});
  EXPECT_EQ(b.spi.read(reg::TX_ADDR, 5), (std::vector<std::uint8_t>{0x0E, 1, 2, 3, 4, 5}));
  EXPECT_EQ(b.chip.addressBytes(reg::TX_ADDR), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(b.chip.registerDump()[16].second, "0504030201");

  // 3-byte addresses: three bytes come out, the rest of the read is padding.
  b.spi.writeReg(reg::SETUP_AW, {0x01});
  // With SETUP_AW at 0x01, only three address bytes are shifted out and the two remaining MISO
  // bytes are zero.
  EXPECT_EQ(b.spi.read(reg::TX_ADDR, 5), (std::vector<std::uint8_t>{0x0E, 1, 2, 3, 0, 0}));
  EXPECT_EQ(b.chip.addressBytes(reg::TX_ADDR), (std::vector<std::uint8_t>{1, 2, 3}));

  // A write cut after the first byte changes only the least significant byte.
  b.spi.writeReg(reg::TX_ADDR, {0xAA});
  // Restoring the 5-byte width shows 4 and 5 again. This proves the upper bytes were kept while
  // the width was 3, and that the one-byte write just before replaced only the least significant
  // byte.
  b.spi.writeReg(reg::SETUP_AW, {0x03});
  EXPECT_EQ(b.spi.read(reg::TX_ADDR, 5), (std::vector<std::uint8_t>{0x0E, 0xAA, 2, 3, 4, 5}));

  // Pipes 2-5 hold one byte; the chip uses RX_ADDR_P1's upper bytes with it.
  EXPECT_EQ(b.chip.addressBytes(0x0D), (std::vector<std::uint8_t>{0xC4, 0xC2, 0xC2, 0xC2, 0xC2}));
}

// Each write below stores less than it sends. EN_AA drops the reserved bits 0xC0, SETUP_AW refuses
// 0x00 and keeps 0x03, and FIFO_STATUS and OBSERVE_TX keep their values.
TEST(ChipRegisters, ReservedBitsIllegalCodesAndReadOnlyRegistersAreNotStored) {
  Bench b;
  b.spi.writeReg(reg::EN_AA, {0xFF});
  EXPECT_EQ(b.spi.readReg(reg::EN_AA), 0x3F);
  EXPECT_TRUE(b.noted(Severity::Warning, "reserved bits 0xC0"));

  b.spi.writeReg(reg::SETUP_AW, {0x00});
  EXPECT_EQ(b.spi.readReg(reg::SETUP_AW), 0x03);
  EXPECT_TRUE(b.noted(Severity::Warning, "illegal width"));

  b.spi.writeReg(reg::FIFO_STATUS, {0x00});
  b.spi.writeReg(reg::OBSERVE_TX, {0xFF});
  EXPECT_EQ(b.spi.readReg(reg::FIFO_STATUS), 0x11);
  EXPECT_EQ(b.spi.readReg(reg::OBSERVE_TX), 0x00);

  // Excess bytes on a one-byte register: the first counts.
  b.spi.writeReg(reg::RF_CH, {0x10, 0x20});
  // The extra byte is only an Info note, not a Warning, and the first byte is stored.
  EXPECT_EQ(b.spi.readReg(reg::RF_CH), 0x10);
  EXPECT_TRUE(b.noted(Severity::Info, "RF_CH with 2 data bytes"));
  EXPECT_FALSE(b.trace.faulted());
}

// CSN rising mid-byte brings two notes: a Warning for the cut byte and an Info for a W_REGISTER
// left with no whole data byte. RF_CH therefore keeps its reset value 0x02 from the table above.
TEST(ChipSpi, AWriteCutShortInsideAByteKeepsTheOldValue) {
  Bench b;
  // CSN rises after half the data byte.
  b.spi.finish(b.spi.wires().transfer({cmd::W_REGISTER | reg::RF_CH, 0x3C}, b.spi.start(), {}, 4));
  EXPECT_TRUE(b.noted(Severity::Warning, "after 4 bits of byte 2"));
  EXPECT_TRUE(b.noted(Severity::Info, "without data byte"));
  EXPECT_EQ(b.spi.readReg(reg::RF_CH), 0x02);
}

// Three payloads fill the TX FIFO. Bit 0 of the status then rises, so the status goes from 0x0E to
// 0x0F, and FIFO_STATUS goes from 0x11 to 0x21.
TEST(ChipFifo, AFourthPayloadIsDroppedAndTxFullShows) {
  Bench b;
  for (std::uint8_t i = 0; i < 3; ++i) b.spi.command(cmd::W_TX_PAYLOAD, frame20(i));
  EXPECT_EQ(b.chip.txFifoCount(), 3u);
  EXPECT_EQ(b.spi.status(), 0x0F);  // TX_FULL
  EXPECT_EQ(b.spi.readReg(reg::FIFO_STATUS), 0x21);
  // Filling the FIFO exactly is not warned; only a payload sent to a full FIFO is.
  EXPECT_FALSE(b.noted(Severity::Warning, "TX FIFO full"));

  b.spi.command(cmd::W_TX_PAYLOAD, frame20(9));
  EXPECT_EQ(b.chip.txFifoCount(), 3u);
  EXPECT_TRUE(b.noted(Severity::Warning, "TX FIFO full"));

  // FLUSH_TX empties the FIFO and returns both the status and FIFO_STATUS to their reset values.
  b.spi.command(cmd::FLUSH_TX);
  EXPECT_EQ(b.chip.txFifoCount(), 0u);
  EXPECT_EQ(b.spi.readReg(reg::FIFO_STATUS), 0x11);
  EXPECT_EQ(b.spi.status(), 0x0E);
}

// Until FEATURE enables them, each gated command is warned and has no effect. Neither payload is
// queued, and R_RX_PL_WID returns 0 in its data byte.
TEST(ChipFifo, CommandsGatedByFeatureBitsObeyThem) {
  Bench b;
  b.spi.command(cmd::W_TX_PAYLOAD_NOACK, {1, 2, 3});
  b.spi.command(cmd::W_ACK_PAYLOAD | 1, {1, 2, 3});
  EXPECT_EQ(b.chip.txFifoCount(), 0u);
  EXPECT_TRUE(b.noted(Severity::Warning, "needs FEATURE.EN_DYN_ACK"));
  EXPECT_TRUE(b.noted(Severity::Warning, "needs FEATURE.EN_ACK_PAY"));
  EXPECT_EQ(b.spi.transfer({cmd::R_RX_PL_WID, cmd::NOP})[1], 0x00);
  EXPECT_TRUE(b.noted(Severity::Warning, "needs FEATURE.EN_DPL"));

  b.spi.writeReg(reg::FEATURE, {0x07});
  b.spi.command(cmd::W_TX_PAYLOAD_NOACK, {1, 2, 3});
  b.spi.command(cmd::W_ACK_PAYLOAD | 1, {4, 5});
  // After FEATURE gets 0x07, both the no-ACK payload and the ACK payload for pipe 1 count in the
  // same TX FIFO count.
  EXPECT_EQ(b.chip.txFifoCount(), 2u);
}

// Every command byte of the datasheet's command set is taken; every other
// byte (0x50 ACTIVATE of the older chip among them) is refused on its own.
TEST(ChipSpi, ExactlyTheBytesOutsideTheCommandSetAreRefused) {
  // Mirrors the datasheet command set named in the comment above, so that the loop can check every
  // byte against it.
  auto inCommandSet = [](unsigned byte) {
    return byte <= 0x3F ||                    // R_REGISTER, W_REGISTER
           byte == 0x60 || byte == 0x61 ||    // R_RX_PL_WID, R_RX_PAYLOAD
           byte == 0xA0 || byte == 0xB0 ||    // W_TX_PAYLOAD, W_TX_PAYLOAD_NOACK
           (byte >= 0xA8 && byte <= 0xAF) ||  // W_ACK_PAYLOAD
           byte == 0xE1 || byte == 0xE2 || byte == 0xE3 || byte == 0xFF;
  };
  Bench b;
  // The counter is unsigned, so `<= 0xFF` ends the loop after byte 255, once each of the 256
  // values has been sent as a one-byte transaction.
  for (unsigned byte = 0; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(::testing::Message() << "command 0x" << std::hex << byte);
    // Comparing warning counts before and after shows that a refused byte gives exactly one
    // warning.
    const std::size_t before = b.notes(Severity::Warning).size();
    b.spi.transfer({static_cast<std::uint8_t>(byte)});
    // %02X gives two upper-case hex digits, the form the refusal note is expected to use.
    const bool refused = b.noted(Severity::Warning, format("command 0x%02X is not", byte));
    EXPECT_EQ(refused, !inCommandSet(byte));
    if (refused) {
      EXPECT_EQ(b.notes(Severity::Warning).size(), before + 1);
    }
  }
  EXPECT_FALSE(b.trace.faulted());
}

// Every case builds a fresh Bench, so a fault from one case cannot show up in the next. Exactly 10
// MHz passes, and 12 MHz is reported with two decimals.
TEST(ChipSpi, ClockAbove10MHzOrAWrongModeIsAFault) {
  struct Case {
    std::uint64_t hz;
    unsigned mode;
    const char* fault;  // nullptr: none
  };
  const Case cases[] = {
      {10'000'000, 0, nullptr},
      {1'000'000, 0, nullptr},
      {12'000'000, 0, "SCK at 12.00 MHz"},
      {8'000'000, 1, "SPI mode 1"},
      {8'000'000, 2, "mode 2 or 3"},
      {8'000'000, 3, "mode 2 or 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hz << " Hz, mode " << c.mode);
    Bench b;
    b.spi.setClock(c.hz);
    b.spi.setMode(c.mode);
    // With no fault, the read must still return the status byte and CONFIG's reset value.
    const auto miso = b.spi.read(reg::CONFIG);
    if (c.fault == nullptr) {
      EXPECT_FALSE(b.trace.faulted()) << b.trace.firstFault();
      EXPECT_EQ(miso, (std::vector<std::uint8_t>{0x0E, 0x08}));
    } else {
      ASSERT_TRUE(b.trace.faulted());
      // Prints the whole first fault when the expected text is not in it.
      EXPECT_NE(b.trace.firstFault().find(c.fault), std::string::npos) << b.trace.firstFault();
    }
  }
}

// Trace events hold a variant, and get_if keeps only the SPI transactions. Each writeReg and read
// is therefore exactly one traced transaction.
TEST(ChipSpi, EveryTransactionIsTracedWithBothDirections) {
  Bench b;
  b.spi.writeReg(reg::RF_CH, {0x28});
  b.spi.read(reg::RF_CH);
  std::vector<SpiTransaction> seen;
  for (const auto& e : b.trace.events()) {
    if (const auto* s = std::get_if<SpiTransaction>(&e.data)) seen.push_back(*s);
  }
  ASSERT_EQ(seen.size(), 2u);
  // The write command byte is the read command byte for RF_CH (0x05) plus 0x20, followed by the
  // data byte.
  EXPECT_EQ(seen[0].mosi, (std::vector<std::uint8_t>{0x25, 0x28}));
  // A read sends 0xFF as its dummy byte, and MISO returns the status byte, then the value just
  // written.
  EXPECT_EQ(seen[1].mosi, (std::vector<std::uint8_t>{0x05, 0xFF}));
  EXPECT_EQ(seen[1].miso, (std::vector<std::uint8_t>{0x0E, 0x28}));
}

// The chip's notes quote names and values: never cut short, however long.
TEST(ChipNotes, TextIsKeptWholeHoweverLong) {
  // A 300-character name passes through format whole, and an empty argument gives an empty string.
  const std::string name(300, 'x');
  EXPECT_EQ(format("%s: %u", name.c_str(), 7u), name + ": 7");
  EXPECT_EQ(format("%s", ""), "");
}

}  // namespace
}  // namespace vboard::radio::testing
