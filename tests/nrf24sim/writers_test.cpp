// The output formats: VCD rules that sigrok depends on, JSON escaping, console
// lines, the event log's order and filter, the summary's figures and words.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "event_log.h"
#include "run_summary.h"
#include "vboard/core/spi_monitor.h"
#include "vcd_writer.h"

namespace nrf24sim {
namespace {

using vboard::nanoseconds;

// With a 10 ns timescale, flushBefore(300 ns) writes the 100 ns change as #10 but holds #30 back.
// finish(1000 ns) then closes the dump with #100. Initial levels go under $dumpvars at #0. An edge
// on a pin with no Signal, PB9 here, writes nothing.
TEST(VcdWriter, HeaderInitialValuesOrderAndFinalTimestamp) {
  std::ostringstream out;
  // Each Signal gives the pin, the wire's name and its level at time zero. Codes follow
  // declaration order: CSN gets ! and SCK the double-quote character.
  VcdWriter vcd(out, {{"PA4", "CSN", true}, {"PA5", "SCK", false}});
  vcd.onEdge("PA4", false, nanoseconds(100));
  vcd.onEdge("PB9", true, nanoseconds(150));  // not traced
  vcd.onEdge("PA5", true, nanoseconds(300));
  vcd.flushBefore(nanoseconds(300));  // the clock has not left the SCK edge's tick yet
  EXPECT_NE(out.str().find("#10\n0!\n"), std::string::npos);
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

// CSN starts high, so the high edge at 50 ns writes nothing. The low edge at 60 ns gives #6.
// finish at that same 60 ns still writes #7, one tick past the last change.
TEST(VcdWriter, RepeatedLevelsAreNotWrittenAndTimeNeverGoesBack) {
  std::ostringstream out;
  VcdWriter vcd(out, {{"PA4", "CSN", true}});
  vcd.onEdge("PA4", true, nanoseconds(50));  // no change
  vcd.onEdge("PA4", false, nanoseconds(60));
  vcd.finish(nanoseconds(60));
  EXPECT_NE(out.str().find("#6\n0!\n#7\n"), std::string::npos) << out.str();
}

// Codes come from the printable range ! to ~, which is 94 characters, so the 225 codes here need
// two characters for the later ones. The expected strings fit a low-digit-first reading. Index
// 223, the last UART_TX, is 2 × 94 + 35, which gives D (! + 35) then # (! + 2). Index 224, the
// current, gives E#.
TEST(VcdWriter, ScopesAndPrintableIdentifiersPastTheFirst94) {
  // 32 nodes of a world: 224 wires, more than one character's codes.
  std::vector<VcdWriter::Signal> signals;
  for (int node = 0; node < 32; ++node) {
    for (const char* wire : {"CSN", "SCK", "MOSI", "MISO", "CE", "IRQ", "UART_TX"}) {
      const std::string scope = "n" + std::to_string(node);
      signals.push_back({scope + "/" + wire, wire, false, scope});
    }
  }
  std::ostringstream out;
  // The third argument declares real variables by name and scope, so the current lands inside
  // n31's scope.
  VcdWriter vcd(out, signals, {{"I_total_mA", "n31"}});
  vcd.onEdge("n31/UART_TX", true, nanoseconds(20));
  vcd.finish(nanoseconds(40));
  std::set<std::string> ids;
  std::istringstream in(out.str());
  std::string line, lastScope;
  for (int scopes = 0; std::getline(in, line) && line != "$enddefinitions $end";) {
    if (line.rfind("$scope module ", 0) == 0) lastScope = line, ++scopes;
    if (line.rfind("$var ", 0) != 0) continue;
    // Skips the $var keyword, the type and the size to reach the identifier code, the fourth
    // field.
    const std::string id = line.substr(line.find(' ', line.find(' ', 5) + 1) + 1);
    const std::string code = id.substr(0, id.find(' '));
    for (const char c : code) EXPECT_TRUE(c >= '!' && c <= '~') << line;
    EXPECT_TRUE(ids.insert(code).second) << "a code twice: " << line;
  }
  // 32 nodes of 7 wires make 224, plus the one real variable.
  EXPECT_EQ(ids.size(), 225u);
  EXPECT_EQ(lastScope, "$scope module n31 $end");
  // The last node's console line and its current, by their codes of two characters.
  EXPECT_NE(out.str().find("$var wire 1 D# UART_TX $end"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("$var real 64 E# I_total_mA $end\n$upscope $end\n"), std::string::npos);
  // The 20 ns edge falls on tick 2, and finish at 40 ns writes #4.
  EXPECT_NE(out.str().find("#2\n1D#\n#4\n"), std::string::npos);
}

TEST(EventLog, JsonEscapingAndHex) {
  EXPECT_EQ(jsonString("a\"b\\c\r\n\x01\xC3"), "\"a\\\"b\\\\c\\r\\n\\u0001\\u00C3\"");
  // The flag picks space-separated or run-together upper-case pairs.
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

// Feeds a log the way the board does: console characters one by one, other
// events as they happen.
struct LogFixture {
  std::ostringstream out;
  EventLog log;
  explicit LogFixture(EventTypes types = allEventTypes()) : log(out, types) {}

  void console(vboard::Picoseconds t, const std::string& text, vboard::Picoseconds step = 10) {
    for (char c : text) {
      log.onEvent({t, "usart2", vboard::ConsoleChar{c}});
      t += step;
    }
  }
  void spi(vboard::Picoseconds t) {
    log.onEvent({t, vboard::SpiMonitor::kTraceSource, vboard::SpiTransaction{{0xFF}, {0x0E}}});
  }
  void warning(vboard::Picoseconds t) {
    log.onEvent({t, "tx", vboard::Note{vboard::Severity::Warning, "w"}});
  }
  std::vector<std::string> lines() {
    std::vector<std::string> got;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) got.push_back(line);
    return got;
  }
};

// Picoseconds print as seconds to nine places, so 5000 ps shows as 0.000000005. The SPI at 10015
// and the warning at 10018 arrive while "ab" is open, so they are held and written after it. Nine
// places show whole nanoseconds only, so they print as 0.000000010.
TEST(EventLog, AConsoleLineIsWrittenAtItsFirstCharactersTimeBeforeWhatHappenedDuringIt) {
  LogFixture f;
  f.spi(5000);
  f.console(10000, "ab");
  f.spi(10015);  // while the line is open
  f.warning(10018);
  f.console(10020, "\r\n");
  f.spi(10040);
  EXPECT_EQ(f.lines(), (std::vector<std::string>{
                           R"({"t":0.000000005,"type":"spi","mosi":"FF","miso":"0E"})",
                           R"({"t":0.000000010,"type":"console","text":"ab"})",
                           R"({"t":0.000000010,"type":"spi","mosi":"FF","miso":"0E"})",
                           R"({"t":0.000000010,"type":"warning","source":"tx","text":"w"})",
                           R"({"t":0.000000010,"type":"spi","mosi":"FF","miso":"0E"})"}));
}

// The kMaxHeldEvents SPI events held behind the open "Message: " push it out as a partial line
// marked complete:false, with the held events after it. "OK" then starts a new line at 3 ms.
// finish writes the still-open "half" as partial, so the output has kMaxHeldEvents + 3 lines.
TEST(EventLog, ALineOpenForTooLongIsWrittenInPartsAndTheRunsEndClosesIt) {
  LogFixture f;
  f.console(1000000, "Message: ");
  for (std::size_t i = 0; i < EventLog::kMaxHeldEvents; ++i) f.spi(2000000 + i * 1000);
  f.console(3000000000, "OK\r\n");
  f.console(4000000000, "half");
  f.log.finish(5000000000, nullptr, 0);
  const auto got = f.lines();
  ASSERT_EQ(got.size(), EventLog::kMaxHeldEvents + 3);
  EXPECT_EQ(got.front(),
            R"({"t":0.000001000,"type":"console","text":"Message: ","complete":false})");
  EXPECT_EQ(got[got.size() - 2], R"({"t":0.003000000,"type":"console","text":"OK"})");
  EXPECT_EQ(got.back(), R"({"t":0.004000000,"type":"console","text":"half","complete":false})");
}

// EventTypes is a bitset indexed by EventType. With only Console set, the SPI, the warning and the
// registers given to finish all stay out.
TEST(EventLog, OnlyTheChosenTypesAreWritten) {
  LogFixture f(EventTypes().set(static_cast<std::size_t>(EventType::Console)));
  f.console(10, "x");
  f.spi(20);
  f.warning(30);
  f.console(40, "\r\n");
  const std::vector<std::pair<std::string, std::string>> registers = {{"CONFIG", "08"}};
  f.log.finish(100, &registers, 0);
  EXPECT_EQ(f.lines(),
            (std::vector<std::string>{R"({"t":0.000000000,"type":"console","text":"x"})"}));
}

// The virtual-over-wall ratio keeps two significant digits. 20 / 25.7 = 0.778 is written 0.78x,
// and 9.97 rounds to 10x with no decimal. From 100 up every integer digit stays, so 212.4 gives
// 212x. A zero wall time gives words instead of a number.
TEST(Summary, SpeedHasTwoSignificantDigits) {
  const std::tuple<double, double, const char*> cases[] = {
      {20.0, 25.7, "0.78x"}, {1.0, 1.0, "1.0x"},      {0.9996, 1.0, "1.0x"},
      {9.97, 1.0, "10x"},    {4.66, 1.0, "4.7x"},     {47.3, 1.0, "47x"},
      {212.4, 1.0, "212x"},  {0.0123, 1.0, "0.012x"}, {1.0, 0.0, "too fast to measure"},
  };
  for (const auto& [virtualSeconds, wall, text] : cases) {
    EXPECT_EQ(speedText(virtualSeconds, wall), text) << virtualSeconds << " / " << wall;
  }
}

// The constructor's name picks out the transmitter. Data packets (ack false) from board-a count as
// sent, 3 of 35 lost. Acknowledgements (ack true), here from rx, count as sent back, 32 of 35
// lost. The console line ending in OK counts one frame, and the unfinished "Message a" counts
// none.
TEST(Summary, CountsAndWordsFollowTheEvents) {
  RunSummary summary("board-a");  // the transmitter, by the name it was given
  auto air = [&](const char* from, bool ack, bool lost) {
    vboard::AirPacket p;
    p.from = from;
    p.ack = ack;
    p.lost = lost;
    summary.onEvent({0, from, p});
  };
  for (int i = 0; i < 35; ++i) air("board-a", false, i < 3);
  for (int i = 0; i < 35; ++i) air("rx", true, i < 32);
  air("rx", false, false);  // another node's data: not the transmitter's
  air("tx", false, false);  // nor is a radio's that has the usual name
  for (char c : std::string("Message a transmettre:>00<: [2E] OK\r\nMessage a")) {
    summary.onEvent({0, "usart2", vboard::ConsoleChar{c}});
  }
  RunEnd end;
  end.virtualTime = vboard::seconds(1);
  end.wallSeconds = 1;
  end.delivered = 1;
  end.stopped = "interrupted (SIGINT)";
  const std::string text = summary.render(end);
  EXPECT_EQ(text.rfind("nrf24sim: 1.000000 s of virtual time", 0), 0u) << text;
  EXPECT_NE(text.find("frames: 1 (OK 1, MAX RETRANSMIT 0, TIMEOUT 0)"), std::string::npos);
  EXPECT_NE(text.find("air: 35 packets from the transmitter (3 lost), 35 acknowledgements sent "
                      "back (3 heard, 32 lost)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("receiving node: 1 payload delivered"), std::string::npos) << text;
  EXPECT_NE(text.find("stopped: interrupted (SIGINT)"), std::string::npos) << text;
}

}  // namespace
}  // namespace nrf24sim
