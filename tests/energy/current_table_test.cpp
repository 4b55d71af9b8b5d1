// The current table as a user changes it: quantities with their units, keys
// and groups, files, cells, and the one-line errors for what does not parse.
#include "vboard/energy/current_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace vboard::energy;

// Each case gives the text, whether a per-MHz unit is accepted, and the current expected in
// picoamperes. For example, "9.0mA" is 9e-3 A, which is 9'000'000'000 pA. Spaces around the number
// and the unit are allowed, and the micro sign (two UTF-8 bytes) reads like "u". The last case
// shows that allowing per MHz still lets a plain current through.
TEST(Quantities, ParseWithPrefixesAndUnits) {
  struct Case {
    const char* text;
    bool perMHzAllowed;
    Picoamps picoamps;
    bool perMHz;
  };
  const Case cases[] = {
      {"9.0mA", false, 9'000'000'000, false},
      {"900nA", false, 900'000, false},
      {"26 uA", false, 26'000'000, false},
      {"26\xC2\xB5"
       "A",
       false, 26'000'000, false},
      {"0.5A", false, 500'000'000'000, false},
      {"0.001A", false, 1'000'000'000, false},
      {"100uA/MHz", true, 100'000'000, true},
      {" 39 uA/MHz ", true, 39'000'000, true},
      {"7.5mA", true, 7'500'000'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto v = parseCurrent(c.text, c.perMHzAllowed, error);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(v->picoamps, c.picoamps);
    EXPECT_EQ(v->perMHz, c.perMHz);
  }
}

// The number is read as digits with at most one point and with a digit before it. Whatever follows
// is taken as the unit. So "1.2.3mA" fails on the unit '.3mA', "1e-3A" fails on 'e-3A', and ".5mA"
// or "-5mA" are not quantities at all.
TEST(Quantities, BadTextGivesOneLineNamingTheProblem) {
  struct Case {
    const char* text;
    bool perMHzAllowed;
    const char* says;
  };
  const Case cases[] = {
      {"9.0", false, "no unit"},
      {"9.0mX", false, "unknown unit 'mX'"},
      {"abc", false, "not a quantity"},
      {"-5mA", false, "not a quantity"},
      {"", false, "not a quantity"},
      {"1.2.3mA", false, "unknown unit '.3mA'"},
      {"1e-3A", false, "unknown unit 'e-3A'"},
      {".5mA", false, "not a quantity"},
      {"100uA/MHz", false, "not per MHz"},
      {"20A", false, "out of range"},
      {"9 mV", false, "unknown unit 'mV'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(parseCurrent(c.text, c.perMHzAllowed, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // Every message must fit on one line, so it can be printed after a file name and line number.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  std::string error;
  // parseQuantity applies the prefix before returning, so "3300 mV" comes back as 3.3 V. A bare
  // number is refused here too.
  EXPECT_NEAR(static_cast<double>(*parseQuantity("3.3V", Unit::Volt, error)), 3.3, 1e-12);
  EXPECT_NEAR(static_cast<double>(*parseQuantity("3300 mV", Unit::Volt, error)), 3.3, 1e-12);
  EXPECT_FALSE(parseQuantity("3.3", Unit::Volt, error));
}

// A key that names a group, like "radio.tx", sets every key under it. Keys match without regard to
// case, and spaces around them are trimmed.
TEST(CurrentTable, KeysAndGroupsReplaceFigures) {
  CurrentTable table;
  std::string error;
  ASSERT_TRUE(table.set("radio.tx=18mA", error)) << error;  // every output power
  for (const char* key :
       {"radio.tx.0dBm", "radio.tx.-6dBm", "radio.tx.-12dBm", "radio.tx.-18dBm"}) {
    EXPECT_EQ(table.figure(key).value.picoamps, 18 * kMilliamp) << key;
    EXPECT_TRUE(table.figure(key).overridden);
  }
  ASSERT_TRUE(table.set(" RADIO.RX.250KBPS = 10mA ", error)) << error;
  EXPECT_EQ(table.figure("radio.rx.250kbps").value.picoamps, 10 * kMilliamp);
  // Setting one receive rate leaves the other rate at its own figure.
  EXPECT_EQ(table.figure("radio.rx.1Mbps").value.picoamps, 13'100 * kMicroamp);

  // The MCU's figures take a plain current or one per MHz.
  ASSERT_TRUE(table.set("mcu.run=50uA/MHz", error)) << error;
  // A per-MHz figure is multiplied by the clock: 50 uA/MHz at 80 MHz is 50e-6 × 80 = 4 mA.
  EXPECT_EQ(table.mcu(false, 80'000'000), 4 * kMilliamp);
  ASSERT_TRUE(table.set("mcu.sleep", "2mA", error)) << error;
  // A plain sleep current stays 2 mA whether the clock is 80 MHz or 4 MHz.
  EXPECT_EQ(table.mcu(true, 80'000'000), 2 * kMilliamp);
  EXPECT_EQ(table.mcu(true, 4'000'000), 2 * kMilliamp);
  // No longer the table's estimates once given.
  EXPECT_TRUE(table.estimates().empty());
}

// Lives of a day or more also show days: 311.4 h / 24 = 12.975, which prints as 13.0 days. Below
// an hour, minutes or seconds are used, so 0.0001 h prints as 0.36 s. Capacities in Ah print in
// mAh, so 0.225 Ah prints as 225 mAh.
TEST(Quantities, LivesAndCapacitiesPrintInAUnitThatShowsThem) {
  using vboard::energy::formatCapacity;
  using vboard::energy::formatHours;
  struct Case {
    std::string printed, expected;
  };
  const Case cases[] = {
      {formatHours(28.04L), "28.0 h"},
      {formatHours(311.4L), "311 h (13.0 days)"},
      // A life shorter than an hour is not "0.0 h".
      {formatHours(0.5L), "30.0 min"},
      {formatHours(0.0001L), "0.36 s"},
      {formatCapacity(0.225L), "225 mAh"},
      {formatCapacity(2.5L), "2500 mAh"},
      {formatCapacity(0.0005L), "0.5 mAh"},
      {formatCapacity(2000), "2000 Ah"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.printed, c.expected);
}

// Each case starts from a fresh table. After a failed set, no figure is left marked as overridden.
TEST(CurrentTable, BadAssignmentsLeaveTheTableAsItWas) {
  struct Case {
    const char* assignment;
    const char* says;
  };
  const Case cases[] = {
      {"radio.bogus=1mA", "unknown current 'radio.bogus'"},
      {"radio.tx", "not KEY=CURRENT"},
      {"radio.rx-settling=1uA/MHz", "not per MHz"},
      {"radio.tx=", "not a quantity"},
      {"mcu.run=fast", "not a quantity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    CurrentTable table;
    std::string error;
    EXPECT_FALSE(table.set(c.assignment, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    for (const auto& f : table.figures()) EXPECT_FALSE(f.overridden) << f.key;
  }
}

// Lines starting with '#', trailing '#' comments and blank lines are skipped.
TEST(CurrentTable, FilesTakeOneAssignmentALineAndNameTheBadLine) {
  const std::string path = ::testing::TempDir() + "currents_test.txt";
  {
    std::ofstream out(path);
    out << "# measured on our board\n\nradio.tx.-6dBm = 9.5mA  # at 3.0 V\nmcu.run=110uA/MHz\n";
  }
  CurrentTable table;
  std::string error;
  ASSERT_TRUE(table.load(path, error)) << error;
  EXPECT_EQ(table.figure("radio.tx.-6dBm").value.picoamps, 9'500 * kMicroamp);
  // 110 uA/MHz at 80 MHz is 8.8 mA.
  EXPECT_EQ(table.mcu(false, 80'000'000), 8'800 * kMicroamp);

  {
    std::ofstream out(path);
    out << "radio.tx.-6dBm = 9.5mA\n\nradio.rx = 12\n";
  }
  EXPECT_FALSE(table.load(path, error));
  EXPECT_NE(error.find(path + ":3: radio.rx: '12': no unit"), std::string::npos) << error;
  EXPECT_FALSE(table.load(path + ".missing", error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  std::remove(path.c_str());
}

// A cell is a capacity, optionally followed by a comma and a plain current limit above 0. With no
// comma, maxContinuous stays empty.
TEST(Cells, ParseCapacityAndOptionalContinuousLimit) {
  std::string error;
  auto cell = parseCell("2500mAh", error);
  ASSERT_TRUE(cell) << error;
  EXPECT_DOUBLE_EQ(static_cast<double>(cell->capacityAh), 2.5);
  EXPECT_FALSE(cell->maxContinuous);
  cell = parseCell("0.225Ah,3mA", error);
  ASSERT_TRUE(cell) << error;
  EXPECT_EQ(cell->maxContinuous, 3 * kMilliamp);
  struct Bad {
    const char* text;
    const char* says;
  };
  const Bad bad[] = {
      {"2500mA", "unknown unit 'mA'"},
      {"2500", "no unit"},
      {"mAh", "not a quantity"},
      {"0mAh", "a capacity above 0"},
      {"2000000Ah", "at most 1000000 Ah"},
      {"", "needs a capacity"},
      {" ", "needs a capacity"},
      {",3mA", "no capacity before the comma"},
      {"225mAh,", "no current after the comma"},
      {"225mAh,0mA", "must be above 0 A"},
      {"225mAh,0.0000001uA", "must be above 0 A"},  // below a picoampere
      {"225mAh,3", "'3': no unit"},
      {"225mAh,x", "not a quantity"},
      {"225mAh,3mA,1mA", "a capacity and at most one current"},
      {"225mAh,3uA/MHz", "a plain current"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    // The error string is reused between cases, so it is cleared first. Otherwise a message left
    // over from an earlier case could satisfy the check below.
    error.clear();
    EXPECT_FALSE(parseCell(b.text, error));
    EXPECT_NE(error.find(b.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

}  // namespace
