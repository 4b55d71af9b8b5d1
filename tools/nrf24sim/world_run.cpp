#include "world_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "air_lane.h"
#include "board_side_queue.h"
#include "event_log.h"
#include "frame_losses.h"
#include "numbers.h"
#include "output_file.h"
#include "run_energy.h"
#include "run_loop.h"
#include "run_summary.h"
#include "scenario.h"
#include "signals.h"
#include "vboard/energy/energy_report.h"
#include "vboard/energy/units.h"
#include "vboard/gdb/server.h"
#include "vboard/gdb/session.h"
#include "vboard/world/world.h"
#include "vboard/world/world_target.h"
#include "vcd_writer.h"

namespace nrf24sim {

namespace {

void say(const std::string& message) { std::fprintf(stderr, "nrf24sim: %s\n", message.c_str()); }

std::string fixed(long double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*Lf", decimals, v);
  return text;
}

// What the summary says of one node: the counts and energy figures of a
// lone run's summary, from the same code, and its deliveries.
struct NodeTally {
  explicit NodeTally(const std::string& name) : summary(name) {}
  RunSummary summary;
  std::uint64_t delivered = 0;
  // Its packets the receivers did not take intact, by why (the air's physics).
  std::map<std::string, std::uint64_t> lostBy;
  // Its packets delivered with wrong bytes, by how ("a corrupted payload that passed CRC-8").
  std::map<std::string, std::uint64_t> corruptedBy;
  FrameLosses frames;  // its frames none of whose packets a receiver took
  // Its packets a receiver dropped as copies of the last one, and ACKed.
  std::uint64_t duplicates = 0;
  // The receivers' ACKs to it that a test's fault took, by outcome.
  std::map<std::string, std::uint64_t> ackFaults;
  ConsoleLines console;
  std::unique_ptr<OutputFile> file;  // its console, when the scenario names one
  std::unique_ptr<RunEnergy> energy;
};

// The JSON line of an event, with the part of the world it came from; empty
// for events the world's log leaves to the single-board one (pin edges,
// single characters: consoles go by lines).
std::string eventLine(const vboard::TraceEvent& e, const std::string& origin) {
  std::string head = "{\"t\":" + secondsText(e.t) + ",\"node\":" + jsonString(origin);
  if (const auto* air = std::get_if<vboard::AirPacket>(&e.data)) {
    return head + ",\"type\":\"air\",\"from\":" + jsonString(air->from) +
           ",\"start\":" + secondsText(air->start) + ",\"end\":" + secondsText(air->end) +
           ",\"channel\":" + std::to_string(air->channel) + ",\"address\":\"" +
           hexBytes(air->address, false) + "\",\"payload\":\"" + hexBytes(air->payload, false) +
           "\",\"pid\":" + std::to_string(air->pid) + ",\"ack\":" + (air->ack ? "true" : "false") +
           ",\"lost\":" + (air->lost ? "true" : "false") +
           (air->injected.empty() ? "" : ",\"injected\":" + jsonString(air->injected)) +
           ",\"packet\":" + std::to_string(air->id) + "}";
  }
  if (const auto* r = std::get_if<vboard::AirReception>(&e.data)) {
    // Why a packet was not received intact, tied to its air event by sender and number.
    std::string line = head + ",\"type\":\"reception\",\"receiver\":" + jsonString(r->receiver) +
                       ",\"from\":" + jsonString(r->from) +
                       ",\"packet\":" + std::to_string(r->packetId) +
                       ",\"outcome\":" + jsonString(r->outcome) +
                       ",\"delivered\":" + (r->delivered ? "true" : "false");
    if (r->powerKnown) {  // none on a perfect link
      line += ",\"power_dbm\":" + fixed(r->powerDbm, 1) +
              ",\"bit_errors\":" + std::to_string(r->bitErrors);
    }
    if (!r->interfererFrom.empty()) {
      line += ",\"c_i_db\":" + fixed(r->carrierToInterferenceDb, 1) +
              ",\"interferer\":" + jsonString(r->interfererFrom);
      // Packets are numbered from 1; a carrier or Wi-Fi is no packet.
      if (r->interfererId != 0) {
        line += ",\"interferer_packet\":" + std::to_string(r->interfererId);
      }
    }
    return line + ",\"text\":" + jsonString(r->text) + "}";
  }
  if (const auto* d = std::get_if<vboard::Delivered>(&e.data)) {
    return head + ",\"type\":\"received\",\"receiver\":" + jsonString(d->node) +
           ",\"pipe\":" + std::to_string(d->pipe) + ",\"payload\":\"" +
           hexBytes(d->payload, false) + "\"}";
  }
  if (const auto* note = std::get_if<vboard::Note>(&e.data)) {
    if (note->severity == vboard::Severity::Info) return {};
    return head + ",\"type\":\"" +
           (note->severity == vboard::Severity::Fault ? "fault" : "warning") +
           "\",\"source\":" + jsonString(e.source) + ",\"text\":" + jsonString(note->text) + "}";
  }
  return {};
}

// "delivered with a corrupted payload that passed CRC-8 (...)": the part
// between "delivered with " and the parenthesis.
std::string corruptionKind(const std::string& text) {
  const std::string mark = "delivered with ";
  const auto from = text.find(mark);
  if (from == std::string::npos) return "a corrupted packet";
  const auto start = from + mark.size();
  const auto end = text.find(" (", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string share(std::uint64_t n, std::uint64_t of) {
  return fixed(of == 0 ? 0.0L : 100.0L * n / of, 1) + " %";
}

// Under a node's row: what its retransmissions cost, and the first cell's
// life without them.
std::string retransmissionLine(const vboard::energy::EnergyFigures& f) {
  if (f.retransmissions == 0 ||
      f.retransmissionCoulombs.size() <= vboard::energy::BoardPower::kMcu) {
    return {};
  }
  const long double each = f.retransmissionCoulombs[vboard::energy::BoardPower::kRadio] +
                           f.retransmissionCoulombs[vboard::energy::BoardPower::kMcu];
  const long double all = each * f.retransmissions;
  std::string line = "    retransmissions took " + vboard::energy::formatCharge(all) + " (" +
                     vboard::energy::formatCharge(each) + " each, with the MCU's time), " +
                     share(static_cast<std::uint64_t>(all * 1e9L),
                           static_cast<std::uint64_t>(f.totalCoulombs * 1e9L)) +
                     " of its charge";
  const long double seconds = vboard::toSeconds(f.span);
  if (!f.cells.empty() && f.cells.front().hours && seconds > 0 && f.totalCoulombs > all) {
    const long double amps = (f.totalCoulombs - all) / seconds;
    line += "; without them a " + f.cells.front().cell.name + " would last " +
            fixed(f.cells.front().cell.capacityAh / amps, 1) + " h";
  }
  return line + "\n";
}

// Under a node's row: the share of its packets lost to each cause at the
// receivers, and those delivered with wrong bytes.
std::string lossLines(const NodeTally& t, std::uint64_t packets) {
  std::string out;
  std::uint64_t lost = 0;
  for (const auto& [why, n] : t.lostBy) lost += n;
  if (lost != 0) {
    out += "    lost at the receivers: " + std::to_string(lost) + " of " + std::to_string(packets) +
           " packets (" + share(lost, packets) + "):";
    std::string causes;
    for (const auto& [why, n] : t.lostBy) {
      causes += (causes.empty() ? " " : ", ") + why + " " + std::to_string(n) + " (" +
                share(n, packets) + ")";
    }
    out += causes + "\n";
  }
  if (const std::uint64_t frames = t.frames.frames(), lostFrames = t.frames.lost();
      lostFrames != 0) {
    out += "    frames lost: " + std::to_string(lostFrames) + " of " + std::to_string(frames) +
           " (" + share(lostFrames, frames) + "):";
    std::string causes;
    for (const auto& [why, n] : t.frames.lostBy()) {
      causes += (causes.empty() ? " " : ", ") + why + " " + std::to_string(n) + " (" +
                share(n, frames) + ")";
    }
    out += causes + "\n";
  }
  for (const auto& [kind, n] : t.corruptedBy) {
    out += "    delivered with " + kind + ": " + std::to_string(n) + "\n";
  }
  if (t.duplicates != 0) {
    out += "    dropped as a duplicate, ACKed: " + std::to_string(t.duplicates) +
           " (new payloads with the PID and CRC of the last one: lost without a word)\n";
  }
  if (!t.ackFaults.empty()) {
    std::string causes;
    for (const auto& [why, n] : t.ackFaults) {
      causes += (causes.empty() ? " " : ", ") + why + " " + std::to_string(n);
    }
    out += "    ACKs it did not get:" + causes + "\n";
  }
  return out;
}

}  // namespace

int runScenario(const Options& options) {
  installStopSignals();
  std::string error;
  const auto scenario =
      loadScenario(options.scenario,
                   options.firmwareLib.empty() ? vboard::native::FirmwareImage::defaultPath()
                                               : options.firmwareLib,
                   error);
  if (!scenario) {
    say(error);
    return 2;
  }
  const vboard::Picoseconds until =
      options.durationGiven ? options.duration : scenario->duration.value_or(options.duration);

  vboard::World world(scenario->world);
  std::map<std::string, NodeTally> tally;
  // The energy model's currents, made as each board runs, go into the
  // logic trace where the world's events reach them.
  BoardSideQueue queue;
  const std::string plotNode =
      options.plotNode.empty() ? scenario->nodes.front().setup.name : options.plotNode;
  if (!options.currentPlotPath.empty() &&
      std::none_of(scenario->nodes.begin(), scenario->nodes.end(),
                   [&plotNode](const ScenarioNode& n) { return n.setup.name == plotNode; })) {
    say("--plot-node " + plotNode + ": the scenario has no node " + plotNode);
    return 2;
  }
  try {
    for (const auto& node : scenario->nodes) {
      vboard::World::Node* made = nullptr;
      try {
        made = &world.addNode(node.setup);
      } catch (const std::exception& e) {
        say(node.where + ": node " + node.setup.name + ": " + e.what());
        return 2;
      }
      auto& added = *made;
      auto& t = tally.try_emplace(node.setup.name, node.setup.name).first->second;
      // The plotted node marks what the whole world put on the air.
      const bool plotted = !options.currentPlotPath.empty() && node.setup.name == plotNode;
      t.energy = plotted ? std::make_unique<RunEnergy>(added.board(), options, true, world.trace())
                         : std::make_unique<RunEnergy>(added.board(), options, false);
      if (plotted) {
        t.energy->plotOwnMarksOnly(
            [&world, name = node.setup.name] { return world.eventOrigin() == name; });
      }
      queue.follow(node.setup.name, added.board().trace());
    }
    for (const auto& receiver : scenario->receivers) world.addReceiver(receiver);
  } catch (const std::exception& e) {
    say(std::string(e.what()));
    return 2;
  }

  // The debugger's node, and its port, before any output file is opened.
  vboard::World::Node* debugged = nullptr;
  std::unique_ptr<vboard::gdb::Server> server;
  if (options.gdb) {
    const std::string name =
        options.gdbNode.empty() ? scenario->nodes.front().setup.name : options.gdbNode;
    debugged = world.node(name);
    if (debugged == nullptr) {
      say("--gdb-node " + name + ": the scenario has no node " + name);
      return 2;
    }
    if (!debugged->simulation().emulated()) {
      say("--gdb-node " + name + ": " + name +
          " runs the host build (give it an image, or debug the host build with gdb itself)");
      return 2;
    }
    server = vboard::gdb::Server::listen(options.gdb->host, options.gdb->port, error);
    if (!server) {
      say("--gdb: " + error);
      return 2;
    }
  }

  // The files, checked together as a lone run's are, then opened.
  std::unique_ptr<OutputFile> eventsFile, vcdFile, plotFile;
  std::vector<std::unique_ptr<OutputFile>*> opened;
  {
    std::vector<std::pair<OutputTarget, std::unique_ptr<OutputFile>*>> planned;
    const auto plan = [&](const std::string& option, const std::string& name,
                          std::unique_ptr<OutputFile>& file) {
      auto target = resolveOutput(option, name, error);
      if (target) planned.emplace_back(std::move(*target), &file);
      return target.has_value();
    };
    if (!options.eventsPath.empty() && !plan("--events", options.eventsPath, eventsFile)) {
      say(error);
      return 2;
    }
    if (!options.vcdPath.empty() && !plan("--vcd", options.vcdPath, vcdFile)) {
      say(error);
      return 2;
    }
    if (!options.currentPlotPath.empty() &&
        !plan("--current-plot", options.currentPlotPath, plotFile)) {
      say(error);
      return 2;
    }
    for (const auto& node : scenario->nodes) {
      if (node.console.empty()) continue;
      const std::string option = "node " + node.setup.name + "'s console";
      if (!plan(option, node.console, tally.at(node.setup.name).file)) {
        say(error);
        return 2;
      }
      if (planned.back().first.kind == OutputTarget::Kind::StandardOutput) {
        say(option + " is standard output, where the consoles go without a file");
        return 2;
      }
    }
    std::vector<const OutputTarget*> targets;
    targets.reserve(planned.size());
    for (const auto& [target, file] : planned) targets.push_back(&target);
    bool consoleToStandardError = false;
    if (!planOutputs(targets, consoleToStandardError, error)) {
      say(error);
      return 2;
    }
    for (auto& [target, file] : planned) {
      *file = OutputFile::open(target, say, error);
      if (!*file) {
        say(error);
        const int signal = stopSignal();
        return signal != 0 ? 128 + signal : 2;
      }
      opened.push_back(file);
    }
  }
  std::ostream* events = eventsFile ? &eventsFile->stream() : nullptr;
  // The logic trace: every node's wires, named after it ("node-1.CSN").
  std::unique_ptr<VcdWriter> vcd;
  std::unique_ptr<AirLane> airLane;
  if (vcdFile) {
    // Each node's wires, named as a lone board's, and its supply currents
    // in a scope of its own.
    std::vector<VcdWriter::Signal> signals;
    std::vector<VcdWriter::Real> reals;
    for (auto* node : world.nodes()) {
      vboard::Board& b = node->board();
      const std::pair<vboard::Net*, const char*> wires[] = {
          {&b.csn(), "CSN"}, {&b.sck(), "SCK"}, {&b.mosi(), "MOSI"},     {&b.miso(), "MISO"},
          {&b.ce(), "CE"},   {&b.irq(), "IRQ"}, {&b.uartTx(), "UART_TX"}};
      for (const auto& [net, name] : wires) {
        signals.push_back({node->name() + "/" + net->name(), name, net->level(), node->name()});
      }
      for (const auto& name : RunEnergy::realCurrentNames()) reals.push_back({name, node->name()});
      b.trace().setPinEdges(true);
    }
    std::vector<std::string> nodeNames, receiverNames;
    for (auto* node : world.nodes()) nodeNames.push_back(node->name());
    for (const auto& r : world.receivers()) receiverNames.push_back(r->name());
    airLane = std::make_unique<AirLane>(nodeNames, receiverNames, signals, reals);
    vcd = std::make_unique<VcdWriter>(vcdFile->stream(), std::move(signals), std::move(reals),
                                      AirLane::legend());
    airLane->attach(*vcd);
    std::size_t base = 0;
    for (auto* node : world.nodes()) {
      const std::string name = node->name();
      tally.at(name).energy->onCurrents(
          [&queue, &vcd, name, base](std::size_t i, double mA, vboard::Picoseconds t) {
            queue.hold(name, t, [&vcd, i, mA, t, base] { vcd->onReal(base + i, mA, t); });
          });
      base += RunEnergy::realCurrentNames().size();
    }
  }

  std::map<std::string, std::map<unsigned, std::uint64_t>> byPipe;
  std::set<std::string> receiverNames;
  for (const auto& r : world.receivers()) receiverNames.insert(r->name());
  // What became of a node's packet at a receiver, or of a receiver's ACK to
  // it when a test's fault took that ACK.
  const auto tallyReception = [&](const vboard::AirReception& r) {
    if (auto it = tally.find(r.from); it != tally.end() && receiverNames.contains(r.receiver)) {
      if (r.outcome ==
          vboard::radio::receptionOutcomeName(vboard::radio::ReceptionOutcome::Duplicate)) {
        ++it->second.duplicates;
        it->second.frames.onLost(r.packetId, r.outcome);
      } else if (r.delivered) {
        ++it->second.corruptedBy[corruptionKind(r.text)];
      } else {
        ++it->second.lostBy[r.outcome];
        it->second.frames.onLost(r.packetId, r.outcome);
      }
      return;
    }
    const auto injected = [](const std::string& outcome) {
      return outcome.rfind("injected", 0) == 0;
    };
    if (auto it = tally.find(r.receiver);
        it != tally.end() && receiverNames.contains(r.from) && injected(r.outcome)) {
      ++it->second.ackFaults[r.outcome];
    }
  };
  auto subscription = world.trace().subscribe([&](const vboard::TraceEvent& e) {
    const std::string& origin = world.eventOrigin();
    queue.before(e, origin);
    if (vcd) {
      airLane->flushBefore(e.t);
      vcd->flushBefore(e.t);
      airLane->onEvent(e);
    }
    if (const auto* edge = std::get_if<vboard::PinEdge>(&e.data)) {
      if (vcd) vcd->onEdge(origin + "/" + edge->net, edge->level, e.t);
      return;
    }
    // Each node's summary takes its own events and every packet on the air
    // (it counts those of its radio).
    if (auto it = tally.find(origin); it != tally.end()) {
      it->second.summary.onEvent(e);
    } else if (std::holds_alternative<vboard::AirPacket>(e.data)) {
      for (auto& [name, t] : tally) t.summary.onEvent(e);
    }
    if (const auto* c = std::get_if<vboard::ConsoleChar>(&e.data)) {
      auto it = tally.find(origin);
      if (it == tally.end()) return;
      ConsoleLines::Line line;
      if (!it->second.console.add(e.t, c->c, line)) return;
      if (line.text.ends_with(" OK") || line.text.ends_with(" MAX RETRANSMIT") ||
          line.text.ends_with(" TIMEOUT")) {
        it->second.frames.onFrameEnd();
      }
      if (it->second.file) {
        it->second.file->stream() << line.text << '\n';
      } else if (!options.quiet) {
        std::printf("%s: %s\n", origin.c_str(), line.text.c_str());
      }
      if (events) {
        *events << "{\"t\":" << secondsText(line.t) << ",\"node\":" << jsonString(origin)
                << ",\"type\":\"console\",\"text\":" << jsonString(line.text) << "}\n";
      }
      return;
    }
    if (const auto* air = std::get_if<vboard::AirPacket>(&e.data); air && !air->ack) {
      if (auto it = tally.find(air->from); it != tally.end()) it->second.frames.onPacket(air->id);
    }
    if (const auto* r = std::get_if<vboard::AirReception>(&e.data)) tallyReception(*r);
    if (const auto* d = std::get_if<vboard::Delivered>(&e.data)) {
      ++byPipe[d->node][d->pipe];
      // Counted for the node whose packet it came in.
      if (auto it = tally.find(d->from); it != tally.end()) ++it->second.delivered;
    }
    if (events) {
      const std::string line = eventLine(e, origin);
      if (!line.empty()) *events << line << '\n';
    }
  });

  // A write that failed, and where: it ends the run between two slices.
  std::string failedWhere;
  int failedError = 0;
  const auto writesHold = [&] {
    for (auto* file : opened) {
      if (const int e = (*file)->writeError(); e != 0) {
        failedWhere = (*file)->target().name;
        failedError = e;
        return false;
      }
    }
    return true;
  };
  vboard::Stop stop = vboard::Stop::TimeReached;
  int signal = 0;
  try {
    bool runOn = true;
    if (server) {
      // Under the debugger first: the world stands still while the node's core is halted.
      vboard::WorldTarget target(world, *debugged);
      vboard::gdb::Session::Options sessionOptions;
      sessionOptions.runLength = until;
      vboard::gdb::Session session(target, sessionOptions);
      server->setKeepGoing([&] {
        queue.releaseSettled();
        std::fflush(stdout);
        return writesHold() && stopSignal() == 0;
      });
      say("waiting for GDB on " + server->address() + " (node " + debugged->name() + ")");
      const auto ended = server->run(session, [](const std::string& line) { say(line); });
      server->setKeepGoing({});
      using End = vboard::gdb::Session::End;
      // The world runs on to its own end (a node's program restarted by GDB does not move it).
      runOn = ended == End::Detached || ended == End::Exited || ended == End::Disconnected;
      if (ended == End::Stopped) signal = stopSignal();
    }
    if (runOn && failedError == 0 && signal == 0) {
      RunLoop::Settings settings;
      settings.duration = until;
      settings.from = world.now();
      RunLoop loop(
          settings, [&](vboard::Picoseconds to) { return world.runUntil(to); },
          [&](vboard::Picoseconds, double) {
            queue.releaseSettled();
            std::fflush(stdout);
            return writesHold();
          },
          say);
      const auto outcome = loop.run();
      if (outcome.end == RunLoop::End::Signal) signal = outcome.signal;
      if (outcome.end == RunLoop::End::Fault) stop = vboard::Stop::Fault;
      if (outcome.end == RunLoop::End::Halted) stop = vboard::Stop::Halted;
    }
  } catch (const std::exception& e) {
    say(std::string("internal error: ") + e.what());
    return 3;
  }
  queue.releaseAll();
  for (auto& [name, t] : tally) t.energy->finish(world.node(name)->board().clock().now());
  if (plotFile) plotFile->stream() << tally.at(plotNode).energy->svg();
  if (vcd) {
    airLane->finish(world.now());
    vcd->finish(world.now());
  }
  // A failed write leaves the old files as they were; any other end keeps them.
  // Every file's buffer goes out before any is committed, so that one that
  // fails only now (a device written in place) still leaves the others as
  // they were.
  for (auto* file : opened) {
    if (failedError == 0 && (*file)->flush() != 0) writesHold();
  }
  bool filesFailed = failedError != 0;
  if (filesFailed) say("writing " + failedWhere + " failed: " + std::strerror(failedError));
  for (auto* file : opened) {
    if (filesFailed) {
      (*file)->discard();
    } else if (!(*file)->commit(error)) {
      say(error);
      filesFailed = true;
    }
  }

  // The summary: a row per node, a line per receiver.
  bool faulted = false;
  std::string out = "world: " + std::to_string(world.nodes().size()) + " node" +
                    (world.nodes().size() == 1 ? "" : "s") + ", " +
                    std::to_string(world.receivers().size()) + " receiver" +
                    (world.receivers().size() == 1 ? "" : "s") + ", " +
                    fixed(vboard::toSeconds(world.now()), 6) + " s of virtual time\n";
  char row[256];
  const auto& cells = options.cells.empty() ? vboard::energy::defaultCells() : options.cells;
  std::snprintf(row, sizeof row, "  %-12s %6s %7s %7s %7s %9s %9s %12s %16s\n", "node", "OK",
                "MAX RT", "TIMEOUT", "packets", "retrans.", "delivered", "charge/frame",
                ("battery (" + cells.front().name + ")").c_str());
  out += row;
  for (auto* node : world.nodes()) {
    auto& t = tally.at(node->name());
    const auto& figures = t.energy->figures();
    const auto& ok = figures.outcomes[static_cast<std::size_t>(vboard::energy::Outcome::Ok)];
    std::string charge = "-";
    if (ok.frames != 0) {
      long double total = 0;
      for (std::size_t part :
           {vboard::energy::BoardPower::kRadio, vboard::energy::BoardPower::kMcu}) {
        total += ok.coulombs[part];
      }
      charge = fixed(total * 1e3L, 3) + " mC";
    }
    std::string life = "-";
    if (!figures.cells.empty() && figures.cells.front().hours) {
      life = fixed(*figures.cells.front().hours, 1) + " h";
    }
    std::snprintf(row, sizeof row, "  %-12s %6u %7u %7u %7llu %9u %9llu %12s %16s\n",
                  node->name().c_str(), t.summary.ok(), t.summary.maxRetransmit(),
                  t.summary.timeouts(), static_cast<unsigned long long>(t.summary.packets()),
                  figures.retransmissions, static_cast<unsigned long long>(t.delivered),
                  charge.c_str(), life.c_str());
    out += row;
    out += retransmissionLine(figures);
    out += lossLines(t, t.summary.packets());
    if (!node->running()) {
      out += "    stopped at " + fixed(vboard::toSeconds(node->now()), 6) +
             " s: " + node->stopReason() + "\n";
      faulted = faulted || node->stop() == vboard::Stop::Fault;
    }
  }
  for (const auto& r : world.receivers()) {
    out += "  receiver " + r->name() + ": " + std::to_string(r->deliveredCount()) + " delivered";
    std::string pipes;
    for (const auto& [pipe, n] : byPipe[r->name()]) {
      pipes += (pipes.empty() ? " (" : ", ") + std::string("pipe ") + std::to_string(pipe) + ": " +
               std::to_string(n);
    }
    out += pipes + (pipes.empty() ? "" : ")") + "\n";
  }
  if (stop == vboard::Stop::Fault && scenario->world.stopOnFault)
    out += "  stopped at the first fault\n";
  if (signal != 0) {
    out += std::string("  stopped: ") +
           (signal == SIGTERM ? "terminated (SIGTERM)" : "interrupted (SIGINT)") + "\n";
  }
  std::fflush(stdout);  // the consoles before the summary, as on a terminal
  if (!options.quiet) std::fputs(out.c_str(), stderr);
  if (filesFailed) return 2;
  if (signal != 0) return 128 + signal;
  return faulted ? 3 : 0;
}

}  // namespace nrf24sim
