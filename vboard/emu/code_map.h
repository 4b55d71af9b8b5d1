// What the emulated core knows of each translated block, decoded once from
// the code: its instruction count (time), whether it is the idle `b .`,
// whether it stores, touches the FPU or lowers the stack pointer, and by how
// much at most (stack depth). Unicorn reports blocks by start and size; a
// block is decoded the first time it is seen and kept until the code changes.
// Its instructions stay at hand by address, for the checks and diagnostics
// that look at one instruction (alignment, watchpoints, fault lines).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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
  std::uint32_t accessWords = 0;     // at most this many bus accesses (words moved)
  std::optional<std::uint32_t> fpu;  // address of the first FPU instruction
  int lowestSpDelta = 0;             // lowest SP reached in the block, relative to its entry
  bool spUnknown = false;            // SP is written by an amount the encoding does not give
  std::vector<std::uint32_t> alignmentChecks;   // instructions whose access must be aligned
  std::vector<const thumb::Instruction*> code;  // every instruction of the block, in order
};

class CodeMap {
 public:
  // The bytes of [address, address + size); empty when not all of them are mapped.
  using Fetch =
      std::function<std::span<const std::uint8_t>(std::uint32_t address, std::uint32_t size)>;

  explicit CodeMap(Fetch fetch) : fetch_(std::move(fetch)) {}

  const BlockInfo& block(std::uint32_t address, std::uint32_t size) {
    Slot& slot = slots_[(address >> 1) & (kSlots - 1)];
    if (slot.info != nullptr && slot.info->address == address && slot.info->size == size) {
      return *slot.info;
    }
    slot.info = &decode(address, size);
    return *slot.info;
  }

  // The instruction at `address` (as its block decoded it, when one did, so
  // that an IT block's conditions are known); nullptr when nothing is mapped there.
  const thumb::Instruction* instructionAt(std::uint32_t address);
  // Only an instruction already decoded (no side effect).
  const thumb::Instruction* decodedAt(std::uint32_t address) const {
    const auto it = instructions_.find(address);
    return it != instructions_.end() ? &it->second : nullptr;
  }

  // Code was written (a debugger): forget every decoded block and instruction.
  void clear();

 private:
  static constexpr std::size_t kSlots = 4096;
  struct Slot {
    const BlockInfo* info = nullptr;
  };
  const BlockInfo& decode(std::uint32_t address, std::uint32_t size);

  Fetch fetch_;
  thumb::Decoder decoder_;
  std::unordered_map<std::uint64_t, std::unique_ptr<BlockInfo>> blocks_;
  // Nodes stay where they are as the map grows: blocks point into it.
  std::unordered_map<std::uint32_t, thumb::Instruction> instructions_;
  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
};

}  // namespace vboard::emu
