// The current plot as an XML parser reads it: a well-formed SVG document,
// one panel per window with a path per part, the marks of what happened in
// each window, and the axis chosen for the currents' range.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "board_plot.h"
#include "energy/svg_reader.h"
#include "vboard/board/simulation.h"

namespace {

using namespace svgtest;
using vboard::milliseconds;
using vboard::Picoseconds;

// A run with its plot recorded from reset: the default windows, or the given ones.
current_plot::Plot plotOfRun(const vboard::BoardOptions& options, Picoseconds until,
                             const std::vector<current_plot::Window>& windows = {},
                             Picoseconds horizon = current_plot::PlotRecorder::kHorizon) {
  vboard::Simulation sim(options);
  vboard::energy::BoardPower power(sim.board(), {});
  vboard::energy::FrameLedger ledger(sim.board().trace(), power.meter());
  current_plot::PlotRecorder recorder(power, sim.board().trace(), horizon);
  if (windows.empty()) recorder.pinDefaultWindows(ledger);
  for (const auto& w : windows) recorder.pin(w);
  EXPECT_EQ(sim.runUntil(until), vboard::native::NativeFrontEnd::Stop::TimeReached);
  ledger.finish(until);
  recorder.finish(until);
  return recorder.plot();
}

TEST(CurrentPlot, TheDefaultRunShowsItsFirstFrameWithItsAck) {
  const auto doc = parse(renderSvg(plotOfRun({}, milliseconds(1100))));
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(doc[0].name, kSvg + "svg");
  const auto panels = select(doc, "g", "panel");
  ASSERT_EQ(panels.size(), 2u);  // the 500 ms around it, the close-up; no MAX RETRANSMIT frame
  for (int p : panels) {
    const auto parts = select(doc, "path", "part", p);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(doc[parts[0]].attributes.at("data-part"), "MCU");
    EXPECT_EQ(doc[parts[1]].attributes.at("data-part"), "radio");
    // The MCU's 8 mA under the radio's 8-13 mA: one linear axis fits.
    EXPECT_EQ(doc[p].attributes.at("data-scale"), "linear");
  }
  const int closeUp = panels[1];
  EXPECT_EQ(select(doc, "rect", "packet", closeUp).size(), 1u);
  EXPECT_EQ(select(doc, "rect", "ack", closeUp).size(), 1u);
  const auto labels = select(doc, "text", "console-label", closeUp);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(doc[labels[0]].text, "OK");
  EXPECT_GE(select(doc, "line", "spi", closeUp).size(), 10u);
}

TEST(CurrentPlot, AMaxRetransmitFrameGetsItsOwnPanel) {
  vboard::BoardOptions options;
  options.receiver = false;
  const auto doc = parse(renderSvg(plotOfRun(options, milliseconds(1100))));
  const auto panels = select(doc, "g", "panel");
  ASSERT_EQ(panels.size(), 3u);
  EXPECT_EQ(select(doc, "rect", "packet", panels[2]).size(), 11u);
  EXPECT_EQ(select(doc, "rect", "ack", panels[2]).size(), 0u);
}

TEST(CurrentPlot, WindowsFoundLateHoldWhatWindowsGivenUpFrontHold) {
  // The default windows are found as the frames come, from the recent past;
  // the same windows given up front are kept with almost no past at all.
  const auto found = plotOfRun({}, milliseconds(1100));
  ASSERT_EQ(found.windows.size(), 2u);
  const auto given = plotOfRun({}, milliseconds(1100), found.windows, vboard::microseconds(1));
  ASSERT_EQ(given.windows.size(), 2u);
  for (std::size_t k = 0; k < found.parts.size(); ++k) {
    for (const auto& w : found.windows) {
      EXPECT_EQ(current_plot::chargeBetween(found.parts[k], w.from, w.to),
                current_plot::chargeBetween(given.parts[k], w.from, w.to))
          << found.parts[k].name << " in " << w.title;
    }
  }
  ASSERT_EQ(found.marks.size(), given.marks.size());
  for (std::size_t i = 0; i < found.marks.size(); ++i) {
    EXPECT_EQ(found.marks[i].start, given.marks[i].start);
    EXPECT_EQ(found.marks[i].kind, given.marks[i].kind);
  }
  // The radio's frame is in the close-up: settling, 900 us on air, the ACK wait.
  EXPECT_GT(current_plot::chargeBetween(found.parts[1], found.windows[1].from, found.windows[1].to),
            10e-6L);
}

TEST(CurrentPlot, AxesAndTextFollowTheData) {
  current_plot::Plot plot;
  plot.title = "radio <test> & \"quotes\"";
  current_plot::Part sleepy{"MCU", "#888", {{0, 2e-6L}}, true};
  current_plot::Part radio{"radio", "#d00", {}, false};
  // A burst of 12 mA for 0.5 ms in every 5 ms over 10 s: 4000 changes.
  for (Picoseconds t = 0; t < vboard::seconds(10); t += milliseconds(5)) {
    radio.steps.emplace_back(t, 12e-3L);
    radio.steps.emplace_back(t + vboard::microseconds(500), 0);
  }
  plot.parts = {sleepy, radio};
  plot.windows = {{"close", 0, milliseconds(5)}, {"all", 0, vboard::seconds(10)}};
  plot.marks = {{current_plot::Mark::Kind::Console, 0, milliseconds(1), "a < b", false}};
  const auto doc = parse(renderSvg(plot));
  const auto titles = select(doc, "title", "");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(doc[titles[0]].text, plot.title);
  const auto panels = select(doc, "g", "panel");
  ASSERT_EQ(panels.size(), 2u);
  // 2 uA to 12 mA: more than two decades, a log axis.
  EXPECT_EQ(doc[panels[0]].attributes.at("data-scale"), "log");
  EXPECT_FALSE(doc[panels[0]].attributes.count("data-averaged"));
  // Too many changes for the width: the mean current per pixel column.
  EXPECT_EQ(doc[panels[1]].attributes.at("data-averaged"), "true");
  EXPECT_NEAR(static_cast<double>(current_plot::chargeBetween(radio, 0, vboard::seconds(10))),
              12e-3 * 1.0, 1e-12);  // 12 mA for a tenth of 10 s
  const auto labels = select(doc, "text", "console-label", panels[0]);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(doc[labels[0]].text, "a < b");
}

}  // namespace
