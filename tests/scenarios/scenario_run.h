// One scenario: the firmware on a fresh virtual board, on either front end
// (the host build, or the ARM image on the emulated core), its trace followed
// by a LinkAudit, SysTick entries and the transmitter's packets on air kept.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "link_audit.h"
#include "vboard/world/simulation.h"

namespace scenarios {

using vboard::milliseconds;
using vboard::seconds;

enum class FrontEndKind { Native, Emulated };

inline std::string frontEndName(FrontEndKind kind) {
  return kind == FrontEndKind::Native ? "Native" : "Emulated";
}

inline void PrintTo(FrontEndKind kind, std::ostream* os) { *os << frontEndName(kind); }

// Which firmware: the one flashed (the host library beside nrf24sim, or
// build/stm32/nrf24_tx.elf), or the test build that ticks every 2 ms.
enum class FirmwareBuild { Flashed, ShortTick };

inline std::unique_ptr<vboard::Simulation> makeSimulation(const vboard::BoardOptions& options,
                                                          FrontEndKind kind, FirmwareBuild build) {
  const bool flashed = build == FirmwareBuild::Flashed;
  if (kind == FrontEndKind::Native) {
    return std::make_unique<vboard::Simulation>(
        options, flashed ? vboard::native::FirmwareImage::defaultPath() : NRF24_SHORT_TICK_LIBRARY);
  }
  return std::make_unique<vboard::Simulation>(
      options, vboard::ArmImagePath{flashed ? NRF24_STM32_ELF : NRF24_SHORT_TICK_IMAGE});
}

struct ScenarioRun {
  static constexpr Picoseconds kSlice = vboard::seconds(1);

  std::unique_ptr<vboard::Simulation> sim;
  std::unique_ptr<LinkAudit> audit;
  std::vector<Picoseconds> sysTicks;     // SysTick handler entries
  std::vector<vboard::AirPacket> txAir;  // the transmitter's packets
  vboard::Subscription watching;

  ScenarioRun(const vboard::BoardOptions& options, Picoseconds duration, FrontEndKind kind,
              FirmwareBuild build = FirmwareBuild::Flashed, bool okMeansDelivered = true)
      : sim(makeSimulation(options, kind, build)),
        audit(std::make_unique<LinkAudit>(sim->board(), true, okMeansDelivered)) {
    watching = sim->board().trace().subscribe([this](const vboard::TraceEvent& e) {
      if (const auto* x = std::get_if<vboard::ExceptionEntry>(&e.data)) {
        if (x->number == 15) sysTicks.push_back(e.t);
      } else if (const auto* p = std::get_if<vboard::AirPacket>(&e.data)) {
        if (p->from == sim->board().name() && !p->ack) txAir.push_back(*p);
      }
    });
    // In slices, so that a run that can no longer pass ends at its first
    // problem: a firmware fault that makes every frame poll its whole budget
    // fails in seconds instead of running on for minutes. Slicing changes
    // nothing in the run.
    for (Picoseconds t = 0; t < duration && audit->problems().empty();) {
      t = std::min(duration, t + kSlice);
      sim->runUntil(t);
    }
    if (!audit->problems().empty() && sim->board().clock().now() < duration) {
      ADD_FAILURE() << "the scenario stopped early, " << sim->whereTheFirmwareIs() << ": "
                    << audit->problems().front();
    }
    audit->finish();
  }

  const std::vector<FrameRecord>& frames() const { return audit->frames(); }
};

// The console and the receiving node tell the same story.
inline void expectSoundLink(const ScenarioRun& run) {
  for (const auto& p : run.audit->problems()) ADD_FAILURE() << p;
}

}  // namespace scenarios
