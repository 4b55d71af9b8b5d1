// An image the board cannot boot is refused with one line saying why,
// before anything runs. Broken images are copies of the flashed one with one
// thing changed.
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "emu_fixture.h"
#include "vboard/emu/arm_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An unreadable or missing path yields an empty vector rather than an error. SetUp's size
// assertion turns that into the "build the stm32 image first" message.
Bytes fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes v in host byte order with no bounds check, so at + 4 must not exceed b.size(). get32 and
// get16 below read under the same precondition.
void put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
std::uint32_t get32(const Bytes& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::uint16_t get16(const Bytes& b, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// Takes the bytes by value so they can be moved into the parser. Returns an empty string only when
// ELF parsing and the ARM image checks both accept the file. Otherwise it returns the error text
// from whichever step refused it; fromElf is never reached if parsing fails.
std::string diagnosis(Bytes bytes) {
  std::string error;
  auto file = elf::ElfFile::parse(std::move(bytes), error);
  if (file && vboard::emu::ArmImage::fromElf(std::move(*file), error)) return "";
  return error;
}

class Loader : public ::testing::Test {
 protected:
  // Each test starts from a fresh copy of the flashed image. SetUp records two file offsets so the
  // cases can patch bytes in place: the one holding address 0x08000000 (the vector table) and the
  // start of the program header table.
  void SetUp() override {
    image = fileBytes(emutest::flashedImage());
    ASSERT_GT(image.size(), sizeof(Elf32_Ehdr)) << "build the stm32 image first";
    std::string error;
    auto file = elf::ElfFile::parse(image, error);
    ASSERT_TRUE(file) << error;
    vectors = *file->file_offset(0x08000000);
    phoff = get32(image, offsetof(Elf32_Ehdr, e_phoff));
  }
  // File offset of a field of program header n.
  std::size_t ph(unsigned n, std::size_t field) const {
    // Program headers are 32 bytes each. For example, with phoff 0x34, p_paddr (field offset 12)
    // of header 1 sits at 0x34 + 32 + 12 = 0x60.
    return phoff + n * sizeof(Elf32_Phdr) + field;
  }

  Bytes image;
  std::size_t vectors = 0, phoff = 0;
};

TEST_F(Loader, TheFlashedImageLoads) { EXPECT_EQ(diagnosis(image), ""); }

TEST_F(Loader, EachBrokenImageGetsItsDiagnosis) {
  // Copies the untouched image before applying the patch. Each case therefore differs from the
  // flashed image in only the one thing it names.
  const auto changed = [&](auto change) {
    Bytes b = image;
    change(b);
    return b;
  };
  // The running test binary serves as a foreign ELF file. Its expected text assumes the tests run
  // as an x86-64 position-independent executable.
  Bytes x86_64 = fileBytes("/proc/self/exe");
  // Cut the file halfway into its last segment with file data.
  const auto field = [&](unsigned n, std::size_t at) { return get32(image, ph(n, at)); };
  // Keeps the highest-numbered header whose p_filesz is non-zero. If no header has file data, it
  // stays 0.
  unsigned last = 0;
  for (unsigned n = 0; n < get16(image, offsetof(Elf32_Ehdr, e_phnum)); ++n) {
    if (field(n, offsetof(Elf32_Phdr, p_filesz)) != 0) last = n;
  }
  const std::uint32_t lastOffset = field(last, offsetof(Elf32_Phdr, p_offset));
  const std::uint32_t lastSize = field(last, offsetof(Elf32_Phdr, p_filesz));
  // Cuts halfway into the segment's file data. For example, a segment of 0x200 bytes at offset
  // 0x10000 gives a cut at 0x10100, so the segment's end lies past the end of the shortened file.
  const std::size_t cutAt = lastOffset + lastSize / 2;
  char hexOffset[16];
  std::snprintf(hexOffset, sizeof hexOffset, "0x%X", lastOffset);
  const std::string segmentCut = "truncated: segment " + std::to_string(last) + " (" +
                                 std::to_string(lastSize) + " bytes at offset " + hexOffset +
                                 ") runs past the end of the file (" + std::to_string(cutAt) +
                                 " bytes)";
  char outside[160];
  std::snprintf(outside, sizeof outside,
                "segment 1 loads at 0x10000000-0x%08X, outside flash (0x08000000, 1 MiB) or SRAM1 "
                "(0x20000000, 96 KiB)",
                0x10000000u + field(1, offsetof(Elf32_Phdr, p_filesz)));
  const struct {
    const char* what;
    Bytes bytes;
    const char* expected;
  } cases[] = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, "not an ELF file"},
      {"host executable", x86_64,
       "not a 32-bit ARM image: a 64-bit little-endian ELF position-independent executable for "
       "x86-64"},
      {"big-endian", changed([](Bytes& b) {
         // Once EI_DATA says big-endian, the 16-bit fields are read high byte first. Each is
         // rewritten as a zero high byte then the value, so e_machine reads as PowerPC and e_type
         // as an executable.
         b[EI_DATA] = ELFDATA2MSB;
         b[offsetof(Elf32_Ehdr, e_machine)] = 0;
         b[offsetof(Elf32_Ehdr, e_machine) + 1] = EM_PPC;
         b[offsetof(Elf32_Ehdr, e_type)] = 0;
         b[offsetof(Elf32_Ehdr, e_type) + 1] = ET_EXEC;
       }),
       "not a little-endian ELF file: a 32-bit big-endian ELF executable for PowerPC"},
      {"another machine", changed([](Bytes& b) { b[offsetof(Elf32_Ehdr, e_machine)] = EM_386; }),
       "not a 32-bit ARM image: a 32-bit little-endian ELF executable for i386"},
      {"an object file", changed([](Bytes& b) { b[offsetof(Elf32_Ehdr, e_type)] = ET_REL; }),
       "not a linked executable: a 32-bit little-endian ELF relocatable object for ARM"},
      {"header cut", Bytes(image.begin(), image.begin() + 40),
       "truncated: the ELF header needs 52 bytes, the file has 40"},
      {"program headers cut", Bytes(image.begin(), image.begin() + 100),
       "truncated: the program header table (96 bytes at offset 0x34) runs past the end of the "
       "file (100 bytes)"},
      {"segment cut", Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cutAt)),
       segmentCut.c_str()},
      {"segment outside memory",
       changed([&](Bytes& b) { put32(b, ph(1, offsetof(Elf32_Phdr, p_paddr)), 0x10000000); }),
       outside},
      {"no vector table", changed([&](Bytes& b) {
         // Moving segment 0 to 0x08010000 in both its physical and virtual address leaves nothing
         // loaded at the start of flash.
         put32(b, ph(0, offsetof(Elf32_Phdr, p_paddr)), 0x08010000);
         put32(b, ph(0, offsetof(Elf32_Phdr, p_vaddr)), 0x08010000);
       }),
       "no vector table at 0x08000000: the image loads nothing at the start of flash"},
      {"stack pointer in SRAM2", changed([&](Bytes& b) { put32(b, vectors, 0x10008000); }),
       "initial stack pointer 0x10008000 (vector table word 0) is not a word address inside "
       "SRAM1 (0x20000000-0x20018000)"},
      {"reset vector without Thumb bit",
       changed([&](Bytes& b) { put32(b, vectors + 4, get32(b, vectors + 4) & ~1u); }),
       "has no Thumb bit: the core would fault at reset"},
  };
  // A case passes when its expected text appears anywhere in the diagnosis. The diagnosis must
  // also be a single line with no newline.
  for (const auto& c : cases) {
    const std::string error = diagnosis(c.bytes);
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
  }
}

TEST_F(Loader, ASimulationRefusesTheFileNamingIt) {
  const std::string path = ::testing::TempDir() + "no_thumb_bit.elf";
  Bytes b = image;
  // Word 1 of the vector table is the reset vector. Clearing bit 0 removes its Thumb bit.
  const std::uint32_t reset = get32(b, vectors + 4) & ~1u;
  put32(b, vectors + 4, reset);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  try {
    vboard::Simulation sim({}, vboard::ArmImagePath{path});
    FAIL() << "the image was accepted";
  } catch (const std::runtime_error& e) {
    char expected[32];
    std::snprintf(expected, sizeof expected, ": reset vector 0x%08X", reset);
    // rfind with position 0 matches only at the start. The message must therefore begin with the
    // file's path followed by ": reset vector 0x" and the eight-digit address.
    EXPECT_EQ(std::string(e.what()).rfind(path + expected, 0), 0u) << e.what();
  }
  std::remove(path.c_str());
}

}  // namespace
