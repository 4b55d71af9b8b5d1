#include "vboard/world/world.h"

#include <algorithm>
#include <stdexcept>

namespace vboard {

// Carries a packet that starts on one part's air to every other part's air,
// at the packet's start on that part's own clock. The scheduler's windows
// make sure no part has gone past that instant; if one had, the run would
// no longer be exact, so it stops here rather than go on wrongly. Every air
// it joins has the world's path loss: each radio hears a packet at the
// sender's power less the loss between the two, whichever air it is on.
class World::Link : public radio::AirLink {
 public:
  Link(std::shared_ptr<const rf::PathLoss> pathLoss,
       std::shared_ptr<const radio::InterferenceSources> interference,
       std::shared_ptr<const radio::PacketFaults> faults)
      : pathLoss_(std::move(pathLoss)),
        interference_(std::move(interference)),
        faults_(std::move(faults)) {}
  void join(radio::Air& air, VirtualClock& clock, const std::string& name) {
    members_.push_back(Member{&air, &clock, name});
    air.setLink(this);
    air.setPathLoss(pathLoss_);
    air.setInterference(interference_);
    air.setFaults(faults_);
  }
  void leave(radio::Air& air) {
    air.setLink(nullptr);
    std::erase_if(members_, [&air](const Member& m) { return m.air == &air; });
  }
  void sent(const radio::Air& from, const std::shared_ptr<radio::Transmission>& packet) override {
    for (const Member& m : members_) {
      if (m.air == &from) continue;
      if (!m.air->receiveForeign(packet)) {
        throw std::logic_error("a packet from " + packet->from + " reached " + m.name +
                               " after its start, with a radio there hearing: the world's "
                               "windows were not kept");
      }
    }
  }

 private:
  struct Member {
    radio::Air* air;
    VirtualClock* clock;
    std::string name;
  };
  std::vector<Member> members_;
  std::shared_ptr<const rf::PathLoss> pathLoss_;
  std::shared_ptr<const radio::InterferenceSources> interference_;
  std::shared_ptr<const radio::PacketFaults> faults_;
};

namespace {

std::shared_ptr<const radio::InterferenceSources> interferenceOf(const WorldOptions& options) {
  if (options.interferers.empty()) return nullptr;
  if (!options.pathLoss) {
    throw std::invalid_argument(
        "interferer " + options.interferers.front()->name() +
        " reaches the radios through a path loss model: the world has none");
  }
  return std::make_shared<const radio::InterferenceSources>(options.interferers);
}

}  // namespace

// The receiving nodes: one clock, one trace and one air of their own.
class World::Receivers : public ScheduledPart {
 public:
  explicit Receivers(std::uint64_t seed) : air_(clock_, trace_, seed) {}
  const std::string& name() const override { return name_; }
  VirtualClock& clock() { return clock_; }
  Trace& trace() { return trace_; }
  radio::Air& air() { return air_; }
  void add(radio::ReceiverNode& node) { nodes_.push_back(&node); }

  Picoseconds now() const override { return clock_.now(); }
  std::optional<Picoseconds> nextAction() const override {
    return const_cast<VirtualClock&>(clock_).nextEventTime();
  }
  std::optional<Picoseconds> earliestHearing() const override {
    const auto next = nextAction();
    std::optional<Picoseconds> earliest;
    for (const auto* node : nodes_) {
      if (const auto t = node->chip().earliestHearing(next); t && (!earliest || *t < *earliest)) {
        earliest = t;
      }
    }
    return earliest;
  }
  std::optional<Picoseconds> earliestAirOutput() const override {
    const auto next = nextAction();
    std::optional<Picoseconds> earliest;
    for (const auto* node : nodes_) {
      if (const auto t = node->chip().earliestAirOutput(next); t && (!earliest || *t < *earliest)) {
        earliest = t;
      }
    }
    return earliest;
  }
  Outcome advance(Picoseconds until) override {
    const Picoseconds before = clock_.now();
    const std::uint64_t ran = clock_.eventsRun();
    clock_.advanceTo(until);
    return clock_.now() != before || clock_.eventsRun() != ran ? Outcome::Progressed
                                                               : Outcome::Unmoved;
  }

 private:
  // Named after the nodes, so the receivers' events go last at equal times.
  std::string name_ = "~receivers";
  VirtualClock clock_;
  Trace trace_;
  radio::Air air_;
  std::vector<radio::ReceiverNode*> nodes_;
};

World::Node::Node(std::string name, std::unique_ptr<Simulation> simulation)
    : name_(std::move(name)), simulation_(std::move(simulation)) {
  simulation_->frontEnd().setExactDeadline(true);
}

Picoseconds World::Node::now() const { return simulation_->board().clock().now(); }

std::optional<Picoseconds> World::Node::nextAction() const {
  if (!running_) return std::nullopt;
  FrontEnd& front = simulation_->frontEnd();
  if (!front.waitingForEvent()) return front.localTime();
  // Asleep: it acts when an event wakes it, and not before its own time.
  const auto next = simulation_->board().clock().nextEventTime();
  if (!next) return std::nullopt;
  return std::max(*next, front.localTime());
}

std::optional<Picoseconds> World::Node::radioActionAt() const {
  // The radio changes only when the core or one of the board's events acts on it.
  std::optional<Picoseconds> actionAt = simulation_->board().clock().nextEventTime();
  FrontEnd& front = simulation_->frontEnd();
  if (running_ && !front.waitingForEvent()) {
    actionAt = actionAt ? std::min(*actionAt, front.localTime()) : front.localTime();
  }
  return actionAt;
}

std::optional<Picoseconds> World::Node::earliestAirOutput() const {
  auto* chip = simulation_->board().chip();
  if (chip == nullptr) return std::nullopt;  // no radio: nothing ever reaches the air
  return chip->earliestAirOutput(radioActionAt());
}

std::optional<Picoseconds> World::Node::earliestHearing() const {
  auto* chip = simulation_->board().chip();
  if (chip == nullptr) return std::nullopt;
  return chip->earliestHearing(radioActionAt());
}

World::Node::Outcome World::Node::advance(Picoseconds until) {
  Board& board = simulation_->board();
  FrontEnd& front = simulation_->frontEnd();
  const Picoseconds before = board.clock().now();
  const Picoseconds ownBefore = front.localTime();
  const std::uint64_t ran = board.clock().eventsRun();
  const Stop stop = front.runUntil(until);
  board.mcu().bus().settleAll();
  if (stop == Stop::Breakpoint || stop == Stop::Watchpoint || stop == Stop::Interrupted) {
    stop_ = stop;
    return Outcome::Paused;
  }
  if (stop != Stop::TimeReached) {
    running_ = false;
    stop_ = stop;
    stopReason_ = front.haltReason();
    if (stopReason_.empty()) stopReason_ = board.trace().firstFault();
    return Outcome::Stopped;
  }
  // The core's next step lies past `until`: the board's own events up to
  // there still happen now.
  const Picoseconds reached = std::min(until, front.localTime());
  if (board.clock().now() < reached) board.clock().advanceTo(reached);
  const bool moved = board.clock().now() != before || front.localTime() != ownBefore ||
                     board.clock().eventsRun() != ran;
  return moved ? Outcome::Progressed : Outcome::Unmoved;
}

World::World(WorldOptions options)
    : options_(std::move(options)),
      link_(std::make_unique<Link>(options_.pathLoss, interferenceOf(options_), options_.faults)),
      receiverSide_(std::make_unique<Receivers>(options_.seed)) {
  receiverSide_->air().setLossProbability(options_.loss);
  for (const auto& [from, to] : options_.outages) receiverSide_->air().addOutage(from, to);
  link_->join(receiverSide_->air(), receiverSide_->clock(), receiverSide_->name());
  scheduler_.add(*receiverSide_);
  merge_.add(receiverSide_->trace(), receiverSide_->name());
  scheduler_.setAfterWindow([this] { merge_.release(scheduler_.settledUntil()); });
}

World::~World() {
  // The nodes' airs leave the link before they go.
  for (auto& node : nodes_) link_->leave(node->board().air());
}

World::Node& World::addNode(const NodeSetup& setup) {
  if (node(setup.name) != nullptr) {
    throw std::invalid_argument("two nodes are named " + setup.name);
  }
  for (const auto& r : receivers_) {
    if (r->name() == setup.name) {
      throw std::invalid_argument("a node and a receiver are both named " + setup.name);
    }
  }
  requirePathLoss(setup.name);
  BoardOptions options = setup.board;
  options.name = setup.name;
  options.ownReceiver = false;
  options.powerOnAt = setup.powerOnAt;
  options.loss = options_.loss;
  options.outages = options_.outages;
  // Each node draws its losses from a sequence of its own, by its name (not
  // by its place in the list).
  std::uint64_t nameHash = 0xCBF29CE484222325ULL;  // FNV-1a
  for (const unsigned char c : setup.name) nameHash = (nameHash ^ c) * 0x100000001B3ULL;
  options.seed = options_.seed ^ nameHash;
  if (options_.drawsAsALoneBoard) {
    if (!nodes_.empty()) {
      throw std::invalid_argument("a world that draws as a lone board has one node");
    }
    options.seed = options_.seed;
  }
  auto simulation =
      setup.armImage
          ? std::make_unique<Simulation>(options, ArmImagePath{*setup.armImage}, setup.overrides)
          : std::make_unique<Simulation>(options, setup.hostFirmware, setup.overrides);
  auto& node = *nodes_.emplace_back(std::make_unique<Node>(setup.name, std::move(simulation)));
  if (options_.drawsAsALoneBoard) node.board().air().drawLossesFrom(receiverSide_->air());
  link_->join(node.board().air(), node.board().clock(), node.name());
  scheduler_.add(node);
  merge_.add(node.board().trace(), node.name());
  return node;
}

radio::ReceiverNode& World::addReceiver(const ReceiverSetup& setup) {
  for (const auto& r : receivers_) {
    if (r->name() == setup.name)
      throw std::invalid_argument("two receivers are named " + setup.name);
  }
  if (node(setup.name) != nullptr) {
    throw std::invalid_argument("a node and a receiver are both named " + setup.name);
  }
  requirePathLoss(setup.name);
  auto& node = *receivers_.emplace_back(
      std::make_unique<radio::ReceiverNode>(receiverSide_->clock(), receiverSide_->trace(),
                                            receiverSide_->air(), setup.config, setup.name));
  node.setEnabled(setup.enabled);
  receiverSide_->add(node);
  return node;
}

void World::requirePathLoss(const std::string& radio) const {
  if (!options_.pathLoss) return;
  // Every radio hears every other one's packets: each pair needs a loss.
  const auto check = [&](const std::string& other) {
    if (!options_.pathLoss->covers(radio, other)) {
      throw std::invalid_argument("the path loss gives no loss between " + radio + " and " + other +
                                  " (place both, or give the loss between them)");
    }
  };
  for (const auto& n : nodes_) check(n->name());
  for (const auto& r : receivers_) check(r->name());
  for (const auto& source : options_.interferers) {
    if (source->name() == radio) {
      throw std::invalid_argument("a radio and an interferer are both named " + radio);
    }
    check(source->name());
  }
}

Picoseconds World::now() const { return scheduler_.settledUntil(); }

Stop World::runUntil(Picoseconds until) {
  merge_.follow(trace_.active());
  for (;;) {
    const bool reached = scheduler_.runUntil(until);
    merge_.release(scheduler_.settledUntil());
    if (reached) {
      merge_.releaseAll();
      return Stop::TimeReached;
    }
    if (auto* paused = static_cast<Node*>(scheduler_.paused())) {
      // The rest of the world stands at the paused core's instant too, so
      // that what happened up to it is given out, as on a lone board.
      catchUpWith(*paused);
      return paused->stop();
    }
    // A node stopped for good: the world runs on without it, unless told otherwise.
    auto* stopped = static_cast<Node*>(scheduler_.stopped().back());
    const bool anyRunning =
        std::any_of(nodes_.begin(), nodes_.end(), [](const auto& n) { return n->running(); });
    if (options_.stopOnFault || !anyRunning || stopped == debugged_) {
      catchUpWith(*stopped);
      merge_.releaseAll();
      return stopped->stop();
    }
  }
}

void World::catchUpWith(Node& node) {
  // Nothing the node does from its instant on can reach the others before
  // it, so they may run up to it (a paused node is held meanwhile; a stopped
  // one has left the scheduler).
  const Picoseconds t = node.now();
  if (node.running()) scheduler_.hold(&node);
  scheduler_.runUntil(t);
  scheduler_.hold(nullptr);
  merge_.release(scheduler_.settledUntil());
}

Stop World::step(Node& node) {
  // Room for one instruction with its accesses, or an exception's entry,
  // at the slowest clock the core runs from.
  constexpr Picoseconds kStepRoom = 20 * kMicrosecond;
  FrontEnd& front = node.simulation().frontEnd();
  scheduler_.hold(&node);
  struct Release {
    Scheduler& s;
    ~Release() { s.hold(nullptr); }
  } release{scheduler_};
  for (;;) {
    const Picoseconds need = front.localTime() + kStepRoom;
    if (scheduler_.window(node, need) >= need) break;
    // The others run until the node's step can no longer be reached too late.
    if (!scheduler_.runUntil(need)) {
      if (scheduler_.paused() != nullptr) return static_cast<Node*>(scheduler_.paused())->stop();
    }
    merge_.release(scheduler_.settledUntil());
  }
  const Stop stop = node.simulation().emulator().step();
  node.board().mcu().bus().settleAll();
  merge_.release(scheduler_.settledUntil());
  return stop;
}

std::vector<World::Node*> World::nodes() const {
  std::vector<Node*> out;
  for (const auto& n : nodes_) out.push_back(n.get());
  return out;
}

World::Node* World::node(const std::string& name) const {
  for (const auto& n : nodes_) {
    if (n->name() == name) return n.get();
  }
  return nullptr;
}

}  // namespace vboard
