// GDB on one node of a world (--scenario --gdb --gdb-node), through gdb-multiarch.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "debug_run.h"

namespace {

// True when part occurs anywhere in text; the checks below look for fragments of longer GDB and
// console output.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Writes the scenario text to a path from gdbtest::tempFile and returns that path for --scenario.
std::string writeScenario(const std::string& name, const std::string& text) {
  const std::string path = gdbtest::tempFile(name);
  std::ofstream(path) << text;
  return path;
}

// Nodes a and b run the same firmware image, b powers on 100 ms after the start with
// period_transmit set to 3, and host has no image; the world lasts 1200 ms.
const std::string kTwoNodes = R"(duration = "1200ms"
[[node]]
name = "a"
image = ")" NRF24_STM32_ELF R"("
[[node]]
name = "b"
image = ")" NRF24_STM32_ELF R"("
power_on = "100ms"
set = ["period_transmit=3"]
[[node]]
name = "host"
)";

TEST(GdbWorld, OneNodeIsDebuggedWhileTheWorldRunsAroundIt) {
  const std::string scenario = writeScenario("world.toml", kTwoNodes);
  // Port 0 lets the board choose a free port, which port() then reports; the assertion shows the
  // board's stderr if none came back.
  gdbtest::BoardProcess board({"--scenario", scenario, "--gdb", "127.0.0.1:0", "--gdb-node", "b"});
  const int port = board.port();
  ASSERT_GT(port, 0) << board.err();
  // The breakpoint's first three hits are ignored, so GDB stops at the fourth SysTick on node b;
  // after two steps the breakpoint is deleted and the node runs on to the world's end.
  const gdbtest::GdbResult gdb =
      gdbtest::runGdb("set pagination off\nset confirm off\nfile " NRF24_STM32_ELF
                      "\ntarget extended-remote 127.0.0.1:" +
                      std::to_string(port) + R"(
break SysTick_Handler
ignore 1 3
continue
print period_transmit
monitor time
next
next
monitor time
delete
continue
)");
  const std::string& out = gdb.output;
  // Node b's core: its own initial value, its own clock (powered up 100 ms late).
  EXPECT_TRUE(has(out, "$1 = 3 '\\003'")) << out;
  EXPECT_TRUE(has(out, "virtual time: 0.5081")) << out;
  EXPECT_TRUE(has(out, "[Inferior 1 (process 1) exited normally]")) << out;
  // The board process must exit with status 0 once the world completes.
  EXPECT_EQ(board.wait(), 0) << board.err();
  EXPECT_TRUE(has(board.err(), "waiting for GDB on 127.0.0.1:")) << board.err();
  EXPECT_TRUE(has(board.err(), "(node b)")) << board.err();
  // Every node ran to the world's end: b every 300 ms, a and the host build every 500 ms.
  const std::string console = board.out();
  EXPECT_TRUE(has(console, "b: Message a transmettre:>456D697373696F6E2070617175657420235F0200<"))
      << console;
  EXPECT_TRUE(has(console, "a: Message a transmettre:>456D697373696F6E2070617175657420235F0100<"))
      << console;
  EXPECT_TRUE(has(console, "host: Message a transmettre:>456D697373696F6E2070617175657420235F01"))
      << console;
}

TEST(GdbWorld, ANodeThatCannotBeDebuggedIsRefused) {
  const std::string scenario = writeScenario("refused.toml", kTwoNodes);
  const struct {
    std::string node;
    std::string says;
  } cases[] = {
      {"host", "--gdb-node host: host runs the host build"},
      {"nobody", "--gdb-node nobody: the scenario has no node nobody"},
  };
  for (const auto& c : cases) {
    gdbtest::BoardProcess board(
        {"--scenario", scenario, "--gdb", "127.0.0.1:0", "--gdb-node", c.node});
    // Each refused node makes the board exit with status 2 and give the reason on stderr.
    EXPECT_EQ(board.wait(), 2);
    EXPECT_TRUE(has(board.err(), c.says)) << board.err();
  }
}

}  // namespace
