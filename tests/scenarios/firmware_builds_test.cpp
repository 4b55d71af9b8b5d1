// Firmware built otherwise, on both front ends: an initial value given by
// symbol (as if the image had been built with it) and a variant image from
// the build's table each change what they should on air, and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario_run.h"

namespace scenarios {
namespace {

// The first frame with no receiver: every packet is retried until MAX_RT.
struct FirstFrame {
  std::vector<vboard::AirPacket> air;
  std::string console;
};

FirstFrame firstFrame(FrontEndKind kind, const std::string& firmware,
                      const std::vector<std::string>& sets = {}) {
  vboard::VariableOverrides overrides;
  for (const std::string& text : sets) {
    std::string error;
    auto o = elf::VariableOverride::parse(text, error);
    EXPECT_TRUE(o.has_value()) << error;
    if (o) overrides.push_back(*o);
  }
  vboard::BoardOptions options;
  options.receiver = false;
  auto sim = kind == FrontEndKind::Native
                 ? std::make_unique<vboard::Simulation>(options, firmware, overrides)
                 : std::make_unique<vboard::Simulation>(options, vboard::ArmImagePath{firmware},
                                                        overrides);
  FirstFrame frame;
  const auto watching = sim->board().trace().subscribe([&](const vboard::TraceEvent& e) {
    if (const auto* p = std::get_if<vboard::AirPacket>(&e.data)) frame.air.push_back(*p);
    if (const auto* c = std::get_if<vboard::ConsoleChar>(&e.data)) frame.console += c->c;
  });
  sim->runUntil(milliseconds(540));
  return frame;
}

std::string flashed(FrontEndKind kind) {
  return kind == FrontEndKind::Native ? vboard::native::FirmwareImage::defaultPath()
                                      : NRF24_STM32_ELF;
}

const FrontEndKind kBoth[] = {FrontEndKind::Native, FrontEndKind::Emulated};

TEST(FirmwareBuilds, AnInitialValueBySymbolChangesOnlyWhatItConfigures) {
  struct Row {
    const char* set;
    unsigned channel;
    std::vector<std::uint8_t> address;
  };
  const Row rows[] = {
      {"channel_nb=76", 76, {0xC2, 0xC2, 0xC2, 0xC2, 0xC2}},
      {"adr_data_pipe_used=3", 60, {0xC2, 0xC2, 0xC2, 0xC2, 0xC4}},
  };
  for (const FrontEndKind kind : kBoth) {
    const FirstFrame plain = firstFrame(kind, flashed(kind));
    ASSERT_EQ(plain.air.size(), 11u) << frontEndName(kind);  // the first try and 10 retries
    for (const Row& row : rows) {
      SCOPED_TRACE(frontEndName(kind) + " " + row.set);
      FirstFrame changed = firstFrame(kind, flashed(kind), {row.set});
      ASSERT_EQ(changed.air.size(), plain.air.size());
      for (std::size_t i = 0; i < changed.air.size(); ++i) {
        vboard::AirPacket& p = changed.air[i];
        EXPECT_EQ(p.channel, row.channel);
        EXPECT_EQ(p.address, row.address);
        // Put back, the packet is the plain image's to the picosecond.
        p.channel = plain.air[i].channel;
        p.address = plain.air[i].address;
        EXPECT_EQ(p.start, plain.air[i].start);
        EXPECT_EQ(p.end, plain.air[i].end);
        EXPECT_EQ(p.payload, plain.air[i].payload);
        EXPECT_EQ(p.pid, plain.air[i].pid);
      }
      EXPECT_EQ(changed.console, plain.console);
    }
  }
}

// The ard500 variant sets the Auto Retransmit Delay to 500 us instead of
// 1000 us: every retry comes 500 us sooner, the first try at the same time.
TEST(FirmwareBuilds, TheRetransmitDelayVariantRetriesSooner) {
  const std::string variant[] = {NRF24_ARD500_LIBRARY, NRF24_ARD500_IMAGE};
  for (const FrontEndKind kind : kBoth) {
    SCOPED_TRACE(frontEndName(kind));
    const FirstFrame plain = firstFrame(kind, flashed(kind));
    const FirstFrame sooner = firstFrame(kind, variant[kind == FrontEndKind::Native ? 0 : 1]);
    ASSERT_EQ(plain.air.size(), 11u);
    ASSERT_EQ(sooner.air.size(), 11u);
    EXPECT_EQ(sooner.air[0].start, plain.air[0].start);
    for (std::size_t i = 1; i < plain.air.size(); ++i) {
      const Picoseconds plainGap = plain.air[i].start - plain.air[i - 1].start;
      const Picoseconds soonerGap = sooner.air[i].start - sooner.air[i - 1].start;
      EXPECT_EQ(plainGap - soonerGap, vboard::microseconds(500)) << "retry " << i;
    }
    EXPECT_EQ(sooner.console, plain.console);
  }
}

}  // namespace
}  // namespace scenarios
