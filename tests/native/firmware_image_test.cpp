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
