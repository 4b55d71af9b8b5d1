// Test bench for the radio models: a bit-level SPI master that talks to a chip
// through its nets (no firmware), and a bench with one chip ("tx") on the air.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/net.h"
#include "vboard/core/spi_bit_master.h"
#include "vboard/core/trace.h"
#include "vboard/radio/air.h"
#include "vboard/radio/nrf24l01.h"

namespace vboard::radio::testing {

// Datasheet facts the tests speak in.
namespace reg {
constexpr std::uint8_t CONFIG = 0x00, EN_AA = 0x01, EN_RXADDR = 0x02, SETUP_AW = 0x03,
                       SETUP_RETR = 0x04, RF_CH = 0x05, RF_SETUP = 0x06, STATUS = 0x07,
                       OBSERVE_TX = 0x08, RPD = 0x09, RX_ADDR_P0 = 0x0A, RX_ADDR_P1 = 0x0B,
                       TX_ADDR = 0x10, RX_PW_P0 = 0x11, RX_PW_P1 = 0x12, FIFO_STATUS = 0x17,
                       DYNPD = 0x1C, FEATURE = 0x1D;
}
namespace cmd {
constexpr std::uint8_t W_REGISTER = 0x20, R_RX_PAYLOAD = 0x61, R_RX_PL_WID = 0x60,
                       W_TX_PAYLOAD = 0xA0, W_ACK_PAYLOAD = 0xA8, W_TX_PAYLOAD_NOACK = 0xB0,
                       FLUSH_TX = 0xE1, FLUSH_RX = 0xE2, REUSE_TX_PL = 0xE3, NOP = 0xFF;
}

// Runs each transaction from the clock's now (or just after the previous one)
// and advances the clock to its end, as a blocking driver would.
class SpiMaster {
 public:
  SpiMaster(VirtualClock& clock, Net& csn, Net& sck, Net& mosi, Net& miso,
            std::uint64_t hz = 8'000'000, unsigned mode = 0)
      : clock_(clock), bits_(clock, "test master", csn, sck, mosi, miso, hz, mode) {}

  void setClock(std::uint64_t hz) { bits_.setClock(hz); }
  void setMode(unsigned mode) { bits_.setMode(mode); }
  SpiBitMaster& wires() { return bits_; }
  Picoseconds start() const { return std::max(clock_.now(), nextFree_); }
  void finish(Picoseconds end) {
    clock_.advanceTo(end);
    nextFree_ = end + 100 * kNanosecond;  // CSN inactive time
  }

  std::vector<std::uint8_t> transfer(const std::vector<std::uint8_t>& mosi) {
    std::vector<std::uint8_t> miso;
    const Picoseconds end = bits_.transfer(
        mosi, start(), [&miso](const std::vector<std::uint8_t>& in, Picoseconds) { miso = in; });
    finish(end);
    return miso;
  }
  // Register read of `count` bytes: the STATUS byte, then the data.
  std::vector<std::uint8_t> read(std::uint8_t address, std::size_t count = 1) {
    std::vector<std::uint8_t> out(count + 1, cmd::NOP);
    out[0] = address;
    return transfer(out);
  }
  std::uint8_t readReg(std::uint8_t address) { return read(address)[1]; }
  std::uint8_t writeReg(std::uint8_t address, std::vector<std::uint8_t> data) {
    data.insert(data.begin(), static_cast<std::uint8_t>(cmd::W_REGISTER | address));
    return transfer(data)[0];
  }
  std::uint8_t command(std::uint8_t c, std::vector<std::uint8_t> data = {}) {
    data.insert(data.begin(), c);
    return transfer(data)[0];
  }
  std::uint8_t status() { return command(cmd::NOP); }

 private:
  VirtualClock& clock_;
  SpiBitMaster bits_;
  Picoseconds nextFree_ = 0;
};

// One chip named "tx" on its own nets, with a master, a CE line and the air.
struct Bench {
  VirtualClock clock;
  Trace trace;
  Air air{clock, trace};
  Net csn{"tx.CSN", trace}, sck{"tx.SCK", trace}, mosi{"tx.MOSI", trace}, miso{"tx.MISO", trace},
      ce{"tx.CE", trace}, irq{"tx.IRQ", trace, true};
  Nrf24l01 chip{"tx", clock, trace, air, ChipPins{csn, sck, mosi, miso, ce, irq}};
  SpiMaster spi{clock, csn, sck, mosi, miso};
  Net::Driver& ceDriver = ce.addDriver("test CE");

  Bench() {
    trace.setRecording(true);
    ceDriver.drive(false, 0);
  }
  void run(Picoseconds d) { clock.advanceTo(clock.now() + d); }
  void runTo(Picoseconds t) { clock.advanceTo(t); }
  void setCe(bool level) { ceDriver.drive(level, clock.now()); }

  std::vector<const TraceEvent*> notes(Severity severity) const { return trace.select(severity); }
  bool noted(Severity severity, const std::string& text) const {
    for (const auto* e : trace.select(severity)) {
      if (std::get<Note>(e->data).text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<AirPacket> packets(const std::string& from = "") const {
    std::vector<AirPacket> out;
    for (const auto& e : trace.events()) {
      if (const auto* p = std::get_if<AirPacket>(&e.data); p && (from.empty() || p->from == from)) {
        out.push_back(*p);
      }
    }
    return out;
  }
  std::vector<Delivered> delivered() const {
    std::vector<Delivered> out;
    for (const auto& e : trace.events()) {
      if (const auto* d = std::get_if<Delivered>(&e.data)) out.push_back(*d);
    }
    return out;
  }
  // The firmware's transmitter profile: channel 60, 250 kbit/s, 5-byte
  // address C2C2C2C2C2 on TX_ADDR and RX_ADDR_P0, 1-byte CRC, auto-ack,
  // ARD 1000 us, ARC `retries`; then powered up and past start-up.
  void configureTransmitter(unsigned retries = 3) {
    spi.writeReg(reg::RF_CH, {60});
    spi.writeReg(reg::RF_SETUP, {0x24});
    spi.writeReg(reg::SETUP_RETR, {static_cast<std::uint8_t>(0x30 | retries)});
    spi.writeReg(reg::TX_ADDR, {0xC2, 0xC2, 0xC2, 0xC2, 0xC2});
    spi.writeReg(reg::RX_ADDR_P0, {0xC2, 0xC2, 0xC2, 0xC2, 0xC2});
    spi.writeReg(reg::CONFIG, {0x0A});  // EN_CRC, PWR_UP, PTX
    run(kStartUpTime);
  }
};

// A further chip on the same air, with its own nets, master and CE line.
struct Station {
  Net csn, sck, mosi, miso, ce, irq;
  Nrf24l01 chip;
  SpiMaster spi;
  Net::Driver& ceDriver;
  VirtualClock& clock;

  Station(const std::string& name, VirtualClock& c, Trace& trace, Air& air)
      : csn(name + ".CSN", trace),
        sck(name + ".SCK", trace),
        mosi(name + ".MOSI", trace),
        miso(name + ".MISO", trace),
        ce(name + ".CE", trace),
        irq(name + ".IRQ", trace, true),
        chip(name, c, trace, air, ChipPins{csn, sck, mosi, miso, ce, irq}),
        spi(c, csn, sck, mosi, miso),
        ceDriver(ce.addDriver("test CE")),
        clock(c) {
    ceDriver.drive(false, c.now());
  }
  void setCe(bool level) { ceDriver.drive(level, clock.now()); }
};

inline std::vector<std::uint8_t> frame20(std::uint8_t first = 0x45) {
  std::vector<std::uint8_t> p(20);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(first + i);
  return p;
}

}  // namespace vboard::radio::testing
