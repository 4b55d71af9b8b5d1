// nrf24sim's energy figures as a user meets them: the summary, the energy
// events of the log, the current plot and the currents in the logic trace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "energy/svg_reader.h"
#include "run_tool.h"

namespace {

using tooltest::field;
using tooltest::lines;
using tooltest::nrf24sim;
using tooltest::occurrences;
using tooltest::slurp;
using tooltest::tempPath;

TEST(Energy, TheSummaryGivesAverageCurrentChargePerFrameAndBatteryLife) {
  struct Case {
    std::string args;
    std::vector<std::string> says;
    std::vector<std::string> never;
  };
  const Case cases[] = {
      {"",
       {"energy at 3.00 V", "average current: ~8.03 mA (MCU ~8.00 mA, radio 28.9 \u00b5A)",
        "per OK frame (4, 500 ms each): ~4.01 mC (MCU ~4.00 mC, radio 14.6 \u00b5C)",
        "battery life on CR2032 (225 mAh): ~28.0 h",
        "warning: the average 8.03 mA is above the 3.00 mA a CR2032 gives continuously",
        "battery life on 2xAA (2500 mAh): ~311 h (13.0 days)",
        "estimates: mcu.run = 100 \u00b5A/MHz"},
       {"retransmission", "what-if"}},
      // Each of the 10 retransmissions: ACK wait, TX settling and the packet.
      {"--receiver off",
       {"per MAX RETRANSMIT frame (4, 500 ms each)",
        "one retransmission (ACK wait, TX settling, packet; mean of 50): radio 13.5 \u00b5C"},
       {"per OK frame"}},
      {"--current mcu.run=10uA/MHz --supply 3.3V --battery 1000mAh",
       {"energy at 3.30 V", "average current: 829 \u00b5A (MCU 800 \u00b5A",
        "battery life on 1000 mAh: 1206 h", "given: mcu.run = 10.0 \u00b5A/MHz"},
       {"warning:", "CR2032", "~"}},
      {"--what-if mcu-sleeps --sleep-current 1mA",
       {"what-if mcu-sleeps (an estimate: the same run with the MCU in Sleep, 1.00 mA"},
       {}},
      // The second frame polls a chip that lost its payload: the first still
      // ends where the second starts.
      {"--unplug 1s-2s -t 2.5s",
       {"frames: 1 (OK 1",
        "per OK frame (1, 500 ms each): ~4.01 mC (MCU ~4.00 mC, radio 14.2 \u00b5C)"},
       {"no complete frame"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = nrf24sim(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const auto& text : c.says) EXPECT_NE(r.err.find(text), std::string::npos) << text;
    const auto energy = r.err.substr(r.err.find("  energy at"));
    for (const auto& text : c.never) EXPECT_EQ(energy.find(text), std::string::npos) << text;
  }
}

TEST(Energy, TheLogCarriesEachFrameAndTheRun) {
  const std::string path = tempPath("energy.jsonl");
  const auto r = nrf24sim("-t 3s -q --events " + path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The console first: the log of a broken run can be too large to read in seconds.
  ASSERT_EQ(occurrences(r.out, "[2E] OK\r\n"), 5u) << r.out;
  std::vector<std::string> frames, consoleStarts, powerUps;
  std::string run;
  for (const auto& line : lines(slurp(path))) {
    const std::string type = field(line, "type");
    if (type == "console" && field(line, "text").rfind("Message", 0) == 0) {
      consoleStarts.push_back(field(line, "t"));
    } else if (type == "spi" && field(line, "mosi") == "20 0A") {
      powerUps.push_back(field(line, "t"));  // CONFIG: PWR_UP, CRC on
    } else if (type == "energy") {
      if (field(line, "scope") == "frame") frames.push_back(line);
      if (field(line, "scope") == "run") run = line;
    }
  }
  ASSERT_EQ(frames.size(), 5u);
  ASSERT_EQ(consoleStarts.size(), 5u);
  double completeTotal = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(frames[i]);
    EXPECT_EQ(field(frames[i], "frame"), std::to_string(i));
    EXPECT_EQ(field(frames[i], "outcome"), "OK");
    EXPECT_EQ(field(frames[i], "packets"), "1");
    // A frame runs from the CONFIG write that powers the radio up just
    // before its console line to the next frame's.
    const auto powerUpBefore = [&](const std::string& t) {
      std::string last;
      for (const auto& p : powerUps) {
        if (std::stod(p) <= std::stod(t)) last = p;
      }
      return last;
    };
    const std::string start = field(frames[i], "start");
    EXPECT_EQ(start, powerUpBefore(consoleStarts[i]));
    EXPECT_LT(std::stod(consoleStarts[i]) - std::stod(start), 20e-6);
    const bool last = i + 1 == frames.size();
    EXPECT_EQ(field(frames[i], "end"), last ? "3.000000000" : powerUpBefore(consoleStarts[i + 1]));
    EXPECT_EQ(field(frames[i], "complete"), last ? "false" : "true");
    if (!last) completeTotal += std::stod(field(frames[i], "total"));
  }
  ASSERT_FALSE(run.empty());
  EXPECT_EQ(field(run, "t"), "3.000000000");
  EXPECT_EQ(field(run, "supply_V"), "3.000");
  EXPECT_EQ(field(run, "frames"), "4");
  EXPECT_EQ(field(run, "above_continuous_rating"), "[\"CR2032\"]");
  EXPECT_EQ(field(run, "estimates"), "[\"mcu.run\"]");
  // The run's mean per OK frame is the mean of the four complete frames.
  const auto perFrame = run.substr(run.find("\"per_frame_uC\""));
  EXPECT_NEAR(std::stod(field(perFrame, "total")), completeTotal / 4, 1e-5);
}

TEST(Energy, TheCurrentPlotIsAnSvgWithAPanelPerWindow) {
  struct Case {
    std::string args;
    std::size_t panels;
  };
  const Case cases[] = {
      {"-t 1100ms", 2},                 // the 500 ms around the first frame, and it close up
      {"-t 1100ms --receiver off", 2},  // every frame alike: no second close-up
      {"-t 1100ms --plot-window 0.5s-0.52s --plot-window 1s-1.1s --plot-window 2s-3s", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string path = tempPath("current.svg");
    const auto r = nrf24sim(c.args + " -q --current-plot " + path);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto doc = svgtest::parse(slurp(path));
    ASSERT_FALSE(doc.empty());
    EXPECT_EQ(doc[0].name, svgtest::kSvg + "svg");
    EXPECT_EQ(svgtest::select(doc, "g", "panel").size(), c.panels);
    EXPECT_EQ(svgtest::select(doc, "path", "part").size(), 2 * c.panels);
  }
}

TEST(Energy, TheLogicTraceCarriesTheCurrentsAsRealValues) {
  const std::string vcd = tempPath("currents.vcd");
  const auto r = nrf24sim("-t 1s -q --vcd " + vcd);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string text = slurp(vcd);
  for (const char* var : {"$var real 64 ( I_radio_mA $end", "$var real 64 ) I_mcu_mA $end",
                          "$var real 64 * I_total_mA $end"}) {
    EXPECT_NE(text.find(var), std::string::npos) << var;
  }
  EXPECT_NE(text.find("\nr12.6 (\n"), std::string::npos);  // RX at 250 kbps, for the ACK
  EXPECT_NE(text.find("\nr8 )\n"), std::string::npos);     // the MCU at 80 MHz
  // GTKWave's own reader takes them (its converter to FST, and back).
  if (std::system("command -v vcd2fst >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "GTKWave is not installed: its reader is not tried";
  }
  const std::string fst = tempPath("currents.fst");
  ASSERT_EQ(tooltest::run("vcd2fst", vcd + " " + fst).exitCode, 0);
  const auto back = tooltest::run("fst2vcd", fst);
  ASSERT_EQ(back.exitCode, 0) << back.err;
  EXPECT_NE(back.out.find("I_radio_mA"), std::string::npos);
  EXPECT_NE(back.out.find("r12.6 "), std::string::npos);
  std::remove(fst.c_str());
}

}  // namespace
