// The command line: values that must be accepted, and mistakes a user can make.
#include "options.h"

#include <gtest/gtest.h>

#include <vector>

namespace nrf24sim {
namespace {

std::optional<Options> parse(std::vector<std::string> args, std::string& error) {
  args.insert(args.begin(), "nrf24sim");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return parseOptions(static_cast<int>(argv.size()), argv.data(), error);
}

TEST(Duration, UnitsAndRejects) {
  using namespace vboard;
  EXPECT_EQ(parseDuration("3s"), seconds(3));
  EXPECT_EQ(parseDuration("250ms"), milliseconds(250));
  EXPECT_EQ(parseDuration("2m"), seconds(120));
  EXPECT_EQ(parseDuration("1h"), seconds(3600));
  EXPECT_EQ(parseDuration("0.4s"), milliseconds(400));
  EXPECT_EQ(parseDuration("500us"), microseconds(500));
  for (const char* bad : {"", "3", "s", "3x", "-1s", "1e30h", "nan s"}) {
    EXPECT_EQ(parseDuration(bad), std::nullopt) << bad;
  }
}

TEST(Options, FullCommandLine) {
  std::string error;
  auto o = parse(
      {"-t",     "20s",      "--receiver",   "off",       "--loss",         "0.25",
       "--seed", "7",        "--outage",     "0.4s-1.2s", "--outage=2s-3s", "--no-chip",
       "--miso", "high",     "--timestamps", "--vcd",     "a.vcd",          "--events=b.jsonl",
       "-q",     "image.elf"},
      error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->duration, vboard::seconds(20));
  EXPECT_FALSE(o->receiver);
  EXPECT_DOUBLE_EQ(o->loss, 0.25);
  EXPECT_EQ(o->seed, 7u);
  ASSERT_EQ(o->outages.size(), 2u);
  EXPECT_EQ(o->outages[0].first, vboard::milliseconds(400));
  EXPECT_EQ(o->outages[1].second, vboard::seconds(3));
  EXPECT_FALSE(o->chip);
  EXPECT_TRUE(o->misoHigh);
  EXPECT_TRUE(o->timestamps);
  EXPECT_EQ(o->vcdPath, "a.vcd");
  EXPECT_EQ(o->eventsPath, "b.jsonl");
  EXPECT_TRUE(o->quiet);
  EXPECT_EQ(o->image, "image.elf");
}

TEST(Options, DefaultsWithoutArguments) {
  std::string error;
  auto o = parse({}, error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->duration, vboard::seconds(3));
  EXPECT_TRUE(o->receiver);
  EXPECT_TRUE(o->chip);
  EXPECT_FALSE(o->misoHigh);
  EXPECT_EQ(o->seed, 1u);
}

TEST(Options, GdbAddressIsOptionalAndLocalByDefault) {
  struct Case {
    std::vector<std::string> args;
    std::string host;
    unsigned port;
  };
  for (const Case& c :
       {Case{{"--gdb", "a.elf"}, "127.0.0.1", 3333}, Case{{"a.elf", "--gdb"}, "127.0.0.1", 3333},
        Case{{"--gdb", "4444", "a.elf"}, "127.0.0.1", 4444},
        Case{{"--gdb", ":0", "a.elf"}, "127.0.0.1", 0},
        Case{{"--gdb=0.0.0.0:3334", "a.elf"}, "0.0.0.0", 3334},
        Case{{"--gdb", "localhost:3335", "a.elf"}, "localhost", 3335},
        Case{{"--gdb", "[::1]:3336", "a.elf"}, "::1", 3336}}) {
    std::string error;
    auto o = parse(c.args, error);
    ASSERT_TRUE(o) << error;
    ASSERT_TRUE(o->gdb) << c.args[0];
    EXPECT_EQ(o->gdb->host, c.host);
    EXPECT_EQ(o->gdb->port, c.port);
    EXPECT_EQ(o->image, "a.elf");
  }
}

TEST(Options, MistakesGiveOneClearLine) {
  const std::vector<std::vector<std::string>> bad = {{"--time"},
                                                     {"-t", "fast"},
                                                     {"--receiver", "maybe"},
                                                     {"--loss", "1.5"},
                                                     {"--loss", "-0.1"},
                                                     {"--loss", "x"},
                                                     {"--seed", "-3"},
                                                     {"--seed", "3x"},
                                                     {"--outage", "2s"},
                                                     {"--outage", "2s-1s"},
                                                     {"--miso", "float"},
                                                     {"--bogus"},
                                                     {"a.elf", "b.elf"},
                                                     {"--quiet=yes"},
                                                     {"-t", "0s"},
                                                     {"--gdb=70000"},
                                                     {"--gdb=host:"},
                                                     {"--gdb=::1:3333"},
                                                     {"--gdb=x"}};
  for (const auto& args : bad) {
    std::string error;
    EXPECT_FALSE(parse(args, error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace nrf24sim
