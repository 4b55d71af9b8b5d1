// The real client against the real server: gdb-multiarch in batch mode
// debugging the flashed image that nrf24sim --gdb runs on the virtual board.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "debug_run.h"
#include "tools/elf/elf_file.h"

namespace gdbtest {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every match of `pattern`'s first group, in order.
std::vector<std::string> captures(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

std::string connect(int port) {
  return "set pagination off\nset confirm off\ntarget extended-remote 127.0.0.1:" +
         std::to_string(port) + "\n";
}

TEST(GdbEndToEnd, BreakStepWatchReadTimeUnwindLoadAndKill) {
  BoardProcess board({"--gdb", "127.0.0.1:0", "-t", "5s", NRF24_STM32_ELF});
  const int port = board.port();
  ASSERT_GT(port, 0) << board.err();
  const GdbResult gdb = runGdb(connect(port) + R"(
break SysTick_Handler
ignore 1 4
continue
print cptr_transmit
print cptr
disable 1
tbreak main.cpp:76
continue
step
frame
watch ::Message[18]
disable 1
continue
delete 3
enable 1
continue
bt
monitor time
continue
monitor time
print/x *(unsigned*)0x40013000
print/x *(unsigned*)0x40013000
print/x *(unsigned*)0x40013008
print/x *(unsigned*)0x40013008
load
compare-sections
kill
)");
  const std::string& out = gdb.output;
  EXPECT_EQ(gdb.exitCode, 0) << out;

  // The fifth tick is the first that sends: the counters as it finds them.
  // (With link-time optimisation the handler's opening line may have two
  // locations, 1.1 and 1.2; the second is disabled with the first.)
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Breakpoint 1(\.1)?, SysTick_Handler \(\))")))
      << out;
  EXPECT_TRUE(contains(out, "$1 = 5 '\\005'\n$2 = 0 '\\000'")) << out;
  // One step from the call enters the function, with its arguments.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n#0  Transmit_Message \([^\n]*Message=)")))
      << out;
  // A hardware watchpoint: the next frame's counter lands in Message[18].
  EXPECT_TRUE(contains(out, "Hardware watchpoint 3: ::Message[18]")) << out;
  EXPECT_TRUE(contains(out, "Old value = 0 '\\000'\nNew value = 1 '\\001'")) << out;
  // Unwinding through the exception frame into the interrupted idle loop.
  EXPECT_TRUE(std::regex_search(
      out,
      std::regex(R"(#0  SysTick_Handler \(\)[^\n]*\n#1  <signal handler called>\n#2  main \(\))")))
      << out;
  // Virtual time advances by one tick period between two stops in the handler.
  const auto times = captures(out, R"(virtual time: (\d+\.\d+) s)");
  ASSERT_EQ(times.size(), 2u) << out;
  EXPECT_NEAR(std::stod(times[1]) - std::stod(times[0]), 0.1, 1e-6) << out;
  // SPI1 CR1 and SR read twice through the debugger: the same values, and CR1
  // as the firmware configured it (master, enabled).
  const auto values = captures(out, R"(\$\d+ = (0x[0-9a-f]+))");
  ASSERT_EQ(values.size(), 4u) << out;
  EXPECT_EQ(values[0], values[1]);
  EXPECT_EQ(values[2], values[3]);
  EXPECT_EQ(std::stoul(values[0], nullptr, 16) & 0x44u, 0x44u) << "SPE and MSTR";
  // `load` writes the image again, and flash then matches the file.
  std::string elfError;
  const auto elf = elf::ElfFile::open(NRF24_STM32_ELF, elfError);
  ASSERT_TRUE(elf) << elfError;
  char start[64];
  std::snprintf(start, sizeof start, "Start address 0x%08llx, load size",
                static_cast<unsigned long long>(elf->entry() & ~1ULL));  // no Thumb bit
  EXPECT_TRUE(contains(out, start)) << out;
  EXPECT_TRUE(contains(out, "Section .text, range")) << out;
  EXPECT_FALSE(contains(out, "MIS-MATCHED")) << out;
  EXPECT_TRUE(contains(out, "[Inferior 1 (process 1) killed]")) << out;

  EXPECT_EQ(board.wait(), 0) << board.err();
  EXPECT_TRUE(contains(board.err(), "stopped: killed from GDB")) << board.err();
  EXPECT_TRUE(contains(board.out(), "235F0000<: [2E] OK")) << board.out();
}

TEST(GdbEndToEnd, LateComerRefusedOutsideTheMapAnErrorAndTheEndIsAnExit) {
  BoardProcess board({"--gdb", "127.0.0.1:0", "-t", "700ms", NRF24_STM32_ELF});
  const int port = board.port();
  ASSERT_GT(port, 0) << board.err();
  const std::string second = "timeout 60 gdb-multiarch -batch -nx -ex 'target extended-remote " +
                             std::string("127.0.0.1:") + std::to_string(port) + "' 2>&1";
  // Errors would end a batch script: these two are caught and printed.
  const GdbResult gdb = runGdb(connect(port) + "shell " + second + R"(
python
for command in ("x/wx 0x60000000", "print *(unsigned*)0x20018000"):
    try:
        gdb.execute(command)
    except gdb.MemoryError as e:
        print(e)
end
continue
)");
  const std::string& out = gdb.output;
  EXPECT_TRUE(contains(out, "E.another GDB client is connected")) << out;
  EXPECT_TRUE(contains(out, "Cannot access memory at address 0x60000000")) << out;
  EXPECT_TRUE(contains(out, "Cannot access memory at address 0x20018000")) << "past SRAM1";
  EXPECT_TRUE(contains(out, "[Inferior 1 (process 1) exited normally]")) << out;
  EXPECT_EQ(board.wait(), 0) << board.err();
  EXPECT_TRUE(contains(board.err(), "refused a connection")) << board.err();
  EXPECT_TRUE(contains(board.out(), "235F0000<: [2E] OK")) << board.out();
}

TEST(GdbEndToEnd, DetachLetsTheBoardRunToItsEnd) {
  BoardProcess board({"--gdb", "127.0.0.1:0", "-t", "1200ms", NRF24_STM32_ELF});
  const int port = board.port();
  ASSERT_GT(port, 0) << board.err();
  const GdbResult gdb = runGdb(connect(port) + "break main\ncontinue\ndetach\n");
  EXPECT_TRUE(contains(gdb.output, "Breakpoint 1, main ()")) << gdb.output;
  EXPECT_EQ(board.wait(), 0) << board.err();
  EXPECT_TRUE(contains(board.err(), "GDB detached: the board runs on")) << board.err();
  EXPECT_TRUE(contains(board.err(), "1.200000 s of virtual time")) << board.err();
  EXPECT_TRUE(contains(board.out(), "235F0100<: [2E] OK")) << board.out();
}

}  // namespace
}  // namespace gdbtest
