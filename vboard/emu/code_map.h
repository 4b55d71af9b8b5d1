// What the emulated core knows of each translated block, decoded once from
// the code: its instruction count (time), whether it is the idle `b .`,
// whether it stores, touches the FPU or lowers the stack pointer, and by how
// much at most (stack depth). Unicorn reports blocks by start and size; a
// block is decoded the first time it is seen and kept until the code changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vboard/emu/thumb.h"

namespace vboard::emu {

struct BlockInfo {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint32_t instructions = 0;
  bool idleLoop = false;             // the block is a single `b .`
  bool stores = false;               // some instruction writes memory
  std::optional<std::uint32_t> fpu;  // address of the first FPU instruction
  int lowestSpDelta = 0;             // lowest SP reached in the block, relative to its entry
  bool spUnknown = false;            // SP is written by an amount the encoding does not give
  std::vector<std::uint32_t> alignmentChecks;  // instructions whose access must be aligned
};

class CodeMap {
 public:
  // Reads one halfword of code; false when nothing is mapped there.
  using Fetch = std::function<bool(std::uint32_t address, std::uint16_t& halfword)>;

  explicit CodeMap(Fetch fetch) : fetch_(std::move(fetch)) {}

  const BlockInfo& block(std::uint32_t address, std::uint32_t size) {
    Slot& slot = slots_[(address >> 1) & (kSlots - 1)];
    if (slot.info != nullptr && slot.info->address == address && slot.info->size == size) {
      return *slot.info;
    }
    slot.info = &decode(address, size);
    return *slot.info;
  }

  // The instructions of [address, address + size), with their addresses.
  std::vector<std::pair<std::uint32_t, thumb::Instruction>> instructions(std::uint32_t address,
                                                                         std::uint32_t size) const;
  std::optional<thumb::Instruction> instructionAt(std::uint32_t address) const;

  // Code was written (a debugger): forget every decoded block.
  void clear();

 private:
  static constexpr std::size_t kSlots = 4096;
  struct Slot {
    const BlockInfo* info = nullptr;
  };
  const BlockInfo& decode(std::uint32_t address, std::uint32_t size);

  Fetch fetch_;
  std::unordered_map<std::uint64_t, std::unique_ptr<BlockInfo>> blocks_;
  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
};

}  // namespace vboard::emu
