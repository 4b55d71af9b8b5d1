// The current plot as an XML parser reads it: a well-formed SVG document,
// one panel per window with a path per part, the marks of what happened in
// each window, and the axis chosen for the currents' range.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board_plot.h"
#include "energy/svg_reader.h"
#include "vboard/world/simulation.h"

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
  vboard::energy::FrameLedger ledger(sim.board().trace(), power.meter(), sim.board().name());
  current_plot::PlotRecorder recorder(power, sim.board().trace(), horizon);
  if (windows.empty()) recorder.pinDefaultWindows(ledger);
  for (const auto& w : windows) recorder.pin(w);
  EXPECT_EQ(sim.runUntil(until), vboard::native::NativeFrontEnd::Stop::TimeReached);
  ledger.finish(until);
  recorder.finish(until);
  return recorder.plot();
}

// Every text's extent, measured no wider than DejaVu Sans draws it (half an
// em a character, a quarter for the narrowest), lies within the SVG's width.
void expectTextInside(const std::vector<Element>& doc) {
  const double width = std::stod(doc[0].attributes.at("width"));
  auto inherited = [&](int i, const std::string& name) -> std::string {
    for (; i >= 0; i = doc[i].parent) {
      if (auto a = doc[i].attributes.find(name); a != doc[i].attributes.end()) return a->second;
    }
    return "";
  };
  for (int t : select(doc, "text", "")) {
    const auto& e = doc[t];
    if (e.attributes.count("transform")) continue;  // the rotated axis title
    const double size = std::stod(inherited(t, "font-size"));
    double ems = 0;
    for (const unsigned char ch : e.text) {
      if ((ch & 0xC0) == 0x80) continue;
      ems += std::string_view("iIjl.,:;'|! ").find(static_cast<char>(ch)) != std::string::npos
                 ? 0.25
                 : 0.5;
    }
    const double w = ems * size * (inherited(t, "font-weight") == "bold" ? 1.1 : 1.0);
    const std::string anchor = inherited(t, "text-anchor");
    const double x = std::stod(e.attributes.at("x"));
    const double left = anchor == "end" ? x - w : anchor == "middle" ? x - w / 2 : x;
    EXPECT_GE(left, 0) << e.text;
    EXPECT_LE(left + w, width) << e.text;
  }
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

TEST(CurrentPlot, EachCloseUpIsADifferentFrame) {
  // The first frame close up, then the first frame of each other answer.
  vboard::BoardOptions noReceiver, lateOutage, earlyOutage;
  noReceiver.receiver = false;
  lateOutage.outages = {{milliseconds(900), milliseconds(1100)}};  // the second frame is lost
  earlyOutage.outages = {{milliseconds(400), milliseconds(600)}};  // the first frame is lost
  struct CloseUp {
    std::string title;  // its start
    std::size_t packets, acks;
  };
  struct Case {
    const char* what;
    vboard::BoardOptions options;
    std::vector<CloseUp> closeUps;
  };
  const Case cases[] = {
      {"no receiver: every frame alike",
       noReceiver,
       {{"the first frame (frame 0, MAX RETRANSMIT, 11 packets)", 11, 0}}},
      {"the second frame lost",
       lateOutage,
       {{"the first frame (frame 0, OK, 1 packet)", 1, 1},
        {"the first MAX RETRANSMIT frame (frame 1, MAX RETRANSMIT, 11 packets)", 11, 0}}},
      {"the first frame lost",
       earlyOutage,
       {{"the first frame (frame 0, MAX RETRANSMIT, 11 packets)", 11, 0},
        {"the first OK frame (frame 1, OK, 1 packet)", 1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto doc = parse(renderSvg(plotOfRun(c.options, milliseconds(1100))));
    const auto panels = select(doc, "g", "panel");
    ASSERT_EQ(panels.size(), 1 + c.closeUps.size());
    std::set<std::string> starts;
    for (int p : panels) starts.insert(doc[p].attributes.at("data-from"));
    EXPECT_EQ(starts.size(), panels.size());
    for (std::size_t k = 0; k < c.closeUps.size(); ++k) {
      const int panel = panels[k + 1];
      const auto titles = select(doc, "text", "", panel);
      ASSERT_FALSE(titles.empty());
      EXPECT_EQ(doc[titles[0]].text.rfind(c.closeUps[k].title, 0), 0u) << doc[titles[0]].text;
      // Lost packets included: the marks of what went on the air.
      EXPECT_EQ(select(doc, "rect", "packet", panel).size(), c.closeUps[k].packets);
      EXPECT_EQ(select(doc, "rect", "ack", panel).size(), c.closeUps[k].acks);
    }
    expectTextInside(doc);
  }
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

TEST(CurrentPlot, LabelsStayInsideThePicture) {
  // Console lines where their label has no room on the right: at the right
  // edge, across the whole window, and one longer than the plot is wide.
  current_plot::Plot plot;
  plot.title = "labels";
  plot.parts = {current_plot::Part{"MCU", "#888", {{0, 8e-3L}}, false}};
  using Kind = current_plot::Mark::Kind;
  const Picoseconds end = milliseconds(10);
  plot.windows = {{"edge", 0, end}, {"across", 2 * end, 3 * end}, {"long", 4 * end, 5 * end}};
  plot.marks = {
      {Kind::Console, end - milliseconds(1), end - vboard::microseconds(50), "MAX RETRANSMIT"},
      {Kind::Console, 2 * end, 3 * end, "TIMEOUT"},
      {Kind::Console, 4 * end + milliseconds(1), 4 * end + milliseconds(2), std::string(300, 'M')},
  };
  plot.notes = {std::string(60, 'w') + " " + std::string(60, 'w') + " " + std::string(300, 'w')};
  const auto doc = parse(renderSvg(plot));
  expectTextInside(doc);
  const auto panels = select(doc, "g", "panel");
  ASSERT_EQ(panels.size(), 3u);
  for (std::size_t k = 0; k < panels.size(); ++k) {
    const auto labels = select(doc, "text", "console-label", panels[k]);
    ASSERT_EQ(labels.size(), 1u);
    // None fits to the right of its bar: each ends at or before it.
    EXPECT_EQ(doc[labels[0]].attributes.at("text-anchor"), "end");
  }
  // Left of its bar where it fits there, whole.
  const auto edge = select(doc, "text", "console-label", panels[0])[0];
  EXPECT_EQ(doc[edge].text, "MAX RETRANSMIT");
  // Cut where nothing could hold it.
  const auto cut = select(doc, "text", "console-label", panels[2])[0];
  EXPECT_EQ(doc[cut].text.substr(doc[cut].text.size() - 3), "\xE2\x80\xA6");
  // The note wraps at its spaces; the word longer than a line is cut.
  const auto notes = select(doc, "text", "", select(doc, "g", "notes")[0]);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(doc[notes[0]].text, std::string(60, 'w'));
}

}  // namespace
