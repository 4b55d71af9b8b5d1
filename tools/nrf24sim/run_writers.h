// Everything that follows the board's trace during a run: the console, the
// progress line, the logic trace, the event log, the current plot and the
// summary, with the files they write to.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_side_queue.h"
#include "console_output.h"
#include "event_log.h"
#include "options.h"
#include "output_file.h"
#include "progress_line.h"
#include "run_energy.h"
#include "run_summary.h"
#include "vboard/board/board.h"
#include "vboard/core/subscription.h"
#include "vboard/world/world.h"
#include "vcd_writer.h"

namespace nrf24sim {

class RunWriters {
 public:
  // A write that failed, and where.
  struct Failure {
    std::string where;  // "standard output", "run.vcd"
    int error = 0;      // errno
  };

  RunWriters(const Options& options, bool consoleToStandardError,
             std::unique_ptr<OutputFile> vcdFile, std::unique_ptr<OutputFile> eventsFile,
             std::unique_ptr<OutputFile> plotFile);

  // Follows the board's trace and its energy from now on. With a world, the
  // board is its one node and the world's events are followed (the
  // receivers' with the board's): the energy figures, made as the board
  // runs, are held until the world's events reach them.
  void attach(vboard::Board& board, RunEnergy& energy, vboard::World* world = nullptr);
  // After a slice of the run: writes out what is due, redraws the progress
  // line; false when a write failed (see failure()).
  bool writeOut(vboard::Picoseconds now, double wallSeconds);
  // "nrf24sim: <message>" on standard error, on a line of its own: clear of
  // the progress line and of a console line left open on the same file.
  void notice(const std::string& message);
  // Text for standard error (the summary), placed as a notice is.
  void report(const std::string& text);
  // The end of the run: the energy figures, the rest of the trace and the
  // log, the register file, what the emulated core measured (when an image
  // ran), the plot.
  void finish(vboard::Picoseconds end, vboard::radio::Nrf24l01* chip, RunEnergy& energy,
              const vboard::emu::CpuFigures* cpu = nullptr);
  // Commits the files, or removes them after a failed run; the messages of
  // files that could not be written. A reader that left is no error: see
  // readerLeft().
  std::vector<std::string> closeFiles(bool keep);

  const Failure& failure() const { return failure_; }
  bool readerLeft() const { return readerLeft_; }
  // After attach().
  const RunSummary& summary() const { return *summary_; }

 private:
  std::vector<OutputFile*> files() const;

  const Options& options_;
  std::string consoleName_;
  ConsoleOutput console_;
  ProgressLine progress_;
  std::unique_ptr<OutputFile> vcdFile_, eventsFile_, plotFile_;
  std::unique_ptr<VcdWriter> vcd_;
  std::unique_ptr<EventLog> events_;
  std::optional<RunSummary> summary_;  // for the board attached
  vboard::VirtualClock* clock_ = nullptr;
  std::optional<BoardSideQueue> queue_;  // following a world
  Failure failure_;
  bool readerLeft_ = false;
  vboard::Subscription trace_;
};

}  // namespace nrf24sim
