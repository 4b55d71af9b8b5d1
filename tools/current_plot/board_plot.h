// The current plot of a run on the virtual board: the MCU and the radio as
// the board's power model integrated them, the marks from the board's trace,
// and the windows drawn when the user names none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "current_plot.h"
#include "vboard/core/trace.h"
#include "vboard/energy/board_power.h"
#include "vboard/energy/frame_ledger.h"

namespace current_plot {

// Collects SPI transactions (as the bus monitor sees them), packets on air
// and console lines from the trace, from now on.
class TraceMarks {
 public:
  explicit TraceMarks(vboard::Trace& trace);
  ~TraceMarks();
  TraceMarks(const TraceMarks&) = delete;
  TraceMarks& operator=(const TraceMarks&) = delete;
  const std::vector<Mark>& marks() const { return marks_; }

 private:
  std::vector<Mark> marks_;
  std::string line_;
  Picoseconds lineStart_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The 500 ms around the first frame, the first frame close up with its ACK,
// and the first MAX RETRANSMIT frame close up when there is one; the whole
// run when it holds no frame.
std::vector<Window> defaultWindows(const std::vector<vboard::energy::FrameRecord>& frames,
                                   Picoseconds runEnd);

// The plot: the MCU at the bottom, the radio stacked on it. The power model
// must have recorded its steps from the start of the run.
Plot boardPlot(const vboard::energy::BoardPower& power, const TraceMarks& marks,
               std::vector<Window> windows);

}  // namespace current_plot
