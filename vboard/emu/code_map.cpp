/*
 * Decodes Thumb code for the emulated core and caches the result. decode builds one BlockInfo for
 * an (address, size) block, keeps it until clear, and stores each of the block's instructions by
 * address, replacing any copy decoded alone. instructionAt answers from that store, or decodes a
 * single instruction and stores it. clear empties blocks, instructions and slots together.
 */
#include "vboard/emu/code_map.h"

#include <algorithm>

namespace vboard::emu {

const thumb::Instruction* CodeMap::instructionAt(std::uint32_t address) {
  if (const auto it = instructions_.find(address); it != instructions_.end()) return &it->second;
  // Four bytes, or two at the very end of a region.
  std::span<const std::uint8_t> bytes = fetch_(address, 4);
  // If four bytes are not mapped, it retries with two, for a 16-bit instruction in a region's last
  // halfword.
  if (bytes.empty()) bytes = fetch_(address, 2);
  const auto insn = decoder_.decodeOne(bytes, address);
  if (!insn) return nullptr;
  return &instructions_.try_emplace(address, *insn).first->second;
}

const BlockInfo& CodeMap::decode(std::uint32_t address, std::uint32_t size) {
  // Size sits above address in the key, so the same start with another size is another block.
  const std::uint64_t key = (std::uint64_t{size} << 32) | address;
  auto& stored = blocks_[key];
  if (stored) return *stored;
  auto info = std::make_unique<BlockInfo>();
  info->address = address;
  info->size = size;
  int sp = 0;
  bool ended = false;
  for (thumb::Instruction& decoded : decoder_.decode(fetch_(address, size), address)) {
    // Decoded with its block, it knows more than alone (an IT block's conditions).
    const thumb::Instruction& insn =
        instructions_.insert_or_assign(decoded.address, std::move(decoded)).first->second;
    info->code.push_back(&insn);
    // Instructions after a jump are still stored and listed, but add nothing to the counts.
    if (ended) continue;  // what follows a jump in the block never runs
    const thumb::Traits& t = insn.traits;
    ++info->instructions;
    info->stores |= t.store;
    if (insn.access.shape != thumb::AddressForm::Shape::None) {
      info->accessWords += std::max<std::uint32_t>(1, (insn.access.size + 3) / 4);
    }
    if (t.fpu && !info->fpu) info->fpu = insn.address;
    info->spUnknown |= t.spUnknown;
    sp += t.spDelta;
    info->lowestSpDelta = std::min(info->lowestSpDelta, sp);
    if (t.idleLoop && insn.address == address) info->idleLoop = true;
    if (t.alignment != 0) info->alignmentChecks.push_back(insn.address);
    ended = t.jump;
  }
  stored = std::move(info);
  return *stored;
}

void CodeMap::clear() {
  blocks_.clear();
  instructions_.clear();
  // Slots point into blocks_, so they must be emptied with it.
  std::fill(slots_.begin(), slots_.end(), Slot{});
}

}  // namespace vboard::emu
