// A world of nodes: boards with their firmware, each on its own clock, and
// receiving nodes, all on one air. What is shared (the air between them, the
// receivers, the run's events) is the world's; what a node owns (its MCU,
// its radio module, its wiring, its front end, its clock) is its board's.
// The scheduler runs them so that every bus access, pin edge and packet
// happens at its exact virtual time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vboard/board/board.h"
#include "vboard/board/receiver_settings.h"
#include "vboard/core/clock.h"
#include "vboard/core/trace.h"
#include "vboard/radio/air.h"
#include "vboard/radio/receiver_node.h"
#include "vboard/rf/path_loss.h"
#include "vboard/world/scheduler.h"
#include "vboard/world/simulation.h"
#include "vboard/world/trace_merge.h"

namespace vboard {

struct NodeSetup {
  std::string name = "tx";
  // Its board (the receiver fields do not apply: the receivers are the world's).
  BoardOptions board;
  // The flashed image on the emulated core; without one, the host build.
  std::optional<std::string> armImage;
  std::string hostFirmware = native::FirmwareImage::defaultPath();
  VariableOverrides overrides;  // its firmware's initial values, as if built with them
  Picoseconds powerOnAt = 0;
};

struct ReceiverSetup {
  std::string name = "rx";
  radio::ReceiverConfig config = firmwareReceiverConfig();
  bool enabled = true;
};

struct WorldOptions {
  std::uint64_t seed = 1;
  double loss = 0.0;  // probability that a packet or its acknowledgement is lost
  std::vector<std::pair<Picoseconds, Picoseconds>> outages;  // everything on air is lost
  // The loss between every two radios, by their names (the nodes' and the
  // receivers'). None: a perfect link between all of them.
  std::shared_ptr<const rf::PathLoss> pathLoss;
  // Carriers and Wi-Fi: every air knows them and works out what is on over
  // any stretch from them alone (they are pure functions of time), so they
  // put nothing on a clock and wake no node. They reach the radios through
  // the path loss, which then needs a loss from each to every radio.
  std::vector<std::shared_ptr<const rf::InterferenceSource>> interferers;
  // Faults a test puts on chosen packets of the nodes or on their ACKs
  // (nullptr: none). Every air decides them for the packets it sends.
  std::shared_ptr<const radio::PacketFaults> faults;
  // A fault on one node stops the whole run (otherwise only that node stops).
  bool stopOnFault = false;
  // The draws of a lone board, for a world of one node that stands for one:
  // the node's seed is the world's (its stand-in's noise too), and its losses
  // and the receivers' come from one sequence in the order their packets
  // start. A second node is refused: its draws would follow the order the
  // windows run in.
  bool drawsAsALoneBoard = false;
};

class World {
 public:
  explicit World(WorldOptions options = {});
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World();

  class Node;
  // Throws std::invalid_argument for a name already taken or a radio the
  // path loss has no loss for to one already there or to an interferer
  // (the constructor: interferers without a path loss), std::runtime_error for
  // firmware that cannot load (the loader's line).
  Node& addNode(const NodeSetup& setup);
  radio::ReceiverNode& addReceiver(const ReceiverSetup& setup);

  // Runs the world up to `until`. A node that faults or halts stops, says
  // why in the events, and the others run on; the run ends early (Stop::Fault)
  // when every node has stopped, or at the first fault with stopOnFault.
  Stop runUntil(Picoseconds until);
  // Where the world as a whole stands: every part has reached this instant.
  Picoseconds now() const;

  // Under a debugger (a node on the emulated core): a run returns
  // Stop::Breakpoint, Watchpoint or Interrupted as soon as that node's core
  // stops so, with the whole world standing where it was. step() makes one
  // instruction of the node's core, the others first run as far as they
  // must for that instruction to happen at its exact time.
  Stop step(Node& node);
  // A run also ends when this node stops for good (the debugger's node).
  void setDebugged(Node* node) { debugged_ = node; }

  // The whole world's events, in time order; origin() names the part of
  // each while it is given out.
  Trace& trace() { return trace_; }
  const std::string& eventOrigin() const { return merge_.origin(); }

  std::vector<Node*> nodes() const;
  Node* node(const std::string& name) const;
  const std::vector<std::unique_ptr<radio::ReceiverNode>>& receivers() const { return receivers_; }
  std::uint64_t windows() const { return scheduler_.windows(); }

 private:
  class Receivers;
  class Link;
  // Throws std::invalid_argument when the path loss lacks a pair of `radio`
  // and a radio already in the world.
  void requirePathLoss(const std::string& radio) const;
  // Runs the other parts up to `node`'s instant (it paused or stopped there).
  void catchUpWith(Node& node);

  WorldOptions options_;
  Trace trace_;
  TraceMerge merge_{trace_};
  Scheduler scheduler_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<Receivers> receiverSide_;
  std::vector<std::unique_ptr<radio::ReceiverNode>> receivers_;
  std::vector<std::unique_ptr<Node>> nodes_;
  Node* debugged_ = nullptr;
};

// A node: its board and front end (a Simulation of its own), its name, and
// whether it still runs.
class World::Node : public ScheduledPart {
 public:
  Node(std::string name, std::unique_ptr<Simulation> simulation);
  const std::string& name() const override { return name_; }
  Simulation& simulation() { return *simulation_; }
  Board& board() { return simulation_->board(); }
  bool running() const { return running_; }
  // Why it stopped, in one line (empty while it runs).
  const std::string& stopReason() const { return stopReason_; }
  Stop stop() const { return stop_; }

  Picoseconds now() const override;
  std::optional<Picoseconds> nextAction() const override;
  std::optional<Picoseconds> earliestAirOutput() const override;
  std::optional<Picoseconds> earliestHearing() const override;
  // The earliest instant at which the core or a board event acts on its radio.
  std::optional<Picoseconds> radioActionAt() const;
  Outcome advance(Picoseconds until) override;

 private:
  std::string name_;
  std::unique_ptr<Simulation> simulation_;
  bool running_ = true;
  Stop stop_ = Stop::TimeReached;
  std::string stopReason_;
};

}  // namespace vboard
