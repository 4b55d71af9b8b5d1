// The reader refuses what is not a well-formed ELF file instead of reading
// past the end of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/elf/elf_file.h"

namespace {

TEST(ElfReader, MissingFileIsAnError) {
  std::string error;
  EXPECT_FALSE(elf::ElfFile::open("/nonexistent/image.elf", error).has_value());
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST(ElfReader, MalformedFilesAreRejected) {
  std::vector<std::uint8_t> header = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  header.resize(52, 0);  // an ELF32 header's size
  std::vector<std::uint8_t> big_endian = header;
  big_endian[5] = 2;
  std::vector<std::uint8_t> bad_sections = header;
  bad_sections[32] = 0xF0;  // e_shoff far beyond the end
  bad_sections[46] = 40;    // e_shentsize
  bad_sections[48] = 3;     // e_shnum
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {{"empty", {}},
               {"text", {'h', 'e', 'l', 'l', 'o'}},
               {"truncated header", {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
               {"big-endian", big_endian},
               {"section headers outside the file", bad_sections}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(elf::ElfFile::parse(c.bytes, error).has_value()) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string error;
  EXPECT_TRUE(elf::ElfFile::parse(header, error).has_value()) << error;
}

TEST(ElfReader, ReadsOfUnmappedAddressesFail) {
  std::string error;
  const auto self = elf::ElfFile::open("/proc/self/exe", error);
  ASSERT_TRUE(self.has_value()) << error;
  EXPECT_FALSE(self->is_arm_executable());
  EXPECT_FALSE(self->read_u32(0).has_value());
  const elf::Section* text = self->find_section(".text");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(self->read(text->address, 16).has_value());
  // A range running off the end of the last allocated byte is refused whole.
  std::uint64_t end = 0;
  for (const elf::Section& s : self->sections()) {
    if (s.allocated() && s.has_file_data()) end = std::max(end, s.address + s.size);
  }
  EXPECT_FALSE(self->read(end - 2, 4).has_value());
}

}  // namespace
