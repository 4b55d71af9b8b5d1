/*
 * Mappings are kept sorted by base so find() can binary-search them, and the last hit is cached
 * for repeated accesses to one peripheral. Every access first lets deferring models settle. It
 * then faults on an unmapped address, or warns once per mapping and reads 0 while the clock is
 * off, or passes the offset to the device.
 */
#include "vboard/core/bus.h"

#include <algorithm>
#include <cstdio>

namespace vboard {

namespace {
std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}
}  // namespace

void Bus::map(std::uint32_t base, std::uint32_t size, std::string name, BusDevice& device,
              Gate gate) {
  mappings_.push_back(Mapping{base, size, std::move(name), &device, std::move(gate)});
  std::sort(mappings_.begin(), mappings_.end(),
            [](const Mapping& a, const Mapping& b) { return a.base < b.base; });
  // Sorting moves elements and push_back may reallocate, so the cached pointer could dangle; the
  // next find() searches afresh.
  last_ = nullptr;
}

void Bus::map(std::uint32_t base, std::uint32_t size, std::string name, BusDevice& device,
              EnableBit enable) {
  map(base, size, std::move(name), device);
  Mapping* m = find(base);
  m->enableWord = enable.word;
  m->enableMask = 1u << enable.bit;
}

Bus::Mapping* Bus::find(std::uint32_t address) {
  // Unsigned subtraction: an address below base wraps to a huge value, so one compare checks both
  // ends. With base 0x40013000 and size 0x400, 0x40013004 gives 4 and is inside; 0x40012FFC wraps
  // and fails.
  if (last_ && address - last_->base < last_->size) return last_;
  auto it = std::upper_bound(mappings_.begin(), mappings_.end(), address,
                             [](std::uint32_t a, const Mapping& m) { return a < m.base; });
  // upper_bound gives the first mapping starting above the address; only the one before it can
  // hold it, and the address may still lie past its end.
  if (it == mappings_.begin()) return nullptr;
  --it;
  if (address - it->base >= it->size) return nullptr;
  last_ = &*it;
  return last_;
}

bool Bus::open(Mapping& m, std::uint32_t address, unsigned size, bool write) {
  if (m.clocked()) return true;
  if (!m.warned) {
    m.warned = true;
    trace_.warning(clock_.now(), m.name,
                   std::string(write ? "write" : "read") + " of " + std::to_string(size) +
                       " bytes at " + hex32(address) +
                       " while its bus clock is off: writes are ignored, reads give 0");
  }
  return false;
}

void Bus::deferUntilSeen(BusDevice& owner) {
  for (unsigned i = 0; i < deferredCount_; ++i) {
    if (deferred_[i] == &owner) return;
  }
  // With the array full, the owner settles at once instead of being dropped, so its wires are not
  // left stale.
  if (deferredCount_ == kMaxDeferred) {
    owner.settle();  // more than the bus keeps: never put off
    return;
  }
  deferred_[deferredCount_++] = &owner;
}

void Bus::cancelDeferred(const BusDevice& owner) {
  for (unsigned i = 0; i < deferredCount_; ++i) {
    if (deferred_[i] == &owner) {
      deferred_[i] = deferred_[--deferredCount_];
      return;
    }
  }
}

void Bus::settleOthers(const BusDevice* reader) {
  // Taken off the list before each settles: settling may defer anew.
  for (unsigned i = 0; i < deferredCount_;) {
    BusDevice* owner = deferred_[i];
    // A read of a deferring model's own registers leaves it deferred; its entry is stepped over.
    if (owner == reader) {
      ++i;
      continue;
    }
    // i is not advanced: the entry moved into slot i is checked next.
    deferred_[i] = deferred_[--deferredCount_];
    owner->settle();
  }
}

void Bus::settleAll() {
  if (deferredCount_ != 0) settleOthers(nullptr);
}

std::uint32_t Bus::read(std::uint32_t address, unsigned size) {
  Mapping* m = find(address);
  // Settling comes before the fault check, so other models are current even for a faulting access.
  // A read of a mapped device spares only that device.
  settleFor(m, false);
  if (m == nullptr) {
    trace_.fault(clock_.now(), "bus",
                 "read of " + std::to_string(size) + " bytes at " + hex32(address) +
                     ": nothing is mapped there (bus fault)");
    return 0;
  }
  if (!open(*m, address, size, false)) return 0;
  return m->device->read(address - m->base, size);
}

bool Bus::readIsRepeatable(std::uint32_t address) {
  Mapping* m = find(address);
  if (m == nullptr || !m->clocked()) return true;  // reads 0 every time
  return m->device->readIsRepeatable(address - m->base);
}

std::optional<std::uint32_t> Bus::peek(std::uint32_t address, unsigned size) {
  Mapping* m = find(address);
  settleFor(m, false);
  if (m == nullptr) return std::nullopt;
  if (!m->clocked()) return 0;
  return m->device->peek(address - m->base, size);
}

Bus::Reach Bus::reach(std::uint32_t address) {
  const Mapping* m = find(address);
  if (m == nullptr) return Reach::Nothing;
  return m->clocked() ? Reach::Model : Reach::ClockOff;
}

const std::string& Bus::nameAt(std::uint32_t address) {
  const Mapping* m = find(address);
  return m == nullptr ? unmapped_ : m->name;
}

void Bus::write(std::uint32_t address, unsigned size, std::uint32_t value) {
  Mapping* m = find(address);
  settleFor(m, true);
  if (m == nullptr) {
    trace_.fault(clock_.now(), "bus",
                 "write of " + std::to_string(size) + " bytes at " + hex32(address) +
                     ": nothing is mapped there (bus fault)");
    return;
  }
  if (!open(*m, address, size, true)) return;
  m->device->write(address - m->base, size, value);
}

}  // namespace vboard
