// The output formats: VCD rules that sigrok depends on, JSON escaping, console lines.
#include <gtest/gtest.h>

#include <sstream>

#include "event_log.h"
#include "vcd_writer.h"

namespace nrf24sim {
namespace {

using vboard::nanoseconds;

TEST(VcdWriter, HeaderInitialValuesOrderAndFinalTimestamp) {
  std::ostringstream out;
  VcdWriter vcd(out, {{"PA4", "CSN", true}, {"PA5", "SCK", false}});
  // Stamped ahead of the clock and out of order across nets, as an SPI byte is.
  vcd.onEdge("PA5", true, nanoseconds(300));
  vcd.onEdge("PA4", false, nanoseconds(100));
  vcd.onEdge("PB9", true, nanoseconds(150));  // not traced
  vcd.flushBefore(nanoseconds(200));          // only the CSN edge is final yet
  EXPECT_EQ(out.str().find("#30"), std::string::npos);
  vcd.onEdge("PA5", false, nanoseconds(400));
  vcd.finish(nanoseconds(1000));
  EXPECT_EQ(out.str(),
            "$timescale 10ns $end\n"
            "$var wire 1 ! CSN $end\n"
            "$var wire 1 \" SCK $end\n"
            "$enddefinitions $end\n"
            "#0\n$dumpvars\n1!\n0\"\n$end\n"
            "#10\n0!\n"
            "#30\n1\"\n"
            "#40\n0\"\n"
            "#100\n");
}

TEST(VcdWriter, RepeatedLevelsAreNotWrittenAndTimeNeverGoesBack) {
  std::ostringstream out;
  VcdWriter vcd(out, {{"PA4", "CSN", true}});
  vcd.onEdge("PA4", true, nanoseconds(50));  // no change
  vcd.onEdge("PA4", false, nanoseconds(60));
  vcd.finish(nanoseconds(60));
  EXPECT_NE(out.str().find("#6\n0!\n#7\n"), std::string::npos) << out.str();
}

TEST(EventLog, JsonEscapingAndHex) {
  EXPECT_EQ(jsonString("a\"b\\c\r\n\x01\xC3"), "\"a\\\"b\\\\c\\r\\n\\u0001\\u00C3\"");
  EXPECT_EQ(hexBytes({0x07, 0xFF}, true), "07 FF");
  EXPECT_EQ(hexBytes({0xC2, 0x0A}, false), "C20A");
  EXPECT_EQ(hexBytes({}, true), "");
}

TEST(ConsoleLines, SplitsOnCrLfAndStampsTheFirstCharacter) {
  ConsoleLines lines;
  ConsoleLines::Line line;
  std::vector<ConsoleLines::Line> got;
  const std::string text = "ab\r\n\r\nc\rd\r\n";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lines.add(i * 10, text[i], line)) got.push_back(line);
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text, "ab");
  EXPECT_EQ(got[0].t, 0u);
  EXPECT_EQ(got[1].text, "");
  EXPECT_EQ(got[1].t, 40u);
  EXPECT_EQ(got[2].text, "c\rd");
  EXPECT_EQ(got[2].t, 60u);
}

}  // namespace
}  // namespace nrf24sim
