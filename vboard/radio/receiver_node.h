// A receiving node: another nRF24L01+ ("rx") on the same air, on its own
// nets, set up and serviced by a tiny controller that talks to it at bit
// level over SPI, as a microcontroller would. It listens on pipe 1 as its
// configuration says, reads every received payload out of the RX FIFO and
// reports it as Delivered.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/net.h"
#include "vboard/core/spi_bit_master.h"
#include "vboard/core/subscription.h"
#include "vboard/core/trace.h"
#include "vboard/radio/air.h"
#include "vboard/radio/nrf24l01.h"

namespace vboard::radio {

// Unless given, the chip's reset values (pipe 1's width, 0 at reset, is 32).
struct ReceiverConfig {
  unsigned channel = 2;
  unsigned rateKbps = 2000;  // 250, 1000 or 2000
  unsigned addressWidth = 5;
  std::vector<std::uint8_t> address = {0xC2, 0xC2, 0xC2, 0xC2, 0xC2};  // pipe 1, MSB first
  unsigned payloadWidth = 32;  // static width of pipe 1, 1 to 32
  unsigned crcBytes = 1;       // 0 to 2
  bool autoAck = true;
  // Plain ShockBurst (EN_AA = 0x00, ARC = 0): no packet control field, no ACK.
  bool plainShockBurst = false;
};

class ReceiverNode {
 public:
  // Starts configuring the chip at the clock's now; it listens about 1.7 ms
  // later (see listeningFrom()). Throws std::invalid_argument for a
  // configuration the chip cannot take.
  ReceiverNode(VirtualClock& clock, Trace& trace, Air& air, ReceiverConfig config);
  ReceiverNode(const ReceiverNode&) = delete;
  ReceiverNode& operator=(const ReceiverNode&) = delete;
  ~ReceiverNode() = default;

  // On: CE high, the chip listens; off: CE low, it hears nothing. Takes effect
  // at `at` (default: now); before the chip has started up it is remembered.
  void setEnabled(bool on, std::optional<Picoseconds> at = std::nullopt);
  bool enabled() const { return enabled_; }

  // The most recent deliveries (at most kKeptDeliveries, oldest first) and
  // how many there were in all: a long run keeps counting without keeping
  // every payload.
  static constexpr std::size_t kKeptDeliveries = 1024;
  const std::deque<Delivered>& delivered() const { return delivered_; }
  std::uint64_t deliveredCount() const { return deliveredCount_; }
  const ReceiverConfig& config() const { return config_; }
  Nrf24l01& chip() { return *chip_; }
  const Nrf24l01& chip() const { return *chip_; }
  // When the chip is in RX mode for the first time if enabled from the start.
  Picoseconds listeningFrom() const { return readyAt_ + kSettleTime; }

 private:
  struct Job {
    std::vector<std::uint8_t> mosi;
    std::function<void(const std::vector<std::uint8_t>&, Picoseconds)> done;
  };
  // Runs `action` at `when` unless the node is gone by then.
  void schedule(Picoseconds when, VirtualClock::Action action);
  void enqueue(Job job);
  void pump();
  void applyCe(Picoseconds t);
  void service();
  void readOnePayload();

  VirtualClock& clock_;
  Trace& trace_;
  ReceiverConfig config_;
  Net csn_, sck_, mosi_, miso_, ce_, irq_;
  std::unique_ptr<Nrf24l01> chip_;
  std::unique_ptr<SpiBitMaster> spi_;
  Net::Driver& ceDriver_;
  Subscription irqListener_;
  std::vector<Subscription> events_;  // pending on the clock

  std::deque<Job> jobs_;
  bool busy_ = false;
  Picoseconds idleFrom_ = 0;
  bool ready_ = false;
  Picoseconds readyAt_ = 0;
  bool enabled_ = true;
  bool servicing_ = false;
  std::deque<Delivered> delivered_;
  std::uint64_t deliveredCount_ = 0;
};

}  // namespace vboard::radio
