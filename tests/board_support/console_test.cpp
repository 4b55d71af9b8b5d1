// The console's output operations on USART2, character by character as they
// leave the transmitter, and the time a line takes on the wire.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board_support.h"

namespace bsp {
namespace {

using vboard::milliseconds;

class Console : public ::testing::Test {
 protected:
  Console() : fw(sim) {
    sim.board().trace().setRecording(true);
    sim.cpu().call([&] { fw.stepsOneToSeven(); });
    settle();  // enabling the transmitter sends an idle frame first
    EXPECT_FALSE(sim.board().trace().faulted()) << sim.board().trace().firstFault();
    sim.board().trace().clear();
  }

  // Lets the last character leave the line.
  void settle() {
    auto& clock = sim.board().clock();
    clock.advanceTo(clock.now() + milliseconds(2));
  }

  std::string sent(const std::function<void()>& output) {
    sim.board().trace().clear();
    sim.cpu().call(output);
    settle();
    return sim.board().trace().console();
  }

  Simulation sim;
  Firmware fw;
};

TEST_F(Console, EachOperationSendsExactlyItsCharacters) {
  auto sendStr = fw.get<void(const char*)>("UART_SendStr");
  auto sendBufHex = fw.get<void(const char*, std::uint16_t)>("UART_SendBufHex");
  auto sendHex8 = fw.get<void(std::uint8_t)>("UART_SendHex8");
  const char bytes[] = {'\x45', '\x6D', '\x00', '\xFF', '\x80', '\x0A', '\x9C'};

  struct Case {
    const char* what;
    std::function<void()> output;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty string", [&] { sendStr(""); }, ""},
      {"string, no NUL", [&] { sendStr("OK\r\n"); }, "OK\r\n"},
      {"buffer", [&] { sendBufHex(bytes, 4); }, "456D00FF"},
      {"bytes from 0x80 up", [&] { sendBufHex(bytes + 3, 4); }, "FF800A9C"},
      {"zero-length buffer", [&] { sendBufHex(bytes, 0); }, ""},
      {"one byte", [&] { sendHex8(0x0E); }, "0E"},
      {"high byte", [&] { sendHex8(0xF0); }, "F0"},
      {"byte 0xA5", [&] { sendHex8(0xA5); }, "A5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sent(c.output), c.expected) << c.what;
  }
  ASSERT_TRUE(sim.board().trace().select(vboard::Severity::Warning).empty());
}

// Every byte value: two upper-case digits, high nibble first, nothing between.
TEST_F(Console, BufferHexOfEveryByteValue) {
  auto sendBufHex = fw.get<void(const char*, std::uint16_t)>("UART_SendBufHex");
  std::vector<char> all(256);
  std::string expected;
  for (unsigned v = 0; v < 256; ++v) {
    all[v] = static_cast<char>(v);
    expected += "0123456789ABCDEF"[v >> 4];
    expected += "0123456789ABCDEF"[v & 15];
  }
  EXPECT_EQ(sent([&] { sendBufHex(all.data(), 256); }), expected);
}

// A 66-character line: 660 bits at 80 MHz / 694 = 115274 baud, about 5.7 ms on
// the wire. The call blocks until its last character is in the data
// register: two character times before the line is done (one shifting out,
// one waiting).
TEST_F(Console, A66CharacterLineTakesItsTimeOnTheWire) {
  const std::string line = std::string(64, 'x') + "\r\n";
  ASSERT_EQ(line.size(), 66u);
  auto& clock = sim.board().clock();
  Picoseconds callTook = 0;
  EXPECT_EQ(sent([&] {
              const Picoseconds start = clock.now();
              fw.UART_SendStr(line.c_str());
              callTook = clock.now() - start;
            }),
            line);

  const Picoseconds charTime = vboard::cyclesToTime(10 * 694, 80000000);  // 86.75 us
  const auto starts = consoleTimes(sim.board().trace());
  ASSERT_EQ(starts.size(), 66u);
  const Picoseconds onWire = starts.back() + charTime - starts.front();
  EXPECT_EQ(onWire, 66 * charTime);
  EXPECT_NEAR(vboard::toMicroseconds(onWire), 5725.5, 1.0);
  EXPECT_GE(callTook, 64 * charTime);
  EXPECT_LT(callTook, 65 * charTime);
}

}  // namespace
}  // namespace bsp
