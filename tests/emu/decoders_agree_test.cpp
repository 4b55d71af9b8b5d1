// Capstone's decoding against the hand-written one, instruction by
// instruction, over the code of the flashed image and of the hand-written
// test images: the facts the emulated core relies on must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "tools/elf/elf_file.h"
#include "vboard/emu/thumb.h"
#include "vboard/emu/thumb_decoder.h"

namespace {

using namespace vboard::emu;

constexpr std::uint8_t kSttFunc = 2;
constexpr std::uint64_t kShfExecInstr = 0x4;

struct CodeRange {
  std::uint32_t begin, end;
};

// The Thumb code of an image: from each `$t` mapping symbol to the next
// mapping symbol (`$d` starts a literal pool) or the end of its section.
std::vector<CodeRange> codeRanges(const elf::ElfFile& file) {
  std::vector<CodeRange> out;
  for (const elf::Section& s : file.sections()) {
    if ((s.flags & kShfExecInstr) == 0 || !s.has_file_data()) continue;
    const auto end = static_cast<std::uint32_t>(s.address + s.size);
    std::map<std::uint32_t, bool> marks;  // address -> code
    for (const elf::Symbol& sym : file.symbols()) {
      if (sym.value < s.address || sym.value >= end || sym.type == kSttFunc) continue;
      if (sym.name == "$t" || sym.name.rfind("$t.", 0) == 0) marks[sym.value] = true;
      if (sym.name == "$d" || sym.name.rfind("$d.", 0) == 0) marks[sym.value] = false;
    }
    for (auto it = marks.begin(); it != marks.end(); ++it) {
      if (!it->second) continue;
      const auto next = std::next(it);
      out.push_back({it->first, next == marks.end() ? end : next->first});
    }
  }
  return out;
}

std::uint32_t reg(unsigned r) { return r == 13 ? 0x20001000u : 0x20000000u + 0x111u * r; }

std::string describe(const thumb::Decoded& d) {
  std::ostringstream s;
  s << std::hex << d.address << ": " << d.text;
  return s.str();
}

// Compares both decoders on one instruction; returns the facts that differ.
std::string compare(const thumb::Decoded& c) {
  const auto first = static_cast<std::uint16_t>(c.wide() ? c.encoding >> 16 : c.encoding);
  const auto second = static_cast<std::uint16_t>(c.wide() ? c.encoding : 0);
  const thumb::Instruction hand = thumb::make(first, second);
  const thumb::Traits h = thumb::traits(hand);
  const thumb::Traits& k = c.traits;
  std::ostringstream d;
  if (hand.length != c.length) d << " length " << hand.length << "/" << c.length;
  if (h.store != k.store) d << " store " << h.store << "/" << k.store;
  if (h.fpu != k.fpu) d << " fpu " << h.fpu << "/" << k.fpu;
  if (h.spDelta != k.spDelta) d << " spDelta " << h.spDelta << "/" << k.spDelta;
  if (h.spUnknown != k.spUnknown) d << " spUnknown " << h.spUnknown << "/" << k.spUnknown;
  if (h.alignment != k.alignment) d << " alignment " << h.alignment << "/" << k.alignment;
  if (h.idleLoop != k.idleLoop) d << " idle " << h.idleLoop << "/" << k.idleLoop;
  // The hand-written decoder counts B, BL, BX, BLX and POP {..., PC} as
  // jumps, not the other ways of writing PC (TBB, TBH, LDR PC, POP.W, MOV PC).
  const bool otherPcWrite = c.text.rfind("tb", 0) == 0 || c.text.find("pc}") != std::string::npos ||
                            c.text.rfind("ldr pc", 0) == 0 || c.text.rfind("ldr.w pc", 0) == 0 ||
                            c.text.rfind("mov pc", 0) == 0;
  if (h.jump != k.jump && !(otherPcWrite && k.jump)) d << " jump " << h.jump << "/" << k.jump;
  const auto ha = thumb::memoryAccess(hand, c.address, reg);
  const auto ka = thumb::memoryAccess(c, reg);
  // TBB and TBH read the table at PC + 4 (R[15]), not at Align(PC + 4, 4) as
  // the hand-written decoder has it.
  const bool tableOnPc = c.text.rfind("tb", 0) == 0 && c.text.find("[pc") != std::string::npos;
  if (tableOnPc && ha && ka && ka->address - ha->address == ((c.address + 4) & 3u)) {
    return d.str();
  }
  if (ha.has_value() != ka.has_value()) {
    d << " access " << ha.has_value() << "/" << ka.has_value();
  } else if (ha && (ha->address != ka->address || ha->size != ka->size || ha->kind != ka->kind)) {
    d << std::hex << " access " << ha->address << "+" << ha->size << "/" << ka->address << "+"
      << ka->size;
  }
  return d.str();
}

TEST(ThumbDecoders, AgreeOnEveryInstructionOfTheImages) {
  const std::string images[] = {NRF24_STM32_ELF, std::string(NRF24_EMU_IMAGES) + "/faults.elf",
                                std::string(NRF24_EMU_IMAGES) + "/exceptions.elf",
                                std::string(NRF24_EMU_IMAGES) + "/timing.elf",
                                std::string(NRF24_EMU_IMAGES) + "/decoding.elf"};
  thumb::Decoder decoder;
  std::map<std::string, std::vector<std::string>> disagreements;
  std::size_t count = 0;
  for (const std::string& path : images) {
    std::string error;
    const auto file = elf::ElfFile::open(path, error);
    ASSERT_TRUE(file) << error;
    for (const CodeRange& r : codeRanges(*file)) {
      const auto bytes = file->read(r.begin, r.end - r.begin);
      ASSERT_TRUE(bytes);
      for (const thumb::Decoded& c : decoder.decode(*bytes, r.begin)) {
        ++count;
        if (const std::string d = compare(c); !d.empty()) {
          disagreements[d].push_back(describe(c));
        }
      }
    }
  }
  // The hand-written decoder's own test vectors.
  const std::uint16_t vectors[][2] = {
      {0x4802, 0},      {0x5CD1, 0},      {0x80D1, 0},      {0x9103, 0},      {0xB530, 0},
      {0xBD10, 0},      {0xC203, 0},      {0xF8D1, 0x0123}, {0xF851, 0x0C08}, {0xF841, 0x0F04},
      {0xF851, 0x0B04}, {0xF811, 0x0022}, {0xE9D1, 0x2302}, {0xE861, 0x2302}, {0xE911, 0x003C},
      {0xE92D, 0x4FF0}, {0xE851, 0x0F01}, {0xE8C1, 0x2F50}, {0xE8D1, 0xF012}, {0xED91, 0x0A04},
      {0xED01, 0x1B02}, {0xED2D, 0x8A04}, {0xECBD, 0x8B02}, {0xEC82, 0x0A03}, {0xF85F, 0x0004},
      {0xEE00, 0x0A10}, {0xF891, 0xF000}, {0x4770, 0},      {0xB084, 0},      {0xF5AD, 0x6D80},
      {0xF2AD, 0x1D2C}, {0xB002, 0},      {0x46BD, 0},      {0xEE30, 0x0A81}, {0xE7FE, 0},
      {0xF7FF, 0xBFFE}, {0xF000, 0xF830},
  };
  for (const auto& v : vectors) {
    const std::uint8_t bytes[] = {
        static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[0] >> 8),
        static_cast<std::uint8_t>(v[1]), static_cast<std::uint8_t>(v[1] >> 8)};
    const auto c = decoder.decodeOne(bytes, 0x08000100);
    ASSERT_TRUE(c);
    ++count;
    if (const std::string d = compare(*c); !d.empty()) disagreements[d].push_back(describe(*c));
  }
  std::ostringstream report;
  for (const auto& [what, where] : disagreements) {
    report << what << " (" << where.size() << "):";
    for (std::size_t i = 0; i < std::min<std::size_t>(where.size(), 4); ++i) {
      report << " [" << where[i] << "]";
    }
    report << "\n";
  }
  EXPECT_GT(count, 0u);
  EXPECT_TRUE(disagreements.empty()) << count << " instructions\n" << report.str();
}

}  // namespace
