// An STM32L4 SPI in master mode: 32-bit TX and RX FIFOs with data packing
// (the access width on DR decides how many bytes go in or come out), RXNE
// after the FRXTH threshold, frames of 4 to 16 bits clocked at PCLK / 2^(BR+1).
// Its SCK and MOSI reach the board's nets only through pins in the right
// alternate function; MISO is sampled from its pin the same way. Each clock
// edge is an event of the virtual clock, so the slave, CSN and the trace see
// the bits when they happen.
//
// With whole bytes on, a mode 0 frame of 8 bits (MSB first) whose wires no
// one watches is one event at its end: the slave ports get the byte with the
// times of its edges, and the nets their final levels. Anything that could
// see the wires before that end (any bus access but a read of this SPI's
// registers, the host between runs) makes the frame draw the edges it has
// passed and go on edge by edge, so the result is the same to the
// picosecond. A frame that another event falls into is clocked edge by edge.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vboard/core/bus.h"
#include "vboard/core/clock.h"
#include "vboard/core/spi_slave_port.h"
#include "vboard/core/trace.h"
#include "vboard/mcu/gpio.h"
#include "vboard/mcu/registers.h"

namespace vboard::mcu {

class Spi : public RegisterDevice {
 public:
  static constexpr std::uint32_t CR1 = 0x00, CR2 = 0x04, SR = 0x08, DR = 0x0C, CRCPR = 0x10,
                                 RXCRCR = 0x14, TXCRCR = 0x18;
  struct Pins {
    Gpio* gpio;
    unsigned sck, miso, mosi;
    unsigned af;
  };

  Spi(std::string name, VirtualClock& clock, Trace& trace, std::function<std::uint64_t()> pclk,
      const Pins& pins);

  // Registers to their reset values, FIFOs empty, the frame in progress dropped.
  void reset() override;
  void settle() override { settleWholeByte(); }

  std::uint16_t cr1() const { return static_cast<std::uint16_t>(*cr1_); }
  std::uint16_t cr2() const { return static_cast<std::uint16_t>(*cr2_); }
  std::uint16_t sr() const;
  unsigned frameBits() const { return ((cr2() >> 8) & 0xFu) + 1; }
  // Time of one SCK period at the current PCLK and prescaler (0 without a clock).
  Picoseconds sckPeriod() const;

  // Whole bytes when no one watches (see above), settled through `bus`
  // (where this SPI is mapped); nullptr: every edge is an event.
  void setWholeBytes(Bus* bus);
  std::uint64_t wholeBytes() const { return wholeBytes_; }

 private:
  unsigned frameBytes() const { return frameBits() > 8 ? 2 : 1; }
  bool master() const { return cr1() & (1u << 2); }
  bool enabled() const { return cr1() & (1u << 6); }
  void wroteCr1();
  void wroteCr2();
  std::uint32_t readSr(const RegisterRead& r);
  void writeDr(const RegisterWrite& w);
  std::uint32_t readDr(const RegisterRead& r);
  void pushTx(std::uint8_t byte);
  std::uint8_t popRx();
  bool modeFault();
  void startFrameIfReady();
  void step();                   // one SCK half period of the frame in progress
  void halfStep(Picoseconds t);  // its edge, at `t`
  void endFrame();
  Picoseconds halfStepTime(unsigned h) const;
  void updateOutputs();
  void setMosi(bool level, Picoseconds t);
  bool frameBit(unsigned i) const;
  bool wholeByteFits();
  void finishWholeByte();
  void settleWholeByte();

  const std::uint32_t* cr1_;  // read on every SR read: no lookup
  const std::uint32_t* cr2_;
  std::string name_;
  VirtualClock& clock_;
  Trace& trace_;
  std::function<std::uint64_t()> pclk_;
  Pins pins_;
  // A 4-byte FIFO: the deque's interface, without its cost in every SR read.
  class ByteFifo {
   public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void clear() { count_ = 0; }
    std::uint8_t front() const { return bytes_[head_]; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[(head_ + i) % 4]; }
    void push_back(std::uint8_t b) { bytes_[(head_ + count_++) % 4] = b; }
    void pop_front() {
      head_ = (head_ + 1) % 4;
      --count_;
    }

   private:
    std::array<std::uint8_t, 4> bytes_{};
    unsigned head_ = 0, count_ = 0;
  };
  ByteFifo tx_, rx_;
  bool ovr_ = false, modf_ = false, modfSeen_ = false, drReadAfterOvr_ = false;
  // The frame in progress.
  bool busy_ = false;
  VirtualClock::EventId stepEvent_ = 0;
  std::uint16_t txFrame_ = 0, rxFrame_ = 0;
  unsigned bits_ = 0, half_ = 0;
  Picoseconds frameStart_ = 0;
  std::uint64_t frameDivider_ = 0, framePclk_ = 0;
  bool cpol_ = false, cpha_ = false, lsbFirst_ = false;
  bool mosiLevel_ = false;
  // The frame in progress clocked whole.
  Bus* wholeByteBus_ = nullptr;
  bool wholeByte_ = false;
  SpiWholeByte byte_;
  std::uint64_t wholeBytes_ = 0;
  bool warnedCrc_ = false, warnedSlave_ = false, warnedFull_ = false;
};

}  // namespace vboard::mcu
