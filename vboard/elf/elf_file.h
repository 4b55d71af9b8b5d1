// A small reader for ELF files: the emulated front end checks that an image
// is an ARM executable and loads it, the native one reads the host firmware's
// dynamic symbols, the tests inspect the firmware image. Little-endian ELF32
// and ELF64; the whole file is read into memory and every table is checked
// against its size before it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elf {

struct Section {
  std::string name;
  std::uint32_t type = 0;   // SHT_*
  std::uint64_t flags = 0;  // SHF_*
  std::uint64_t address = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t alignment = 0;
  bool allocated() const;
  bool has_file_data() const;  // occupies bytes in the file (not NOBITS)
};

struct Segment {
  std::uint32_t type = 0;   // PT_*
  std::uint32_t flags = 0;  // PF_*
  std::uint64_t offset = 0;
  std::uint64_t virtual_address = 0;
  std::uint64_t physical_address = 0;  // load address (flash for .data)
  std::uint64_t file_size = 0;
  std::uint64_t memory_size = 0;
};

struct Symbol {
  std::string name;
  std::uint64_t value = 0;  // for ARM Thumb functions, the address with bit 0 set
  std::uint64_t size = 0;
  std::uint8_t type = 0;     // STT_*
  std::uint8_t binding = 0;  // STB_*
  std::uint16_t section_index = 0;
};

// The whole of a file; false with "cannot open PATH: <reason>", "PATH is a
// directory" or "cannot read PATH: <reason>" in `error`.
bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// "x86-64", "ARM", "AArch64": the common machines by name, others by number.
std::string machine_name(std::uint16_t machine);

// True if `bytes` start with the ELF magic number.
bool has_elf_magic(const std::vector<std::uint8_t>& bytes);

class ElfFile {
 public:
  // nullopt with a reason in `error` if the file is missing, truncated or not
  // a well-formed little-endian ELF file.
  static std::optional<ElfFile> open(const std::string& path, std::string& error);
  static std::optional<ElfFile> parse(std::vector<std::uint8_t> bytes, std::string& error);

  std::uint16_t machine() const { return machine_; }  // EM_*
  std::uint16_t type() const { return type_; }        // ET_*
  bool is_64bit() const { return is_64bit_; }
  bool is_arm_executable() const;  // 32-bit, EM_ARM, ET_EXEC
  std::uint64_t entry() const { return entry_; }
  // "a 64-bit little-endian ELF position-independent executable for x86-64"
  std::string description() const;

  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<Segment>& segments() const { return segments_; }
  // The symbol table (SHT_SYMTAB), and the dynamic one (SHT_DYNSYM) a shared
  // object exports its symbols by.
  const std::vector<Symbol>& symbols() const { return symbols_; }
  const std::vector<Symbol>& dynamic_symbols() const { return dynamic_symbols_; }

  const Section* find_section(std::string_view name) const;
  // The defined symbol of that name (a global one if there are several).
  const Symbol* find_symbol(std::string_view name) const;
  // Symbols whose value equals `address` (aliases share one address).
  std::vector<const Symbol*> symbols_at(std::uint64_t address) const;

  // Bytes at a run-time address, from the allocated sections that hold file
  // data; nullopt if any byte of the range has none.
  std::optional<std::vector<std::uint8_t>> read(std::uint64_t address, std::size_t size) const;
  std::optional<std::uint32_t> read_u32(std::uint64_t address) const;
  // The file offset holding the byte at a run-time address (allocated
  // sections with file data only).
  std::optional<std::uint64_t> file_offset(std::uint64_t address) const;
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // Raw file bytes (e.g. a segment's contents); nullopt outside the file.
  std::optional<std::vector<std::uint8_t>> file_bytes(std::uint64_t offset,
                                                      std::uint64_t size) const;

 private:
  ElfFile() = default;
  bool load(std::string& error);
  const Section* string_table(std::uint32_t index, const std::string& what,
                              std::string& error) const;
  bool load_symbols(unsigned table, std::uint32_t link, std::vector<Symbol>& out,
                    std::string& error);

  std::vector<std::uint8_t> bytes_;
  bool is_64bit_ = false;
  std::uint16_t machine_ = 0;
  std::uint16_t type_ = 0;
  std::uint64_t entry_ = 0;
  std::vector<Section> sections_;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;
  std::vector<Symbol> dynamic_symbols_;
};

}  // namespace elf
