/*
 * Loads the firmware image the emulated board boots, checks it, and names addresses for
 * diagnostics. load reads the file, explains images in other formats, parses the ELF and hands it
 * to fromElf. fromElf's check requires a 32-bit ARM executable and copies every PT_LOAD segment's
 * file bytes into chunks at their load addresses. It also reads the initial stack pointer and
 * reset vector from the chunks at the start of flash, and builds a table of named functions and
 * objects sorted by address. applyOverride later patches chunks in place; symbol and describe
 * answer from the ELF file and that table.
 */
#include "vboard/emu/arm_image.h"

#include <cxxabi.h>
#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vboard::emu {

namespace {

std::string hex(std::uint64_t v) {
  char buf[24];
  // %08llX pads to at least eight hex digits; wider values print in full, which 24 bytes hold.
  std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
  return buf;
}

std::string range(std::uint64_t from, std::uint64_t size) {
  // The end printed is one past the last byte: 0x08000000 with size 0x100 gives
  // 0x08000000-0x08000100.
  return hex(from) + "-" + hex(from + size);
}

// The whole range must lie inside one of the two regions.
bool inMemory(std::uint32_t address, std::uint64_t length) {
  return kFlash.contains(address, length) || kSram1.contains(address, length);
}

std::string demangle(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : name;
}

constexpr const char* kWhere = "flash (0x08000000, 1 MiB) or SRAM1 (0x20000000, 96 KiB)";

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened first so that shifting it by 24 cannot overflow int. The caller must
  // supply four bytes from `at`.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// ":10000000..." records: what objcopy -O ihex writes.
bool isIntelHex(const std::vector<std::uint8_t>& b) {
  // Counts the hex digits after a ':' at byte 0. The colon plus at least ten digits must then end
  // at the end of the file or at a line end.
  std::size_t n = 1;
  while (n < b.size() && std::isxdigit(b[n])) ++n;
  return !b.empty() && b[0] == ':' && n >= 11 && (n == b.size() || b[n] == '\r' || b[n] == '\n');
}

// What objcopy -O binary writes: the flash contents from the vector table on.
bool isRawBinary(const std::string& path, const std::vector<std::uint8_t>& b) {
  // A .bin extension in any case decides it alone. Otherwise the first two words must look like a
  // Cortex-M vector table.
  if (path.size() > 4) {
    std::string extension = path.substr(path.size() - 4);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".bin") return true;
  }
  if (b.size() < 8) return false;
  const std::uint32_t sp = le32(b, 0), reset = le32(b, 4);
  // sp - 4 inside SRAM1 accepts a stack top right at SRAM1's end, 0x20018000. The reset address
  // needs its Thumb bit and, with that bit cleared, must point into flash.
  return kSram1.contains(sp - 4, 4) && (sp & 3) == 0 && (reset & 1) && kFlash.contains(reset & ~1u);
}

// The ELF file the build wrote beside an image in another format.
std::string elfBeside(const std::string& path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // The extension is cut only when the last '.' follows the last '/', so a dot in a directory name
  // stays: dir.v2/image gives dir.v2/image.elf.
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                               ? path.substr(0, dot)
                               : path;
  struct stat st {};
  const std::string elf = stem + ".elf";
  // Empty when no regular file of that name exists.
  return stat(elf.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? elf : "";
}

// Why a file without the ELF magic number cannot run, with what can.
std::string notElf(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Intel HEX is tested first; a file that is neither format gets the plain message.
  const char* format = isIntelHex(bytes)          ? "an Intel HEX image"
                       : isRawBinary(path, bytes) ? "a raw binary image"
                                                  : nullptr;
  if (format == nullptr) return "not an ELF file";
  const std::string elf = elfBeside(path);
  return std::string(format) + ", not an ELF file; nrf24sim runs the ELF" +
         (elf.empty() ? " file the build writes beside it (build/stm32/nrf24_tx.elf)" : ": " + elf);
}

}  // namespace

std::optional<ArmImage> ArmImage::load(const std::string& path, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!elf::read_file(path, bytes, error)) return std::nullopt;  // the message names the file
  if (!elf::has_elf_magic(bytes)) {
    error = path + ": " + notElf(path, bytes);
    return std::nullopt;
  }
  auto file = elf::ElfFile::parse(std::move(bytes), error);
  // Parse and check failures both leave their reason in error, which is then prefixed with the
  // path.
  auto image = file ? fromElf(std::move(*file), error) : std::nullopt;
  if (!image) error = path + ": " + error;
  return image;
}

std::optional<ArmImage> ArmImage::fromElf(elf::ElfFile file, std::string& error) {
  ArmImage image(std::move(file));
  if (!image.check(error)) return std::nullopt;
  return image;
}

bool ArmImage::check(std::string& error) {
  const elf::ElfFile& f = file_;
  if (f.is_64bit() || f.machine() != EM_ARM) {
    error = "not a 32-bit ARM image: " + f.description();
    return false;
  }
  if (f.type() != ET_EXEC) {
    error = "not a linked executable: " + f.description();
    return false;
  }
  // index counts every program header, not only loadable ones, so the name matches the header's
  // position.
  unsigned index = 0;
  for (const elf::Segment& s : f.segments()) {
    ++index;
    if (s.type != PT_LOAD) continue;
    const std::string name = "segment " + std::to_string(index - 1);
    if (s.file_size > s.memory_size) {
      error = name + " holds more file bytes than memory bytes";
      return false;
    }
    // The load (physical) range, where the bytes lie in flash, and the run (virtual) range, where
    // .data is copied to, are checked apart. A segment with no file bytes has only its run range
    // checked. Addresses above 32 bits are refused before the cast so they cannot wrap into a
    // region.
    if (s.file_size != 0 &&
        (s.physical_address > 0xFFFFFFFFu ||
         !inMemory(static_cast<std::uint32_t>(s.physical_address), s.file_size))) {
      error = name + " loads at " + range(s.physical_address, s.file_size) + ", outside " + kWhere;
      return false;
    }
    if (s.memory_size != 0 &&
        (s.virtual_address > 0xFFFFFFFFu ||
         !inMemory(static_cast<std::uint32_t>(s.virtual_address), s.memory_size))) {
      error = name + " runs at " + range(s.virtual_address, s.memory_size) + ", outside " + kWhere;
      return false;
    }
    if (s.file_size == 0) continue;
    auto bytes = f.file_bytes(s.offset, s.file_size);
    if (!bytes) {
      error = name + " is cut short by the end of the file";
      return false;
    }
    // Only file bytes are kept, at the load address; the memory_size - file_size tail is not
    // stored.
    chunks_.push_back(Chunk{static_cast<std::uint32_t>(s.physical_address), std::move(*bytes)});
  }

  // The core reads words 0 and 1 of the table at the start of flash.
  const auto loadedWord = [&](std::uint32_t address) -> std::optional<std::uint32_t> {
    // The first chunk holding all four bytes answers; a word split across two chunks counts as
    // absent.
    for (const Chunk& c : chunks_) {
      if (address >= c.address && address - c.address + 4 <= c.bytes.size()) {
        const std::uint8_t* p = c.bytes.data() + (address - c.address);
        return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
      }
    }
    return std::nullopt;
  };
  const auto sp = loadedWord(kFlash.base);
  const auto reset = loadedWord(kFlash.base + 4);
  if (!sp || !reset) {
    error = "no vector table at 0x08000000: the image loads nothing at the start of flash";
    return false;
  }
  initialSp_ = *sp;
  resetVector_ = *reset;
  // The stack descends from its top, so SP may equal SRAM1's end (0x20018000) but not its base,
  // and it must be a multiple of 4.
  if (initialSp_ <= kSram1.base || initialSp_ > kSram1.base + kSram1.size || (initialSp_ & 3)) {
    error = "initial stack pointer " + hex(initialSp_) +
            " (vector table word 0) is not a word address inside SRAM1 (0x20000000-0x20018000)";
    return false;
  }
  if ((resetVector_ & 1) == 0) {
    error = "reset vector " + hex(resetVector_) +
            " (vector table word 1) has no Thumb bit: the core would fault at reset";
    return false;
  }
  // The shortest Thumb instruction, two bytes, must be mapped at the reset address.
  if (!inMemory(resetVector_ & ~1u, 2)) {
    error = "reset vector " + hex(resetVector_) + " points outside " + kWhere;
    return false;
  }

  for (const elf::Symbol& s : f.symbols()) {
    if (s.name.empty() || s.section_index == SHN_UNDEF) continue;
    if (s.type != STT_FUNC && s.type != STT_OBJECT) continue;
    // Function values carry the Thumb bit. Clearing it lets describe match the addresses the core
    // reports.
    const std::uint32_t address =
        static_cast<std::uint32_t>(s.value) & ~(s.type == STT_FUNC ? 1u : 0u);
    const int rank = s.binding == STB_GLOBAL ? 0 : s.binding == STB_LOCAL ? 1 : 2;
    named_.push_back(Named{address, static_cast<std::uint32_t>(s.size), rank, demangle(s.name)});
  }
  // Sorted by address, then by rank. std::unique keeps the first of each run, so the global name
  // wins over a local or weak one at the same address.
  std::sort(named_.begin(), named_.end(), [](const Named& a, const Named& b) {
    return a.address != b.address ? a.address < b.address : a.rank < b.rank;
  });
  // Aliases: keep the preferred name of each address.
  named_.erase(std::unique(named_.begin(), named_.end(),
                           [](const Named& a, const Named& b) { return a.address == b.address; }),
               named_.end());

  // Linker-script symbols. Without them the stack top falls back to the initial SP, the reserve to
  // 0 and the end of .bss to SRAM1's base.
  stackTop_ = symbol("_estack").value_or(initialSp_);
  stackReserve_ = symbol("_Min_Stack_Size").value_or(0);
  bssEnd_ = symbol("_ebss").value_or(kSram1.base);
  return true;
}

bool ArmImage::applyOverride(const elf::VariableOverride& override, std::string& error) {
  // resolve gives a run-time (virtual) address. A loadable segment whose file bytes cover the
  // whole patch maps it to its load address, where the chunk is written.
  const auto patch = override.resolve(file_, error);
  if (!patch) return false;
  const std::uint64_t size = patch->bytes.size();
  for (const elf::Segment& s : file_.segments()) {
    // The comparisons are ordered so that neither subtraction can wrap.
    if (s.type != PT_LOAD || patch->address < s.virtual_address ||
        patch->address - s.virtual_address > s.file_size ||
        size > s.file_size - (patch->address - s.virtual_address)) {
      continue;
    }
    // When .data runs at 0x20000000 and loads at 0x08004000, a variable at 0x20000010 is patched
    // at 0x08004010.
    const std::uint64_t load = patch->address - s.virtual_address + s.physical_address;
    for (Chunk& c : chunks_) {
      if (load >= c.address && load - c.address + size <= c.bytes.size()) {
        std::copy(patch->bytes.begin(), patch->bytes.end(),
                  c.bytes.begin() + static_cast<std::ptrdiff_t>(load - c.address));
        return true;
      }
    }
  }
  error = override.name() + " has no initial value loaded from flash in this image";
  return false;
}

std::optional<std::uint32_t> ArmImage::symbol(std::string_view name) const {
  const elf::Symbol* s = file_.find_symbol(name);
  if (s == nullptr) return std::nullopt;
  // Truncated to 32 bits, the width of this core's addresses.
  const std::uint32_t value = static_cast<std::uint32_t>(s->value);
  return s->type == STT_FUNC ? value & ~1u : value;
}

std::string ArmImage::describe(std::uint32_t address) const {
  // upper_bound finds the first symbol above the address; the one before it is the nearest at or
  // below.
  auto it = std::upper_bound(named_.begin(), named_.end(), address,
                             [](std::uint32_t a, const Named& n) { return a < n.address; });
  if (it == named_.begin()) return "";
  const Named& n = *std::prev(it);
  // A symbol without a size (an assembler label) reaches up to the next one.
  const std::uint32_t extent =
      n.size != 0 ? n.size : (it != named_.end() ? it->address - n.address : 0x10000);
  const std::uint32_t offset = address - n.address;
  if (offset >= std::max<std::uint32_t>(extent, 1)) return "";
  if (offset == 0) return n.name;
  char buf[16];
  // "+0x" plus at most eight hex digits and the terminator fit in 16 bytes.
  std::snprintf(buf, sizeof buf, "+0x%X", offset);
  return n.name + buf;
}

}  // namespace vboard::emu
