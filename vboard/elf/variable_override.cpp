/*
 * Turns override text into a VariableOverride, and that into a Patch for one ELF image. parse
 * splits NAME[+OFFSET]=VALUE and keeps either a byte list or a number as sign and magnitude.
 * resolve looks the name up among the image's symbols, first by exact symbol name and then by
 * demangled source name, and refuses anything outside writable .data. encode then checks the value
 * against the symbol's size and the offset and lays it out little-endian at the symbol's address
 * plus the offset. parse must succeed first; resolve calls encode last.
 */
#include "vboard/elf/variable_override.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <memory>

namespace elf {

namespace {

// The value of one hex digit of either case, or -1, which every caller takes as malformed.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal or 0x hex, without sign; nullopt when malformed or past 64 bits.
std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
  unsigned base = 10;
  // Only a prefix followed by at least one digit switches to hex: "0x" alone stays decimal and
  // then fails on the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = hexDigit(c);
    // hexDigit also accepts a-f, so in decimal a letter is refused here by comparing the digit
    // with the base.
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
    // Refuses before multiplying whenever value * base + digit would pass 2^64-1. In decimal,
    // 18446744073709551615 passes, but for ...616 the value 1844674407370955161 exceeds (max - 6)
    // / 10 = 1844674407370955160.
    if (value > (~std::uint64_t{0} - static_cast<unsigned>(digit)) / base) return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
  }
  return value;
}

// "C2:C2:C3": two hex digits a byte, at least two bytes.
std::optional<std::vector<std::uint8_t>> parseBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  for (;;) {
    // Without another colon, find gives npos, substr takes the rest and the loop ends after this
    // byte. An empty piece (leading, trailing or doubled colon) fails the size check.
    const auto colon = text.find(':');
    const std::string_view byte = text.substr(0, colon);
    if (byte.size() != 2 || hexDigit(byte[0]) < 0 || hexDigit(byte[1]) < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hexDigit(byte[0]) * 16 + hexDigit(byte[1])));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  // A list with a colon always has two pieces, so this only refuses a lone pair given without one.
  if (bytes.size() < 2) return std::nullopt;
  return bytes;
}

// "nrf::config" -> "config"; the name a C++ variable has in its source.
std::string sourceName(const std::string& symbol) {
  // __cxa_demangle returns a malloc'd buffer, which the unique_ptr frees. A name that does not
  // demangle, such as a C variable's, is returned unchanged.
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !demangled) return symbol;
  const std::string name = demangled.get();
  // Keeps only what follows the last "::": "a::b::c" gives "c".
  const auto colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

// Singular only for exactly one: "1 byte", "0 bytes", "4 bytes".
std::string bytesWord(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// The data sections whose bytes are initial values. .data.rel* holds
// pointers the loader relocates: bytes written there would be addresses.
bool isInitialisedData(const Section& s) {
  // Only writable, allocated sections with file contents qualify. rfind(prefix, 0) == 0 is a
  // starts-with test, so .data and its .data.NAME subsections pass.
  if (s.type != SHT_PROGBITS || (s.flags & SHF_WRITE) == 0 || (s.flags & SHF_ALLOC) == 0) {
    return false;
  }
  return s.name == ".data" || (s.name.rfind(".data.", 0) == 0 && s.name.rfind(".data.rel", 0) != 0);
}

}  // namespace

std::optional<VariableOverride> VariableOverride::parse(std::string_view text, std::string& error) {
  VariableOverride o;
  // The whole text is kept first so that every error message can quote it.
  o.text_ = std::string(text);
  // The first '=' splits name from value. A later '=' stays in the value, where both the number
  // and the byte-list parse refuse it.
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) {
    error = "'" + o.text_ + "' is not NAME=VALUE";
    return std::nullopt;
  }
  std::string_view name = text.substr(0, equals);
  const std::string_view value = text.substr(equals + 1);
  // The first '+' starts the offset: "buf+0x10=7" gives name "buf" and offset 16, while "buf+=7"
  // fails because parseUnsigned refuses empty text.
  if (const auto plus = name.find('+'); plus != std::string_view::npos) {
    o.offset_ = parseUnsigned(name.substr(plus + 1));
    if (!o.offset_) {
      error = "'" + o.text_ + "': the byte offset after '+' is not a whole number";
      return std::nullopt;
    }
    name = name.substr(0, plus);
  }
  if (name.empty()) {
    error = "'" + o.text_ + "' names no variable before '='";
    return std::nullopt;
  }
  o.name_ = std::string(name);
  // Any ':' makes the value a byte list; anything else must be a number.
  if (value.find(':') != std::string_view::npos) {
    auto bytes = parseBytes(value);
    if (!bytes) {
      error = "'" + o.text_ + "': a byte list is two hex digits a byte, C2:C2:C3";
      return std::nullopt;
    }
    o.bytes_ = std::move(*bytes);
    return o;
  }
  // A single leading '-' is the only sign accepted: "+5" and "--1" fail in parseUnsigned.
  const bool negative = !value.empty() && value[0] == '-';
  const auto magnitude = parseUnsigned(negative ? value.substr(1) : value);
  if (!magnitude) {
    error = "'" + o.text_ +
            "': the value is neither a whole number (60, 0x3C, -1) up to 64 bits nor a byte list "
            "(C2:C2:C3)";
    return std::nullopt;
  }
  o.isNumber_ = true;
  // -0 is stored as plain 0, so encode never takes it as negative.
  o.negative_ = negative && *magnitude != 0;
  o.magnitude_ = *magnitude;
  return o;
}

std::optional<VariableOverride::Patch> VariableOverride::resolve(const ElfFile& file,
                                                                 std::string& error) const {
  // The full symbol table when the file has one (it names file-local
  // variables too), else the dynamic one a stripped library keeps.
  const std::vector<Symbol>& table =
      file.symbols().empty() ? file.dynamic_symbols() : file.symbols();
  const Symbol* found = nullptr;
  unsigned matches = 0;
  // Exact symbol names are tried before demangled ones, so a C name or an exact mangled name wins
  // over a C++ name that only ends the same way.
  for (const bool demangled : {false, true}) {
    for (const Symbol& s : table) {
      // Undefined and unnamed symbols are skipped, as are section, file and other types. Functions
      // pass only so that they can be refused below with a clearer message.
      if (s.section_index == SHN_UNDEF || s.name.empty()) continue;
      if (s.type != STT_OBJECT && s.type != STT_FUNC && s.type != STT_NOTYPE) continue;
      if ((demangled ? sourceName(s.name) : s.name) != name_) continue;
      // A match at the same address as the one last kept is an alias and is not counted. Two
      // file-local statics named count at different addresses make matches 2.
      if (found != nullptr && found->value == s.value) continue;  // an alias
      found = &s;
      ++matches;
    }
    if (found != nullptr) break;
  }
  if (found == nullptr) {
    error =
        "no variable named " + name_ + " in the image (the linker leaves out what nothing uses)";
    return std::nullopt;
  }
  if (matches > 1) {
    error = name_ + " names " + std::to_string(matches) +
            " variables in the image (file-local ones of the same name)";
    return std::nullopt;
  }
  if (found->type == STT_FUNC) {
    error = name_ + " is a function, not a variable";
    return std::nullopt;
  }
  const std::vector<Section>& sections = file.sections();
  // An index past the section table, such as a reserved one like SHN_ABS, is refused here before
  // it is used.
  if (found->section_index >= sections.size()) {
    error = name_ + " is not in initialised data (.data): it belongs to no section of the image";
    return std::nullopt;
  }
  const Section& section = sections[found->section_index];
  // These checks run in order: zero-initialised, then read-only, then the name test, so each
  // refusal names the most specific cause.
  if (section.type == SHT_NOBITS) {
    error = name_ + " is in " + section.name +
            " (zero-initialised): the image holds no initial value of it to change";
    return std::nullopt;
  }
  if (section.allocated() && (section.flags & SHF_WRITE) == 0) {
    error = name_ + " is in " + section.name +
            " (read-only): the code may have its value built in; change it in the build";
    return std::nullopt;
  }
  if (!isInitialisedData(section)) {
    error = name_ + " is in " + section.name + ", not in initialised data (.data)";
    return std::nullopt;
  }
  // Checks that the symbol lies wholly inside its section. The start offset is compared with the
  // section size first, so the subtraction in the last test cannot wrap. For a section at
  // 0x20000000 of 0x100 bytes, a symbol at 0x200000F8 of 8 bytes passes (8 <= 0x08), but one of 9
  // bytes fails.
  if (found->size == 0 || found->value < section.address ||
      found->value - section.address > section.size ||
      found->size > section.size - (found->value - section.address)) {
    error = name_ + " has no extent inside " + section.name + " to write";
    return std::nullopt;
  }
  return encode(*found, error);
}

std::optional<VariableOverride::Patch> VariableOverride::encode(const Symbol& symbol,
                                                                std::string& error) const {
  const std::uint64_t size = symbol.size;
  const std::uint64_t offset = offset_.value_or(0);
  Patch patch;
  patch.address = symbol.value + offset;
  // The offset must fall inside the variable: a 4-byte variable takes offsets 0 to 3.
  if (offset >= size) {
    error = name_ + " is " + bytesWord(size) + ": byte offset " + std::to_string(offset) +
            " is past its end";
    return std::nullopt;
  }
  if (!isNumber_) {
    // Without an offset the list must cover the variable exactly. With one it may be shorter but
    // must stay inside: 3 bytes from offset 2 of an 8-byte variable fit (3 <= 6).
    if (!offset_ && bytes_.size() != size) {
      error = name_ + " is " + bytesWord(size) + ": the byte list gives " +
              std::to_string(bytes_.size()) +
              " (give all of them, or start at a byte offset: " + name_ + "+N=...)";
      return std::nullopt;
    }
    if (bytes_.size() > size - offset) {
      error = name_ + " is " + bytesWord(size) + ": " + bytesWord(bytes_.size()) +
              " from byte offset " + std::to_string(offset) + " run past its end";
      return std::nullopt;
    }
    patch.bytes = bytes_;
    return patch;
  }
  // A number fills the whole variable, or one byte at an offset.
  const std::uint64_t width = offset_ ? 1 : size;
  // Without an offset a number spans the whole variable, so anything over 8 bytes needs a byte
  // list or an offset.
  if (width > 8) {
    error = name_ + " is " + bytesWord(size) +
            ": a number sets at most 8; give its bytes (C2:C2:...) or a byte offset (" + name_ +
            "+N=...)";
    return std::nullopt;
  }
  const unsigned bits = static_cast<unsigned>(width * 8);
  // 64 bits is handled apart because shifting a 64-bit value by 64 is undefined. For 2 bytes,
  // unsignedMax is 65535 and negativeMax is 32768, so -32768 to 65535 are accepted.
  const std::uint64_t unsignedMax = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  const std::uint64_t negativeMax = std::uint64_t{1} << (bits - 1);  // |most negative|
  if (negative_ ? magnitude_ > negativeMax : magnitude_ > unsignedMax) {
    error = (offset_ ? name_ + "+" + std::to_string(offset) + " is one byte"
                     : name_ + " is " + bytesWord(size)) +
            ": " + text_.substr(text_.find('=') + 1) + " does not fit (0 to " +
            std::to_string(unsignedMax) + ", or -" + std::to_string(negativeMax) + " to " +
            std::to_string(negativeMax - 1) + ")";
    return std::nullopt;
  }
  // Two's complement of the magnitude for a negative value.
  const std::uint64_t value = negative_ ? ~magnitude_ + 1 : magnitude_;
  // Low byte first: 0x1234 in 2 bytes gives 34 12.
  for (std::uint64_t i = 0; i < width; ++i) {
    patch.bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return patch;
}

}  // namespace elf
