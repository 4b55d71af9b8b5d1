// One scenario: the firmware on a fresh virtual board, its trace followed by
// a LinkAudit, SysTick entries and the transmitter's packets on air kept.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link_audit.h"
#include "vboard/board/simulation.h"

namespace scenarios {

using vboard::milliseconds;
using vboard::seconds;

struct ScenarioRun {
  std::unique_ptr<vboard::Simulation> sim;
  std::unique_ptr<LinkAudit> audit;
  std::vector<Picoseconds> sysTicks;     // SysTick handler entries
  std::vector<vboard::AirPacket> txAir;  // the transmitter's packets

  ScenarioRun(const vboard::BoardOptions& options, Picoseconds duration,
              const std::string& firmware = vboard::native::FirmwareImage::defaultPath(),
              bool okMeansDelivered = true)
      : sim(std::make_unique<vboard::Simulation>(options, firmware)),
        audit(std::make_unique<LinkAudit>(sim->board().trace(), true, okMeansDelivered)) {
    sim->board().trace().subscribe([this](const vboard::TraceEvent& e) {
      if (const auto* x = std::get_if<vboard::ExceptionEntry>(&e.data)) {
        if (x->number == 15) sysTicks.push_back(e.t);
      } else if (const auto* p = std::get_if<vboard::AirPacket>(&e.data)) {
        if (p->from == "tx" && !p->ack) txAir.push_back(*p);
      }
    });
    sim->runUntil(duration);
    audit->finish();
  }

  const std::vector<FrameRecord>& frames() const { return audit->frames(); }
};

// The console and the receiving node tell the same story.
inline void expectSoundLink(const ScenarioRun& run) {
  for (const auto& p : run.audit->problems()) ADD_FAILURE() << p;
}

}  // namespace scenarios
