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
#include <fstream>
#include <memory>
#include <optional>

#include "console_output.h"
#include "event_log.h"
#include "options.h"
#include "output_file.h"
#include "progress_line.h"
#include "run_energy.h"
#include "run_loop.h"
#include "run_summary.h"
#include "signals.h"
#include "vboard/board/simulation.h"
#include "vcd_writer.h"

namespace {

using nrf24sim::Options;
using nrf24sim::OutputFile;
using nrf24sim::OutputTarget;
using vboard::Picoseconds;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;         // a bad option or file, or an output that failed
constexpr int kExitFault = 3;         // a model reported a fault
constexpr int kExitReaderGone = 141;  // as a shell reports a write to a closed pipe
int exitForSignal(int signal) { return 128 + signal; }  // 130 SIGINT, 143 SIGTERM

void say(const std::string& message) { std::fprintf(stderr, "nrf24sim: %s\n", message.c_str()); }

int fail(const std::string& message) {
  say(message);
  return kExitUsage;
}

// An ARM image must be an ELF file for a 32-bit ARM core.
std::string checkArmImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path;
  unsigned char header[20] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  if (in.gcount() < static_cast<std::streamsize>(sizeof header) || header[0] != 0x7F ||
      header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
    return path + " is not an ELF file";
  }
  const unsigned machine =
      header[5] == 2 ? (header[18] << 8 | header[19]) : (header[19] << 8 | header[18]);
  if (header[4] != 1 || machine != 40) return path + " is not a 32-bit ARM ELF image";
  return "";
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

struct OpenOutputs {
  std::unique_ptr<OutputFile> vcd, events, plot;
  std::vector<OutputFile*> all() const {
    std::vector<OutputFile*> out;
    for (auto* f : {vcd.get(), events.get(), plot.get()}) {
      if (f != nullptr) out.push_back(f);
    }
    return out;
  }
};

bool openOutputs(const OutputPlan& plan, OpenOutputs& open, std::string& error) {
  const auto waiting = [](const std::string& message) { say(message); };
  if (plan.vcd && !(open.vcd = OutputFile::open(*plan.vcd, waiting, error))) return false;
  if (plan.events && !(open.events = OutputFile::open(*plan.events, waiting, error))) return false;
  if (plan.plot && !(open.plot = OutputFile::open(*plan.plot, waiting, error))) return false;
  return true;
}

// ---- The end of a run ----------------------------------------------------

// A write that failed, and where.
struct WriteFailure {
  std::string where;  // "standard output", "run.vcd"
  int error = 0;
};

long peakMemoryKb() {
  rusage usage{};
  return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

}  // namespace

int main(int argc, char** argv) {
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
  if (options.listCurrents) {
    std::fputs(vboard::energy::renderTable(options.currents, options.cells.empty()
                                                                 ? vboard::energy::defaultCells()
                                                                 : options.cells)
                   .c_str(),
               stdout);
    return kExitOk;
  }
  if (!options.image.empty()) {
    if (auto problem = checkArmImage(options.image); !problem.empty()) return fail(problem);
    return fail(
        "running an ARM image needs the emulated Cortex-M4, which this build does not have yet; "
        "run without IMAGE.elf to use the firmware built for the host");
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
  board.outages = options.outages;
  std::unique_ptr<vboard::Simulation> sim;
  try {
    sim = std::make_unique<vboard::Simulation>(
        board, options.firmwareLib.empty() ? vboard::native::FirmwareImage::defaultPath()
                                           : options.firmwareLib);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()) +
                (options.firmwareLib.empty() ? " (give its path with --firmware-lib)" : ""));
  }
  // Before the writers: a frame's energy is known at the console character
  // that ends it, and goes to the log ahead of that character's line.
  nrf24sim::RunEnergy energy(sim->board(), options, plan->plot.has_value());
  OpenOutputs outputs;
  if (!openOutputs(*plan, outputs, error)) {
    say(error);
    const int signal = nrf24sim::stopSignal();
    return signal != 0 ? exitForSignal(signal) : kExitUsage;
  }

  // ---- Writers that follow the board's trace
  auto& trace = sim->board().trace();
  auto& clock = sim->board().clock();
  const int consoleFd = plan->consoleToStandardError ? STDERR_FILENO : STDOUT_FILENO;
  const std::string consoleName =
      plan->consoleToStandardError ? "standard error" : "standard output";
  nrf24sim::ConsoleOutput console(consoleFd, options.timestamps, options.realtime);
  nrf24sim::ProgressLine progress(STDERR_FILENO, !options.quiet && isatty(STDERR_FILENO) == 1,
                                  options.duration);
  console.shareTerminalWith(&progress);
  const auto notice = [&](const std::string& message) {
    progress.clear();
    say(message);
  };

  std::unique_ptr<nrf24sim::VcdWriter> vcd;
  if (outputs.vcd) {
    auto& b = sim->board();
    vcd = std::make_unique<nrf24sim::VcdWriter>(
        outputs.vcd->stream(),
        std::vector<nrf24sim::VcdWriter::Signal>{
            {b.csn().name(), "CSN", b.csn().level()},
            {b.sck().name(), "SCK", b.sck().level()},
            {b.mosi().name(), "MOSI", b.mosi().level()},
            {b.miso().name(), "MISO", b.miso().level()},
            {b.ce().name(), "CE", b.ce().level()},
            {b.irq().name(), "IRQ", b.irq().level()},
            {b.uartTx().name(), "UART_TX", b.uartTx().level()}},
        nrf24sim::RunEnergy::realCurrentNames());
    energy.onCurrents([&vcd](std::size_t i, double mA, Picoseconds t) { vcd->onReal(i, mA, t); });
    trace.setPinEdges(true);
  }
  std::unique_ptr<nrf24sim::EventLog> events;
  if (outputs.events) {
    events = std::make_unique<nrf24sim::EventLog>(outputs.events->stream(), options.eventTypes);
    energy.onEvent(
        [&events](Picoseconds t, const std::string& fields) { events->energy(t, fields); });
  }
  nrf24sim::RunSummary summary;
  trace.subscribe([&](const vboard::TraceEvent& event) {
    if (const auto* edge = std::get_if<vboard::PinEdge>(&event.data)) {
      if (vcd) vcd->onEdge(edge->net, edge->level, event.t);
      return;
    }
    if (const auto* c = std::get_if<vboard::ConsoleChar>(&event.data))
      console.onChar(event.t, c->c);
    summary.onEvent(event);
    if (events) events->onEvent(event);
  });

  // ---- The run
  WriteFailure failed;
  const auto writeOut = [&](Picoseconds now, double wallSeconds) {
    if (vcd) vcd->flushBefore(clock.now());
    if (const int e = console.flush(); e != 0) {
      failed = {consoleName, e};
      return false;
    }
    for (auto* file : outputs.all()) {
      const bool inPlace = file->target().kind != OutputTarget::Kind::NewFile &&
                           file->target().kind != OutputTarget::Kind::RegularFile;
      const int e = options.realtime && inPlace ? file->flush() : file->writeError();
      if (e != 0) {
        failed = {file->target().name == "-" ? "standard output" : file->target().name, e};
        return false;
      }
    }
    progress.update(now, wallSeconds, !console.isTerminal() || console.atLineStart());
    return true;
  };
  nrf24sim::RunLoop::Settings settings;
  settings.duration = options.duration;
  settings.realtime = options.realtime;
  nrf24sim::RunLoop loop(
      settings, [&](Picoseconds until) { return sim->runUntil(until); }, writeOut, notice);
  const auto outcome = loop.run();
  progress.clear();

  // ---- The end: why it stopped, the files, the summary, the exit status
  const Picoseconds end = clock.now();
  energy.finish(end);
  if (vcd) vcd->finish(end);
  if (outputs.plot) outputs.plot->stream() << energy.svg();
  if (events) {
    auto* chip = sim->board().chip();
    const auto registers = chip ? chip->registerDump() : decltype(chip->registerDump()){};
    events->finish(end, chip ? &registers : nullptr, chip ? chip->txFifoCount() : 0);
  }
  if (failed.error == 0) {
    if (const int e = console.flush(); e != 0) failed = {consoleName, e};
  }

  using End = nrf24sim::RunLoop::End;
  nrf24sim::RunEnd facts;
  facts.virtualTime = end;
  facts.wallSeconds = outcome.wallSeconds;
  facts.delivered = sim->board().receiver().deliveredCount();
  facts.energy = energy.summary();
  facts.consoleMidLine = !console.atLineStart();
  facts.behindSeconds =
      outcome.behindSeconds > settings.behindNoticeSeconds ? outcome.behindSeconds : 0;
  int status = kExitOk;
  switch (outcome.end) {
    case End::TimeReached:
      break;
    case End::Halted:
      facts.stopped = "the firmware halted: " + sim->cpu().haltReason();
      break;
    case End::Fault:
      facts.stopped = "a fault: " + trace.firstFault();
      status = kExitFault;
      break;
    case End::Signal:
      facts.stopped = outcome.signal == SIGTERM ? "terminated (SIGTERM)" : "interrupted (SIGINT)";
      status = exitForSignal(outcome.signal);
      break;
    case End::OutputFailed:
      break;  // below: a console write can also fail at the very end
  }
  bool keepFiles = true;
  if (failed.error == EPIPE) {
    facts.stopped = "the reader of " + failed.where + " went away";
    status = kExitReaderGone;
  } else if (failed.error != 0) {
    say("writing " + failed.where + " failed: " + std::strerror(failed.error));
    facts.stopped = "writing " + failed.where + " failed";
    status = kExitUsage;
    keepFiles = false;
  }
  for (auto* file : outputs.all()) {
    if (!keepFiles) {
      file->discard();
    } else if (!file->commit(error)) {
      if (file->writeError() == EPIPE) {  // its reader took what it wanted and left
        if (status == kExitOk) status = kExitReaderGone;
        continue;
      }
      say(error);
      if (status == kExitOk) status = kExitUsage;
    }
  }
  if (!options.quiet) {
    if (options.verbose) facts.peakMemoryKb = peakMemoryKb();
    std::fputs(summary.render(facts).c_str(), stderr);
  }
  return status;
}
