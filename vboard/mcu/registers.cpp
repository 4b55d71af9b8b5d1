/*
 * Implements the generic register device: define() maps each word index to an entry, read and peek
 * share access(), write merges the written lanes under the register's masks and then runs its
 * hook, and reset() and registers() walk the entries.
 */
#include "vboard/mcu/registers.h"

#include <algorithm>
#include <stdexcept>

namespace vboard::mcu {

void RegisterDevice::define(const RegisterLayout& layout, OnWrite onWrite, OnRead onRead) {
  const std::uint32_t i = layout.offset / 4;
  // A misaligned, out-of-span or already defined offset throws, so each word maps to at most one
  // entry.
  if (layout.offset % 4 != 0 || i >= slots_.size() || slots_[i] != kNone) {
    throw std::logic_error("register declared twice or outside its block");
  }
  slots_[i] = static_cast<std::uint16_t>(entries_.size());
  entries_.push_back(Entry{layout, layout.reset, std::move(onWrite), std::move(onRead)});
}

std::uint32_t RegisterDevice::access(std::uint32_t offset, unsigned size, bool peek) {
  Entry* e = find(offset);
  if (e == nullptr) {
    // A peek skips reserved(), so a debugger's read of a hole has no side effect.
    if (!peek) reserved(offset & ~3u, false);
    return 0;
  }
  if (e->layout.writeOnly) return 0;
  const std::uint32_t word =
      e->onRead ? e->onRead(RegisterRead{offset & ~3u, size, offset & 3u, peek}) : e->value;
  return narrow(word, offset, size);
}

void RegisterDevice::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  Entry* e = find(offset);
  if (e == nullptr) {
    reserved(offset & ~3u, true);
    return;
  }
  const std::uint32_t lanes = laneMask(offset, size);
  const std::uint32_t shifted = (value << ((offset & 3u) * 8)) & lanes;
  const std::uint32_t old = e->value;
  const std::uint32_t stored = lanes & e->layout.writable;
  // Example: writable 0x0F, clearOnOne 0x10, old 0x13, word write 0x15 gives 0x15 after the store,
  // then 0x05 once the written 1 clears bit 4.
  e->value = ((old & ~stored) | (shifted & stored)) & ~(shifted & e->layout.clearOnOne);
  if (e->onWrite) {
    const OnWrite& hook = e->onWrite;
    hook(RegisterWrite{offset & ~3u, shifted, lanes, size, old});
  }
}

void RegisterDevice::reset() {
  for (Entry& e : entries_) e.value = e.layout.reset;
}

std::vector<RegisterLayout> RegisterDevice::registers() const {
  std::vector<RegisterLayout> out;
  for (const Entry& e : entries_) out.push_back(e.layout);
  // Entries are kept in definition order, hence the sort.
  std::sort(out.begin(), out.end(),
            [](const RegisterLayout& a, const RegisterLayout& b) { return a.offset < b.offset; });
  return out;
}

}  // namespace vboard::mcu
