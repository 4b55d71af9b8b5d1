#include "vboard/radio/receiver_node.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

namespace vboard::radio {

namespace {

constexpr std::uint64_t kSpiHz = 8'000'000;
constexpr Picoseconds kGap = kMicrosecond;             // between two transactions
constexpr Picoseconds kIrqLatency = 2 * kMicrosecond;  // IRQ edge to the first SPI byte

constexpr std::uint8_t kWRegister = 0x20;
constexpr std::uint8_t kRRxPayload = 0x61;
constexpr std::uint8_t kRRxPlWid = 0x60;
constexpr std::uint8_t kFlushRx = 0xE2;
constexpr std::uint8_t kNop = 0xFF;
// RX_P_NO: the pipe of the payload at the head of the RX FIFO; 7 (and the
// unused 6) when there is none.
std::optional<unsigned> pipeInStatus(std::uint8_t status) {
  const unsigned pipe = (status >> 1) & 7;
  return pipe < kPipes ? std::optional<unsigned>(pipe) : std::nullopt;
}

ReceiverConfig checked(ReceiverConfig config, const std::string& name) {
  // The name tells its packets, deliveries and nets from every other radio's.
  if (name.empty()) throw std::invalid_argument("a receiving node needs a name");
  if (const std::string problem = config.problem(); !problem.empty()) {
    throw std::invalid_argument("receiver " + name + ": " + problem);
  }
  return config;
}

std::vector<std::uint8_t> write(std::uint8_t address, std::vector<std::uint8_t> data) {
  data.insert(data.begin(), static_cast<std::uint8_t>(kWRegister | address));
  return data;
}

std::vector<std::uint8_t> write(std::uint8_t address, unsigned value) {
  return write(address, std::vector<std::uint8_t>{static_cast<std::uint8_t>(value)});
}

// The register writes that set the chip up, configuration first and CONFIG
// (power-up) last, so the chip starts up with everything set.
std::vector<std::vector<std::uint8_t>> setupWrites(const ReceiverConfig& c) {
  std::uint8_t enAa = 0, enRxAddr = 0, dynpd = 0;
  for (unsigned pipe = 0; pipe < kPipes; ++pipe) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << pipe);
    if (!c.pipes[pipe].enabled) continue;
    enRxAddr |= bit;
    if (c.acknowledges(pipe)) enAa |= bit;
    if (c.pipes[pipe].dynamicPayload) dynpd |= bit;
  }
  const unsigned rate = c.rateKbps == 250 ? 0x20 : c.rateKbps == 2000 ? 0x08 : 0x00;
  const unsigned crc = c.crcBytes == 0 ? 0x00 : c.crcBytes == 1 ? 0x08 : 0x0C;
  // Multi-byte registers go least significant byte first.
  const auto lsbFirst = [](std::vector<std::uint8_t> bytes) {
    return std::vector<std::uint8_t>(bytes.rbegin(), bytes.rend());
  };

  std::vector<std::vector<std::uint8_t>> out;
  out.push_back(write(kEnAa, enAa));
  out.push_back(write(kEnRxAddr, enRxAddr));
  out.push_back(write(kSetupAw, c.addressWidth - 2));
  out.push_back(write(kRfCh, c.channel));
  out.push_back(write(kRfSetup, rate | 0x06));  // 0 dBm
  bool pipe1Written = false;
  for (unsigned pipe = 0; pipe < kPipes; ++pipe) {
    if (!c.pipes[pipe].enabled) continue;
    if (pipe == 0) {
      out.push_back(write(kRxAddrP0, lsbFirst(c.pipe0Address)));
    } else {
      // Pipes 2 to 5 take their upper bytes from RX_ADDR_P1.
      if (!pipe1Written) out.push_back(write(kRxAddrP1, lsbFirst(c.pipe1Address)));
      pipe1Written = true;
      if (pipe >= 2)
        out.push_back(write(static_cast<std::uint8_t>(kRxAddrP0 + pipe), c.pipeLowBytes[pipe - 2]));
    }
    if (!c.pipes[pipe].dynamicPayload) {
      out.push_back(write(static_cast<std::uint8_t>(kRxPwP0 + pipe), c.pipes[pipe].payloadWidth));
    }
  }
  if (dynpd != 0) {
    out.push_back(write(kFeature, kEnDpl));
    out.push_back(write(kDynpd, dynpd));
  }
  if (c.plainShockBurst) out.push_back(write(kSetupRetr, 0u));  // ARC 0
  out.push_back(write(kConfig, crc | kPwrUp | kPrimRx));
  return out;
}

std::optional<unsigned> commonWidth(const ReceiverConfig& c) {
  std::optional<unsigned> width;
  for (const PipeSettings& p : c.pipes) {
    if (!p.enabled) continue;
    if (p.dynamicPayload || (width && *width != p.payloadWidth)) return std::nullopt;
    width = p.payloadWidth;
  }
  return width;
}

}  // namespace

ReceiverNode::ReceiverNode(VirtualClock& clock, Trace& trace, Air& air, ReceiverConfig config,
                           std::string name)
    : clock_(clock),
      trace_(trace),
      config_(checked(std::move(config), name)),
      name_(std::move(name)),
      commonWidth_(commonWidth(config_)),
      csn_(name_ + ".CSN", trace),
      sck_(name_ + ".SCK", trace),
      mosi_(name_ + ".MOSI", trace),
      miso_(name_ + ".MISO", trace),
      ce_(name_ + ".CE", trace),
      irq_(name_ + ".IRQ", trace, true),
      chip_(std::make_unique<Nrf24l01>(name_, clock, trace, air,
                                       ChipPins{csn_, sck_, mosi_, miso_, ce_, irq_})),
      spi_(std::make_unique<SpiBitMaster>(clock, name_ + " controller", csn_, sck_, mosi_, miso_,
                                          kSpiHz, 0)),
      ceDriver_(ce_.addDriver(name_ + " controller CE")) {
  const Picoseconds now = clock_.now();
  ceDriver_.drive(false, now);
  idleFrom_ = now;

  irqListener_ = irq_.onChange([this](bool level, Picoseconds t) {
    // Never talk to the chip from inside its own edge: come back through the clock.
    if (level) return;
    schedule(t + kIrqLatency, [this] { service(); });
  });

  // The transfers run back to back from now: the power-up write ends at a
  // known time, and the chip has started up 1.5 ms later.
  Picoseconds t = now;
  for (auto& transfer : setupWrites(config_)) {
    t += spi_->duration(transfer.size()) + kGap;
    enqueue({std::move(transfer), {}});
  }
  readyAt_ = t - kGap + kStartUpTime + kMicrosecond;
  schedule(readyAt_, [this] {
    ready_ = true;
    applyCe(clock_.now());
  });
}

void ReceiverNode::schedule(Picoseconds when, VirtualClock::Action action) {
  std::erase_if(events_, [](const Subscription& event) { return !event.active(); });
  events_.push_back(clock_.schedule(when, std::move(action)));
}

void ReceiverNode::setEnabled(bool on, std::optional<Picoseconds> at) {
  schedule(std::max(at.value_or(clock_.now()), clock_.now()), [this, on] {
    enabled_ = on;
    if (ready_) applyCe(clock_.now());
  });
}

void ReceiverNode::applyCe(Picoseconds t) { ceDriver_.drive(enabled_, t); }

void ReceiverNode::enqueue(Job job) {
  jobs_.push_back(std::move(job));
  pump();
}

void ReceiverNode::pump() {
  if (busy_ || jobs_.empty()) return;
  busy_ = true;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  const Picoseconds start = std::max(clock_.now(), idleFrom_);
  const Picoseconds end = spi_->transfer(
      std::move(job.mosi), start,
      [this, done = std::move(job.done)](const std::vector<std::uint8_t>& miso, Picoseconds at) {
        busy_ = false;
        if (done) done(miso, at);
        pump();
      });
  idleFrom_ = end + kGap;
}

void ReceiverNode::service() {
  if (servicing_) return;  // the loop under way drains the FIFO
  servicing_ = true;
  readPayload(std::nullopt);
}

void ReceiverNode::readPayload(std::optional<unsigned> pipe) {
  if (!pipe && !commonWidth_) {
    // The width depends on the pipe: STATUS first.
    enqueue({{kNop}, [this](const std::vector<std::uint8_t>& miso, Picoseconds) {
               if (const auto head = pipeInStatus(miso[0])) {
                 readPayload(head);
               } else {
                 clearAndContinue();
               }
             }});
    return;
  }
  if (pipe && config_.pipes[*pipe].dynamicPayload) {
    enqueue({{kRRxPlWid, kNop}, [this](const std::vector<std::uint8_t>& miso, Picoseconds) {
               if (miso[1] > kMaxPayload) {
                 // A width above 32 means a corrupt packet: it must be flushed.
                 enqueue({{kFlushRx}, {}});
                 clearAndContinue();
               } else {
                 readPayloadBytes(miso[1]);
               }
             }});
    return;
  }
  readPayloadBytes(pipe ? config_.pipes[*pipe].payloadWidth : *commonWidth_);
}

void ReceiverNode::readPayloadBytes(unsigned width) {
  std::vector<std::uint8_t> read(1 + width, kNop);
  read[0] = kRRxPayload;
  enqueue({read, [this](const std::vector<std::uint8_t>& miso, Picoseconds end) {
             // STATUS, shifted out with the command byte, names the payload's pipe.
             if (const auto pipe = pipeInStatus(miso[0])) {
               // The chip has taken the entry at CSN's rise, before this callback.
               auto [from, packetId] = chip_->lastPayloadReadFrom();
               Delivered d{name_, *pipe, {miso.begin() + 1, miso.end()}, std::move(from), packetId};
               trace_.emit(end, name_, d);
               ++deliveredCount_;
               if (delivered_.size() == kKeptDeliveries) delivered_.pop_front();
               delivered_.push_back(std::move(d));
             }
             clearAndContinue();
           }});
}

void ReceiverNode::clearAndContinue() {
  enqueue({write(kStatus, kRxDr), {}});
  enqueue({{kNop}, [this](const std::vector<std::uint8_t>& miso, Picoseconds) {
             if (const auto next = pipeInStatus(miso[0])) {
               readPayload(next);  // more in the RX FIFO
             } else {
               servicing_ = false;
             }
           }});
}

}  // namespace vboard::radio
