// nrf24sim: what the Nucleo-L476RG with its nRF24L01+ would print, and what
// went over the air, from the firmware run on the virtual board.
//
// A run in five steps: the options; the outputs, checked before anything
// runs and opened once the firmware is loaded; the writers that follow the
// board's trace; the run loop (signals and failed writes end it between two
// slices); the end: files committed or removed, the summary, the exit status.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "debug_run.h"
#include "options.h"
#include "output_file.h"
#include "run_energy.h"
#include "run_loop.h"
#include "run_summary.h"
#include "run_writers.h"
#include "signals.h"
#include "vboard/world/simulation.h"
#include "vboard/world/world.h"
#include "vboard/world/world_target.h"
#include "world_run.h"

namespace {

using nrf24sim::Options;
using nrf24sim::OutputFile;
using nrf24sim::OutputTarget;
using vboard::Picoseconds;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;         // a bad option or file, or an output that failed
constexpr int kExitFault = 3;         // a model or the emulated core reported a fault
constexpr int kExitReaderGone = 141;  // as a shell reports a write to a closed pipe
int exitForSignal(int signal) { return 128 + signal; }  // 130 SIGINT, 143 SIGTERM

void say(const std::string& message) { std::fprintf(stderr, "nrf24sim: %s\n", message.c_str()); }

int fail(const std::string& message) {
  say(message);
  return kExitUsage;
}

// ---- Outputs -------------------------------------------------------------

// A closed standard stream would be reused by the next file opened, and the
// console or the summary would land in it: standard output must be there,
// and a closed standard input or error is stood in for by /dev/null.
bool standardStreamsOpen() {
  const bool outputOpen = fcntl(STDOUT_FILENO, F_GETFD) != -1;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return outputOpen;
}

// The files a run writes: where they go is settled before anything runs.
struct OutputPlan {
  std::optional<OutputTarget> vcd, events, plot;
  bool consoleToStandardError = false;
};

std::optional<OutputPlan> planOutputs(const Options& options, std::string& error) {
  OutputPlan plan;
  std::vector<const OutputTarget*> targets;
  if (!options.vcdPath.empty()) {
    plan.vcd = nrf24sim::resolveOutput("--vcd", options.vcdPath, error);
    if (!plan.vcd) return std::nullopt;
    targets.push_back(&*plan.vcd);
  }
  if (!options.eventsPath.empty()) {
    plan.events = nrf24sim::resolveOutput("--events", options.eventsPath, error);
    if (!plan.events) return std::nullopt;
    targets.push_back(&*plan.events);
  }
  if (!options.currentPlotPath.empty()) {
    plan.plot = nrf24sim::resolveOutput("--current-plot", options.currentPlotPath, error);
    if (!plan.plot) return std::nullopt;
    targets.push_back(&*plan.plot);
  }
  if (!nrf24sim::planOutputs(targets, plan.consoleToStandardError, error)) return std::nullopt;
  return plan;
}

long peakMemoryKb() {
  rusage usage{};
  return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

}  // namespace

namespace {

int run(int argc, char** argv) {
  if (!standardStreamsOpen()) return fail("standard output is closed");
  // ---- Options
  std::string error;
  auto parsed = nrf24sim::parseOptions(argc, argv, error);
  if (!parsed) return fail(error);
  const Options& options = *parsed;
  if (options.help) {
    std::fputs(nrf24sim::usage().c_str(), stdout);
    return kExitOk;
  }
  if (options.version) {
    std::printf("nrf24sim %s\n", NRF24SIM_VERSION);
    return kExitOk;
  }
  if (!options.scenario.empty()) {
    if (!options.image.empty()) {
      return fail("--scenario names each node's firmware in its file, and takes no IMAGE");
    }
    if (options.vcdPath == "-") return fail("--scenario writes its logic trace to a file, not -");
    if (!options.gdbNode.empty() && !options.gdb) return fail("--gdb-node needs --gdb");
    if (options.eventsPath == "-") return fail("--scenario writes its events to a file, not -");
    if (options.currentPlotPath == "-") {
      return fail("--scenario writes its current plot to a file, not -");
    }
    if (!options.plotNode.empty() && options.currentPlotPath.empty()) {
      return fail("--plot-node needs --current-plot");
    }
    return nrf24sim::runScenario(options);
  }
  if (!options.gdbNode.empty()) return fail("--gdb-node names a node of a --scenario");
  if (!options.plotNode.empty()) return fail("--plot-node names a node of a --scenario");
  if (options.gdb && options.image.empty()) {
    return fail("--gdb debugs an ARM image: give IMAGE.elf (debug the host build with gdb itself)");
  }
  if (options.listCurrents) {
    const auto& cells = options.cells.empty() ? vboard::energy::defaultCells() : options.cells;
    std::fputs(vboard::energy::renderTable(options.currents, cells).c_str(), stdout);
    return kExitOk;
  }
  const auto plan = planOutputs(options, error);
  if (!plan) return fail(error);
  for (const auto& warning : options.warnings) say("warning: " + warning);

  // ---- The board and its firmware, then the outputs
  nrf24sim::installStopSignals();
  vboard::BoardOptions board;
  board.chip = options.chip;
  board.misoFloatsHigh = options.misoHigh;
  board.receiver = options.receiver;
  board.loss = options.loss;
  board.seed = options.seed;
  board.mcuClockPpm = options.mcuPpm;
  board.radioClockPpm = options.radioPpm;
  board.outages = options.outages;
  // Faults to stage: the module's supply, a garbage-answering stand-in, a mismatched receiver.
  board.unplugged = options.unplugs;
  board.misoRandom = options.misoRandom;
  if (options.rxChannel) board.receiverConfig.channel = *options.rxChannel;
  if (options.rxPayloadWidth) {
    for (auto& pipe : board.receiverConfig.pipes) pipe.payloadWidth = *options.rxPayloadWidth;
  }
  if (options.rxCrcBytes) board.receiverConfig.crcBytes = *options.rxCrcBytes;
  // The flashed image on the emulated core, or the firmware built for the
  // host, as a world's one node with the receiver as the world's.
  const bool image = !options.image.empty();
  const std::string hostFirmware = options.firmwareLib.empty()
                                       ? vboard::native::FirmwareImage::defaultPath()
                                       : options.firmwareLib;
  std::unique_ptr<vboard::World> world;
  vboard::World::Node* node = nullptr;
  try {
    vboard::WorldOptions worldOptions;
    worldOptions.seed = options.seed;
    worldOptions.loss = options.loss;
    worldOptions.outages = options.outages;
    worldOptions.stopOnFault = true;
    worldOptions.drawsAsALoneBoard = true;
    world = std::make_unique<vboard::World>(worldOptions);
    vboard::NodeSetup setup;
    setup.name = board.name;
    setup.board = board;
    if (image) setup.armImage = options.image;
    setup.hostFirmware = hostFirmware;
    setup.overrides = options.overrides;
    node = &world->addNode(setup);
    vboard::ReceiverSetup receiver;
    receiver.name = board.receiverName;
    receiver.config = board.receiverConfig;
    receiver.enabled = board.receiver;
    world->addReceiver(receiver);
  } catch (const vboard::OverrideRefused& e) {
    return fail(std::string("--set: ") + e.what());
  } catch (const std::exception& e) {
    return fail(std::string(e.what()) + (!image && options.firmwareLib.empty()
                                             ? " (give its path with --firmware-lib)"
                                             : ""));
  }
  vboard::Simulation& sim = node->simulation();
  // The debugger's port is taken before any output file is opened.
  std::unique_ptr<vboard::gdb::Server> gdbServer;
  if (options.gdb) {
    gdbServer = vboard::gdb::Server::listen(options.gdb->host, options.gdb->port, error);
    if (!gdbServer) return fail("--gdb: " + error);
  }
  std::unique_ptr<OutputFile> vcdFile, eventsFile, plotFile;
  const auto waiting = [](const std::string& message) { say(message); };
  if ((plan->vcd && !(vcdFile = OutputFile::open(*plan->vcd, waiting, error))) ||
      (plan->events && !(eventsFile = OutputFile::open(*plan->events, waiting, error))) ||
      (plan->plot && !(plotFile = OutputFile::open(*plan->plot, waiting, error)))) {
    say(error);
    const int signal = nrf24sim::stopSignal();
    return signal != 0 ? exitForSignal(signal) : kExitUsage;
  }

  // ---- Writers that follow the board's trace
  // The energy first: a frame's figures are known at the SPI transaction
  // that ends it, and go to the log ahead of that transaction's line.
  nrf24sim::RunEnergy energy(sim.board(), options, plan->plot.has_value(), world->trace());
  nrf24sim::RunWriters writers(options, plan->consoleToStandardError, std::move(vcdFile),
                               std::move(eventsFile), std::move(plotFile));
  writers.attach(sim.board(), energy, world.get());

  // ---- The run: under the debugger first, when asked for, then on its own
  std::optional<nrf24sim::DebugOutcome> debugged;
  if (gdbServer) {
    vboard::WorldTarget target(*world, *node);
    debugged =
        nrf24sim::serveDebugger(*gdbServer, target, sim.board().clock(), options.duration, writers);
  }
  nrf24sim::RunLoop::Settings settings;
  // Under GDB the program may have been started again: its own end.
  settings.duration = debugged ? debugged->endTime : options.duration;
  settings.from = sim.board().clock().now();
  settings.realtime = options.realtime;
  if (options.realtime) settings.slice = 10 * vboard::kMillisecond;  // smooth pacing
  nrf24sim::RunLoop loop(
      settings, [&](Picoseconds until) { return world->runUntil(until); },
      [&](Picoseconds now, double wallSeconds) { return writers.writeOut(now, wallSeconds); },
      [&](const std::string& message) { writers.notice(message); });
  using End = nrf24sim::RunLoop::End;
  using DebugEnd = nrf24sim::DebugOutcome::End;
  nrf24sim::RunLoop::Outcome outcome;
  if (!debugged || debugged->end == DebugEnd::Detached) {
    outcome = loop.run();
  } else if (debugged->end == DebugEnd::Signal) {
    outcome.end = End::Signal;
    outcome.signal = debugged->signal;
  } else if (debugged->end == DebugEnd::OutputFailed) {
    outcome.end = End::OutputFailed;
  } else if (sim.board().trace().faulted()) {
    outcome.end = End::Fault;  // the client saw it; the run still faulted
  }
  if (debugged) outcome.wallSeconds += debugged->wallSeconds;

  // ---- The end: why it stopped, the files, the summary, the exit status
  const Picoseconds end = sim.board().clock().now();
  std::optional<vboard::emu::CpuFigures> cpu;
  if (image) cpu = sim.emulator().figures();
  writers.finish(end, sim.board().chip(), energy, cpu ? &*cpu : nullptr);
  nrf24sim::RunEnd facts;
  facts.virtualTime = end;
  facts.wallSeconds = outcome.wallSeconds;
  facts.delivered = world->receivers().front()->deliveredCount();
  facts.energy = energy.summary();
  facts.behindSeconds =
      outcome.behindSeconds > settings.behindNoticeSeconds ? outcome.behindSeconds : 0;
  facts.cpu = cpu;

  int status = kExitOk;
  // A run that stops before its time says why even with -q, on a line of its own.
  bool stoppedEarly = false;
  if (debugged && debugged->end == DebugEnd::Killed) {
    facts.stopped = "killed from GDB";
    stoppedEarly = true;
  }
  switch (outcome.end) {
    case End::TimeReached:
    case End::OutputFailed:  // below, with a write that fails at the very end
      break;
    case End::Halted:
      facts.stopped = "the firmware halted: " + sim.frontEnd().haltReason();
      stoppedEarly = true;
      break;
    case End::Fault:
      // The emulated core's line names the model's fault and where the core was
      // (a debugger's core reset forgets it; the trace still has the fault).
      facts.stopped = "a fault: " + (image && !sim.frontEnd().haltReason().empty()
                                         ? sim.frontEnd().haltReason()
                                         : sim.board().trace().firstFault());
      status = kExitFault;
      stoppedEarly = true;
      break;
    case End::Signal:
      facts.stopped = outcome.signal == SIGTERM ? "terminated (SIGTERM)" : "interrupted (SIGINT)";
      status = exitForSignal(outcome.signal);
      stoppedEarly = true;
      break;
  }
  const auto& failed = writers.failure();
  const bool writeFailed = failed.error != 0 && failed.error != EPIPE;
  if (failed.error == EPIPE) {
    facts.stopped = "the reader of " + failed.where + " went away";
  } else if (writeFailed) {
    writers.notice("writing " + failed.where + " failed: " + std::strerror(failed.error));
    facts.stopped = "writing " + failed.where + " failed";
    status = kExitUsage;
  }
  // A failed write leaves the old files as they were; any other end keeps them.
  for (const auto& problem : writers.closeFiles(!writeFailed)) {
    writers.notice(problem);
    if (status == kExitOk) status = kExitUsage;
  }
  if (writers.readerLeft() && status == kExitOk) status = kExitReaderGone;
  if (!options.quiet) {
    if (options.verbose) facts.peakMemoryKb = peakMemoryKb();
    writers.report(writers.summary().render(facts));
  } else if (stoppedEarly) {
    writers.notice("stopped at " + nrf24sim::secondsText(end, 6) +
                   " s of virtual time: " + facts.stopped);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Unwinding to here runs the destructors that remove temporary files.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    say(std::string("internal error: ") + e.what());
    return kExitFault;
  }
}
