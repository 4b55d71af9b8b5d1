// A receiving node: another nRF24L01+ on the same air, on its own nets
// (named after the node: "rx.CSN"), set up and serviced by a tiny controller
// that talks to it at bit level over SPI, as a microcontroller would. It
// programs the chip as its configuration says (every pipe it enables, with
// its address, width and auto-acknowledge), reads every received payload out
// of the RX FIFO with the pipe STATUS names, and reports it as Delivered.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/net.h"
#include "vboard/core/spi_bit_master.h"
#include "vboard/core/subscription.h"
#include "vboard/core/trace.h"
#include "vboard/radio/air.h"
#include "vboard/radio/nrf24l01.h"
#include "vboard/radio/receiver_config.h"

namespace vboard::radio {

class ReceiverNode {
 public:
  static constexpr std::string_view kDefaultName = "rx";

  // Starts configuring the chip at the clock's now; it listens about 1.7 ms
  // later (see listeningFrom()). `name` names the node, its chip (the source
  // of its trace events and of its packets on the air) and its nets. Throws
  // std::invalid_argument, naming the node and the problem, for a
  // configuration the chip cannot take.
  ReceiverNode(VirtualClock& clock, Trace& trace, Air& air, ReceiverConfig config,
               std::string name = std::string(kDefaultName));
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
  const std::string& name() const { return name_; }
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
  // Reads the payload at the head of the RX FIFO, of `pipe` when known.
  void readPayload(std::optional<unsigned> pipe);
  void readPayloadBytes(unsigned width);
  // RX_DR cleared, then on to the next payload or done.
  void clearAndContinue();

  VirtualClock& clock_;
  Trace& trace_;
  ReceiverConfig config_;
  std::string name_;
  // The width of every enabled pipe when they are all static and alike: the
  // payload can then be read without asking for its pipe first.
  std::optional<unsigned> commonWidth_;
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
