/*
 * Connects the run's outputs to the trace. The constructor sets up the console, the progress line
 * and, when there is an events file, the event log. attach() subscribes to the board's trace or
 * the world's: pin edges go to the VCD writer, console characters to the console, and every event
 * other than a pin edge goes to the summary and the log. The energy model's listeners feed the
 * same writers. writeOut follows each slice, finish comes once at the end, and closeFiles last
 * commits or discards the files.
 */
#include "run_writers.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace nrf24sim {

RunWriters::RunWriters(const Options& options, bool consoleToStandardError,
                       std::unique_ptr<OutputFile> vcdFile, std::unique_ptr<OutputFile> eventsFile,
                       std::unique_ptr<OutputFile> plotFile)
    : options_(options),
      consoleName_(consoleToStandardError ? "standard error" : "standard output"),
      console_(consoleToStandardError ? STDERR_FILENO : STDOUT_FILENO, options.timestamps,
               options.realtime),
      progress_(STDERR_FILENO, !options.quiet && isatty(STDERR_FILENO) == 1, options.duration),
      vcdFile_(std::move(vcdFile)),
      eventsFile_(std::move(eventsFile)),
      plotFile_(std::move(plotFile)) {
  console_.shareTerminalWith(&progress_);
  // The log exists only when an events file was given; every later use checks events_ first.
  if (eventsFile_) events_ = std::make_unique<EventLog>(eventsFile_->stream(), options.eventTypes);
}

namespace {

// One VCD real variable is made for each name from realCurrentNames, in the same order, so the
// index that onCurrents passes selects the matching variable.
std::vector<VcdWriter::Real> currentReals(const std::string& scope = {}) {
  std::vector<VcdWriter::Real> reals;
  for (const auto& name : RunEnergy::realCurrentNames()) reals.push_back({name, scope});
  return reals;
}

}  // namespace

void RunWriters::attach(vboard::Board& b, RunEnergy& energy, vboard::World* world) {
  clock_ = &b.clock();
  // emplace replaces any earlier summary, so attaching again starts the counts from zero for the
  // new board.
  summary_.emplace(b.name());
  // What the energy model makes goes out at once, or where the world's events reach it.
  const auto inOrder = [this, name = b.name()](vboard::Picoseconds t, std::function<void()> write) {
    if (queue_) {
      queue_->hold(name, t, std::move(write));
    } else {
      write();
    }
  };
  // inOrder reads queue_ when it is called, not when it is made. Creating the queue here, after
  // inOrder, still routes every energy write through it.
  if (world != nullptr) queue_.emplace();
  if (vcdFile_) {
    vcd_ = std::make_unique<VcdWriter>(
        vcdFile_->stream(),
        std::vector<VcdWriter::Signal>{{b.csn().name(), "CSN", b.csn().level()},
                                       {b.sck().name(), "SCK", b.sck().level()},
                                       {b.mosi().name(), "MOSI", b.mosi().level()},
                                       {b.miso().name(), "MISO", b.miso().level()},
                                       {b.ce().name(), "CE", b.ce().level()},
                                       {b.irq().name(), "IRQ", b.irq().level()},
                                       {b.uartTx().name(), "UART_TX", b.uartTx().level()}},
        currentReals());
    // Currents are listened for only when a VCD file is written, because the VCD is their only
    // destination.
    energy.onCurrents([this, inOrder](std::size_t i, double mA, vboard::Picoseconds t) {
      inOrder(t, [this, i, mA, t] { vcd_->onReal(i, mA, t); });
    });
    // Pin edges are turned on only with a VCD, since follow() gives them to nothing else.
    b.trace().setPinEdges(true);
  }
  if (events_) {
    energy.onEvent([this, inOrder](vboard::Picoseconds t, const std::string& fields) {
      inOrder(t, [this, t, fields] { events_->energy(t, fields); });
    });
  }
  // After the energy model's listeners: what they make while an event is
  // emitted goes out before it, as on the board's own trace.
  if (queue_) queue_->follow(b.name(), b.trace());
  // With a queue, each event is first shown to the queue along with its origin in the world, so
  // held energy output can go out ahead of it. world is dereferenced only in that case, and the
  // queue exists only when a world was given.
  const auto follow = [this, world](const vboard::TraceEvent& event) {
    if (queue_) queue_->before(event, world->eventOrigin());
    // Pin edges stop here: they never reach the console, the summary or the log.
    if (const auto* edge = std::get_if<vboard::PinEdge>(&event.data)) {
      if (vcd_) vcd_->onEdge(edge->net, edge->level, event.t);
      return;
    }
    if (const auto* c = std::get_if<vboard::ConsoleChar>(&event.data)) {
      console_.onChar(event.t, c->c);
    }
    summary_->onEvent(event);
    if (events_) events_->onEvent(event);
  };
  // With a world, its trace carries the receivers' events along with the board's, and the
  // subscription follows that trace instead of the board's own.
  trace_ = (world != nullptr ? world->trace() : b.trace()).subscribe(follow);
}

std::vector<OutputFile*> RunWriters::files() const {
  std::vector<OutputFile*> out;
  // The files come in a fixed order (VCD, events, plot), and any that was not given is skipped.
  for (auto* file : {vcdFile_.get(), eventsFile_.get(), plotFile_.get()}) {
    if (file != nullptr) out.push_back(file);
  }
  return out;
}

bool RunWriters::writeOut(vboard::Picoseconds now, double wallSeconds) {
  // Settled held writes are released first, so the VCD receives their current values before it is
  // flushed up to the board's present time.
  if (queue_) queue_->releaseSettled();
  if (vcd_ && clock_ != nullptr) vcd_->flushBefore(clock_->now());
  // A console failure ends the pass before any file is checked, and failure_ records where it
  // happened.
  if (const int e = console_.flush(); e != 0) {
    failure_ = {consoleName_, e};
    return false;
  }
  for (auto* file : files()) {
    // Paced runs feed a FIFO or a terminal as they go; files fill their buffer.
    const auto kind = file->target().kind;
    // Under --realtime, a FIFO, a terminal or standard output is flushed after every slice so its
    // reader sees output as it comes. New and regular files keep their buffers and are only
    // checked for an earlier write error.
    const bool inPlace =
        kind != OutputTarget::Kind::NewFile && kind != OutputTarget::Kind::RegularFile;
    const int e = options_.realtime && inPlace ? file->flush() : file->writeError();
    if (e != 0) {
      // A target named "-" is reported as standard output.
      failure_ = {file->target().name == "-" ? "standard output" : file->target().name, e};
      return false;
    }
  }
  progress_.update(now, wallSeconds, console_.progressPlace());
  return true;
}

void RunWriters::notice(const std::string& message) { report("nrf24sim: " + message + "\n"); }

void RunWriters::report(const std::string& text) {
  progress_.clear();
  console_.freshLineForStandardError();
  std::fputs(text.c_str(), stderr);
}

void RunWriters::finish(vboard::Picoseconds end, vboard::radio::Nrf24l01* chip, RunEnergy& energy,
                        const vboard::emu::CpuFigures* cpu) {
  progress_.clear();
  if (queue_) queue_->releaseSettled();
  // The order matters. Settled writes are released first. energy.finish may then add the last
  // frame and the run's figures to the queue, and releaseAll empties it, so all of these reach the
  // log before events_->finish closes it.
  energy.finish(end);  // the last frame and the run's figures, into the log
  if (queue_) queue_->releaseAll();
  if (plotFile_) plotFile_->stream() << energy.svg();
  if (vcd_) vcd_->finish(end);
  if (events_) {
    std::vector<std::pair<std::string, std::string>> registers;
    if (chip != nullptr) registers = chip->registerDump();
    // Without a chip, the log gets no register dump and a TX FIFO count of 0.
    events_->finish(end, chip ? &registers : nullptr, chip ? chip->txFifoCount() : 0, cpu);
  }
  // A failed final flush is recorded only when no earlier failure was, so the first failure is the
  // one reported.
  if (const int e = console_.flush(); e != 0 && failure_.error == 0) failure_ = {consoleName_, e};
  // EPIPE means the reader closed the pipe. It is kept apart from other failures and reported
  // through readerLeft().
  if (failure_.error == EPIPE) readerLeft_ = true;
}

std::vector<std::string> RunWriters::closeFiles(bool keep) {
  std::vector<std::string> problems;
  for (auto* file : files()) {
    std::string error;
    // With keep false, every file is discarded. With keep true, a commit that fails on EPIPE is
    // not reported as a problem.
    if (!keep) {
      file->discard();
    } else if (!file->commit(error)) {
      if (file->writeError() == EPIPE) {  // its reader took what it wanted and left
        readerLeft_ = true;
      } else {
        problems.push_back(error);
      }
    }
  }
  return problems;
}

}  // namespace nrf24sim
