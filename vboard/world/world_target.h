// One node of a world under the GDB server: its emulated core's registers,
// memory, breakpoints and watchpoints as for a lone board, but a run runs
// the whole world and a step keeps every other part in time with it.
#pragma once

#include "vboard/gdb/emulator_target.h"
#include "vboard/world/world.h"

namespace vboard {

class WorldTarget : public gdb::EmulatorTarget {
 public:
  // `node` runs an image (Simulation::emulated()).
  WorldTarget(World& world, World::Node& node)
      : gdb::EmulatorTarget(node.simulation().emulator(), node.board().clock()),
        world_(world),
        node_(node) {
    world_.setDebugged(&node_);
  }
  ~WorldTarget() override { world_.setDebugged(nullptr); }
  WorldTarget(const WorldTarget&) = delete;
  WorldTarget& operator=(const WorldTarget&) = delete;

  gdb::StopReason step() override { return reasonFor(world_.step(node_)); }
  gdb::StopReason runUntil(Picoseconds until) override { return reasonFor(world_.runUntil(until)); }

 private:
  World& world_;
  World::Node& node_;
};

}  // namespace vboard
