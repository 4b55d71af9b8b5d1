// The flashed image on the emulated core against the firmware built for the
// host: the same console and the same SPI traffic; skipping idle and poll
// iterations changes nothing; the figures only the image can give.
#include <sstream>

#include "emu_fixture.h"

namespace {

// GCC 12 at -O2 reports the constant behind BoardOptions' default receiver
// address as maybe uninitialised when the options are built inside the
// parameter generator; the value is a compile-time constant.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

using vboard::BoardOptions;
using vboard::Picoseconds;
using vboard::Simulation;
using vboard::Stop;

struct Observed {
  std::vector<std::string> lines;  // complete console lines
  std::vector<Picoseconds> lineEnds;
  struct Transaction {
    Picoseconds t;
    std::string mosi, miso;
  };
  std::vector<Transaction> spi;
};

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (auto b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  return out;
}

Observed observe(Simulation& sim, Picoseconds duration) {
  Observed o;
  std::string partial;
  const auto watching = sim.board().trace().subscribe([&](const vboard::TraceEvent& e) {
    if (const auto* c = std::get_if<vboard::ConsoleChar>(&e.data)) {
      partial.push_back(c->c);
      if (partial.size() >= 2 && partial.compare(partial.size() - 2, 2, "\r\n") == 0) {
        o.lines.push_back(partial.substr(0, partial.size() - 2));
        o.lineEnds.push_back(e.t);
        partial.clear();
      }
    } else if (const auto* s = std::get_if<vboard::SpiTransaction>(&e.data);
               s != nullptr && e.source == "spi") {
      o.spi.push_back({e.t, hex(s->mosi), hex(s->miso)});
    }
  });
  EXPECT_EQ(sim.runUntil(duration), Stop::TimeReached) << sim.frontEnd().haltReason();
  return o;
}

bool frameLine(const std::string& line) { return line.rfind("Message a transmettre", 0) == 0; }

// What the firmware sent and was answered, up to `end`. STATUS reads answer
// the chip's state at that instant and come as often as the core polls:
// they compare by their command, consecutive ones as one.
std::vector<std::string> traffic(const Observed& o, Picoseconds end) {
  std::vector<std::string> out;
  for (const auto& t : o.spi) {
    if (t.t > end) break;
    const bool status = t.mosi == "07 FF ";
    const std::string text = status ? t.mosi + "| (STATUS)" : t.mosi + "| " + t.miso;
    if (status && !out.empty() && out.back() == text) continue;
    out.push_back(text);
  }
  return out;
}

struct ParityCase {
  const char* name;
  BoardOptions options;
  Picoseconds duration;
  unsigned minFrames;
};

class Parity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(Parity, ImageAndHostBuildPrintAndSendTheSame) {
  const ParityCase& c = GetParam();
  Simulation native(c.options);
  const Observed host = observe(native, c.duration);
  Simulation emulated(c.options, vboard::ArmImagePath{emutest::flashedImage()});
  const Observed image = observe(emulated, c.duration);

  // Up to the last frame line both printed completely.
  const auto frames = [](const Observed& o) {
    return static_cast<unsigned>(std::count_if(o.lines.begin(), o.lines.end(), frameLine));
  };
  const unsigned n = std::min(frames(host), frames(image));
  ASSERT_GE(n, c.minFrames);
  const auto cut = [n](const Observed& o) {
    unsigned seen = 0;
    for (std::size_t i = 0; i < o.lines.size(); ++i) {
      if (frameLine(o.lines[i]) && ++seen == n) return i;
    }
    return o.lines.size();
  };
  const std::size_t h = cut(host), i = cut(image);
  EXPECT_EQ(std::vector<std::string>(host.lines.begin(), host.lines.begin() + h + 1),
            std::vector<std::string>(image.lines.begin(), image.lines.begin() + i + 1));
  EXPECT_EQ(traffic(host, host.lineEnds[h]), traffic(image, image.lineEnds[i]));
}

BoardOptions options(bool chip, bool misoHigh, bool receiver, double loss, std::uint64_t seed) {
  BoardOptions o;
  o.chip = chip;
  o.misoFloatsHigh = misoHigh;
  o.receiver = receiver;
  o.loss = loss;
  o.seed = seed;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Parity,
    ::testing::Values(
        ParityCase{"Default", {}, vboard::seconds(3), 5},
        ParityCase{"ReceiverOff", options(true, false, false, 0, 1), vboard::seconds(3), 5},
        ParityCase{"NoChipMisoHigh", options(false, true, true, 0, 1), vboard::seconds(3), 5},
        ParityCase{"NoChip20s", options(false, false, true, 0, 1), vboard::seconds(20), 3},
        ParityCase{"Loss", options(true, false, true, 0.3, 3), vboard::seconds(6), 10}),
    [](const ::testing::TestParamInfo<ParityCase>& info) { return info.param.name; });

// Every event of a run, with its time.
std::string fingerprint(const vboard::Trace& trace) {
  std::ostringstream out;
  for (const auto& e : trace.events()) {
    out << e.t << ' ' << e.source << ' ';
    std::visit(
        [&](const auto& d) {
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, vboard::PinEdge>) out << "pin " << d.net << d.level;
          if constexpr (std::is_same_v<T, vboard::SpiTransaction>)
            out << "spi " << hex(d.mosi) << hex(d.miso);
          if constexpr (std::is_same_v<T, vboard::ConsoleChar>) out << "char " << int(d.c);
          if constexpr (std::is_same_v<T, vboard::AirPacket>)
            out << "air " << d.from << d.end << hex(d.payload) << d.lost << d.ack;
          if constexpr (std::is_same_v<T, vboard::Delivered>) out << "delivered " << hex(d.payload);
          if constexpr (std::is_same_v<T, vboard::ExceptionEntry>) out << "exception " << d.number;
          if constexpr (std::is_same_v<T, vboard::Note>) out << "note " << d.text;
        },
        e.data);
    out << '\n';
  }
  return out.str();
}

TEST(FastForward, IdleAndPollSkippingLeaveTheRunIdentical) {
  for (const bool chip : {true, false}) {
    SCOPED_TRACE(chip ? "default run" : "no chip");
    BoardOptions o;
    o.chip = chip;
    std::string runs[2];
    std::uint64_t cycles[2];
    for (int skip = 0; skip < 2; ++skip) {
      emutest::Emulated run(emutest::flashedImage(), o);
      run.cpu().setFastForward(skip == 1);
      run.trace().setRecording(true);
      run.trace().setPinEdges(true);
      // In slices, as the tool runs: a skip never crosses a slice's end.
      for (int ms = 100; ms <= 700; ms += 100) {
        ASSERT_EQ(run.sim.runUntil(vboard::milliseconds(ms)), Stop::TimeReached);
      }
      runs[skip] = fingerprint(run.trace());
      cycles[skip] = run.cpu().cycles();
    }
    EXPECT_EQ(cycles[0], cycles[1]);
    EXPECT_TRUE(runs[0] == runs[1]) << "the traces differ";
    EXPECT_NE(runs[1].find("char 77"), std::string::npos) << "the run got as far as a frame";
  }
}

TEST(CpuFigures, StackTicksAndTimeSharesOfADefaultRun) {
  emutest::Emulated run(emutest::flashedImage());
  ASSERT_EQ(run.sim.runUntil(vboard::seconds(3)), Stop::TimeReached);
  const vboard::emu::CpuFigures f = run.cpu().figures();
  EXPECT_EQ(f.stackTop, 0x20018000u);
  EXPECT_EQ(f.stackReserve, 0x400u);
  EXPECT_GT(f.stackUsed(), 32u);
  EXPECT_LT(f.stackUsed(), f.stackReserve) << "the reservation holds";
  // Ticks every 100 ms from 100 ms on: a frame every fifth.
  EXPECT_EQ(f.frameTicks.runs, 5u);
  EXPECT_EQ(f.otherTicks.runs, 24u);
  EXPECT_LE(f.frameTicks.min, f.frameTicks.median);
  EXPECT_LE(f.frameTicks.median, f.frameTicks.max);
  EXPECT_GT(f.frameTicks.min, 10000u);
  EXPECT_LT(f.otherTicks.max, 50u);
  EXPECT_EQ(f.otherTicks.min, f.otherTicks.max) << "counting ticks always take the same path";
  // All of the run's time is in one of the three (to the cycle the clock
  // switch straddles), most of it idle.
  const double shares = vboard::toSeconds(f.thread + f.handler + f.idle);
  EXPECT_NEAR(shares, vboard::toSeconds(run.sim.board().clock().now()), 1e-6);
  EXPECT_GT(f.idle, vboard::milliseconds(2900));
  EXPECT_GT(f.handler, f.thread);
}

}  // namespace
