// The reader refuses what is not a well-formed ELF file instead of reading
// past the end of it.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vboard/elf/elf_file.h"

namespace {

// Each case pairs a path with the whole error text expected, including the system's wording for
// the missing file.
TEST(ElfReader, AFileThatCannotBeReadIsNamedWithTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"/nonexistent/image.elf", "cannot open /nonexistent/image.elf: No such file or directory"},
      {"/tmp", "/tmp is a directory"},
      {"/dev/zero", "/dev/zero is a device or a socket, not a file"},  // it would never end
  };
  for (const auto& [path, says] : cases) {
    std::string error;
    EXPECT_FALSE(elf::ElfFile::open(path, error).has_value()) << path;
    EXPECT_EQ(error, says);
  }
  // Files under /proc give their size as 0: read to the end all the same.
  std::vector<std::uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(elf::read_file("/proc/version", bytes, error)) << error;
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 13), "Linux version");
}

// The dynamic symbols a shared object exports, as the native front end
// finds the host firmware's C++ functions by them.
TEST(ElfReader, ReadsTheDynamicSymbolsOfASharedObject) {
  std::string error;
  const auto library = elf::ElfFile::open(NRF24_BUILD_DIR "/libnrf24_fw.so", error);
  ASSERT_TRUE(library.has_value()) << error;
  EXPECT_EQ(library->description(), "a 64-bit little-endian ELF shared object for x86-64");
  // A name counts only when defined: a symbol whose section index is SHN_UNDEF is an import, not
  // an export.
  const auto defined = [&](const std::string& name) {
    return std::any_of(
        library->dynamic_symbols().begin(), library->dynamic_symbols().end(),
        [&](const elf::Symbol& s) { return s.name == name && s.section_index != SHN_UNDEF; });
  };
  EXPECT_TRUE(defined("main"));
  EXPECT_TRUE(defined("SysTick_Handler"));
  // Mangled C++ names begin with _Z, and rfind from position 0 tests for that prefix only.
  const bool mangled = std::any_of(
      library->dynamic_symbols().begin(), library->dynamic_symbols().end(),
      [](const elf::Symbol& s) { return s.name.rfind("_Z", 0) == 0 && s.type == STT_FUNC; });
  EXPECT_TRUE(mangled) << "no C++ function among the exported symbols";
}

TEST(ElfReader, MalformedFilesAreRejected) {
  // A minimal ELF32 header: magic, class 1 (32-bit), data 1 (little-endian), version 1,
  // zero-padded to 52 bytes with no section headers. The reader accepts it unchanged at the end.
  std::vector<std::uint8_t> header = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  header.resize(52, 0);  // an ELF32 header's size
  std::vector<std::uint8_t> big_endian = header;
  // Byte 5 is the data encoding, and 2 means big-endian.
  big_endian[5] = 2;
  std::vector<std::uint8_t> bad_sections = header;
  // In an ELF32 header e_shoff sits at offset 32. 0xF0 puts the table at byte 240 of a 52-byte
  // file, where 3 entries of 40 bytes cannot fit.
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
    // Every refusal must carry a reason.
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string error;
  // The unaltered header parses, so each failure above comes from the one field its case changed.
  EXPECT_TRUE(elf::ElfFile::parse(header, error).has_value()) << error;
}

// Every table is checked against the file: a corrupted index or size is
// refused with what is wrong, never read past the end.
TEST(ElfReader, CorruptTablesAreRefusedSayingWhichOne) {
  // The running test program gives a real 64-bit image with both a symbol table and a dynamic
  // symbol table to corrupt.
  std::ifstream in("/proc/self/exe", std::ios::binary);
  const std::vector<std::uint8_t> self((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  ASSERT_GT(self.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr header;
  std::memcpy(&header, self.data(), sizeof header);
  const auto section = [&](unsigned i) {
    Elf64_Shdr s;
    std::memcpy(&s, self.data() + header.e_shoff + i * sizeof s, sizeof s);
    return s;
  };
  // Section 0 is the reserved null section, so 0 can mean not found; for each type, the last
  // matching section is kept.
  unsigned symtab = 0, dynsym = 0;
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    if (section(i).sh_type == SHT_SYMTAB) symtab = i;
    if (section(i).sh_type == SHT_DYNSYM) dynsym = i;
  }
  ASSERT_NE(symtab, 0u) << "the test executable has no symbol table";
  ASSERT_NE(dynsym, 0u) << "the test executable has no dynamic symbol table";
  // Copies the image with sizeof(value) bytes overwritten at offset, so each case's field width
  // comes from its value's type.
  const auto changed = [&](std::size_t offset, auto value) {
    std::vector<std::uint8_t> b = self;
    std::memcpy(b.data() + offset, &value, sizeof value);
    return b;
  };
  const std::size_t symtabHeader = header.e_shoff + symtab * sizeof(Elf64_Shdr);
  const std::size_t dynsymHeader = header.e_shoff + dynsym * sizeof(Elf64_Shdr);
  // Each corruption pushes one field out of range. Cases include a section index past e_shnum, a
  // link to the symbol table where a string table belongs, and a name offset of 0x7FFFFFF0. Others
  // make a size 3 bytes short of whole 24-byte symbols, start a table 8 bytes before the file's
  // end, or grow a size by one.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* expected;
  } cases[] = {
      {"section name table index",
       changed(offsetof(Elf64_Ehdr, e_shstrndx), std::uint16_t(header.e_shnum + 5)),
       "the section name table is section"},
      {"section name table of another type",
       changed(offsetof(Elf64_Ehdr, e_shstrndx), std::uint16_t(symtab)), "is not a string table"},
      {"section name offset",
       changed(header.e_shoff + sizeof(Elf64_Shdr) + offsetof(Elf64_Shdr, sh_name),
               std::uint32_t(0x7FFFFFF0)),
       "the name of section 1 lies outside the section name table"},
      {"symbol string table link",
       changed(symtabHeader + offsetof(Elf64_Shdr, sh_link), std::uint32_t(header.e_shnum)),
       "the string table of the symbol table is section"},
      {"symbol table size",
       changed(symtabHeader + offsetof(Elf64_Shdr, sh_size), section(symtab).sh_size - 3),
       "not a whole number of 24-byte entries"},
      {"symbol table past the end",
       changed(symtabHeader + offsetof(Elf64_Shdr, sh_offset), std::uint64_t(self.size() - 8)),
       "runs past the end of the file"},
      {"dynamic symbol string table link",
       changed(dynsymHeader + offsetof(Elf64_Shdr, sh_link), std::uint32_t(symtab)),
       "the string table of the dynamic symbol table (section"},
      {"dynamic symbol table size",
       changed(dynsymHeader + offsetof(Elf64_Shdr, sh_size), section(dynsym).sh_size + 1),
       "dynamic symbol table .dynsym is"},
      {"dynamic symbol name offset",
       changed(section(dynsym).sh_offset + sizeof(Elf64_Sym) + offsetof(Elf64_Sym, st_name),
               std::uint32_t(0x7FFFFFF0)),
       "dynamic symbol 1 has a name outside its string table"},
  };
  // Messages are matched by substring, so they may carry section numbers and names around the
  // expected words.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(elf::ElfFile::parse(c.bytes, error).has_value()) << c.what;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
  }
}

TEST(ElfReader, ReadsOfUnmappedAddressesFail) {
  std::string error;
  const auto self = elf::ElfFile::open("/proc/self/exe", error);
  ASSERT_TRUE(self.has_value()) << error;
  // The host executable is not an ARM program, and reading address 0 fails.
  EXPECT_FALSE(self->is_arm_executable());
  EXPECT_FALSE(self->read_u32(0).has_value());
  const elf::Section* text = self->find_section(".text");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(self->read(text->address, 16).has_value());
  // A range running off the end of the last allocated byte is refused whole.
  std::uint64_t end = 0;
  // end is the highest address covered by an allocated section with data in the file. A 4-byte
  // read from end - 2 has two bytes inside and two past, and it gives nothing rather than the two.
  for (const elf::Section& s : self->sections()) {
    if (s.allocated() && s.has_file_data()) end = std::max(end, s.address + s.size);
  }
  EXPECT_FALSE(self->read(end - 2, 4).has_value());
}

}  // namespace
