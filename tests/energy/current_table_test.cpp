// The current table as a user changes it: quantities with their units, keys
// and groups, files, cells, and the one-line errors for what does not parse.
#include "vboard/energy/current_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace vboard::energy;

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
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  std::string error;
  EXPECT_NEAR(static_cast<double>(*parseQuantity("3.3V", Unit::Volt, error)), 3.3, 1e-12);
  EXPECT_NEAR(static_cast<double>(*parseQuantity("3300 mV", Unit::Volt, error)), 3.3, 1e-12);
  EXPECT_FALSE(parseQuantity("3.3", Unit::Volt, error));
}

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
  EXPECT_EQ(table.figure("radio.rx.1Mbps").value.picoamps, 13'100 * kMicroamp);

  // The MCU's figures take a plain current or one per MHz.
  ASSERT_TRUE(table.set("mcu.run=50uA/MHz", error)) << error;
  EXPECT_EQ(table.mcu(false, 80'000'000), 4 * kMilliamp);
  ASSERT_TRUE(table.set("mcu.sleep", "2mA", error)) << error;
  EXPECT_EQ(table.mcu(true, 80'000'000), 2 * kMilliamp);
  EXPECT_EQ(table.mcu(true, 4'000'000), 2 * kMilliamp);
  // No longer the table's estimates once given.
  EXPECT_TRUE(table.estimates().empty());
}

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

TEST(Cells, ParseCapacityAndOptionalContinuousLimit) {
  std::string error;
  auto cell = parseCell("2500mAh", error);
  ASSERT_TRUE(cell) << error;
  EXPECT_DOUBLE_EQ(static_cast<double>(cell->capacityAh), 2.5);
  EXPECT_FALSE(cell->maxContinuous);
  cell = parseCell("0.225Ah,3mA", error);
  ASSERT_TRUE(cell) << error;
  EXPECT_EQ(cell->maxContinuous, 3 * kMilliamp);
  for (const char* bad : {"2500mA", "0mAh", "2500mAh,x", "mAh"}) {
    EXPECT_FALSE(parseCell(bad, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
