// The fact table's reader: a row it cannot take stops the load with its line,
// so a damaged table can never quietly leave a register or field unchecked.
#include "register_facts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Writes the text to a fixed file under the build directory, loads it, and removes the file before
// returning the result. Line numbers in errors therefore count from the text's first line.
std::optional<facts::Device> loadText(const std::string& text, std::string& error) {
  const std::string path = std::string(NRF24_BUILD_DIR) + "/register_facts_test.csv";
  std::ofstream(path) << text;
  auto device = facts::load(path, error);
  std::remove(path.c_str());
  return device;
}

// kRegister's address is 8 above kPeripheral's base, so SR loads with offset 8. kRegister only
// loads with kPeripheral on an earlier row.
const char* const kPeripheral = "peripheral,SPI1,0x40013000\n";
const char* const kRegister =
    "register,SPI1,SR,0x40013008,32,0x00000002,0xFFFFFFFF,0x00000010,0x00000000,0x00001FE3\n";

TEST(RegisterFacts, ReadsEachKindOfRow) {
  std::string error;
  // The leading comment and blank line exercise the skipped lines. The field row's offset 9 and
  // width 2 fit inside SR's 32 bits.
  const auto device =
      loadText(std::string("# a comment, then the facts\n\ndevice,nvic_prio_bits,4\n") +
                   kPeripheral + kRegister + "field,SPI1,SR,FRLVL,9,2\ninterrupt,35,SPI1\n",
               error);
  ASSERT_TRUE(device) << error;
  EXPECT_EQ(device->nvicPrioBits, 4u);
  const auto& spi = device->peripherals.at("SPI1");
  EXPECT_EQ(spi.base, 0x40013000u);
  const auto& sr = spi.registers.at("SR");
  EXPECT_EQ(sr.offset, 8u);
  EXPECT_EQ(sr.reset, 2u);
  EXPECT_EQ(sr.writable, 0x10u);
  EXPECT_EQ(sr.readOnly, 0x1FE3u);
  EXPECT_EQ(sr.fields.at("FRLVL").offset, 9u);
  EXPECT_EQ(sr.fields.at("FRLVL").width, 2u);
  EXPECT_EQ(device->interrupts.at(35), "SPI1");
}

TEST(RegisterFacts, RefusesARowItCannotTakeWithItsLine) {
  const std::string good = std::string(kPeripheral) + kRegister;
  const struct {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"register before its peripheral", kRegister, ":1: register of a peripheral not listed"},
      {"unknown kind", good + "registr,SPI1,CR1\n", ":3: unknown kind of fact 'registr'"},
      {"a cell missing", good + "field,SPI1,SR,BSY,7\n", ":3: field row has 5 cells, not 6"},
      {"not hexadecimal", "peripheral,SPI1,0x4001300G\n", ":1: not a number: '0x4001300G'"},
      {"more than 32 bits", "peripheral,SPI1,0x140013000\n", ":1: not a number"},
      {"signed", "interrupt,-1,SPI1\n", ":1: not a number: '-1'"},
      {"field past the register", good + "field,SPI1,SR,FTLVL,31,2\n", ":3: field outside"},
      {"field of an unlisted register", good + "field,SPI1,CR1,SPE,6,1\n",
       ":3: field of a register not listed"},
      {"register twice", good + kRegister, ":3: register SR twice"},
      {"no facts", "# nothing\n", ": no peripherals"},
  };
  // A fragment only has to appear somewhere in the error, so a reason can be checked without its
  // full wording.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(loadText(c.text, error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
