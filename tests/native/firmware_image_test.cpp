// The host firmware library: C++ names are found by their source names from
// the library's dynamic symbols, and a library whose tables do not fit its
// file is refused with one line rather than loaded without those names.
#include "vboard/native/firmware_image.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace vboard::native {
namespace {

TEST(FirmwareImage, CppNamesAreFoundByTheirSourceNames) {
  std::string error;
  const auto image = FirmwareImage::load(FirmwareImage::defaultPath(), error);
  ASSERT_NE(image, nullptr) << error;
  EXPECT_NE(image->symbol("SysTick_Handler"), nullptr);  // a C name, as dlsym has it
  EXPECT_NE(image->symbol("UART_SendHex8"), nullptr);    // _Z13UART_SendHex8h
  EXPECT_EQ(image->symbol("UART_SendHex8"), image->symbol("_Z13UART_SendHex8h"));
  EXPECT_EQ(image->symbol("No_Such_Function"), nullptr);
}

// An override is written into the copy's data before the data a reset puts
// back is kept: a reset keeps it, as it keeps what the flash holds. Another
// copy loaded beside it keeps the image's own value.
TEST(FirmwareImage, AnOverriddenInitialValueSurvivesAReset) {
  std::string error;
  const auto channel = elf::VariableOverride::parse("channel_nb=76", error);
  const auto address = elf::VariableOverride::parse("addresses_TX+6=01:02:03:04:05", error);
  ASSERT_TRUE(channel && address) << error;
  const auto image = FirmwareImage::load(FirmwareImage::defaultPath(), error, {*channel, *address});
  ASSERT_NE(image, nullptr) << error;
  const auto plain = FirmwareImage::load(FirmwareImage::defaultPath(), error);
  ASSERT_NE(plain, nullptr) << error;
  auto* value = image->variable<std::uint8_t>("channel_nb");
  auto* row1 = image->variable<std::uint8_t>("addresses_TX") + 6;
  EXPECT_EQ(*value, 76);
  EXPECT_EQ(*plain->variable<std::uint8_t>("channel_nb"), 60);
  *value = 3;
  row1[0] = 0xEE;
  image->restoreInitialData();
  EXPECT_EQ(*value, 76);
  EXPECT_EQ(std::vector<std::uint8_t>(row1, row1 + 6),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, *(row1 + 5)}));
}

TEST(FirmwareImage, ALibraryWhoseSectionTableRunsPastItsEndIsRefused) {
  std::ifstream in(FirmwareImage::defaultPath(), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), sizeof(Elf64_Ehdr));
  // The loader maps by program headers and never reads the section table.
  const std::uint64_t beyond = bytes.size();
  std::memcpy(bytes.data() + offsetof(Elf64_Ehdr, e_shoff), &beyond, sizeof beyond);
  const std::string path =
      ::testing::TempDir() + "broken_sections_" + std::to_string(getpid()) + ".so";
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::string error;
  EXPECT_EQ(FirmwareImage::load(path, error), nullptr);
  EXPECT_EQ(error.rfind(path + ": truncated: the section header table", 0), 0u) << error;
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace vboard::native
