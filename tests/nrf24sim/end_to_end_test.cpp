// nrf24sim end to end: what a user sees on the console, in the summary, in the
// event log and the logic trace, and how mistakes are reported.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <vector>

#include "run_tool.h"

namespace {

using tooltest::field;
using tooltest::lines;
using tooltest::nrf24sim;
using tooltest::occurrences;
using tooltest::slurp;
using tooltest::tempPath;

const std::string kPresence = "The transceiver nRF24L01 is on-line.\r\n";
const std::string kNotResponding = "The transceiver nRF24L01 is not responding.\r\n";

std::string frame(int counter, const std::string& outcome) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", counter);
  return "Message a transmettre:>456D697373696F6E2070617175657420235F" + std::string(hex) +
         "00<: " + outcome + "\r\n";
}

// A refused command line: one line on standard error, nothing else, exit 2.
struct Case {
  std::string args;
  std::string says;
};
template <typename Cases>
void expectOneLineAndExitTwo(const Cases& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = nrf24sim(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST(Nrf24sim, DefaultRunPrintsThePresenceLineAndFiveAcknowledgedFrames) {
  const auto r = nrf24sim("");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string expected = kPresence;
  for (int i = 0; i < 5; ++i) expected += frame(i, "[2E] OK");
  EXPECT_EQ(r.out, expected);
  EXPECT_NE(r.err.find("3.000000 s of virtual time"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("frames: 5 (OK 5, MAX RETRANSMIT 0, TIMEOUT 0)"), std::string::npos);
  EXPECT_NE(r.err.find("5 payloads delivered"), std::string::npos);
}

TEST(Nrf24sim, OutcomesFollowTheAirAndTheChip) {
  struct Case {
    const char* args;
    std::string first;
    std::string outcome;
    unsigned frames;
  };
  const Case cases[] = {
      {"--receiver off -q", kPresence, "[1E] MAX RETRANSMIT", 5},
      {"--no-chip --miso high -q", kNotResponding, "[FF] MAX RETRANSMIT", 5},
      // Each time-out polls STATUS a million times: seconds of virtual time.
      {"--no-chip -t 5s -q", kNotResponding, "TIMEOUT", 1},
      {"--rx-channel 61 -q", kPresence, "[1E] MAX RETRANSMIT", 5},
      {"--rx-payload-width 32 -q", kPresence, "[1E] MAX RETRANSMIT", 5},
      {"--rx-crc 2 -q", kPresence, "[1E] MAX RETRANSMIT", 5},
      // Unplugged before the first frame and back after it: the chip is reset.
      {"--unplug 0.1s-0.2s -q", kPresence, "[1E] MAX RETRANSMIT", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = nrf24sim(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("frames:"), std::string::npos) << r.err;  // --quiet: no summary
    const auto got = lines(r.out);
    ASSERT_EQ(got.size(), c.frames + 1) << r.out;
    EXPECT_EQ(got[0], c.first);
    for (unsigned i = 0; i < c.frames; ++i) EXPECT_EQ(got[i + 1], frame(i, c.outcome));
  }
}

TEST(Nrf24sim, TimestampsPrefixEachLineWithItsVirtualTime) {
  const auto r = nrf24sim("-t 600ms --timestamps -q");
  ASSERT_EQ(r.exitCode, 0);
  const auto got = lines(r.out);
  ASSERT_EQ(got.size(), 2u) << r.out;
  const std::regex prefix(R"(^\[ +\d+\.\d{6}\] )");
  EXPECT_TRUE(std::regex_search(got[0], prefix)) << got[0];
  EXPECT_EQ(got[1].substr(0, 9), "[   0.508") << got[1];  // the first frame, 500 ms after the tick
}

TEST(Nrf24sim, SameSeedSameRunOtherSeedOtherRun) {
  const auto a = nrf24sim("--loss 0.8 --seed 3 -t 5s -q");
  const auto b = nrf24sim("--loss 0.8 --seed 3 -t 5s -q");
  const auto c = nrf24sim("--loss 0.8 --seed 4 -t 5s -q");
  ASSERT_EQ(a.exitCode, 0);
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out, c.out);
  EXPECT_NE(a.out.find("MAX RETRANSMIT"), std::string::npos);
}

TEST(Nrf24sim, EventLogAgreesWithConsoleAirAndRegisters) {
  const std::string path = tempPath("events.jsonl");
  const auto r = nrf24sim("-t 3s -q --outage 0.9s-1.1s --events " + path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The console first: the log of a broken run can be too large to read in seconds.
  ASSERT_EQ(occurrences(r.out, "[2E] OK\r\n"), 4u) << r.out;
  std::vector<std::string> okPayloads, received, consoleText;
  std::string radio;
  unsigned spi = 0, lostAir = 0;
  for (const auto& line : lines(slurp(path))) {
    ASSERT_EQ(line.substr(0, 5), "{\"t\":") << line;
    const std::string type = field(line, "type");
    if (type == "console") {
      const std::string text = field(line, "text");
      consoleText.push_back(text + (field(line, "complete") == "false" ? "" : "\r\n"));
      if (text.size() > 7 && text.substr(text.size() - 7) == "[2E] OK") {
        okPayloads.push_back(text.substr(23, 40));
      }
    } else if (type == "received") {
      EXPECT_EQ(field(line, "node"), "rx");
      EXPECT_EQ(field(line, "pipe"), "1");
      received.push_back(field(line, "payload"));
    } else if (type == "spi") {
      ++spi;
    } else if (type == "air") {
      EXPECT_EQ(field(line, "channel"), "60");
      EXPECT_EQ(field(line, "rate_kbps"), "250");
      EXPECT_EQ(field(line, "address"), "C2C2C2C2C2");
      EXPECT_GT(std::stod(field(line, "end")), std::stod(field(line, "t")));
      lostAir += field(line, "lost") == "true";
    } else if (type == "radio") {
      radio = line;
    }
  }
  // The console lines of the log are the console, without their CR LF.
  std::string console;
  for (const auto& t : consoleText) console += t;
  EXPECT_EQ(console, r.out);
  // The frame at 1.0 s falls in the outage: it is retried until MAX_RT, never delivered.
  EXPECT_GT(lostAir, 0u);
  ASSERT_EQ(okPayloads.size(), 4u) << r.out;
  EXPECT_EQ(received, okPayloads);  // each OK frame once, in counter order
  EXPECT_GT(spi, 100u);
  // The final register file is the boot's, but the radio is powered down between frames.
  const std::map<std::string, std::string> expected = {
      {"CONFIG", "08"},         {"EN_AA", "3F"}, {"EN_RXADDR", "03"}, {"SETUP_AW", "03"},
      {"SETUP_RETR", "3A"},     {"RF_CH", "3C"}, {"RF_SETUP", "24"},  {"RX_PW_P0", "20"},
      {"RX_PW_P1", "00"},       {"DYNPD", "00"}, {"FEATURE", "00"},   {"RX_ADDR_P0", "C2C2C2C2C2"},
      {"TX_ADDR", "C2C2C2C2C2"}};
  for (const auto& [name, value] : expected) EXPECT_EQ(field(radio, name), value) << name;
  EXPECT_EQ(field(radio, "tx_fifo"), "0");
}

// "12.345678901" seconds as whole nanoseconds, exactly.
std::uint64_t nanosecondsOf(const std::string& t) {
  const auto dot = t.find('.');
  return std::stoull(t.substr(0, dot)) * 1000000000ull + std::stoull(t.substr(dot + 1));
}

TEST(Nrf24sim, EventLogIsInTimeOrderOnALossyRunAndKeepsTheWholeConsole) {
  const std::string path = tempPath("lossy.jsonl");
  const auto r = nrf24sim("--loss 0.3 --seed 7 -t 30s -q --events " + path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // With the chip on the bus no frame runs out of polls (its log would take minutes to read).
  ASSERT_EQ(occurrences(r.out, "TIMEOUT"), 0u) << r.out;
  std::uint64_t previous = 0, steps = 0, backwards = 0;
  std::string console;
  for (const auto& line : lines(slurp(path))) {
    const std::uint64_t t = nanosecondsOf(field(line, "t"));
    backwards += t < previous;
    previous = t;
    ++steps;
    if (field(line, "type") == "console") {
      console += field(line, "text") + (field(line, "complete") == "false" ? "" : "\r\n");
    }
  }
  EXPECT_GT(steps, 50000u);
  EXPECT_EQ(backwards, 0u);
  EXPECT_EQ(console, r.out);
}

TEST(Nrf24sim, EventsOnlyKeepsTheLogToTheTypesNamed) {
  const std::string path = tempPath("some.jsonl");
  const auto r = nrf24sim("-t 1100ms -q --events-only received,console --events " + path);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> types;
  for (const auto& line : lines(slurp(path))) types.push_back(field(line, "type"));
  EXPECT_EQ(types,
            (std::vector<std::string>{"console", "console", "received", "console", "received"}));
}

TEST(Nrf24sim, SummaryWordsAndWhereItStarts) {
  struct Case {
    const char* args;
    std::string starts;  // a console ended mid-line on another file adds no blank line here
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"-t 510ms", "nrf24sim: 0.510000 s of virtual time", {"frames: 0 ("}},
      {"-t 1s -v",
       "nrf24sim: 1.000000 s of virtual time",
       {"1 packet from the transmitter (0 lost), 1 acknowledgement sent back (1 heard, 0 lost)",
        "1 payload delivered", "host: peak memory "}},
      {"--loss 0.5 --seed 7 -t 2s",
       "nrf24sim:",
       {"frames: 3 (OK 3, MAX RETRANSMIT 0, TIMEOUT 0)",
        "7 packets from the transmitter (3 lost), 4 acknowledgements sent back (3 heard, 1 "
        "lost)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = nrf24sim(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, c.starts.size()), c.starts) << r.err;
    for (const auto& text : c.says) EXPECT_NE(r.err.find(text), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\((\d+|\d\.\d|0\.0*\d\d)x real time\))")))
        << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress line in a pipe";
  }
}

TEST(Nrf24sim, VcdDecodesWithSigrokIntoRegisterWritesPayloadsAndConsoleText) {
  if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) {
    FAIL() << "sigrok-cli is not installed (make test installs it)";
  }
  const std::string vcd = tempPath("board.vcd");
  const auto r = nrf24sim("-t 1s -q --vcd " + vcd);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The console first: decoding the trace of a broken run can take minutes.
  ASSERT_NE(r.out.find("235F0000<: [2E] OK"), std::string::npos) << r.out;
  const std::string spi = "spi:clk=SCK:mosi=MOSI:miso=MISO:cs=CSN:cs_polarity=active-low";
  const auto radio = tooltest::run("sigrok-cli", "-i " + vcd + " -I vcd:compress=10000 -P " + spi +
                                                     ",nrf24l01 -A nrf24l01=commands");
  ASSERT_EQ(radio.exitCode, 0) << radio.err;
  for (const char* write :
       {"W_REGISTER: RF_CH = \"3C\"", "W_REGISTER: RF_SETUP = \"24\"",
        "W_REGISTER: SETUP_RETR = \"3A\"", "W_REGISTER: TX_ADDR = \"C2C2C2C2C2\"",
        "W_REGISTER: RX_ADDR_P0 = \"C2C2C2C2C2\"", "W_REGISTER: RX_PW_P0 = \"20\""}) {
    EXPECT_NE(radio.out.find(write), std::string::npos) << write;
  }
  std::size_t payloads = 0;
  for (std::size_t p = 0; (p = radio.out.find("W_TX_PAYLOAD", p)) != std::string::npos; ++p)
    ++payloads;
  EXPECT_EQ(payloads, 1u);  // one frame in the first second
  const std::string text = tooltest::decodedConsole(vcd, "UART_TX");
  EXPECT_NE(text.find("The transceiver nRF24L01 is on-line."), std::string::npos) << text;
  EXPECT_NE(text.find("235F0000<: [2E] OK"), std::string::npos) << text;
}

TEST(Nrf24sim, MistakesGiveOneLineAndExitTwo) {
  const std::string unwritable = "/nonexistent-dir/trace.vcd";
  const Case cases[] = {
      {"--bogus", "unknown option --bogus"},
      {"-t banana", "-t banana: not a plain decimal number"},
      {"--loss 2", "--loss"},
      {"--vcd " + unwritable, "cannot write " + unwritable},
      {"--gdb", "--gdb debugs an ARM image"},
      {"--gdb :99999 " NRF24_STM32_ELF, "--gdb :99999: port 99999 is out of range 0-65535"},
      {"--gdb :99999", "--gdb :99999: port 99999 is out of range 0-65535"},
      {"--gdb 3333x " NRF24_STM32_ELF, "'3333x' is not a port number"},
      {NRF24_STM32_ELF " --gdb :70000", "port 70000 is out of range"},
      {"--unplug 2s-1s", "--unplug 2s-1s: T2 must be later than T1"},
      {"--unplug 1s-3s --unplug 2s-4s", "--unplug 2s-4s: overlaps another --unplug"},
      {"--rx-channel 126", "--rx-channel takes a channel from 0 to 125, not '126'"},
      {"--rx-payload-width 0", "--rx-payload-width takes a width from 1 to 32 bytes"},
      {"--rx-crc 0", "--rx-crc takes 1 or 2"},
      {"--miso noise", "--miso takes low, high or random, not 'noise'"},
      {"--battery 225mAh,0mA", "--battery '0mA': the most the cell gives continuously"},
      {"--set channel_nb", "--set: 'channel_nb' is not NAME=VALUE"},
      {"--set channel_nb=6O", "--set: 'channel_nb=6O': the value is neither a whole number"},
      {"--set chanel_nb=76", "--set: no variable named chanel_nb in the image"},
      {"--set Message=1", "--set: Message is in .bss (zero-initialised)"},
      {"--set channel_nb=256", "--set: channel_nb is 1 byte: 256 does not fit (0 to 255"},
      {"--set cptr=1 " NRF24_STM32_ELF, "--set: cptr is in .bss (zero-initialised)"},
      {"--set channel_nb=-129 " NRF24_STM32_ELF, "--set: channel_nb is 1 byte: -129 does not fit"},
      {"--firmware-lib /nonexistent.so", "cannot open the firmware library /nonexistent.so"},
  };
  expectOneLineAndExitTwo(cases);
  EXPECT_NE(access(unwritable.c_str(), F_OK), 0);
}

// A file that cannot be the image, or an output that cannot be written, is
// named with the reason.
TEST(Nrf24sim, FilesThatCannotServeSayWhy) {
  tooltest::TempDir dir;
  std::ofstream(dir / "not-elf.txt") << "hello";
  const std::string image = NRF24_STM32_ELF;
  const std::string stem = image.substr(0, image.size() - 4);
  // Away from the ELF file the build wrote beside them.
  std::filesystem::copy_file(stem + ".bin", dir / "copy.bin");
  std::filesystem::copy_file(stem + ".hex", dir / "copy.hex");
  std::vector<Case> cases = {
      {dir.path(), dir.path() + " is a directory"},
      {"/no/such/image.elf", "cannot open /no/such/image.elf: No such file or directory"},
      {"/dev/zero", "/dev/zero is a device or a socket, not a file"},
      {dir / "not-elf.txt", "not-elf.txt: not an ELF file"},
      {NRF24_BUILD_DIR "/nrf24sim",
       "nrf24sim: not a 32-bit ARM image: a 64-bit little-endian ELF position-independent "
       "executable for x86-64"},
      {NRF24_BUILD_DIR "/libnrf24_fw.so", "a 64-bit little-endian ELF shared object for x86-64"},
      {stem + ".bin",
       stem + ".bin: a raw binary image, not an ELF file; nrf24sim runs the ELF: " + image},
      {stem + ".hex",
       stem + ".hex: an Intel HEX image, not an ELF file; nrf24sim runs the ELF: " + image},
      {dir / "copy.bin",
       "copy.bin: a raw binary image, not an ELF file; nrf24sim runs the ELF "
       "file the build writes beside it (build/stm32/nrf24_tx.elf)"},
      {dir / "copy.hex", "copy.hex: an Intel HEX image"},
      // /proc takes no new file, so the temporary one cannot be made.
      {"--events /proc/version",
       "cannot write /proc/version: creating its temporary file in /proc failed: No such file or "
       "directory"},
  };
  // Unreadable: root reads any file with mode 000, but not a write-only one of /proc/sys.
  const std::string locked = dir / "locked.elf";
  std::ofstream(locked) << "x";
  chmod(locked.c_str(), 0);
  for (const std::string& path : {locked, std::string("/proc/sys/vm/compact_memory")}) {
    if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), R_OK) != 0) {
      cases.push_back({path, "cannot open " + path + ": Permission denied"});
      break;
    }
  }
  expectOneLineAndExitTwo(cases);
}

// The flashed image on the emulated core: the same console as the host
// build, the core's figures in the summary and last in the event log.
TEST(Nrf24sim, TheFlashedImageRunsOnTheEmulatedCore) {
  const std::string log = tempPath("image.jsonl");
  const auto r = nrf24sim(std::string(NRF24_STM32_ELF) + " -t 1.2s --events " + log);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kPresence + frame(0, "[2E] OK") + frame(1, "[2E] OK"));
  EXPECT_NE(r.err.find("  cpu: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  SysTick handler: frame ticks "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  core time: thread "), std::string::npos) << r.err;
  const auto events = lines(slurp(log));
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find("\"type\":\"cpu\""), std::string::npos) << events.back();
  EXPECT_NE(events.back().find("\"frame_ticks\":{\"runs\":2,"), std::string::npos) << events.back();
  std::remove(log.c_str());
}

// -q silences the summary, not why the run stopped.
TEST(Nrf24sim, AFaultOfTheImageEndsTheRunWithItsDiagnosisAndExitThree) {
  const std::string image = NRF24_BUILD_DIR "/emu_test_images/exti1_triggered.elf";
  const std::string fault =
      "a fault: EXTI1 (EXTI1 has no handler of its own: stuck in Default_Handler";
  const auto r = nrf24sim(image);
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("  stopped: " + fault), std::string::npos) << r.err;
  const auto quiet = nrf24sim("-q " + image);
  EXPECT_EQ(quiet.exitCode, 3) << quiet.err;
  EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
  EXPECT_EQ(quiet.err.rfind("nrf24sim: stopped at ", 0), 0u) << quiet.err;
  EXPECT_NE(quiet.err.find(" s of virtual time: " + fault), std::string::npos) << quiet.err;
}

}  // namespace

namespace {

// The run's summary without its wall-clock figures, which differ from run to run.
std::string withoutWallTime(const std::string& summary) {
  return std::regex_replace(summary, std::regex(R"( in [0-9.]+ s of wall time \([^)]*\))"), "");
}

// What a board writes, recorded from its run alone on its own clock before
// it became a world's one node (console, summary without its wall-clock
// figures, events, logic trace, plot), as SHA-256 digests: the one-node world
// writes the very same bytes. The receiver, the air's losses and outages, the
// module's supply and a stand-in for it: each on the world's side or the
// board's. An intended change to an output changes its digest here too
// (sha256sum of the file the case writes).
TEST(Nrf24sim, ABoardWritesWhatItWroteAloneOnItsOwnClock) {
  struct Case {
    const char* args;
    const char* out;
    const char* err;
    const char* events;
    const char* vcd;
    const char* plot;
  };
  const Case cases[] = {
      {"-t 2s --timestamps --what-if mcu-sleeps",
       "e3ee2cd54b894bbb1eb70832390e5e68425935bfa243c7a5eedee166aadaf213",
       "48461fc8f3f8bb65a3185092eb8c5b7bd6b5fc4fda34482e30d7e9e36e9764d1",
       "785cbcdaf9e9d33986bca11241817c7de95ed924722ffeb77a3cbdd52c8754cf",
       "913aa23d8ab58d0567018737ede8731d5858dda84a0895732028ddbff82dd6c8",
       "9440d71f4042eeb8463ea173b7599e48dc735121d22f19a955d21e6c439eccaf"},
      {"-t 1.2s --receiver off", "bc615d967d0cc54fc928304f7758862257065e38f7edaf62210f61748f994dbc",
       "f2560da15d3e13a51678021e6ce16023729f9715d89a2329cf619ba3f1f45426",
       "281c87cf7e38a157d7eee797705f26367d123a5c40540ffaf6b34ed9dbc0aba0",
       "49adb6d17aeeea865f97fb5cd18cd66802a3b817b7ea051bd201d37841f319f5",
       "05538502703d3fa51fadb377487e561b41d01a7980363b14a56e8b5bc23221fd"},
      {"-t 3s --loss 0.5 --seed 7 --outage 1.2s-1.5s",
       "39c23834553b82fc51325243b94b4d710be56104b5710780fe307082fe621aa0",
       "cc8f8d2e79a4d7afcd1fe8ec66e3e9fff227c5aaffbf7440ee35f241db877dc7",
       "9a84ea6ba2115d26e9c5e6a14a787450e9156fbe9dde4f18167e66254bfeb6a5",
       "3b452f7ae9ffde6d3362d3e3676bb1cb4a5e376bab26ba3ce100be82b869db4d",
       "9440d71f4042eeb8463ea173b7599e48dc735121d22f19a955d21e6c439eccaf"},
      {"-t 1.5s --unplug 0.6s-0.8s --rx-channel 10",
       "bc615d967d0cc54fc928304f7758862257065e38f7edaf62210f61748f994dbc",
       "0930dc3881f5dfa25cb3ba2406ea987a340bd7b59b3e41f8d909d0077a6eb5db",
       "e4cee195f5573397f547237c6e78f42eb06b476edbaf6b02fde20251e1bfc481",
       "6044b1e860e50739e4ea401d3c6029e16e7a56abc5d7c48c5b8fd57851f7c5fe",
       "05538502703d3fa51fadb377487e561b41d01a7980363b14a56e8b5bc23221fd"},
      {"-t 1s --no-chip --miso random --seed 5",
       "edc89b8735783a44c3614da40d36a0227e8889ce6e450dc19ba1b87c473a4a14",
       "a761217ffa8522ac2422dae25af1b74d12725d8af3e82896dd07176a96e87c54",
       "3c0c00afb284aabd881028888cd78c49d2014618272ee16117f0ffd555caba94",
       "7f755bea4de3b635449694c2578ebe4ad25f361c7e76f3a65956537c2202a01c",
       "55a959ce0107067ad91c9e95eabb228cabe4bb3469e13a5a5b00880765378ab6"},
  };
  tooltest::TempDir dir;
  const auto digest = [&dir](const std::string& path) {
    const auto r = tooltest::run("sha256sum", path);
    return r.out.substr(0, r.out.find(' '));
  };
  const auto digestOf = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return digest(dir / name);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = nrf24sim(std::string(c.args) + " --events " + (dir / "run.jsonl") + " --vcd " +
                            (dir / "run.vcd") + " --current-plot " + (dir / "run.svg"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(digestOf("out.txt", r.out), c.out) << r.out;
    EXPECT_EQ(digestOf("err.txt", withoutWallTime(r.err)), c.err) << r.err;
    EXPECT_EQ(digest(dir / "run.jsonl"), c.events);
    EXPECT_EQ(digest(dir / "run.vcd"), c.vcd);
    EXPECT_EQ(digest(dir / "run.svg"), c.plot);
  }
}

}  // namespace
