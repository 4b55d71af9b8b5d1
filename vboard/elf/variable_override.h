// A firmware variable given another initial value, as if the image had been
// built with it: `NAME=VALUE` or `NAME+OFFSET=VALUE`.
//
// VALUE is a whole number (decimal, 0x hex, or negative) written
// little-endian over the whole variable, which must hold it as an unsigned
// or as a signed number of its size; or a byte list in hex, `C2:C2:C2:C2:C3`,
// which must cover the whole variable. With +OFFSET (a byte offset, decimal
// or 0x hex) the value starts that many bytes into the variable: a byte list
// of any length that stays inside it, or a number that fits one byte.
//
// Only initialised data can take a value: the image holds .data's initial
// bytes (in flash on the board, in the library's file on the host), while
// .bss has none and .rodata's constants may have been folded into the code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vboard/elf/elf_file.h"

namespace elf {

class VariableOverride {
 public:
  // Bytes to write at a run-time address of the image's initialised data.
  struct Patch {
    std::uint64_t address = 0;  // the variable's address (VMA) plus the offset
    std::vector<std::uint8_t> bytes;
  };

  // nullopt with one line naming the text in `error` when it is malformed.
  static std::optional<VariableOverride> parse(std::string_view text, std::string& error);

  const std::string& name() const { return name_; }
  const std::string& text() const { return text_; }

  // The bytes to write for this image; nullopt with one line naming the
  // variable when it is not in the image, not initialised data, or too small.
  std::optional<Patch> resolve(const ElfFile& file, std::string& error) const;

 private:
  VariableOverride() = default;
  std::optional<Patch> encode(const Symbol& symbol, std::string& error) const;

  std::string text_;
  std::string name_;
  std::optional<std::uint64_t> offset_;
  // A whole number (magnitude and sign) or a byte list.
  bool isNumber_ = false;
  bool negative_ = false;
  std::uint64_t magnitude_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace elf
