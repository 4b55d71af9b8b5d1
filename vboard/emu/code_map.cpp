#include "vboard/emu/code_map.h"

#include <algorithm>

namespace vboard::emu {

std::optional<thumb::Instruction> CodeMap::instructionAt(std::uint32_t address) const {
  std::uint16_t first = 0, second = 0;
  if (!fetch_(address, first)) return std::nullopt;
  if (thumb::isWide(first) && !fetch_(address + 2, second)) return std::nullopt;
  return thumb::make(first, second);
}

std::vector<std::pair<std::uint32_t, thumb::Instruction>> CodeMap::instructions(
    std::uint32_t address, std::uint32_t size) const {
  std::vector<std::pair<std::uint32_t, thumb::Instruction>> out;
  for (std::uint32_t at = address; at < address + size;) {
    const auto insn = instructionAt(at);
    if (!insn) break;
    out.emplace_back(at, *insn);
    at += insn->length;
  }
  return out;
}

const BlockInfo& CodeMap::decode(std::uint32_t address, std::uint32_t size) {
  const std::uint64_t key = (std::uint64_t{size} << 32) | address;
  auto& stored = blocks_[key];
  if (stored) return *stored;
  auto info = std::make_unique<BlockInfo>();
  info->address = address;
  info->size = size;
  int sp = 0;
  for (const auto& [at, insn] : instructions(address, size)) {
    const thumb::Traits t = thumb::traits(insn);
    ++info->instructions;
    info->stores |= t.store;
    if (t.fpu && !info->fpu) info->fpu = at;
    info->spUnknown |= t.spUnknown;
    sp += t.spDelta;
    info->lowestSpDelta = std::min(info->lowestSpDelta, sp);
    if (t.idleLoop && at == address) info->idleLoop = true;
    if (t.alignment != 0) info->alignmentChecks.push_back(at);
    if (t.jump) break;  // what follows in the block never runs
  }
  stored = std::move(info);
  return *stored;
}

void CodeMap::clear() {
  blocks_.clear();
  std::fill(slots_.begin(), slots_.end(), Slot{});
}

}  // namespace vboard::emu
