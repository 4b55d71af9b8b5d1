#include "vboard/radio/receiver_node.h"

#include <algorithm>
#include <stdexcept>

namespace vboard::radio {

namespace {

constexpr std::uint64_t kSpiHz = 8'000'000;
constexpr Picoseconds kGap = kMicrosecond;             // between two transactions
constexpr Picoseconds kIrqLatency = 2 * kMicrosecond;  // IRQ edge to the first SPI byte

void check(const ReceiverConfig& c) {
  if (c.rateKbps != 250 && c.rateKbps != 1000 && c.rateKbps != 2000) {
    throw std::invalid_argument("receiver: data rate must be 250, 1000 or 2000 kbit/s");
  }
  if (c.addressWidth < 3 || c.addressWidth > 5 || c.address.size() != c.addressWidth) {
    throw std::invalid_argument("receiver: the address must have 3 to 5 bytes, as its width");
  }
  if (c.payloadWidth < 1 || c.payloadWidth > 32) {
    throw std::invalid_argument("receiver: the payload width must be 1 to 32 bytes");
  }
  if (c.crcBytes > 2 || c.channel > 127) {
    throw std::invalid_argument("receiver: CRC of 0 to 2 bytes, channel 0 to 127");
  }
}

}  // namespace

ReceiverNode::ReceiverNode(VirtualClock& clock, Trace& trace, Air& air, ReceiverConfig config)
    : clock_(clock),
      trace_(trace),
      config_((check(config), std::move(config))),
      csn_("rx.CSN", trace),
      sck_("rx.SCK", trace),
      mosi_("rx.MOSI", trace),
      miso_("rx.MISO", trace),
      ce_("rx.CE", trace),
      irq_("rx.IRQ", trace, true),
      chip_(std::make_unique<Nrf24l01>("rx", clock, trace, air,
                                       ChipPins{csn_, sck_, mosi_, miso_, ce_, irq_})),
      spi_(std::make_unique<SpiBitMaster>(clock, "rx controller", csn_, sck_, mosi_, miso_, kSpiHz,
                                          0)),
      ceDriver_(ce_.addDriver("rx controller CE")) {
  const Picoseconds now = clock_.now();
  ceDriver_.drive(false, now);
  idleFrom_ = now;

  irqListener_ = irq_.onChange([this](bool level, Picoseconds t) {
    // Never talk to the chip from inside its own edge: come back through the clock.
    if (level) return;
    schedule(t + kIrqLatency, [this] { service(); });
  });

  const auto& c = config_;
  std::vector<std::uint8_t> address(c.address.rbegin(), c.address.rend());  // LSByte first
  address.insert(address.begin(), 0x20 | 0x0B);
  const std::uint8_t rate = c.rateKbps == 250 ? 0x20 : c.rateKbps == 2000 ? 0x08 : 0x00;
  const std::uint8_t crc = c.crcBytes == 0 ? 0x00 : c.crcBytes == 1 ? 0x08 : 0x0C;
  // Configuration first, power-up last: the chip starts up with everything set.
  const bool autoAck = c.autoAck && !c.plainShockBurst;
  enqueue({{0x20 | 0x01, static_cast<std::uint8_t>(autoAck ? 0x02 : 0x00)}, {}});
  enqueue({{0x20 | 0x02, 0x02}, {}});
  enqueue({{0x20 | 0x03, static_cast<std::uint8_t>(c.addressWidth - 2)}, {}});
  enqueue({{0x20 | 0x05, static_cast<std::uint8_t>(c.channel)}, {}});
  enqueue({{0x20 | 0x06, static_cast<std::uint8_t>(rate | 0x06)}, {}});
  enqueue({address, {}});
  enqueue({{0x20 | 0x12, static_cast<std::uint8_t>(c.payloadWidth)}, {}});
  if (c.plainShockBurst) enqueue({{0x20 | 0x04, 0x00}, {}});            // ARC 0
  enqueue({{0x20 | 0x00, static_cast<std::uint8_t>(crc | 0x03)}, {}});  // PWR_UP, PRIM_RX
  // The transfers run back to back from now: the power-up write ends at a
  // known time, and the chip has started up 1.5 ms later.
  Picoseconds t = now;
  for (std::size_t bytes : {2u, 2u, 2u, 2u, 2u, 1u + c.addressWidth, 2u, 2u})
    t += spi_->duration(bytes) + kGap;
  if (c.plainShockBurst) t += spi_->duration(2) + kGap;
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
  readOnePayload();
}

void ReceiverNode::readOnePayload() {
  std::vector<std::uint8_t> read(1 + config_.payloadWidth, 0xFF);
  read[0] = 0x61;  // R_RX_PAYLOAD
  enqueue({read, [this](const std::vector<std::uint8_t>& miso, Picoseconds end) {
             const unsigned pipe = (miso[0] >> 1) & 7;
             if (pipe == 7) return;  // RX FIFO empty
             Delivered d{chip_->name(), pipe, {miso.begin() + 1, miso.end()}};
             trace_.emit(end, chip_->name(), d);
             ++deliveredCount_;
             if (delivered_.size() == kKeptDeliveries) delivered_.pop_front();
             delivered_.push_back(std::move(d));
           }});
  enqueue({{0x20 | 0x07, 0x40}, {}});  // clear RX_DR
  enqueue({{0xFF}, [this](const std::vector<std::uint8_t>& miso, Picoseconds) {
             if (((miso[0] >> 1) & 7) != 7) {
               readOnePayload();  // more in the RX FIFO
             } else {
               servicing_ = false;
             }
           }});
}

}  // namespace vboard::radio
