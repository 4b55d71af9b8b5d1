#include "vboard/emu/arm_image.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vboard::emu {

namespace {

std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
  return buf;
}

std::string range(std::uint64_t from, std::uint64_t size) {
  return hex(from) + "-" + hex(from + size);
}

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

}  // namespace

std::optional<ArmImage> ArmImage::load(const std::string& path, std::string& error) {
  auto file = elf::ElfFile::open(path, error);
  if (!file) return std::nullopt;  // the reader's message already names the file
  auto image = fromElf(std::move(*file), error);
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
    error = std::string("not a 32-bit little-endian ARM image (") +
            (f.is_64bit() ? "64-bit" : "32-bit") + " ELF for machine " +
            std::to_string(f.machine()) + ")";
    return false;
  }
  if (f.type() != ET_EXEC) {
    error = "not a linked executable (ELF type " + std::to_string(f.type()) + ")";
    return false;
  }
  unsigned index = 0;
  for (const elf::Segment& s : f.segments()) {
    ++index;
    if (s.type != PT_LOAD) continue;
    const std::string name = "segment " + std::to_string(index - 1);
    if (s.file_size > s.memory_size) {
      error = name + " holds more file bytes than memory bytes";
      return false;
    }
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
    chunks_.push_back(Chunk{static_cast<std::uint32_t>(s.physical_address), std::move(*bytes)});
  }

  // The core reads words 0 and 1 of the table at the start of flash.
  const auto loadedWord = [&](std::uint32_t address) -> std::optional<std::uint32_t> {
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
  if (!inMemory(resetVector_ & ~1u, 2)) {
    error = "reset vector " + hex(resetVector_) + " points outside " + kWhere;
    return false;
  }

  for (const elf::Symbol& s : f.symbols()) {
    if (s.name.empty() || s.section_index == SHN_UNDEF) continue;
    if (s.type != STT_FUNC && s.type != STT_OBJECT) continue;
    const std::uint32_t address =
        static_cast<std::uint32_t>(s.value) & ~(s.type == STT_FUNC ? 1u : 0u);
    const int rank = s.binding == STB_GLOBAL ? 0 : s.binding == STB_LOCAL ? 1 : 2;
    named_.push_back(Named{address, static_cast<std::uint32_t>(s.size), rank, demangle(s.name)});
  }
  std::sort(named_.begin(), named_.end(), [](const Named& a, const Named& b) {
    return a.address != b.address ? a.address < b.address : a.rank < b.rank;
  });
  // Aliases: keep the preferred name of each address.
  named_.erase(std::unique(named_.begin(), named_.end(),
                           [](const Named& a, const Named& b) { return a.address == b.address; }),
               named_.end());

  stackTop_ = symbol("_estack").value_or(initialSp_);
  stackReserve_ = symbol("_Min_Stack_Size").value_or(0);
  bssEnd_ = symbol("_ebss").value_or(kSram1.base);
  return true;
}

std::optional<std::uint32_t> ArmImage::symbol(std::string_view name) const {
  const elf::Symbol* s = file_.find_symbol(name);
  if (s == nullptr) return std::nullopt;
  const std::uint32_t value = static_cast<std::uint32_t>(s->value);
  return s->type == STT_FUNC ? value & ~1u : value;
}

std::string ArmImage::describe(std::uint32_t address) const {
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
  std::snprintf(buf, sizeof buf, "+0x%X", offset);
  return n.name + buf;
}

}  // namespace vboard::emu
