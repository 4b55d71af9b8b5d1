// The boot sequence's result on the chip and the console, then the periodic
// frames: timing on the 100 ms tick, contents, power between frames, and
// quiet ticks.
#include <algorithm>

#include "tests/firmware/firmware_fixture.h"

namespace fwtest {
namespace {

using vboard::milliseconds;

constexpr int kSysTick = 15;
constexpr std::uint32_t kSysTickLoad = 0xE000E014;

// The boot's transactions, in order.
std::vector<Bytes> bootSequence() {
  std::vector<Bytes> s = {
      // nRF24_Init
      {0x20, 0x08},
      {0x21, 0x3F},
      {0x22, 0x03},
      {0x23, 0x03},
      {0x24, 0x03},
      {0x25, 0x02},
      {0x26, 0x0E},
      {0x27, 0x00},
      {0x31, 0x00},
      {0x32, 0x00},
      {0x33, 0x00},
      {0x34, 0x00},
      {0x35, 0x00},
      {0x36, 0x00},
      {0x3C, 0x00},
      {0x3D, 0x00},
      {0xE2},
      {0xE1},
      {0x07, 0xFF},
      {0x27, 0x7E},
      // flags cleared again, power down, presence check
      {0x07, 0xFF},
      {0x27, 0x7E},
      {0x00, 0xFF},
      {0x20, 0x08},
      {0x30, 'n', 'R', 'F', '2', '4'},
      {0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      // channel 60, 250 kbit/s, -6 dBm, 1-byte CRC
      {0x25, 0x3C},
      {0x06, 0xFF},
      {0x26, 0x26},
      {0x06, 0xFF},
      {0x26, 0x24},
      {0x00, 0xFF},
      {0x20, 0x08},
      // addressing: width 5, pipe 0, C2C2C2C2C2 to RX_ADDR_P0 and TX_ADDR, read-backs
      {0x23, 0x03},
      {0x02, 0xFF},
      {0x22, 0x03},
      {0x31, 0x20},
      {0x01, 0xFF},
      {0x21, 0x3F},
      {0x03, 0xFF},
      {0x03, 0xFF},
      {0x2A, 0xC2, 0xC2, 0xC2, 0xC2, 0xC2},
      {0x03, 0xFF},
      {0x30, 0xC2, 0xC2, 0xC2, 0xC2, 0xC2},
      {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  for (int pipe = 0; pipe < 6; ++pipe) {  // auto-acknowledge on pipes 0 to 5
    s.push_back({0x01, 0xFF});
    s.push_back({0x21, 0x3F});
  }
  // retransmission, power up, transmitter mode
  for (Bytes b :
       std::vector<Bytes>{{0x24, 0x3A}, {0x00, 0xFF}, {0x20, 0x0A}, {0x00, 0xFF}, {0x20, 0x0A}}) {
    s.push_back(b);
  }
  return s;
}

TEST(Boot, LeavesTheBootTableInTheChipAndOneConsoleLine) {
  vboard::Simulation sim;
  sim.board().trace().setRecording(true);
  sim.board().spi().setRecording(true);
  // Up to just before the first frame.
  ASSERT_EQ(sim.runUntil(milliseconds(450)), Stop::TimeReached);

  EXPECT_EQ(mosiOf(sim.board().spi().transactions()), bootSequence());
  EXPECT_EQ(sim.board().trace().console(), kOnLine);
  auto* chip = sim.board().chip();
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> table = {
      {0x00, 0x0A}, {0x01, 0x3F}, {0x02, 0x03}, {0x03, 0x03}, {0x04, 0x3A},
      {0x05, 0x3C}, {0x06, 0x24}, {0x11, 0x20}, {0x12, 0x00}, {0x13, 0x00},
      {0x14, 0x00}, {0x15, 0x00}, {0x16, 0x00}, {0x1C, 0x00}, {0x1D, 0x00}};
  for (const auto& [address, value] : table) {
    EXPECT_EQ(chip->reg(address), value) << "register 0x" << hex2(address);
  }
  const Bytes c2 = {0xC2, 0xC2, 0xC2, 0xC2, 0xC2};
  EXPECT_EQ(chip->addressBytes(0x0A), c2);
  EXPECT_EQ(chip->addressBytes(0x10), c2);
  EXPECT_EQ(chip->txFifoCount(), 0u);
  EXPECT_FALSE(sim.board().ce().level());
  EXPECT_EQ(chip->state(), vboard::radio::Nrf24l01::State::StandbyI);
  EXPECT_EQ(sim.board().mcu().bus().read(kSysTickLoad, 4), 7999999u);
  EXPECT_FALSE(sim.board().trace().faulted()) << sim.board().trace().firstFault();
}

// What a 3-second run records, indexed for the checks below.
struct FrameRun {
  std::vector<Picoseconds> ticks;  // SysTick entries
  std::vector<std::uint8_t> configAtTick;
  std::vector<std::uint8_t> configOnAir;  // CONFIG while each of the node's packets is on air
  Picoseconds bootEnd = 0;                // the boot's last SPI transaction
  std::vector<Picoseconds> frameStarts;   // first character of each frame line
};

class PeriodicFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<vboard::Simulation>();
    auto& trace = sim->board().trace();
    trace.setRecording(true);
    auto* chip = sim->board().chip();
    watching = trace.subscribe([this, chip](const vboard::TraceEvent& e) {
      if (auto* x = std::get_if<vboard::ExceptionEntry>(&e.data); x && x->number == kSysTick) {
        run.ticks.push_back(e.t);
        run.configAtTick.push_back(chip->reg(0x00));
      } else if (auto* p = std::get_if<vboard::AirPacket>(&e.data);
                 p && p->from == sim->board().name()) {
        run.configOnAir.push_back(chip->reg(0x00));
      }
    });
    ASSERT_EQ(sim->runUntil(vboard::seconds(3)), Stop::TimeReached);
    ASSERT_FALSE(run.ticks.empty());
    Picoseconds lineStart = 0;
    bool atLineStart = true;
    for (const auto& e : trace.events()) {
      if (std::holds_alternative<vboard::SpiTransaction>(e.data) &&
          e.source == vboard::SpiMonitor::kTraceSource && e.t < run.ticks.front()) {
        run.bootEnd = e.t;
      }
      if (auto* c = std::get_if<vboard::ConsoleChar>(&e.data)) {
        if (atLineStart) lineStart = e.t;
        atLineStart = c->c == '\n';
        if (c->c == 'M' && lineStart == e.t) run.frameStarts.push_back(e.t);
      }
    }
  }
  std::unique_ptr<vboard::Simulation> sim;
  FrameRun run;
  vboard::Subscription watching;
};

TEST_F(PeriodicFrames, FiveFramesEveryFiveTicksWithTheCounter) {
  std::vector<std::string> want = {kOnLine};
  for (unsigned k = 0; k < 5; ++k) want.push_back(frameLine(k, "[2E] OK"));
  EXPECT_EQ(lines(sim->board().trace().console()), want);

  // The tick starts right after the boot's last transaction; the first frame
  // follows 500 ms later, the others every 500 ms.
  ASSERT_EQ(run.frameStarts.size(), 5u);
  for (std::size_t k = 0; k < run.frameStarts.size(); ++k) {
    SCOPED_TRACE(k);
    const Picoseconds due = run.bootEnd + milliseconds(500) * (k + 1);
    EXPECT_GE(run.frameStarts[k], due);
    EXPECT_LT(run.frameStarts[k], due + milliseconds(1));
  }
  for (std::size_t i = 1; i < run.ticks.size(); ++i) {
    EXPECT_EQ(run.ticks[i] - run.ticks[i - 1], milliseconds(100)) << "tick " << i;
  }

  EXPECT_EQ(deliveredHex(*sim), framesHex({0, 1, 2, 3, 4}));
  EXPECT_FALSE(sim->board().trace().faulted()) << sim->board().trace().firstFault();
}

TEST_F(PeriodicFrames, PoweredUpOnlyForTheFrameFromTheFirstFrameOn) {
  EXPECT_EQ(run.configOnAir, std::vector<std::uint8_t>(5, 0x0A));
  ASSERT_GE(run.configAtTick.size(), 29u);
  for (std::size_t i = 0; i < run.configAtTick.size(); ++i) {
    // Ticks 1 to 5 see the boot's power-up; every later tick follows a frame's power-down.
    EXPECT_EQ(run.configAtTick[i], i < 5 ? 0x0A : 0x08) << "tick " << i + 1;
  }
}

TEST_F(PeriodicFrames, NoSpiOrConsoleTrafficOnTheTicksBetweenFrames) {
  std::vector<int> trafficPerTick(run.ticks.size(), 0);
  for (const auto& e : sim->board().trace().events()) {
    if (e.t <= run.bootEnd) continue;
    const bool bus = std::holds_alternative<vboard::SpiTransaction>(e.data) &&
                     e.source == vboard::SpiMonitor::kTraceSource;
    if (!bus && !std::holds_alternative<vboard::ConsoleChar>(e.data)) continue;
    // The tick whose handler run the event belongs to.
    const auto it = std::upper_bound(run.ticks.begin(), run.ticks.end(), e.t);
    ASSERT_NE(it, run.ticks.begin()) << "traffic after the boot, before the first tick";
    ++trafficPerTick[static_cast<std::size_t>(it - run.ticks.begin()) - 1];
  }
  for (std::size_t i = 0; i < trafficPerTick.size(); ++i) {
    if ((i + 1) % 5 == 0) {
      EXPECT_GT(trafficPerTick[i], 0) << "frame tick " << i + 1;
    } else {
      EXPECT_EQ(trafficPerTick[i], 0) << "tick " << i + 1;
    }
  }
}

}  // namespace
}  // namespace fwtest
