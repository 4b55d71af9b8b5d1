// nrf24sim --scenario: a world of nodes from a TOML file, run by the real tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "run_tool.h"

namespace {

using tooltest::lines;
using tooltest::nrf24sim;

// The summary row of a node: OK, MAX RT, TIMEOUT, packets, retransmissions, delivered.
std::string row(const std::string& err, const std::string& node) {
  for (const auto& line : lines(err)) {
    if (line.rfind("  " + node + " ", 0) == 0) return line;
  }
  return {};
}

TEST(Scenario, TheExamplesDoWhatTheirCommentsSay) {
  // Five nodes on five pipes of one receiver: every frame acknowledged, each on its pipe.
  auto r = nrf24sim("--scenario " NRF24_SOURCE_DIR "/examples/five-pipes.toml");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int n = 1; n <= 5; ++n) {
    const std::string name = "node-" + std::to_string(n);
    EXPECT_TRUE(std::regex_search(row(r.err, name), std::regex(R"(\s5\s+0\s+0\s+5\s+0\s+5\s)")))
        << r.err;
    EXPECT_NE(r.out.find(name + ": Message a transmettre:>456D697373696F6E2070617175657420235F"
                                "0400<: [2E] OK"),
              std::string::npos)
        << r.out;
  }
  EXPECT_NE(r.err.find("receiver hub: 25 delivered (pipe 1: 5, pipe 2: 5, pipe 3: 5, pipe 4: 5, "
                       "pipe 5: 5)"),
            std::string::npos)
      << r.err;

  // Two identical nodes powered up together: every retransmission collides again.
  r = nrf24sim("--scenario " NRF24_SOURCE_DIR "/examples/two-together.toml -t 2s");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* name : {"left", "right"}) {
    EXPECT_TRUE(std::regex_search(row(r.err, name), std::regex(R"(\s0\s+3\s+0\s+33\s+30\s+0\s)")))
        << r.err;
  }
  EXPECT_NE(r.err.find("receiver rx: 0 delivered"), std::string::npos) << r.err;

  // Wi-Fi channel 11 over channel 60 at 50 % duty: about 73 % of the packets
  // lost, each to it; the retransmissions carry nearly every frame. Wi-Fi
  // channel 1 takes none.
  tooltest::TempDir dir;
  const std::string events = dir / "wifi.jsonl";
  r = nrf24sim("--scenario " NRF24_SOURCE_DIR "/examples/wifi-on-channel-60.toml --events " +
               events);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::smatch lost;
  ASSERT_TRUE(std::regex_search(
      r.err, lost,
      std::regex(R"(lost at the receivers: (\d+) of (\d+) packets \(([\d.]+) %\): collided \1 )")))
      << r.err;
  EXPECT_NEAR(std::stod(lost[3]), 73, 8) << r.err;
  std::smatch counts;  // the node's row: OK, MAX RT
  ASSERT_TRUE(std::regex_search(r.err, counts, std::regex(R"(\n  node +(\d+) +(\d+) )"))) << r.err;
  EXPECT_GE(std::stoi(counts[1]), 15) << r.err;
  EXPECT_LE(std::stoi(counts[2]), 2) << r.err;
  int receptions = 0;  // at the receiver (the node's lost ACKs are events too)
  for (const auto& line : lines(tooltest::slurp(events))) {
    if (line.find("\"type\":\"reception\"") == std::string::npos) continue;
    if (line.find("\"receiver\":\"rx\"") != std::string::npos) ++receptions;
    EXPECT_NE(line.find("drowned by wifi-ch11 (Wi-Fi channel 11) at C/I"), std::string::npos)
        << line;
  }
  EXPECT_EQ(std::to_string(receptions), lost[1].str());
}

TEST(Scenario, TheRunIsTheSameWhateverOrderTheNodesAreGivenIn) {
  tooltest::TempDir dir;
  const std::string a = "[[node]]\nname = \"a\"\npower_on = \"3ms\"\n";
  // b's crystals are drawn by the run's seed and its name, not its place.
  const std::string b = "[[node]]\nname = \"b\"\nmcu_ppm = \"drawn\"\nradio_ppm = \"drawn\"\n";
  std::ofstream(dir / "ab.toml") << "duration = \"1200ms\"\n" << a << b;
  std::ofstream(dir / "ba.toml") << "duration = \"1200ms\"\n" << b << a;
  const auto ab = nrf24sim("--scenario " + (dir / "ab.toml") + " --events " + (dir / "ab.jsonl"));
  const auto ba = nrf24sim("--scenario " + (dir / "ba.toml") + " --events " + (dir / "ba.jsonl"));
  ASSERT_EQ(ab.exitCode, 0) << ab.err;
  ASSERT_EQ(ba.exitCode, 0) << ba.err;
  const std::string events = tooltest::slurp(dir / "ab.jsonl");
  EXPECT_GT(lines(events).size(), 10u);
  EXPECT_EQ(tooltest::slurp(dir / "ba.jsonl"), events);
  EXPECT_EQ(ba.out, ab.out);
}

TEST(Scenario, TheLogicTraceNamesEveryNodesWiresAndSigrokDecodesThem) {
  tooltest::TempDir dir;
  const std::string vcd = dir / "world.vcd";
  const auto r =
      nrf24sim("--scenario " NRF24_SOURCE_DIR "/examples/five-pipes.toml -t 700ms -q --vcd " + vcd);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string trace = tooltest::slurp(vcd);
  // Each node's wires and supply currents in a scope named after it, as a lone board's.
  for (int n = 1; n <= 5; ++n) {
    const std::string scope = "$scope module node-" + std::to_string(n) + " $end\n";
    const auto at = trace.find(scope);
    ASSERT_NE(at, std::string::npos) << scope;
    const std::string body = trace.substr(at, trace.find("$upscope $end", at) - at);
    for (const char* wire : {" CSN $end", " SCK $end", " UART_TX $end", " I_total_mA $end"}) {
      EXPECT_NE(body.find(wire), std::string::npos) << scope << wire;
    }
  }
  // Each node's console, decoded from its own wire: node-3, the third in the
  // file, powered up 60 ms in.
  const std::string text = tooltest::decodedConsole(vcd, "UART_TX", 3);
  EXPECT_NE(text.find("The transceiver nRF24L01 is on-line."), std::string::npos) << text;
  EXPECT_NE(text.find("235F0000<: [2E] OK"), std::string::npos) << text;
  // Its currents are GTKWave's to read.
  EXPECT_EQ(tooltest::run("vcd2fst", vcd + " " + (dir / "world.fst")).exitCode, 0);
}

// The values a variable takes in a VCD file, with their timestamps (10 ns
// ticks): `name` declared in `scope`.
std::vector<std::pair<long, std::string>> valuesOf(const std::string& trace,
                                                   const std::string& scope,
                                                   const std::string& name) {
  const auto at = trace.find("$scope module " + scope + " $end\n");
  if (at == std::string::npos) return {};
  const std::string body = trace.substr(at, trace.find("$upscope $end", at) - at);
  std::istringstream declarations(body);
  std::string id;
  for (std::string line; std::getline(declarations, line);) {
    std::istringstream words(line);
    std::string var, type, width, code, var_name;
    words >> var >> type >> width >> code >> var_name;
    if (var == "$var" && var_name == name) id = code;
  }
  std::vector<std::pair<long, std::string>> values;
  std::istringstream changes(trace.substr(trace.find("$enddefinitions")));
  long tick = 0;
  for (std::string line; std::getline(changes, line);) {
    if (line.starts_with("#")) {
      tick = std::stol(line.substr(1));
    } else if (line.starts_with("r") && line.ends_with(" " + id)) {
      values.emplace_back(tick, line.substr(1, line.size() - id.size() - 2));
    } else if (line.size() == id.size() + 1 && line.substr(1) == id) {
      values.emplace_back(tick, line.substr(0, 1));
    }
  }
  return values;
}

// The air in the logic trace: each radio's packets on its AIR wire, and
// under each node what became of its packets (near-and-far: the far one's
// every packet collided, the near one's all received).
TEST(Scenario, TheLogicTraceShowsThePacketsOnAirAndWhyTheyWereLost) {
  tooltest::TempDir dir;
  const std::string vcd = dir / "world.vcd";
  const auto r =
      nrf24sim("--scenario " NRF24_SOURCE_DIR "/examples/near-and-far.toml -q --vcd " + vcd);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string trace = tooltest::slurp(vcd);
  EXPECT_NE(trace.find("$comment\nAIR_FATE, what the receivers made of the node's last packet: 0 "
                       "received, 1 received corrupted, 2 below sensitivity, 3 receiver busy, 4 "
                       "collided"),
            std::string::npos);
  // Five packets each, 900 us long (90,000 ticks of 10 ns), the ACKs 260 us.
  for (const auto& [radio, length] : {std::pair{"near", 90000L}, {"far", 90000L}, {"rx", 26000L}}) {
    const auto air = valuesOf(trace, radio, "AIR");
    ASSERT_EQ(air.size(), 1 + 2 * 5u) << radio;
    for (std::size_t k = 1; k + 1 < air.size(); k += 2) {
      EXPECT_EQ(air[k].second, "1");
      EXPECT_EQ(air[k + 1].first - air[k].first, length) << radio;
    }
  }
  // The far node's fate is 4 (collided) from its first packet on (each
  // taken over in its preamble); the near one's stays 0.
  const auto far = valuesOf(trace, "far", "AIR_FATE");
  ASSERT_FALSE(far.empty());
  EXPECT_EQ(far.back(), (std::pair{valuesOf(trace, "far", "AIR").at(1).first, std::string("4")}));
  const auto near = valuesOf(trace, "near", "AIR_FATE");
  EXPECT_TRUE(std::all_of(near.begin(), near.end(), [](const auto& v) { return v.second == "0"; }));
  // The wires are still sigrok's to decode.
  const std::string text = tooltest::decodedConsole(vcd, "UART_TX", 1);
  EXPECT_NE(text.find("The transceiver nRF24L01 is on-line."), std::string::npos) << text;
}

// A node's supply current in a world: its frames' retries are what collisions
// cost it. Its own console lines are marked, not the other node's.
TEST(Scenario, TheCurrentPlotDrawsOneNodeAndTheRetriesOfItsLostFrames) {
  tooltest::TempDir dir;
  const std::string svg = dir / "right.svg";
  const auto r =
      nrf24sim("--scenario " NRF24_SOURCE_DIR "/examples/two-together.toml --current-plot " + svg +
               " --plot-node right");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string plot = tooltest::slurp(svg);
  EXPECT_NE(plot.find(">the first frame (frame 0, MAX RETRANSMIT, 11 packets), close up"),
            std::string::npos);
  std::size_t labels = 0;
  for (auto at = plot.find(">MAX RETRANSMIT<"); at != std::string::npos;
       at = plot.find(">MAX RETRANSMIT<", at + 1)) {
    ++labels;
  }
  EXPECT_EQ(labels, 2u);  // its first frame, in each of the two panels
  // The summary says what the retries cost.
  EXPECT_NE(r.err.find("retransmissions took 1.49 mC (29.7 µC each, with the MCU's time), 6.0 % "
                       "of its charge"),
            std::string::npos)
      << r.err;

  struct BadOptions {
    std::string args;
    std::string says;
  };
  for (const BadOptions& m :
       {BadOptions{"--current-plot " + (dir / "x.svg") + " --plot-node nobody",
                   "--plot-node nobody: the scenario has no node nobody"},
        BadOptions{"--plot-node left", "--plot-node needs --current-plot"},
        BadOptions{"--current-plot -", "--scenario writes its current plot to a file, not -"}}) {
    const auto bad =
        nrf24sim("--scenario " NRF24_SOURCE_DIR "/examples/two-together.toml -q " + m.args);
    EXPECT_EQ(bad.exitCode, 2) << m.args;
    EXPECT_EQ(bad.err, "nrf24sim: " + m.says + "\n") << m.args;
  }
}

// The number after `label` in `text`, as written ("4.01", "28.0").
std::string after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return "(no " + label + ")";
  const auto from = at + label.size();
  return text.substr(from, text.find_first_not_of("0123456789.", from) - from);
}

TEST(Scenario, ANodesRowSaysWhatTheLoneRunsSummarySays) {
  tooltest::TempDir dir;
  struct Case {
    std::string lone;      // the lone run's options
    std::string scenario;  // the same board as a one-node world
    std::string time = "4s";
  };
  const Case cases[] = {
      {"", "[[node]]\nname = \"tx\"\n"},
      {"--rx-channel 10",
       "[[node]]\nname = \"tx\"\n[[receiver]]\nname = \"rx\"\nchannel = 10\n"},  // MAX RT
      // A frame polls for its TIMEOUT while unplugged.
      {"--unplug 1s-2s", "[[node]]\nname = \"tx\"\nunplug = [[\"1s\", \"2s\"]]\n", "7s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::ofstream(dir / "one.toml") << c.scenario;
    const auto lone = nrf24sim("-t " + c.time + " " + c.lone);
    const auto world = nrf24sim("-t " + c.time + " --scenario " + (dir / "one.toml"));
    ASSERT_EQ(lone.exitCode, 0) << lone.err;
    ASSERT_EQ(world.exitCode, 0) << world.err;
    std::istringstream fields(row(world.err, "tx"));
    std::string name, ok, maxRt, timeout, packets, retransmissions, delivered, charge, unit, life;
    fields >> name >> ok >> maxRt >> timeout >> packets >> retransmissions >> delivered >> charge;
    if (charge != "-") fields >> unit;
    fields >> life;
    EXPECT_EQ(ok, after(lone.err, "(OK "));
    EXPECT_EQ(maxRt, after(lone.err, "MAX RETRANSMIT "));
    EXPECT_EQ(timeout, after(lone.err, "TIMEOUT "));
    EXPECT_EQ(packets, after(lone.err, "  air: "));
    EXPECT_EQ(delivered, after(lone.err, "receiving node: "));
    const std::string loneRetransmissions = after(lone.err, "; mean of ");
    EXPECT_EQ(retransmissions, loneRetransmissions[0] == '(' ? "0" : loneRetransmissions);
    const std::string loneCharge = after(lone.err, "per OK frame (");
    if (charge == "-") {
      EXPECT_EQ(loneCharge[0], '(') << lone.err;  // no OK frame
    } else {
      const auto line = lone.err.substr(lone.err.find("per OK frame ("));
      EXPECT_NEAR(std::stod(charge), std::stod(after(line, "each): ~")), 0.005) << lone.err;
    }
    EXPECT_EQ(life, after(lone.err, "CR2032 (225 mAh): ~")) << lone.err;
  }
}

TEST(Scenario, OutputsAreCheckedAndWrittenAsALoneRunsAre) {
  tooltest::TempDir dir;
  const std::string old = "old contents\n";
  std::ofstream(dir / "kept.jsonl") << old;
  const auto scenario = [&](const std::string& console) {
    const std::string file = dir / "one.toml";
    std::ofstream(file) << "duration = \"600ms\"\n[[node]]\nname = \"a\"\nconsole = \"" << console
                        << "\"\n";
    return file;
  };
  struct Case {
    std::string console, args, says;
  };
  const Case refused[] = {
      // The console and the log named as one file (a second spelling of it).
      {dir / "kept.jsonl", "--events " + dir.path() + "/./kept.jsonl", "name the same file"},
      {dir / "a.log", "--events " + dir.path(), " is a directory"},
      {dir / "a.log", "--vcd /proc/world.vcd", "creating its temporary file in /proc failed"},
      // A write that fails during the run: every file keeps what it held.
      {"/dev/full", "--events " + dir / "kept.jsonl", "writing /dev/full failed: No space left"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.args);
    const auto r = nrf24sim("--scenario " + scenario(c.console) + " -q " + c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(tooltest::slurp(dir / "kept.jsonl"), old);
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"kept.jsonl", "one.toml"}));  // no leftovers

  // A run that completes replaces the files whole.
  const auto r =
      nrf24sim("--scenario " + scenario(dir / "a.log") + " -q --events " + (dir / "kept.jsonl"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(tooltest::slurp(dir / "a.log").find("235F0000<: [2E] OK"), std::string::npos);
  EXPECT_NE(tooltest::slurp(dir / "kept.jsonl").find("\"type\":\"console\""), std::string::npos);
}

// A scenario file with a mistake, and what the one line about it says.
struct Mistake {
  std::string file;
  std::string says;
};

// Each file is refused with exit status 2 and one line on standard error.
template <std::size_t N>
void expectOneLineEach(const tooltest::TempDir& dir, const Mistake (&cases)[N]) {
  int n = 0;
  for (const Mistake& c : cases) {
    const std::string file = dir / ("case" + std::to_string(n++) + ".toml");
    std::ofstream(file) << c.file;
    SCOPED_TRACE(c.file);
    const auto r = nrf24sim("--scenario " + file);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST(Scenario, MistakesInTheFileGiveOneLineWithItsLineAndExitTwo) {
  tooltest::TempDir dir;
  const std::string image = NRF24_STM32_ELF;
  const Mistake cases[] = {
      {"duration = \"1s\"\n[[node]\nname = \"a\"\n", ".toml:2: "},
      {"[[node]]\nname = \"a\"\ncolour = \"red\"\n", ".toml:3: unknown key 'colour' in a [[node]]"},
      {"duration = \"1s\"\n", "a scenario needs at least one [[node]]"},
      {"[[node]]\nname = \"a\"\n[[node]]\nname = \"a\"\n", ".toml:3: two nodes are named a"},
      {"[[node]]\nname = \"a\"\npower_on = \"soon\"\n", ".toml:3: power_on 'soon'"},
      {"[[node]]\nname = \"a\"\nmcu_ppm = \"fast\"\n",
       ".toml:3: mcu_ppm is a number of ppm or \"drawn\""},
      {"[[node]]\nname = \"a\"\nset = [\"adr_data_pipe_used=300\"]\n",
       ".toml:1: node a: adr_data_pipe_used is 1 byte: 300 does not fit"},
      {"[[node]]\nname = \"a\"\nimage = \"" + image + "\"\nset = [\"no_such_thing=1\"]\n",
       "no_such_thing"},
      {"[[node]]\nname = \"a\"\nimage = \"missing.elf\"\n", ".toml:1: node a: cannot open "},
      {"[[node]]\nname = \"a\"\n[[receiver]]\nname = \"hub\"\npipes = [7]\n",
       ".toml:5: pipes must be 0 to 5"},
      {"[[node]]\nname = \"a\"\n[[receiver]]\nname = \"a\"\n", ".toml:3: two radios are named a"},
      // Placing some radios and not others leaves pairs without a path loss.
      {"[[node]]\nname = \"a\"\nposition = [1, 0, 0]\n[[node]]\nname = \"b\"\n"
       "[[receiver]]\nname = \"hub\"\nposition = [0, 0, 0]\n",
       ".toml:4: b has no position and no attenuation to a"},
      {"[[node]]\nname = \"a\"\nposition = [1, 0, 0]\n",
       ".toml:1: a has a position but the default receiver rx cannot"},
      {"[[node]]\nname = \"a\"\n[[receiver]]\nname = \"hub\"\nposition = [0, 0, 0]\n",
       ".toml:1: a has no position and no attenuation to hub"},
      {"[[node]]\nname = \"a\"\nposition = [1, 0]\n", ".toml:3: position is [x, y, z]"},
      {"[[node]]\nname = \"a\"\n[air]\npath_loss_exponent = 0\n",
       ".toml:4: path_loss_exponent must be above 0"},
      {"[[node]]\nname = \"a\"\n[air]\nwalls = 1\n", ".toml:4: unknown key 'walls' in [air]"},
      {"[[node]]\nname = \"a\"\n[air]\nattenuation = [{ between = [\"a\", \"hub\"], db = 60 "
       "}]\n",
       ".toml:4: no radio is named hub"},
      {"[[node]]\nname = \"a\"\n[air]\nattenuation = [{ between = [\"a\", \"rx\"], db = -3 }]\n",
       ".toml:4: db is a loss: 0 or more"},
      {"[[node]]\nname = \"a\"\n[air]\nattenuation = [{ between = [\"a\", \"a\"], db = 3 }]\n",
       ".toml:4: an attenuation pairs a with itself"},
      {"[[node]]\nname = \"a\"\nfaults = [{ fault = \"lose\" }]\n",
       ".toml:3: a fault names one packet: packet = K"},
      {"[[node]]\nname = \"a\"\nfaults = [{ packet = 2, ack_of = 2, fault = \"lose\" }]\n",
       ".toml:3: a fault names one packet"},
      {"[[node]]\nname = \"a\"\nfaults = [{ packet = 0, fault = \"lose\" }]\n",
       ".toml:3: packet must be 1 to "},
      {"[[node]]\nname = \"a\"\nfaults = [{ ack_of = 3, fault = \"drop\" }]\n",
       ".toml:3: fault is \"lose\" or \"corrupt\""},
      {"[[node]]\nname = \"a\"\nfaults = [{ packet = 3 }]\n", ".toml:3: a fault needs fault = "},
      {"[[node]]\nname = \"a\"\nfaults = [\n  { packet = 3, fault = \"lose\" },\n"
       "  { packet = 3, fault = \"corrupt\" },\n]\n",
       ".toml:5: packet 3 already has a fault"},
      {"[[node]]\nname = \"a\"\nfaults = [{ packet = 3, fault = \"lose\", when = \"1s\" }]\n",
       ".toml:3: unknown key 'when' in a fault"},
      {"[[node]]\nname = \"a\"\nfaults = 3\n", ".toml:3: faults is a list of"},
      {"[[node]]\nname = \"a\"\npower_on = \"1s\"\npower_cycle = [\"0.5s\"]\n",
       ".toml:4: a power cycle must come after the node's power_on"},
      {"[[node]]\nname = \"a\"\npower_cycle = [\"2s\", \"1s\"]\n",
       ".toml:3: power cycles must come in order"},
      {"[[node]]\nname = \"a\"\npower_cycle = [{ at = \"1s\", off = \"0s\" }]\n",
       ".toml:3: off must be longer than 0"},
      {"[[node]]\nname = \"a\"\npower_cycle = [{ off = \"1s\" }]\n",
       ".toml:3: a power cycle needs at"},
      {"[[node]]\nname = \"a\"\nunplug = [[\"1s\", \"2s\"]]\npower_cycle = [\"1.5s\"]\n",
       ".toml:4: a power cycle overlaps an unplug span"},
      // A table alone must give every pair: b hears a's packets too.
      {"[[node]]\nname = \"a\"\n[[node]]\nname = \"b\"\n[air]\nattenuation = [\n"
       "  { between = [\"a\", \"rx\"], db = 60 },\n  { between = [\"b\", \"rx\"], db = 70 },\n]\n",
       ".toml:3: b has no position and no attenuation to a"},
  };
  expectOneLineEach(dir, cases);
}

// Interferers are placed and named like radios; what is wrong with one is a
// line of the file too.
TEST(Scenario, AnInterfererMistakeGivesOneLineWithItsLine) {
  tooltest::TempDir dir;
  const std::string placed =
      "[[node]]\nname = \"a\"\nposition = [1, 0, 0]\n[[receiver]]\nname = \"hub\"\n"
      "position = [0, 0, 0]\n";  // 6 lines
  const std::string wifi =
      "[[interferer]]\nname = \"w\"\nkind = \"wifi\"\nwifi_channel = 11\npower_dbm = 20\n"
      "duty = 0.5\nburst = \"1ms\"\n";  // lines 7 to 13
  const Mistake cases[] = {
      {placed + wifi, ".toml:7: w has no position and no attenuation to a"},
      // An attenuation places it for one radio, not the other.
      {placed + wifi + "[air]\nattenuation = [{ between = [\"w\", \"a\"], db = 50 }]\n",
       ".toml:7: w has no position and no attenuation to hub"},
      {"[[node]]\nname = \"a\"\n[[receiver]]\nname = \"hub\"\n" + wifi,
       ".toml:5: w reaches the radios through the air's path loss"},
      {placed + "[[interferer]]\nname = \"w\"\nkind = \"radar\"\n",
       ".toml:9: kind is \"carrier\" or \"wifi\""},
      {placed + "[[interferer]]\nname = \"a\"\nkind = \"carrier\"\nfrequency_mhz = 2460\n"
                "power_dbm = 0\n",
       ".toml:7: two radios or interferers are named a"},
      {placed + "[[interferer]]\nname = \"c\"\nkind = \"carrier\"\nfrequency_mhz = 5000\n"
                "power_dbm = 0\n",
       ".toml:10: frequency_mhz must be 2300 to 2600"},
      {placed + "[[interferer]]\nname = \"c\"\nkind = \"carrier\"\nfrequency_mhz = 2460\n"
                "power_dbm = 0\nduty = 0.5\n",
       ".toml:12: duty is not for a carrier"},
      {placed + "[[interferer]]\nname = \"c\"\nkind = \"carrier\"\nfrequency_mhz = 2460\n"
                "power_dbm = 0\non = [\"2s\", \"1s\"]\n",
       ".toml:12: on: it must go off after it comes on"},
      {placed + "[[interferer]]\nname = \"c\"\nkind = \"carrier\"\nfrequency_mhz = 2460\n",
       ".toml:7: an [[interferer]] needs power_dbm"},
      {placed + std::regex_replace(wifi, std::regex("= 11"), "= 14"),
       ".toml:10: wifi_channel must be 1 to 13"},
      {placed + std::regex_replace(wifi, std::regex("0\\.5"), "1.5"),
       ".toml:12: duty is a fraction of time, 0 to 1"},
      {placed + std::regex_replace(wifi, std::regex("1ms"), "0ms"),
       ".toml:13: burst must be above 0"},
  };
  expectOneLineEach(dir, cases);
}

// Faults on chosen packets and a power cycle, as the summary and the events
// tell them: the injected losses among the losses at the receivers, the
// lost ACK under the node's row, and the first frame after the power cycle,
// a copy of the very first one, dropped and ACKed.
TEST(Scenario, InjectedFaultsAndADuplicateAfterAPowerCycleAreCounted) {
  tooltest::TempDir dir;
  const std::string events = dir / "events.jsonl";
  std::ofstream(dir / "faults.toml") << "duration = \"2400ms\"\n"
                                        "[[node]]\n"
                                        "name = \"tx\"\n"
                                        "power_cycle = [{ at = \"0.7s\", off = \"20ms\" }]\n"
                                        "faults = [\n"
                                        "  { packet = 3, fault = \"lose\" },\n"
                                        "  { packet = 4, fault = \"corrupt\" },\n"
                                        "  { ack_of = 6, fault = \"lose\" },\n"
                                        "]\n";
  const auto r = nrf24sim("--scenario " + (dir / "faults.toml") + " --events " + events);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Frames at 0.51 s (packet 1); after the power cycle at 1.23 s (2, a copy
  // of 1, ACKed and dropped), 1.73 s (3 lost, 4 corrupted, 5 through) and
  // 2.23 s (6, its ACK lost, and 7, a retry ACKed and dropped): every frame
  // OK, three payloads delivered.
  EXPECT_TRUE(std::regex_search(row(r.err, "tx"), std::regex(R"(\s4\s+0\s+0\s+7\s+3\s+3\s)")))
      << r.err;
  EXPECT_NE(r.err.find("    lost at the receivers: 2 of 7 packets (28.6 %): injected corruption 1 "
                       "(14.3 %), injected loss 1 (14.3 %)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("    dropped as a duplicate, ACKed: 1 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("    ACKs it did not get: injected loss 1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("receiver rx: 3 delivered"), std::string::npos) << r.err;
  EXPECT_EQ(tooltest::occurrences(r.out, "tx: The transceiver nRF24L01 is on-line."), 2u) << r.out;
  std::vector<std::string> fates;
  for (const auto& line : lines(tooltest::slurp(events))) {
    const std::string type = tooltest::field(line, "type");
    if (type == "air" && line.find("\"injected\"") != std::string::npos) {
      fates.push_back(tooltest::field(line, "from") + " " + tooltest::field(line, "packet") +
                      " injected " + tooltest::field(line, "injected"));
    } else if (type == "reception") {
      fates.push_back(tooltest::field(line, "from") + " " + tooltest::field(line, "packet") + " " +
                      tooltest::field(line, "outcome") + " at " +
                      tooltest::field(line, "receiver"));
      EXPECT_EQ(line.find("power_dbm"), std::string::npos) << line;  // a perfect link
    }
  }
  EXPECT_EQ(fates, (std::vector<std::string>{"tx 2 duplicate at rx", "tx 3 injected lost",
                                             "tx 3 injected loss at rx", "tx 4 injected corrupted",
                                             "tx 4 injected corruption at rx",
                                             "rx 4 injected loss at tx", "rx 4 injected lost"}));
}

// Two nodes on one address whose packets overlap: the receiver locks on the
// first (the nearer, 20 dB stronger) and takes it, the second finds it busy. The delivery counts
// for the node whose packet was stored, not for the last one on the address.
TEST(Scenario, ADeliveryCountsForTheNodeWhosePacketItWas) {
  tooltest::TempDir dir;
  std::ofstream(dir / "overlap.toml") << "duration = \"1200ms\"\n"
                                         "[[node]]\nname = \"early\"\nposition = [1, 0, 0]\n"
                                         "[[node]]\nname = \"late\"\npower_on = \"100us\"\n"
                                         "position = [10, 0, 0]\n"
                                         "[[receiver]]\nposition = [0, 0, 0]\n";
  const auto r = nrf24sim("--scenario " + (dir / "overlap.toml"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Both nodes' consoles say OK, but only early's packets were stored.
  EXPECT_TRUE(std::regex_search(row(r.err, "early"), std::regex(R"(\s2\s+0\s+0\s+2\s+0\s+2\s)")))
      << r.err;
  EXPECT_TRUE(std::regex_search(row(r.err, "late"), std::regex(R"(\s2\s+0\s+0\s+4\s+2\s+0\s)")))
      << r.err;
  EXPECT_NE(r.err.find("receiver rx: 2 delivered"), std::string::npos) << r.err;
}

// Two identical nodes booted together, 1 m and 10 m from the receiver: every
// packet of theirs overlaps, and the near one, 30 dB stronger, is the one
// received. The far one's losses are in its row and, one by one, in the
// events with why.
TEST(Scenario, TheNearNodeWinsTheOverlaps) {
  tooltest::TempDir dir;
  const std::string events = dir / "events.jsonl";
  const auto r = nrf24sim("--scenario " NRF24_SOURCE_DIR
                          "/examples/near-and-far.toml -t 2s "
                          "--events " +
                          events);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // near: 3 frames, each delivered at its first attempt.
  EXPECT_TRUE(std::regex_search(row(r.err, "near"), std::regex(R"(\s3\s+0\s+0\s+3\s+0\s+3\s)")))
      << r.err;
  EXPECT_TRUE(std::regex_search(row(r.err, "far"), std::regex(R"(\s3\s+\d+\s+0\s+3\s+0\s+0\s)")))
      << r.err;
  EXPECT_NE(r.err.find("    lost at the receivers: 3 of 3 packets (100.0 %): collided 3 (100.0 %)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("receiver rx: 3 delivered"), std::string::npos) << r.err;
  int farLost = 0;
  for (const auto& line : lines(tooltest::slurp(events))) {
    if (line.find("\"type\":\"reception\"") == std::string::npos) continue;
    // Only the far node's packets are ever lost, each under the near one's at -30 dB.
    EXPECT_NE(line.find("\"from\":\"far\",\"packet\":"), std::string::npos) << line;
    EXPECT_NE(line.find("\"outcome\":\"collided\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"c_i_db\":-30.0,\"interferer\":\"near\""), std::string::npos) << line;
    ++farLost;
  }
  EXPECT_EQ(farLost, 3);
}

// Without a position anywhere the link is today's perfect one: an [air]
// table with only an exponent changes nothing.
TEST(Scenario, NoPositionsIsThePerfectLink) {
  tooltest::TempDir dir;
  const std::string plain = "duration = \"1200ms\"\n[[node]]\nname = \"a\"\n";
  std::ofstream(dir / "plain.toml") << plain;
  std::ofstream(dir / "exponent.toml") << plain << "[air]\npath_loss_exponent = 3\n";
  const auto a = nrf24sim("--scenario " + (dir / "plain.toml") + " --events " + (dir / "a.jsonl"));
  const auto b =
      nrf24sim("--scenario " + (dir / "exponent.toml") + " --events " + (dir / "b.jsonl"));
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.err;
  EXPECT_EQ(tooltest::slurp(dir / "a.jsonl"), tooltest::slurp(dir / "b.jsonl"));
  EXPECT_EQ(a.err.find("lost at the receivers"), std::string::npos) << a.err;
}

// An attenuation between two radios wins over their distance: a wall puts
// a node 1 m away below the sensitivity.
TEST(Scenario, AnAttenuationOverridesTheDistance) {
  tooltest::TempDir dir;
  std::ofstream(dir / "wall.toml")
      << "duration = \"1200ms\"\n"
         "[air]\nattenuation = [{ between = [\"a\", \"hub\"], db = 120 "
         "}]\n"
         "[[node]]\nname = \"a\"\nposition = [1, 0, 0]\n"
         "[[receiver]]\nname = \"hub\"\nposition = [0, 0, 0]\n";
  const auto r = nrf24sim("--scenario " + (dir / "wall.toml"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("receiver hub: 0 delivered"), std::string::npos) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err,
      std::regex(R"(lost at the receivers: (\d+) of \1 packets \(100.0 %\): below sensitivity)")))
      << r.err;
}

}  // namespace
