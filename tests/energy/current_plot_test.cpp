// The current plot as an XML parser reads it: a well-formed SVG document,
// one panel per window with a path per part, the marks of what happened in
// each window, and the axis chosen for the currents' range.
#include <expat.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "board_plot.h"
#include "vboard/board/simulation.h"

namespace {

using vboard::milliseconds;
using vboard::Picoseconds;

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  int parent = -1;
  std::string text;
};

// The document's elements in order, each with its parent; fails the test
// when the parser rejects the document.
std::vector<Element> parse(const std::string& svg) {
  struct State {
    std::vector<Element> elements;
    std::vector<int> open;
  } state;
  XML_Parser parser = XML_ParserCreateNS("UTF-8", ' ');
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* s = static_cast<State*>(data);
        Element e;
        e.name = name;
        for (int i = 0; attributes[i] != nullptr; i += 2)
          e.attributes[attributes[i]] = attributes[i + 1];
        e.parent = s->open.empty() ? -1 : s->open.back();
        s->open.push_back(static_cast<int>(s->elements.size()));
        s->elements.push_back(std::move(e));
      },
      [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    auto* s = static_cast<State*>(data);
    if (!s->open.empty()) s->elements[s->open.back()].text.append(text, length);
  });
  const bool ok = XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK;
  EXPECT_TRUE(ok) << XML_ErrorString(XML_GetErrorCode(parser)) << " at line "
                  << XML_GetCurrentLineNumber(parser);
  XML_ParserFree(parser);
  return state.elements;
}

const std::string kSvg = "http://www.w3.org/2000/svg ";

bool within(const std::vector<Element>& doc, int index, int ancestor) {
  for (int i = doc[index].parent; i >= 0; i = doc[i].parent) {
    if (i == ancestor) return true;
  }
  return false;
}

std::vector<int> select(const std::vector<Element>& doc, const std::string& name,
                        const std::string& cls, int ancestor = -1) {
  std::vector<int> out;
  for (int i = 0; i < static_cast<int>(doc.size()); ++i) {
    const auto& e = doc[i];
    if (e.name != kSvg + name) continue;
    auto c = e.attributes.find("class");
    if (!cls.empty() && (c == e.attributes.end() || c->second != cls)) continue;
    if (ancestor >= 0 && !within(doc, i, ancestor)) continue;
    out.push_back(i);
  }
  return out;
}

// A run with its plot recorded from reset: the default windows, or the given ones.
current_plot::Plot plotOfRun(vboard::BoardOptions options, Picoseconds until,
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
