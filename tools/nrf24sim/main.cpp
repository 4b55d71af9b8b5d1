// nrf24sim: what the Nucleo-L476RG with its nRF24L01+ would print, and what
// went over the air, from the firmware run on the virtual board.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "event_log.h"
#include "options.h"
#include "run_summary.h"
#include "vboard/board/simulation.h"
#include "vcd_writer.h"

namespace {

using nrf24sim::Options;
using vboard::Picoseconds;
using Stop = vboard::native::NativeFrontEnd::Stop;

constexpr int kExitUsage = 2;
constexpr int kExitFault = 3;
constexpr int kExitInterrupted = 130;  // the shell's convention for Ctrl-C

vboard::native::NativeFrontEnd* running = nullptr;

void onInterrupt(int) {
  if (running != nullptr) running->requestStop();
}

int fail(const std::string& message) {
  std::fprintf(stderr, "nrf24sim: %s\n", message.c_str());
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

// An output file written under a temporary name and renamed when complete,
// so a failed run never leaves a partial file under the requested name.
class OutputFile {
 public:
  bool open(const std::string& path, std::string& error) {
    path_ = path;
    temp_ = path + ".partial";
    out_.open(temp_, std::ios::binary | std::ios::trunc);
    if (!out_) error = "cannot write " + path;
    return static_cast<bool>(out_);
  }
  std::ostream& stream() { return out_; }
  bool commit(std::string& error) {
    out_.flush();
    const bool ok = static_cast<bool>(out_);
    out_.close();
    if (!ok || std::rename(temp_.c_str(), path_.c_str()) != 0) {
      std::remove(temp_.c_str());
      error = "writing " + path_ + " failed";
      return false;
    }
    return true;
  }
  void discard() {
    out_.close();
    std::remove(temp_.c_str());
  }

 private:
  std::string path_, temp_;
  std::ofstream out_;
};

std::string timestampPrefix(Picoseconds t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "[%11.6f] ", vboard::toSeconds(t));
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto parsed = nrf24sim::parseOptions(argc, argv, error);
  if (!parsed) return fail(error);
  const Options& options = *parsed;
  if (options.help) {
    std::fputs(nrf24sim::usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("nrf24sim %s\n", NRF24SIM_VERSION);
    return 0;
  }
  if (options.gdb && options.image.empty()) {
    return fail("--gdb debugs an ARM image: give IMAGE.elf (debug the host build with gdb itself)");
  }
  if (!options.image.empty()) {
    if (auto problem = checkArmImage(options.image); !problem.empty()) return fail(problem);
    return fail(
        "running an ARM image needs the emulated Cortex-M4, which this build does not have yet; "
        "run without IMAGE.elf to use the firmware built for the host");
  }

  OutputFile vcdFile, eventsFile;
  if (!options.vcdPath.empty() && !vcdFile.open(options.vcdPath, error)) return fail(error);
  if (!options.eventsPath.empty() && !eventsFile.open(options.eventsPath, error)) {
    vcdFile.discard();
    return fail(error);
  }

  vboard::BoardOptions board;
  board.chip = options.chip;
  board.misoFloatsHigh = options.misoHigh;
  board.receiver = options.receiver;
  board.loss = options.loss;
  board.seed = options.seed;
  board.outages = options.outages;

  std::unique_ptr<vboard::Simulation> sim;
  try {
    sim = std::make_unique<vboard::Simulation>(board);
  } catch (const std::exception& e) {
    vcdFile.discard();
    eventsFile.discard();
    return fail(e.what());
  }
  auto& trace = sim->board().trace();
  auto& clock = sim->board().clock();

  std::unique_ptr<nrf24sim::VcdWriter> vcd;
  if (!options.vcdPath.empty()) {
    auto& b = sim->board();
    vcd = std::make_unique<nrf24sim::VcdWriter>(
        vcdFile.stream(), std::vector<nrf24sim::VcdWriter::Signal>{
                              {b.csn().name(), "CSN", b.csn().level()},
                              {b.sck().name(), "SCK", b.sck().level()},
                              {b.mosi().name(), "MOSI", b.mosi().level()},
                              {b.miso().name(), "MISO", b.miso().level()},
                              {b.ce().name(), "CE", b.ce().level()},
                              {b.irq().name(), "IRQ", b.irq().level()},
                              {b.uartTx().name(), "UART_TX", b.uartTx().level()}});
    trace.setPinEdges(true);
  }
  std::unique_ptr<nrf24sim::EventLog> events;
  if (!options.eventsPath.empty())
    events = std::make_unique<nrf24sim::EventLog>(eventsFile.stream());

  nrf24sim::RunSummary summary;
  nrf24sim::ConsoleLines lines;
  bool atLineStart = true;
  trace.subscribe([&](const vboard::TraceEvent& event) {
    if (const auto* edge = std::get_if<vboard::PinEdge>(&event.data)) {
      if (vcd) vcd->onEdge(edge->net, edge->level, event.t);
      return;
    }
    if (const auto* c = std::get_if<vboard::ConsoleChar>(&event.data)) {
      if (options.timestamps && atLineStart) std::fputs(timestampPrefix(event.t).c_str(), stdout);
      std::fputc(c->c, stdout);
      atLineStart = c->c == '\n';
      if (options.realtime && atLineStart) std::fflush(stdout);
      nrf24sim::ConsoleLines::Line line;
      if (lines.add(event.t, c->c, line)) {
        summary.consoleLine(line.text);
        if (events) events->consoleLine(line.t, line.text);
      }
      return;
    }
    summary.onEvent(event);
    if (events) events->onEvent(event);
  });

  running = &sim->cpu();
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);

  const auto wallStart = std::chrono::steady_clock::now();
  Stop stop = Stop::TimeReached;
  // Slices keep the VCD buffer short and let --realtime pace the run.
  const Picoseconds slice = options.realtime ? vboard::milliseconds(10) : vboard::milliseconds(100);
  for (Picoseconds until = 0; until < options.duration;) {
    until = std::min(options.duration, until + slice);
    stop = sim->runUntil(until);
    if (vcd) vcd->flushBefore(clock.now());
    if (stop != Stop::TimeReached) break;
    if (options.realtime) {
      std::this_thread::sleep_until(wallStart + std::chrono::nanoseconds(until / 1000));
    }
  }
  running = nullptr;
  std::fflush(stdout);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const Picoseconds end = clock.now();

  if (events && sim->board().chip() != nullptr) {
    auto* chip = sim->board().chip();
    events->radioRegisters(end, chip->registerDump(), chip->txFifoCount());
  }
  if (vcd) vcd->finish(end);
  bool filesOk = true;
  if (!options.vcdPath.empty() && !vcdFile.commit(error)) filesOk = false, fail(error);
  if (!options.eventsPath.empty() && !eventsFile.commit(error)) filesOk = false, fail(error);

  if (!options.quiet) {
    std::fputs(summary
                   .render(end, wall, stop, trace, sim->cpu().haltReason(),
                           static_cast<unsigned>(sim->board().receiver().delivered().size()))
                   .c_str(),
               stderr);
  }
  if (stop == Stop::Fault) return kExitFault;
  if (stop == Stop::Interrupted) return kExitInterrupted;
  return filesOk ? 0 : kExitUsage;
}
