// The real client against the real server: gdb-multiarch in batch mode
// debugging the flashed image that nrf24sim --gdb runs on the virtual board.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "debug_run.h"
#include "vboard/elf/elf_file.h"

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

// The line of the firmware's main.cpp that holds `text`.
int lineOf(const std::string& text) {
  std::ifstream source(NRF24_SOURCE_DIR "/firmware/Core/Src/main.cpp");
  std::string line;
  for (int n = 1; std::getline(source, line); ++n) {
    if (line.find(text) != std::string::npos) return n;
  }
  return 0;
}

TEST(GdbEndToEnd, BreakStepWatchReadTimeUnwindLoadAndKill) {
  const int sendLine = lineOf("Transmit_Message(Message, taille_message);");
  ASSERT_GT(sendLine, 0);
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
tbreak main.cpp:)" + std::to_string(sendLine) +
                               R"(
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
continue
print cptr_transmit
print cptr
continue 6
print cptr
monitor reset halt
continue
print cptr_transmit
print cptr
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
  ASSERT_TRUE(contains(out, "Section .text, range")) << out;
  EXPECT_FALSE(contains(out, "MIS-MATCHED")) << out;
  // The loaded image runs as after programming a board: from its reset, the
  // counters at their initial values; `monitor reset halt` does it again.
  const std::string afterLoad = out.substr(out.find("Section .text, range"));
  EXPECT_EQ(captures(afterLoad, R"(\$\d+ = (\d+) ')"),
            (std::vector<std::string>{"1", "0", "1", "1", "0"}))
      << "cptr_transmit and cptr at the first tick, cptr after the first frame, both after the "
         "reset: "
      << afterLoad;
  EXPECT_TRUE(contains(afterLoad, "MCU reset, core halted at the reset vector")) << afterLoad;
  EXPECT_TRUE(contains(out, "[Inferior 1 (process 1) killed]")) << out;

  EXPECT_EQ(board.wait(), 0) << board.err();
  EXPECT_TRUE(contains(board.err(), "stopped: killed from GDB")) << board.err();
  EXPECT_TRUE(contains(board.out(), "235F0000<: [2E] OK")) << board.out();
}

// The part of a batch run's output after `echo ==name` up to the next marker.
std::string section(const std::string& out, const std::string& name) {
  const auto begin = out.find("==" + name + "\n");
  if (begin == std::string::npos) return "";
  const auto end = out.find("\n==", begin + 1);
  return out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// `finish` prints "Run till exit from" only when typed: python passes from_tty.
TEST(GdbEndToEnd, OutOfHandlersWithFinishAdvanceAndStepsIntoThemUnlessMasked) {
  BoardProcess board({"--gdb", "127.0.0.1:0", "-t", "5s", NRF24_STM32_ELF});
  const int port = board.port();
  ASSERT_GT(port, 0) << board.err();
  const GdbResult gdb = runGdb(connect(port) + R"(
break SysTick_Handler
continue
echo ==finish-systick\n
python gdb.execute("finish", from_tty=True)
bt
delete
break EXTI0_IRQHandler
continue
echo ==finish-exti0\n
bt
python gdb.execute("finish", from_tty=True)
bt 1
delete
break SysTick_Handler
continue
delete
echo ==advance\n
print cptr_transmit
advance Transmit_Message
print/x $pc
stepi
bt
echo ==masked\n
set $primask = 1
set *(unsigned*)0xE000ED04 = 0x04000000
stepi
bt
echo ==unmasked\n
set $primask = 0
stepi
bt
echo ==step\n
python gdb.execute("finish", from_tty=True)
set *(unsigned*)0xE000ED04 = 0x04000000
step
bt
echo ==end\n
kill
)");
  const std::string& out = gdb.output;
  EXPECT_EQ(gdb.exitCode, 0) << out;
  const std::string inMain = R"(\n#\d+ +main \(\) at [^\n]*main\.cpp:\d+\n)";
  const std::string handlerFrames =
      R"(#0  SysTick_Handler \(\) at [^\n]*\n#1  <signal handler called>\n#2  main \(\))";

  // Out of the tick handler into the idle loop it interrupted.
  const std::string systick = section(out, "finish-systick");
  EXPECT_TRUE(contains(systick, "Run till exit from #0  SysTick_Handler ()")) << systick;
  EXPECT_TRUE(std::regex_search(systick, std::regex("\n#0  main \\(\\)"))) << systick;

  // The transceiver's IRQ pre-empts the tick handler while it polls the
  // chip: the stacked frame leads back through the tick handler to main, and
  // finish returns into the function it interrupted.
  const std::string exti = section(out, "finish-exti0");
  EXPECT_TRUE(std::regex_search(exti, std::regex(R"(#0  EXTI0_IRQHandler \(\)[^\n]*\n)"
                                                 R"(#1  <signal handler called>\n#2  )")))
      << exti;
  EXPECT_TRUE(std::regex_search(exti, std::regex(R"(SysTick_Handler \(\)[^\n]*\n)"
                                                 R"(#\d+ +<signal handler called>)" +
                                                 inMain)))
      << exti;
  EXPECT_TRUE(contains(exti, "Run till exit from #0  EXTI0_IRQHandler ()")) << exti;
  // GDB shows the interrupted inline function's caller at its call's start.
  const auto frames = captures(exti, R"(\n#\d+  (?:0x[0-9a-f]+ in )?(\w+) \()");
  ASSERT_GE(frames.size(), 4u) << exti;
  EXPECT_TRUE(frames.back() == frames[1] || frames.back() == frames[2])
      << "back in " << frames.back() << ": " << exti;

  // `advance` to a function a quiet tick never calls stops as the handler
  // returns (GDB's breakpoint at EXC_RETURN); one step makes the return.
  const std::string advance = section(out, "advance");
  EXPECT_TRUE(contains(advance, "= 1 '\\001'")) << "a tick that sends nothing: " << advance;
  EXPECT_TRUE(contains(advance, "\n<signal handler called>\n")) << advance;
  EXPECT_TRUE(contains(advance, "= 0xfffffff9")) << advance;
  EXPECT_TRUE(std::regex_search(advance, std::regex("\n#0  main \\(\\)"))) << advance;

  // A pending tick: masked, a step stays in main; unmasked, it enters the
  // handler, and so does a source-line step.
  EXPECT_TRUE(std::regex_search(section(out, "masked"), std::regex("\n#0  main \\(\\)")))
      << section(out, "masked");
  EXPECT_TRUE(std::regex_search(section(out, "unmasked"), std::regex(handlerFrames)))
      << section(out, "unmasked");
  EXPECT_TRUE(std::regex_search(section(out, "step"), std::regex(handlerFrames)))
      << section(out, "step");

  EXPECT_EQ(board.wait(), 0) << board.err();
}

TEST(GdbEndToEnd, LateComerRefusedOutsideTheMapAnErrorAndTheEndIsAnExit) {
  BoardProcess board({"--gdb", "127.0.0.1:0", "-t", "700ms", NRF24_STM32_ELF});
  const int port = board.port();
  ASSERT_GT(port, 0) << board.err();
  const std::string second = "timeout 60 gdb-multiarch -batch -nx -ex 'target extended-remote " +
                             std::string("127.0.0.1:") + std::to_string(port) + "' 2>&1";
  // Errors would end a batch script: these are caught and printed. The
  // write goes where nothing is mapped in the peripheral region: a probe's
  // error, and the board runs on.
  const GdbResult gdb = runGdb(connect(port) + "shell " + second + R"(
python
for command in ("x/wx 0x60000000", "print *(unsigned*)0x20018000", "set *(int*)0x40030000 = 1"):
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
  EXPECT_TRUE(contains(out, "Cannot access memory at address 0x40030000")) << out;
  EXPECT_TRUE(contains(out, "[Inferior 1 (process 1) exited normally]")) << out;
  EXPECT_EQ(board.wait(), 0) << board.err();
  EXPECT_TRUE(contains(board.err(), "refused a connection")) << board.err();
  EXPECT_TRUE(contains(board.err(), "refused: nothing is mapped at 0x40030000")) << board.err();
  EXPECT_FALSE(contains(board.err(), "fault")) << board.err();
  EXPECT_TRUE(contains(board.out(), "235F0000<: [2E] OK")) << board.out();
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

constexpr const char* kBanner = "The transceiver nRF24L01 is on-line.";

// After the end GDB has no thread: `load` is refused (GDB 13 would fail an
// assertion), `run` starts the program again for another -t, and then
// `load` works and the new image boots.
TEST(GdbEndToEnd, AfterTheEndRunStartsTheProgramAgainAndLoadThenWorks) {
  BoardProcess board({"--gdb", "127.0.0.1:0", "-t", "300ms", NRF24_STM32_ELF});
  const int port = board.port();
  ASSERT_GT(port, 0) << board.err();
  const GdbResult gdb = runGdb(connect(port) + R"(
continue
python
try:
    gdb.execute("load")
except gdb.error as e:
    print(e)
end
run
echo ==second-end\n
monitor time
break main
run
load
delete
continue
)");
  const std::string& out = gdb.output;
  EXPECT_EQ(gdb.exitCode, 0) << out;
  EXPECT_FALSE(contains(out, "internal-error")) << out;
  EXPECT_TRUE(contains(out, "Error erasing flash with vFlashErase packet")) << out;
  EXPECT_EQ(count(out, "[Inferior 1 (process 1) exited normally]"), 3u) << out;
  // The restart's run lasts -t again, from where virtual time stood.
  EXPECT_TRUE(contains(section(out, "second-end"), "virtual time: 0.600")) << out;
  EXPECT_TRUE(contains(out, "Breakpoint 1, main ()")) << out;
  EXPECT_TRUE(contains(out, "Start address 0x")) << out;

  EXPECT_EQ(board.wait(), 0) << board.err();
  EXPECT_TRUE(contains(board.err(), "GDB's load refused: the program exited")) << board.err();
  EXPECT_EQ(count(board.err(), "GDB started the program again"), 2u) << board.err();
  EXPECT_TRUE(contains(board.err(), "0.900000 s of virtual time")) << board.err();
  EXPECT_EQ(count(board.out(), kBanner), 3u)
      << "booted by each run and after the load: " << board.out();
}

// The README's GDB session: the board's command line, GDB's target command,
// then each `(gdb)` line with its comment.
struct ReadmeSession {
  std::vector<std::string> boardArgs;
  std::string target;
  std::vector<std::pair<std::string, std::string>> lines;  // command, comment
};

std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(' ');
  const auto last = s.find_last_not_of(' ');
  return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

ReadmeSession readmeSession() {
  ReadmeSession session;
  const std::string readme = readFile(NRF24_SOURCE_DIR "/README.md");
  const auto begin = readme.find("### Debugging with GDB");
  if (begin == std::string::npos) return session;
  const std::string part = readme.substr(begin, readme.find("\n### ", begin + 1) - begin);
  std::istringstream in(part);
  std::smatch m;
  // Up to the end of the first block of (gdb) lines.
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0 && !session.lines.empty()) break;
    if (session.boardArgs.empty() &&
        std::regex_search(line, m, std::regex(R"(^\S*nrf24sim ([^#]*[^ #]) +#)"))) {
      std::istringstream args(m[1]);
      for (std::string a; args >> a;) session.boardArgs.push_back(a);
    } else if (std::regex_search(line, m, std::regex(R"(^gdb-multiarch .*-ex '([^']*)')"))) {
      session.target = m[1];
    } else if (line.rfind("(gdb) ", 0) == 0) {
      const auto hash = line.find(" #");
      session.lines.emplace_back(trimmed(line.substr(6, hash - 6)),
                                 hash == std::string::npos ? "" : trimmed(line.substr(hash + 2)));
    }
  }
  return session;
}

std::string regexQuoted(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The session as the README gives it, the board started as it says (on a
// free port), and what each comment says checked against GDB's output: the
// values are read from the comments, so the README cannot go stale.
TEST(GdbEndToEnd, TheReadmeSessionDoesWhatItsCommentsSay) {
  const ReadmeSession readme = readmeSession();
  ASSERT_FALSE(readme.lines.empty()) << "no (gdb) lines under the README's Debugging with GDB";
  ASSERT_FALSE(readme.target.empty());
  std::vector<std::string> args;
  for (const auto& a : readme.boardArgs) {
    if (a.rfind(":", 0) == 0) {
      args.push_back(":0");  // a free port, named on standard error
    } else if (a == "build/stm32/nrf24_tx.elf") {
      args.push_back(NRF24_STM32_ELF);
    } else {
      args.push_back(a);
    }
  }
  ASSERT_EQ(args.size(), 3u) << "--gdb PORT IMAGE";
  BoardProcess board(args);
  const int port = board.port();
  ASSERT_GT(port, 0) << board.err();
  std::string script =
      "set pagination off\nset confirm off\n" +
      std::regex_replace(readme.target, std::regex(":\\d+"), ":" + std::to_string(port)) + "\n";
  for (std::size_t i = 0; i < readme.lines.size(); ++i) {
    script += "echo ==" + std::to_string(i) + "\\n\n" + readme.lines[i].first + "\n";
  }
  const GdbResult gdb = runGdb(script);
  const std::string& out = gdb.output;
  EXPECT_EQ(gdb.exitCode, 0) << out;
  EXPECT_FALSE(contains(out, "warning:")) << out;
  EXPECT_FALSE(contains(out, "internal-error")) << out;
  const int status = board.wait();

  std::string broken;  // the function the first breakpoint is in
  std::size_t loads = 0;
  for (std::size_t i = 0; i < readme.lines.size(); ++i) {
    const auto& [command, comment] = readme.lines[i];
    SCOPED_TRACE(command + "   # " + comment);
    const std::string said = section(out, std::to_string(i));
    ASSERT_FALSE(said.empty()) << "the script ended before it: " << out;
    const auto has = [&](const std::string& pattern) {
      return std::regex_search(said, std::regex(pattern));
    };
    if (command.rfind("break ", 0) == 0) {
      broken = command.substr(6);
      EXPECT_TRUE(has(R"(Breakpoint \d+ at 0x[0-9a-f]+: file [^\n]+, line \d+\.)")) << said;
      EXPECT_FALSE(contains(said, "locations")) << said;
    } else if (command.rfind("ignore ", 0) == 0) {
      // Silent from a script; the stop it leads to says which tick it is.
      EXPECT_FALSE(has("No breakpoint|rror")) << said;
    } else if (command == "continue") {
      EXPECT_TRUE(has("\nBreakpoint \\d+, " + regexQuoted(broken) + " \\(\\)")) << said;
    } else if (command.rfind("print", 0) == 0) {
      const std::string value = captures(comment, R"(^([^ :,]+))").at(0);
      EXPECT_TRUE(has(R"(\$\d+ = )" + regexQuoted(value) + R"(\b)")) << said;
    } else if (command == "bt") {
      // "#1 <signal handler called>, #2 main ()": each frame as GDB numbers it.
      const std::regex frame(R"(#(\d+) ([^,:]+))");
      int frames = 0;
      for (auto it = std::sregex_iterator(comment.begin(), comment.end(), frame);
           it != std::sregex_iterator(); ++it, ++frames) {
        EXPECT_TRUE(
            has("\n#" + (*it)[1].str() + "  (0x[0-9a-f]+ in )?" + regexQuoted(trimmed((*it)[2]))))
            << (*it)[0] << " in " << said;
      }
      EXPECT_GT(frames, 0) << "no frames in the comment";
    } else if (command == "finish") {
      const auto where = captures(comment, R"(back in ([^:,]+)$)");
      ASSERT_EQ(where.size(), 1u) << "where finish lands";
      EXPECT_TRUE(has("\n(0x[0-9a-f]+ in )?" + regexQuoted(where[0]) + " at ")) << said;
    } else if (command.rfind("watch ", 0) == 0) {
      EXPECT_TRUE(contains(comment, "hardware watchpoint"));
      EXPECT_TRUE(has("Hardware watchpoint \\d+: " + regexQuoted(command.substr(6)))) << said;
    } else if (command == "monitor time") {
      const auto shown = comment.substr(0, comment.find("..."));
      EXPECT_TRUE(contains(said, shown)) << said;
    } else if (command == "load") {
      ++loads;
      EXPECT_TRUE(has(R"(Start address 0x[0-9a-f]+, load size \d+)")) << said;
    } else if (command == "kill") {
      EXPECT_TRUE(contains(said, "[Inferior 1 (process 1) killed]")) << said;
      EXPECT_TRUE(contains(comment, "exit 0"));
      EXPECT_EQ(status, 0) << board.err();
      EXPECT_TRUE(contains(board.err(), "stopped: killed from GDB")) << board.err();
    } else {
      ADD_FAILURE() << "the test has no check for this README line";
    }
  }
  // Booted at the start, and again after each load.
  EXPECT_EQ(count(board.out(), kBanner), 1 + loads) << board.out();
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

// Ctrl-C (or SIGTERM) to the board while GDB is connected, the core halted
// or running: the run ends as any interrupted run does, with its summary.
TEST(GdbEndToEnd, ASignalEndsTheRunWithItsSummaryWhetherHaltedOrRunning) {
  struct Case {
    const char* core;
    const char* signal;
    int status;
  };
  for (const Case& c :
       {Case{"halted", "INT", 130}, Case{"running", "INT", 130}, Case{"running", "TERM", 143}}) {
    SCOPED_TRACE(std::string(c.core) + " SIG" + c.signal);
    BoardProcess board({"--gdb", "127.0.0.1:0", "-t", "1h", NRF24_STM32_ELF});
    const int port = board.port();
    ASSERT_GT(port, 0) << board.err();
    const std::string kill = "kill -" + std::string(c.signal) + " " + std::to_string(board.pid());
    const std::string script = std::string(c.core) == "halted"
                                   ? "break main\ncontinue\nshell " + kill + "\n"
                                   : "shell (sleep 1; " + kill + ") &\ncontinue\n";
    const GdbResult gdb = runGdb(connect(port) + script);
    EXPECT_EQ(board.wait(), c.status) << board.err();
    EXPECT_TRUE(contains(board.err(), "s of virtual time")) << board.err();
    EXPECT_TRUE(contains(board.err(), "frames:")) << board.err();
    EXPECT_NE(gdb.exitCode, -1) << "GDB ended: " << gdb.output;
  }
}

TEST(GdbEndToEnd, APortInUseIsOneLineAndExit2) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  BoardProcess board({"--gdb", "127.0.0.1:" + port, NRF24_STM32_ELF});
  EXPECT_EQ(board.wait(), 2);
  EXPECT_TRUE(contains(board.err(), "127.0.0.1:" + port)) << board.err();
  EXPECT_TRUE(contains(board.err(), "Address already in use")) << board.err();
  EXPECT_EQ(std::count(board.err().begin(), board.err().end(), '\n'), 1) << board.err();
  EXPECT_EQ(board.out(), "");
  ::close(listener);
}

}  // namespace
}  // namespace gdbtest
