/*
 * Builds the board's region table, finds the region that encloses an address range in table order,
 * and renders the table as GDB memory-map XML, giving flash entries a blocksize property.
 */
#include "vboard/gdb/memory_map.h"

#include <cstdio>

namespace vboard::gdb {

MemoryMap MemoryMap::stm32l476() {
  using K = MemoryRegion::Kind;
  // Flash is 1 MiB at 0x08000000 with 0x800-byte erase blocks; RAM entries keep a zero block size,
  // which only flash uses.
  return MemoryMap({
      {K::Flash, 0x08000000, 0x00100000, 0x800},
      {K::Ram, 0x20000000, 0x00018000},
      {K::Ram, 0x40000000, 0x20000000},
      {K::Ram, 0xE0000000, 0x00100000},
  });
}

const MemoryRegion* MemoryMap::find(std::uint32_t address, std::uint32_t size) const {
  for (const auto& r : regions_) {
    // The first region that holds the whole range wins; a range straddling two regions matches
    // none.
    if (r.contains(address, size)) return &r;
  }
  return nullptr;
}

std::string MemoryMap::xml() const {
  std::string out =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
      "<memory-map>\n";
  char buf[160];
  for (const auto& r : regions_) {
    const bool flash = r.kind == MemoryRegion::Kind::Flash;
    std::snprintf(buf, sizeof buf, "  <memory type=\"%s\" start=\"0x%08x\" length=\"0x%x\"",
                  flash ? "flash" : "ram", r.start, r.length);
    out += buf;
    // Flash needs an open element with a blocksize child, e.g. 0x800 for this board; RAM entries
    // close themselves.
    if (flash) {
      std::snprintf(buf, sizeof buf, ">\n    <property name=\"blocksize\">0x%x</property>\n",
                    r.blockSize);
      out += buf;
      out += "  </memory>\n";
    } else {
      out += "/>\n";
    }
  }
  out += "</memory-map>\n";
  return out;
}

}  // namespace vboard::gdb
