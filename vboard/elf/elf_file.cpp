#include "vboard/elf/elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace elf {

namespace {

// Bounds-checked little-endian reads from the file image.
class Cursor {
 public:
  explicit Cursor(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  bool fits(std::uint64_t offset, std::uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  std::uint64_t le(std::uint64_t offset, unsigned size) const {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      value |= static_cast<std::uint64_t>(bytes_[offset + i]) << (8 * i);
    }
    return value;
  }
  std::string c_string(std::uint64_t offset, std::uint64_t limit) const {
    std::string s;
    while (offset < limit && offset < bytes_.size() && bytes_[offset] != 0) {
      s.push_back(static_cast<char>(bytes_[offset++]));
    }
    return s;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

}  // namespace

bool Section::allocated() const { return (flags & SHF_ALLOC) != 0; }
bool Section::has_file_data() const { return type != SHT_NOBITS && type != SHT_NULL; }

bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = "cannot examine " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  const char* refused = nullptr;
  if (S_ISDIR(st.st_mode)) {
    refused = "is a directory";
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode)) {
    refused = "is a device or a socket, not a file";  // /dev/zero would never end
  }
  if (refused != nullptr) {
    ::close(fd);
    error = path + " " + refused;
    return false;
  }
  // Until the end, not st_size: files under /proc say 0.
  bytes.clear();
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return true;
}

bool has_elf_magic(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= SELFMAG && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0;
}

std::string machine_name(std::uint16_t machine) {
  switch (machine) {
    case EM_X86_64:
      return "x86-64";
    case EM_386:
      return "i386";
    case EM_AARCH64:
      return "AArch64";
    case EM_ARM:
      return "ARM";
    case EM_RISCV:
      return "RISC-V";
    case EM_XTENSA:
      return "Xtensa";
    case EM_AVR:
      return "AVR";
    case EM_MIPS:
      return "MIPS";
    case EM_PPC:
      return "PowerPC";
    case EM_PPC64:
      return "PowerPC64";
    default:
      return "machine " + std::to_string(machine);
  }
}

namespace {

std::string describe(bool is64bit, bool littleEndian, std::uint16_t type, std::uint16_t machine,
                     bool interpreter) {
  const char* kind = "file";
  switch (type) {
    case ET_REL:
      kind = "relocatable object";
      break;
    case ET_EXEC:
      kind = "executable";
      break;
    case ET_DYN:  // a program interpreter makes it a program, not a library
      kind = interpreter ? "position-independent executable" : "shared object";
      break;
    case ET_CORE:
      kind = "core dump";
      break;
    default:
      break;
  }
  return std::string("a ") + (is64bit ? "64-bit " : "32-bit ") +
         (littleEndian ? "little-endian" : "big-endian") + " ELF " + kind + " for " +
         machine_name(machine);
}

}  // namespace

std::string ElfFile::description() const {
  const bool interpreter = std::any_of(segments_.begin(), segments_.end(),
                                       [](const Segment& s) { return s.type == PT_INTERP; });
  return describe(is_64bit_, true, type_, machine_, interpreter);
}

std::optional<ElfFile> ElfFile::open(const std::string& path, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!read_file(path, bytes, error)) return std::nullopt;
  auto file = parse(std::move(bytes), error);
  if (!file) error = path + ": " + error;
  return file;
}

std::optional<ElfFile> ElfFile::parse(std::vector<std::uint8_t> bytes, std::string& error) {
  ElfFile file;
  file.bytes_ = std::move(bytes);
  if (!file.load(error)) return std::nullopt;
  return file;
}

namespace {

std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// "<what> (N bytes at offset X) runs past the end of the file (S bytes)"
std::string past_end(const std::string& what, std::uint64_t offset, std::uint64_t size,
                     std::size_t file_size) {
  return "truncated: " + what + " (" + std::to_string(size) + " bytes at offset " + hex(offset) +
         ") runs past the end of the file (" + std::to_string(file_size) + " bytes)";
}

}  // namespace

bool ElfFile::load(std::string& error) {
  const Cursor c(bytes_);
  if (!has_elf_magic(bytes_)) {
    error = "not an ELF file";
    return false;
  }
  if (!c.fits(0, EI_NIDENT)) {
    error = "truncated: the ELF identification needs " + std::to_string(EI_NIDENT) +
            " bytes, the file has " + std::to_string(bytes_.size());
    return false;
  }
  if (bytes_[EI_CLASS] != ELFCLASS32 && bytes_[EI_CLASS] != ELFCLASS64) {
    error = "unknown ELF class " + std::to_string(bytes_[EI_CLASS]) + " (neither 32- nor 64-bit)";
    return false;
  }
  if (bytes_[EI_DATA] != ELFDATA2LSB) {
    error = "not a little-endian ELF file";
    if (bytes_[EI_DATA] == ELFDATA2MSB && c.fits(0, 20)) {
      const auto be16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>((bytes_[at] << 8) | bytes_[at + 1]);
      };
      error += ": " + describe(bytes_[EI_CLASS] == ELFCLASS64, false, be16(16), be16(18), false);
    }
    return false;
  }
  is_64bit_ = bytes_[EI_CLASS] == ELFCLASS64;
  const unsigned word = is_64bit_ ? 8 : 4;
  const std::uint64_t header_size = is_64bit_ ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  if (!c.fits(0, header_size)) {
    error = "truncated: the ELF header needs " + std::to_string(header_size) +
            " bytes, the file has " + std::to_string(bytes_.size());
    return false;
  }

  // Field offsets after e_ident: type(2) machine(2) version(4) entry phoff shoff
  // (word each) flags(4) ehsize(2) phentsize(2) phnum(2) shentsize(2) shnum(2)
  // shstrndx(2).
  type_ = static_cast<std::uint16_t>(c.le(16, 2));
  machine_ = static_cast<std::uint16_t>(c.le(18, 2));
  entry_ = c.le(24, word);
  const std::uint64_t phoff = c.le(24 + word, word);
  const std::uint64_t shoff = c.le(24 + 2 * word, word);
  const std::uint64_t rest = 24 + 3 * word + 4;  // past e_flags
  const unsigned phentsize = static_cast<unsigned>(c.le(rest + 2, 2));
  const unsigned phnum = static_cast<unsigned>(c.le(rest + 4, 2));
  const unsigned shentsize = static_cast<unsigned>(c.le(rest + 6, 2));
  const unsigned shnum = static_cast<unsigned>(c.le(rest + 8, 2));
  const unsigned shstrndx = static_cast<unsigned>(c.le(rest + 10, 2));

  const unsigned want_ph = is_64bit_ ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  if (phnum != 0) {
    if (phentsize < want_ph) {
      error = "program header entries of " + std::to_string(phentsize) + " bytes, fewer than the " +
              std::to_string(want_ph) + " a header needs";
      return false;
    }
    if (!c.fits(phoff, std::uint64_t{phentsize} * phnum)) {
      error = past_end("the program header table", phoff, std::uint64_t{phentsize} * phnum,
                       bytes_.size());
      return false;
    }
    for (unsigned i = 0; i < phnum; ++i) {
      const std::uint64_t p = phoff + std::uint64_t{phentsize} * i;
      Segment s;
      s.type = static_cast<std::uint32_t>(c.le(p, 4));
      if (is_64bit_) {
        s.flags = static_cast<std::uint32_t>(c.le(p + 4, 4));
        s.offset = c.le(p + 8, 8);
        s.virtual_address = c.le(p + 16, 8);
        s.physical_address = c.le(p + 24, 8);
        s.file_size = c.le(p + 32, 8);
        s.memory_size = c.le(p + 40, 8);
      } else {
        s.offset = c.le(p + 4, 4);
        s.virtual_address = c.le(p + 8, 4);
        s.physical_address = c.le(p + 12, 4);
        s.file_size = c.le(p + 16, 4);
        s.memory_size = c.le(p + 20, 4);
        s.flags = static_cast<std::uint32_t>(c.le(p + 24, 4));
      }
      if (s.file_size != 0 && !c.fits(s.offset, s.file_size)) {
        error = past_end("segment " + std::to_string(i), s.offset, s.file_size, bytes_.size());
        return false;
      }
      segments_.push_back(s);
    }
  }

  const unsigned want_sh = is_64bit_ ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  if (shnum == 0) return true;
  if (shentsize < want_sh) {
    error = "section header entries of " + std::to_string(shentsize) + " bytes, fewer than the " +
            std::to_string(want_sh) + " a header needs";
    return false;
  }
  if (!c.fits(shoff, std::uint64_t{shentsize} * shnum)) {
    error = past_end("the section header table", shoff, std::uint64_t{shentsize} * shnum,
                     bytes_.size());
    return false;
  }
  std::vector<std::uint32_t> name_offsets;
  std::vector<std::uint32_t> links;
  for (unsigned i = 0; i < shnum; ++i) {
    const std::uint64_t h = shoff + std::uint64_t{shentsize} * i;
    Section s;
    name_offsets.push_back(static_cast<std::uint32_t>(c.le(h, 4)));
    s.type = static_cast<std::uint32_t>(c.le(h + 4, 4));
    s.flags = c.le(h + 8, word);
    s.address = c.le(h + 8 + word, word);
    s.offset = c.le(h + 8 + 2 * word, word);
    s.size = c.le(h + 8 + 3 * word, word);
    links.push_back(static_cast<std::uint32_t>(c.le(h + 8 + 4 * word, 4)));
    s.alignment = c.le(h + 16 + 4 * word, word);
    if (s.has_file_data() && !c.fits(s.offset, s.size)) {
      error =
          past_end("the contents of section " + std::to_string(i), s.offset, s.size, bytes_.size());
      return false;
    }
    sections_.push_back(s);
  }
  if (shstrndx != SHN_UNDEF) {
    const Section* names = string_table(shstrndx, "the section name table", error);
    if (names == nullptr) return false;
    for (unsigned i = 0; i < shnum; ++i) {
      if (name_offsets[i] >= names->size && name_offsets[i] != 0) {
        error = "the name of section " + std::to_string(i) + " lies outside the section name table";
        return false;
      }
      sections_[i].name = c.c_string(names->offset + name_offsets[i], names->offset + names->size);
    }
  }

  for (unsigned i = 0; i < shnum; ++i) {
    const std::uint32_t type = sections_[i].type;
    if (type != SHT_SYMTAB && type != SHT_DYNSYM) continue;
    if (!load_symbols(i, links[i], type == SHT_SYMTAB ? symbols_ : dynamic_symbols_, error)) {
      return false;
    }
  }
  return true;
}

const Section* ElfFile::string_table(std::uint32_t index, const std::string& what,
                                     std::string& error) const {
  // Its bounds were checked with the sections: a string table holds file data.
  if (index >= sections_.size()) {
    error = what + " is section " + std::to_string(index) + ", but there are only " +
            std::to_string(sections_.size());
    return nullptr;
  }
  if (sections_[index].type != SHT_STRTAB) {
    error = what + " (section " + std::to_string(index) + ") is not a string table";
    return nullptr;
  }
  return &sections_[index];
}

bool ElfFile::load_symbols(unsigned index, std::uint32_t link, std::vector<Symbol>& out,
                           std::string& error) {
  const Cursor c(bytes_);
  const Section& table = sections_[index];
  const bool dynamic = table.type == SHT_DYNSYM;
  const std::string what = dynamic ? "dynamic symbol table" : "symbol table";
  const std::uint64_t entsize = is_64bit_ ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym);
  if (table.size % entsize != 0) {
    error = what + " " + table.name + " is " + std::to_string(table.size) +
            " bytes, not a whole number of " + std::to_string(entsize) + "-byte entries";
    return false;
  }
  const Section* found = string_table(link, "the string table of the " + what, error);
  if (found == nullptr) return false;
  const Section& strings = *found;
  for (std::uint64_t e = 0; e + entsize <= table.size; e += entsize) {
    const std::uint64_t p = table.offset + e;
    Symbol sym;
    const std::uint32_t name = static_cast<std::uint32_t>(c.le(p, 4));
    std::uint8_t info;
    if (is_64bit_) {
      info = static_cast<std::uint8_t>(c.le(p + 4, 1));
      sym.section_index = static_cast<std::uint16_t>(c.le(p + 6, 2));
      sym.value = c.le(p + 8, 8);
      sym.size = c.le(p + 16, 8);
    } else {
      sym.value = c.le(p + 4, 4);
      sym.size = c.le(p + 8, 4);
      info = static_cast<std::uint8_t>(c.le(p + 12, 1));
      sym.section_index = static_cast<std::uint16_t>(c.le(p + 14, 2));
    }
    sym.type = static_cast<std::uint8_t>(info & 0xF);
    sym.binding = static_cast<std::uint8_t>(info >> 4);
    if (name >= strings.size && name != 0) {
      error = (dynamic ? "dynamic symbol " : "symbol ") + std::to_string(e / entsize) +
              " has a name outside its string table";
      return false;
    }
    sym.name = c.c_string(strings.offset + name, strings.offset + strings.size);
    out.push_back(std::move(sym));
  }
  return true;
}

bool ElfFile::is_arm_executable() const {
  return !is_64bit_ && machine_ == EM_ARM && type_ == ET_EXEC;
}

const Section* ElfFile::find_section(std::string_view name) const {
  for (const Section& s : sections_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const Symbol* ElfFile::find_symbol(std::string_view name) const {
  const Symbol* found = nullptr;
  for (const Symbol& s : symbols_) {
    if (s.name != name || s.section_index == SHN_UNDEF) continue;
    if (found == nullptr || (s.binding == STB_GLOBAL && found->binding != STB_GLOBAL)) {
      found = &s;
    }
  }
  return found;
}

std::vector<const Symbol*> ElfFile::symbols_at(std::uint64_t address) const {
  std::vector<const Symbol*> out;
  for (const Symbol& s : symbols_) {
    if (s.value == address && !s.name.empty() && s.section_index != SHN_UNDEF &&
        (s.type == STT_FUNC || s.type == STT_OBJECT || s.type == STT_NOTYPE)) {
      out.push_back(&s);
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> ElfFile::read(std::uint64_t address,
                                                       std::size_t size) const {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size;) {
    const std::uint64_t at = address + i;
    const Section* holder = nullptr;
    for (const Section& s : sections_) {
      if (s.allocated() && s.has_file_data() && at >= s.address && at - s.address < s.size) {
        holder = &s;
        break;
      }
    }
    if (holder == nullptr) return std::nullopt;
    const std::uint64_t available = holder->size - (at - holder->address);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(available, size - i));
    std::memcpy(out.data() + i, bytes_.data() + holder->offset + (at - holder->address), n);
    i += n;
  }
  return out;
}

std::optional<std::uint64_t> ElfFile::file_offset(std::uint64_t address) const {
  for (const Section& s : sections_) {
    if (s.allocated() && s.has_file_data() && address >= s.address &&
        address - s.address < s.size) {
      return s.offset + (address - s.address);
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ElfFile::read_u32(std::uint64_t address) const {
  const auto bytes = read(address, 4);
  if (!bytes) return std::nullopt;
  return static_cast<std::uint32_t>((*bytes)[0]) | (static_cast<std::uint32_t>((*bytes)[1]) << 8) |
         (static_cast<std::uint32_t>((*bytes)[2]) << 16) |
         (static_cast<std::uint32_t>((*bytes)[3]) << 24);
}

std::optional<std::vector<std::uint8_t>> ElfFile::file_bytes(std::uint64_t offset,
                                                             std::uint64_t size) const {
  if (!Cursor(bytes_).fits(offset, size)) return std::nullopt;
  return std::vector<std::uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                                   bytes_.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

}  // namespace elf
