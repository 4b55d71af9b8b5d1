// The command line: values that must be accepted, and mistakes a user can make.
#include "options.h"

#include <gtest/gtest.h>

#include <vector>

namespace nrf24sim {
namespace {

// Puts a program name in front so the arguments start where parseOptions expects them, as from
// main. The insert has to come before the pointers are taken, because argv points into the strings
// of the by-value copy args, and any later growth of args would leave those pointers dangling.
// args lives until the call returns, so the pointers stay good for the whole parse.
std::optional<Options> parse(std::vector<std::string> args, std::string& error) {
  args.insert(args.begin(), "nrf24sim");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return parseOptions(static_cast<int>(argv.size()), argv.data(), error);
}

TEST(Duration, ExactPicosecondsFromEveryUnit) {
  using namespace vboard;
  // Results are exact integer picoseconds. "m" is minutes, so 0.5m gives 30 s, and leading zeros
  // such as 007ms are accepted. 2000h is both accepted and the upper limit: 2000 × 3600 s × 10^12
  // = 7.2 × 10^18 ps.
  const std::pair<const char*, Picoseconds> cases[] = {
      {"3s", seconds(3)},
      {"250ms", milliseconds(250)},
      {"500us", microseconds(500)},
      {"1ns", nanoseconds(1)},
      {"1.5ns", 1500},
      {"0.4s", milliseconds(400)},
      {"0.5m", seconds(30)},
      {"2m", seconds(120)},
      {"1h", seconds(3600)},
      {"1.000000000001s", seconds(1) + 1},  // a double would lose the last picosecond
      {"0.000000000001s", 1},
      {"1.50000000000000000000000s", milliseconds(1500)},  // trailing zeros change nothing
      {"007ms", milliseconds(7)},
      {"2000h", kLongestDuration},
      {"0s", 0},  // zero is a valid instant; -t refuses it as a length
  };
  // Called without the second argument, so only the returned value is checked.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseDuration(text), expected) << text;
}

TEST(Duration, RejectsSayWhy) {
  // Each rejection must yield std::nullopt and a reason that contains the given phrase. Signs,
  // exponents, hex, a dot with no digit on one side, spaces and the empty string all count as not
  // plain decimals. Digits finer than a picosecond are refused, not rounded, even when rounding
  // would land exactly on 2000h. 2600 h is 9.36 × 10^18 ps, above the signed 64-bit maximum of
  // about 9.22 × 10^18.
  const std::pair<const char*, const char*> cases[] = {
      {"0x10s", "not a plain decimal"},
      {"1e-9s", "not a plain decimal"},
      {"1e3s", "not a plain decimal"},
      {"-1s", "not a plain decimal"},
      {"+1s", "not a plain decimal"},
      {".5s", "not a plain decimal"},
      {"1.s", "not a plain decimal"},
      {"1 s", "not a plain decimal"},
      {"nan s", "not a plain decimal"},
      {"", "not a plain decimal"},
      {"1.5", "the unit is missing"},
      {"3x", "unknown unit 'x'"},
      {"3S", "unknown unit 'S'"},
      {"1.0001ns", "finer than a picosecond"},
      {"0.0000000000001s", "finer than a picosecond"},
      {"2000.000000000000001h", "finer than a picosecond"},
      {"2001h", "2000h"},
      {"2600h", "2000h"},  // overflowed a signed 64-bit count of picoseconds
      {"2777h", "2000h"},
      {"10000h", "2000h"},
      {"99999999999999999999999999h", "2000h"},
  };
  for (const auto& [text, why] : cases) {
    std::string said;
    // The second argument receives the reason for the rejection.
    EXPECT_EQ(parseDuration(text, &said), std::nullopt) << text;
    EXPECT_NE(said.find(why), std::string::npos) << text << ": " << said;
  }
}

TEST(Numbers, ProbabilityAndCountArePlainDecimals) {
  // A probability is a plain decimal from 0 to 1. Trailing zeros are fine, but "-0", exponents,
  // values above 1, a leading dot, whitespace, inf and nan are refused.
  EXPECT_EQ(parseProbability("0"), 0.0);
  EXPECT_EQ(parseProbability("1"), 1.0);
  EXPECT_EQ(parseProbability("1.000"), 1.0);
  EXPECT_EQ(parseProbability("0.25"), 0.25);
  for (const char* bad : {"0x0.8", "1e-1", "-0", "1.5", ".5", "0.5 ", "", "inf", "nan"}) {
    EXPECT_EQ(parseProbability(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parseCount("0"), 0u);
  // The largest value a uint64 can hold is accepted, and one more (the first bad entry below) is
  // refused instead of wrapping. Counts take no sign at all.
  EXPECT_EQ(parseCount("18446744073709551615"), ~std::uint64_t{0});
  for (const char* bad : {"18446744073709551616", "0x10", "-3", "+3", "3x", "1e3", ""}) {
    EXPECT_EQ(parseCount(bad), std::nullopt) << bad;
  }
  // An offset in ppm takes a sign, and stops at ±10 %.
  EXPECT_EQ(parsePpm("20"), 20.0);
  // Unlike counts and probabilities, ppm takes either sign.
  EXPECT_EQ(parsePpm("-7.5"), -7.5);
  EXPECT_EQ(parsePpm("+0.001"), 0.001);
  // The ±100000 limit is inclusive, while 100000.5 and -100001 are refused.
  EXPECT_EQ(parsePpm("-100000"), -100000.0);
  // A unit suffix, a bare or doubled sign, an exponent and leading whitespace are all refused.
  for (const char* bad : {"100000.5", "-100001", "1e3", "--5", "+", "-", "5ppm", "", "nan", " 5"}) {
    EXPECT_EQ(parsePpm(bad), std::nullopt) << bad;
  }
}

TEST(Options, FullCommandLine) {
  std::string error;
  // Mixes "--opt value" with "--opt=value", short and long flags, and a positional image between
  // options. The "-20" after --mcu-ppm must be read as that option's value, not as an option.
  auto o = parse({"-t",
                  "20s",
                  "--receiver",
                  "off",
                  "--loss",
                  "0.25",
                  "--seed",
                  "7",
                  "--outage",
                  "0.4s-1.2s",
                  "--outage=2s-3s",
                  "--no-chip",
                  "--miso",
                  "high",
                  "--timestamps",
                  "--vcd",
                  "a.vcd",
                  "--events=b.jsonl",
                  "-q",
                  "-v",
                  "--firmware-lib",
                  "fw.so",
                  "image.elf",
                  "--mcu-ppm",
                  "-20",
                  "--radio-ppm=35.5"},
                 error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->duration, vboard::seconds(20));
  // "--receiver off" clears the receiver flag.
  EXPECT_FALSE(o->receiver);
  EXPECT_DOUBLE_EQ(o->loss, 0.25);
  EXPECT_EQ(o->seed, 7u);
  ASSERT_EQ(o->outages.size(), 2u);
  // 0.4s must come out as exactly 400 ms of picoseconds, with no floating-point rounding.
  EXPECT_EQ(o->outages[0].first, vboard::milliseconds(400));
  // Both outages are kept, and the second one's end comes from the "=" form.
  EXPECT_EQ(o->outages[1].second, vboard::seconds(3));
  EXPECT_FALSE(o->chip);
  EXPECT_TRUE(o->misoHigh);
  EXPECT_TRUE(o->timestamps);
  EXPECT_EQ(o->vcdPath, "a.vcd");
  EXPECT_EQ(o->eventsPath, "b.jsonl");
  EXPECT_TRUE(o->quiet);
  EXPECT_TRUE(o->verbose);
  EXPECT_EQ(o->firmwareLib, "fw.so");
  EXPECT_EQ(o->image, "image.elf");
  EXPECT_EQ(o->mcuPpm, -20.0);
  EXPECT_EQ(o->radioPpm, 35.5);
}

TEST(Options, EnergyOptions) {
  std::string error;
  // --current is given in both forms and --battery is given twice, each adding a cell.
  // "225mAh,3mA" adds a continuous-current limit after the comma.
  auto o =
      parse({"--current", "radio.tx=18mA", "--current=mcu.run=50uA/MHz", "--supply", "3.3V",
             "--battery", "1000mAh", "--battery", "225mAh,3mA", "--current-plot", "p.svg",
             "--plot-window", "0.49s-0.52s", "--what-if", "mcu-sleeps", "--sleep-current", "2mA"},
            error);
  ASSERT_TRUE(o) << error;
  // The radio.tx value is read back under the figure named radio.tx.-6dBm and compared in integer
  // picoamps, so it must match 18 mA exactly.
  EXPECT_EQ(o->currents.figure("radio.tx.-6dBm").value.picoamps, 18 * vboard::energy::kMilliamp);
  // Running at 80 MHz with 50 µA/MHz gives 50 × 80 = 4000 µA, which is 4 mA.
  EXPECT_EQ(o->currents.mcu(false, 80'000'000), 4 * vboard::energy::kMilliamp);
  // With the sleep flag set, the flat 2 mA from --sleep-current applies instead of the per-MHz
  // figure.
  EXPECT_EQ(o->currents.mcu(true, 80'000'000), 2 * vboard::energy::kMilliamp);
  // The supply voltage is cast to double and compared with a tolerance, because 3.3 has no exact
  // binary form.
  EXPECT_NEAR(static_cast<double>(o->supplyVolts), 3.3, 1e-12);
  ASSERT_EQ(o->cells.size(), 2u);
  EXPECT_EQ(o->cells[1].maxContinuous, 3 * vboard::energy::kMilliamp);
  EXPECT_EQ(o->currentPlotPath, "p.svg");
  ASSERT_EQ(o->plotWindows.size(), 1u);
  EXPECT_EQ(o->plotWindows[0].first, vboard::milliseconds(490));
  EXPECT_TRUE(o->whatIfSleeps);
  // No warnings, because each dependent option here comes with the one it needs: --plot-window
  // with --current-plot, and --sleep-current with --what-if.
  EXPECT_TRUE(o->warnings.empty());
}

TEST(Options, FaultsToStage) {
  std::string error;
  // Unplug spans are given out of order and in both option forms.
  auto o = parse(
      {"--unplug", "5s-6s", "--unplug=1s-2s", "--unplug", "2s-3s", "--rx-channel", "0",
       "--rx-payload-width=32", "--rx-crc", "2", "--no-chip", "--miso", "random", "--seed", "9"},
      error);
  ASSERT_TRUE(o) << error;
  using vboard::seconds;
  // In time order; spans that only touch do not overlap.
  const std::vector<std::pair<vboard::Picoseconds, vboard::Picoseconds>> unplugs = {
      {seconds(1), seconds(2)}, {seconds(2), seconds(3)}, {seconds(5), seconds(6)}};
  // The spans come back sorted by start. 1s-2s and 2s-3s share only their boundary, so they are
  // accepted.
  EXPECT_EQ(o->unplugs, unplugs);
  EXPECT_EQ(o->rxChannel, 0u);
  EXPECT_EQ(o->rxPayloadWidth, 32u);
  EXPECT_EQ(o->rxCrcBytes, 2u);
  EXPECT_TRUE(o->misoRandom);
  // "random" sets its own flag and leaves the high flag false, so the two MISO modes stay
  // distinct.
  EXPECT_FALSE(o->misoHigh);
  EXPECT_EQ(o->seed, 9u);
  // --seed drives the random stand-in: not named as doing nothing.
  for (const auto& w : o->warnings) EXPECT_EQ(w.find("--seed"), std::string::npos) << w;
}

TEST(Options, DefaultsWithoutArguments) {
  std::string error;
  auto o = parse({}, error);
  // An empty command line is valid: a 3 s run with receiver and chip on and seed 1.
  ASSERT_TRUE(o);
  EXPECT_EQ(o->duration, vboard::seconds(3));
  EXPECT_TRUE(o->receiver);
  EXPECT_TRUE(o->chip);
  EXPECT_FALSE(o->misoHigh);
  EXPECT_EQ(o->seed, 1u);
}

// After a bare --gdb, an argument ending in .elf or naming an existing file
// is the image; [HOST]:PORT or a number is the address.
TEST(Options, GdbAddressIsOptionalAndLocalByDefault) {
  // This path exists but does not end in .elf, so it is taken as the image only because the file
  // is on disk.
  const std::string existing = NRF24_BUILD_DIR "/nrf24sim";
  struct Case {
    std::vector<std::string> args;
    std::string host;
    unsigned port;
    std::string image;
  };
  for (const Case& c : {Case{{"--gdb", "a.elf"}, "127.0.0.1", 3333, "a.elf"},
                        Case{{"a.elf", "--gdb"}, "127.0.0.1", 3333, "a.elf"},
                        Case{{"--gdb", existing}, "127.0.0.1", 3333, existing},
                        Case{{"--gdb", "-t", "1s", "a.elf"}, "127.0.0.1", 3333, "a.elf"},
                        Case{{"--gdb", "4444", "a.elf"}, "127.0.0.1", 4444, "a.elf"},
                        Case{{"--gdb", ":0", "a.elf"}, "127.0.0.1", 0, "a.elf"},
                        Case{{"--gdb", "65535", "a.elf"}, "127.0.0.1", 65535, "a.elf"},
                        Case{{"--gdb=0.0.0.0:3334", "a.elf"}, "0.0.0.0", 3334, "a.elf"},
                        Case{{"--gdb", "localhost:3335", "a.elf"}, "localhost", 3335, "a.elf"},
                        Case{{"--gdb", "[::1]:3336", "a.elf"}, "::1", 3336, "a.elf"}}) {
    std::string error;
    auto o = parse(c.args, error);
    ASSERT_TRUE(o) << error;
    // The message shows the first argument, to tell failing cases apart.
    ASSERT_TRUE(o->gdb) << c.args[0];
    EXPECT_EQ(o->gdb->host, c.host);
    EXPECT_EQ(o->gdb->port, c.port);
    EXPECT_EQ(o->image, c.image);
  }
}

TEST(Options, MistakesGiveOneClearLine) {
  // Each entry pairs arguments with a phrase the error must contain. Many phrases repeat the
  // offending option and value, so the user sees which of several arguments was wrong.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{"--time"}, "needs a value"},
      {{"-t", "fast"}, "-t fast: not a plain decimal"},
      {{"-t", "0x10s"}, "not a plain decimal"},
      {{"-t", "1.5"}, "-t 1.5: the unit is missing"},
      {{"-t", "10000h"}, "longer than the longest accepted, 2000h"},
      {{"-t", "0s"}, "longer than zero"},
      {{"--receiver", "maybe"}, "--receiver"},
      {{"--loss", "1.5"}, "--loss"},
      {{"--loss", "-0.1"}, "--loss"},
      {{"--loss", "0x0.8"}, "--loss"},
      {{"--seed", "-3"}, "--seed"},
      {{"--seed", "3x"}, "--seed"},
      {{"--outage", "2s"}, "expected T1-T2"},
      {{"--outage", "2s-1s"}, "T2 must be later than T1"},
      {{"--outage", "1s-1s"}, "T2 must be later than T1"},
      {{"--outage", "1-2s"}, "T1: the unit is missing"},
      {{"--outage", "1s-3000h"}, "T2: longer than the longest accepted, 2000h"},
      {{"--miso", "float"}, "--miso"},
      {{"--vcd", ""}, "--vcd needs a file name"},
      {{"--events="}, "--events needs a file name"},
      {{"--events-only", "console,bogus"}, "unknown type 'bogus' (the types: console, spi, air"},
      {{"--events-only", ""}, "unknown type ''"},
      {{"--firmware-lib", ""}, "needs a path"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"a.elf", "b.elf"}, "only one IMAGE.elf"},
      {{"--quiet=yes"}, "takes no value"},
      {{"--current", "radio.bogus=1mA"}, "--current radio.bogus=1mA: unknown current"},
      {{"--current", "radio.tx=9"}, "no unit"},
      {{"--current", "radio.tx=1e-3A"}, "unknown unit 'e-3A'"},
      {{"--sleep-current", "low"}, "--sleep-current low: mcu.sleep: 'low' is not a quantity"},
      {{"--current-file", "/no/such/currents.txt"},
       "cannot read current file /no/such/currents.txt: No such file or directory"},
      {{"--current-file", "/tmp"}, "cannot read current file /tmp: it is a directory"},
      {{"--supply", "0V"}, "--supply 0V: a supply above 0 V"},
      {{"--supply", "3.3"}, "--supply '3.3': no unit"},
      {{"--battery", "2500mA"}, "--battery '2500mA': unknown unit"},
      {{"--battery", "225mAh,0mA"}, "--battery '0mA': the most the cell gives continuously"},
      {{"--battery", "0mAh"}, "--battery '0mAh': a capacity above 0"},
      {{"--battery", "225mAh,"}, "--battery '225mAh,': no current after the comma"},
      {{"--battery", ""}, "--battery needs a capacity"},
      {{"--what-if", "cpu-naps"}, "--what-if takes mcu-sleeps"},
      {{"--plot-window", "2s-1s"}, "T2 must be later than T1"},
      {{"--current-plot", ""}, "--current-plot needs a file name"},
      {{"--list-currents=all"}, "takes no value"},
      {{"--unplug", "2s"}, "--unplug 2s: expected T1-T2"},
      {{"--unplug", "1s-1s"}, "T2 must be later than T1"},
      {{"--unplug", "x-1s"}, "T1: not a plain decimal"},
      {{"--unplug", "1s-3s", "--unplug", "2s-4s"}, "--unplug 2s-4s: overlaps another --unplug"},
      {{"--unplug", "2s-4s", "--unplug", "1s-2.5s"}, "overlaps another --unplug"},
      {{"--rx-channel", "126"}, "--rx-channel takes a channel from 0 to 125, not '126'"},
      {{"--rx-channel", "-1"}, "--rx-channel takes"},
      {{"--rx-channel", "0x10"}, "--rx-channel takes"},
      {{"--rx-payload-width", "0"}, "--rx-payload-width takes a width from 1 to 32 bytes"},
      {{"--rx-payload-width", "33"}, "--rx-payload-width takes"},
      {{"--rx-crc", "0"}, "--rx-crc takes 1 or 2"},
      {{"--rx-crc", "3"}, "--rx-crc takes 1 or 2"},
      {{"--rx-crc"}, "--rx-crc needs a value"},
      {{"--miso", "noise"}, "--miso takes low, high or random"},
      {{"--gdb=70000"}, "--gdb 70000: port 70000 is out of range 0-65535"},
      {{"--gdb", ":99999", "a.elf"}, "--gdb :99999: port 99999 is out of range 0-65535"},
      {{"a.elf", "--gdb", ":70000"}, "port 70000 is out of range"},
      {{"--gdb", "99999999999999999999999"}, "is out of range 0-65535"},
      {{"--gdb", "3333x", "a.elf"},
       "--gdb 3333x: '3333x' is not a port number (0-65535), nor a file"},
      {{"--gdb", ":-1", "a.elf"}, "'-1' is not a port number"},
      {{"--gdb=host:"}, "--gdb host:: no port after the ':'"},
      {{"--gdb=::1:3333"}, "an IPv6 address needs brackets, like [::1]:3333"},
      {{"--gdb=[1.2.3.4]:3333"}, "'1.2.3.4' is not an IPv6 address"},
      {{"--gdb=1.2.3:3333"}, "'1.2.3' is not an IPv4 address"},
      {{"--gdb=256.0.0.1:3333"}, "'256.0.0.1' is not an IPv4 address"},
      {{"--gdb=exa_mple.org:3333"}, "'exa_mple.org' is neither an address nor a host name"},
      {{"--gdb=-host:3333"}, "neither an address nor a host name"},
      {{"--gdb=x"}, "'x' is not a port number"},
      {{"--gdb="}, "--gdb= needs [HOST:]PORT"},
      {{"--mcu-ppm", "200000"},
       "--mcu-ppm takes a frequency offset in ppm from -100000 to 100000 as a plain decimal"},
      {{"--radio-ppm", "2e1"}, "--radio-ppm takes a frequency offset in ppm"},
      {{"--radio-ppm"}, "--radio-ppm needs a value"},
  };
  for (const auto& [args, says] : bad) {
    std::string error;
    // Each mistake must make parsing fail, not be skipped over or given a default.
    EXPECT_FALSE(parse(args, error)) << args[0];
    EXPECT_NE(error.find(says), std::string::npos) << error;
    // The error must fit on one line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(Options, OptionsThatChangeNothingAreNamedOnce) {
  // Each command line parses but yields exactly one warning. Durations are echoed with three
  // decimals, so 2s appears as 2.000s, and a span starting after the run's end counts as having no
  // effect.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--miso", "high"}, "--miso has no effect"},
      {{"--seed", "7"}, "--seed has no effect without --loss"},
      {{"--events-only", "air"}, "--events-only has no effect without --events"},
      {{"-t", "1s", "--outage", "2s-3s"}, "--outage 2.000s-3.000s starts after the run ends"},
      {{"--plot-window", "1s-2s"}, "--plot-window has no effect without --current-plot"},
      {{"--sleep-current", "2mA"}, "--sleep-current has no effect without --what-if"},
      {{"-t", "1s", "--current-plot", "p.svg", "--plot-window", "2s-3s"},
       "--plot-window 2.000s-3.000s starts after the run ends"},
      {{"-t", "1s", "--unplug", "2s-3s"}, "--unplug 2.000s-3.000s starts after the run ends"},
      {{"--no-chip", "--unplug", "1s-2s"}, "--unplug has no effect without a transceiver"},
      {{"--no-chip", "--radio-ppm", "20"}, "--radio-ppm has no effect without a transceiver"},
      {{"--receiver", "off", "--rx-crc", "2"}, "--rx-* settings have no effect"},
  };
  for (const auto& [args, says] : cases) {
    std::string error;
    const auto o = parse(args, error);
    ASSERT_TRUE(o) << error;
    // Exactly one warning: a dependent option is named once, even when another option on the same
    // line is also involved.
    ASSERT_EQ(o->warnings.size(), 1u) << args[0];
    EXPECT_NE(o->warnings[0].find(says), std::string::npos) << o->warnings[0];
  }
  std::string error;
  // Each option here is paired with the one that gives it effect: --miso with --no-chip, --seed
  // with --loss, and --events-only with --events. The outage starts inside the default 3 s run, so
  // no warning is expected.
  const auto quiet = parse({"--no-chip", "--miso", "high", "--loss", "0.1", "--seed", "7",
                            "--events", "x", "--events-only", "air,console", "--outage", "0s-1s"},
                           error);
  ASSERT_TRUE(quiet) << error;
  EXPECT_TRUE(quiet->warnings.empty());
  // The event types are compared as a set of bits indexed by the enum, so "air,console" gives the
  // same set in either order.
  EXPECT_EQ(quiet->eventTypes, EventTypes()
                                   .set(static_cast<std::size_t>(EventType::Air))
                                   .set(static_cast<std::size_t>(EventType::Console)));
}

}  // namespace
}  // namespace nrf24sim
