// The whole firmware on the virtual board: helpers shared by the tests of
// this folder (a booted board, console lines, the SPI bytes of a call, CSN
// edges, and a minimal stand-in SPI slave for answers no real chip gives).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vboard/world/simulation.h"

// The firmware image's host port, to tap its bus accesses.
#ifndef PLATFORM_HOST
#define PLATFORM_HOST 1
#endif
#include "platform/include/platform/mmio.h"

namespace fwtest {

using vboard::Picoseconds;
using Bytes = std::vector<std::uint8_t>;
using Stop = vboard::native::NativeFrontEnd::Stop;

// The boot sequence is over well before this (it takes a few milliseconds),
// and the first frame is still about half a second away.
inline constexpr Picoseconds kAfterBoot = vboard::milliseconds(50);

inline const std::string kOnLine = "The transceiver nRF24L01 is on-line.\r\n";
inline const std::string kNotResponding = "The transceiver nRF24L01 is not responding.\r\n";

// "Emission paquet #_" in hexadecimal, as the frame line shows it.
inline const std::string kFrameHexHead = "456D697373696F6E2070617175657420235F";

inline std::string hex2(unsigned value) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", value & 0xFFu);
  return buf;
}

// The console line of one 20-byte frame, "\r\n" included.
inline std::string frameLine(unsigned counter, const std::string& outcome) {
  return "Message a transmettre:>" + kFrameHexHead + hex2(counter) + "00<: " + outcome + "\r\n";
}

inline std::string hexOf(const Bytes& bytes) {
  std::string out;
  for (auto b : bytes) out += hex2(b);
  return out;
}

// What the receiving node handed up, one hex string per payload.
inline std::vector<std::string> deliveredHex(vboard::Simulation& sim) {
  std::vector<std::string> out;
  for (const auto& d : sim.board().receiver().delivered()) out.push_back(hexOf(d.payload));
  return out;
}

// The frames with these counters, as deliveredHex() shows them.
inline std::vector<std::string> framesHex(std::initializer_list<unsigned> counters) {
  std::vector<std::string> out;
  for (unsigned k : counters) out.push_back(kFrameHexHead + hex2(k) + "00");
  return out;
}

// Lines of console text, each with its "\r\n".
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    const auto end = text.find("\r\n", from);
    if (end == std::string::npos) {
      out.push_back(text.substr(from));
      break;
    }
    out.push_back(text.substr(from, end + 2 - from));
    from = end + 2;
  }
  return out;
}

inline std::vector<Bytes> mosiOf(const std::vector<vboard::SpiTransaction>& transactions) {
  std::vector<Bytes> out;
  for (const auto& t : transactions) out.push_back(t.mosi);
  return out;
}

// Counts the firmware's writes that drive CSN (PA4) high or low, whether or
// not the level changes: a tap between the firmware and the bus, put in the
// image's host port and taken out again when the tap goes.
class CsnWrites {
 public:
  explicit CsnWrites(vboard::Simulation& sim)
      : port_(sim.variable<platform_host_port>("platform_port")), saved_(port_) {
    port_.context = this;
    port_.read = [](void* self, std::uint32_t a, std::uint32_t size) {
      auto* tap = static_cast<CsnWrites*>(self);
      return tap->saved_.read(tap->saved_.context, a, size);
    };
    port_.write = [](void* self, std::uint32_t a, std::uint32_t size, std::uint32_t value) {
      auto* tap = static_cast<CsnWrites*>(self);
      tap->note(a, value);
      tap->saved_.write(tap->saved_.context, a, size, value);
    };
    port_.idle = [](void* self) {
      auto* tap = static_cast<CsnWrites*>(self);
      tap->saved_.idle(tap->saved_.context);
    };
    port_.spin_wait = [](void* self) {
      auto* tap = static_cast<CsnWrites*>(self);
      tap->saved_.spin_wait(tap->saved_.context);
    };
  }
  ~CsnWrites() { port_ = saved_; }
  CsnWrites(const CsnWrites&) = delete;
  CsnWrites& operator=(const CsnWrites&) = delete;

  int lows() const { return lows_; }
  int highs() const { return highs_; }
  void reset() { lows_ = highs_ = 0; }

 private:
  static constexpr std::uint32_t kGpioaBsrr = 0x48000018, kGpioaBrr = 0x48000028;
  static constexpr std::uint32_t kPin = 1u << 4;
  void note(std::uint32_t a, std::uint32_t value) {
    if (a == kGpioaBsrr) {
      if (value & (kPin << 16))
        ++lows_;  // reset wins over set
      else if (value & kPin)
        ++highs_;
    } else if (a == kGpioaBrr && (value & kPin)) {
      ++lows_;
    }
  }
  platform_host_port& port_;
  platform_host_port saved_;
  int lows_ = 0;
  int highs_ = 0;
};

// A stand-in SPI slave (mode 0, MSB first) for a board without the chip: it
// answers chosen command bytes with chosen data bytes, and 0x00 otherwise, so
// that a test can present register contents the real chip would never hold.
// During the command byte it shifts out `status`.
class FakeSpiSlave {
 public:
  FakeSpiSlave(vboard::Board& board, std::uint8_t status = 0x0E)
      : s_(std::make_shared<State>(board.miso().addDriver("fake slave"), status)) {
    csn_ = board.csn().onChange([s = s_](bool level, Picoseconds t) { s->onCsn(level, t); });
    sck_ = board.sck().onChange([s = s_, &mosi = board.mosi()](bool level, Picoseconds t) {
      s->onSck(level, mosi.level(), t);
    });
  }

  // What follows command byte `command` on MISO.
  void answer(std::uint8_t command, Bytes data) { s_->answers[command] = std::move(data); }

 private:
  struct State {
    State(vboard::Net::Driver& d, std::uint8_t st) : miso(d), status(st) {}
    vboard::Net::Driver& miso;
    std::uint8_t status;
    std::map<std::uint8_t, Bytes> answers;
    bool selected = false;
    bool first = true;
    unsigned bit = 0;
    std::uint8_t in = 0;
    std::uint8_t out = 0;
    Bytes pending;
    std::size_t next = 0;

    void onCsn(bool level, Picoseconds t) {
      if (level) {
        selected = false;
        miso.release(t);
        return;
      }
      selected = true;
      first = true;
      bit = 0;
      out = status;
      pending.clear();
      next = 0;
      miso.drive((out & 0x80) != 0, t);
    }
    void onSck(bool level, bool mosiLevel, Picoseconds t) {
      if (!selected) return;
      if (level) {  // sample
        in = static_cast<std::uint8_t>((in << 1) | (mosiLevel ? 1 : 0));
        if (++bit == 8) {
          bit = 0;
          if (first) {
            first = false;
            auto it = answers.find(in);
            if (it != answers.end()) pending = it->second;
          }
          out = next < pending.size() ? pending[next++] : 0x00;
        }
        return;
      }
      // Falling edge: the next bit goes out.
      miso.drive(((out << bit) & 0x80) != 0, t);
    }
  };
  std::shared_ptr<State> s_;
  vboard::Subscription csn_, sck_;
};

// A simulation run through the boot sequence, SPI recording on, trace
// recording on (without pin edges).
inline std::unique_ptr<vboard::Simulation> booted(
    const vboard::BoardOptions& options = {},
    const std::string& path = vboard::native::FirmwareImage::defaultPath()) {
  auto sim = std::make_unique<vboard::Simulation>(options, path);
  sim->board().trace().setRecording(true);
  EXPECT_EQ(sim->runUntil(kAfterBoot), Stop::TimeReached);
  sim->board().spi().setRecording(true);
  return sim;
}

}  // namespace fwtest
