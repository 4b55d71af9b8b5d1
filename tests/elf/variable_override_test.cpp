// Initial values by symbol: what a NAME=VALUE text means for the bytes of
// the host firmware library's variables, and every way it can be refused.
#include "vboard/elf/variable_override.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row per NAME=VALUE text: the byte offset expected from the variable's address, the bytes
// expected, and a fragment of the refusal; an empty byte list marks a row that must be refused.
struct Case {
  const char* text;
  std::uint64_t offset;             // from the variable's address
  std::vector<std::uint8_t> bytes;  // empty: refused
  const char* says;                 // the refusal, when refused
};

TEST(VariableOverride, ValuesBecomeLittleEndianBytesThatFitTheVariable) {
  std::string error;
  const auto library = elf::ElfFile::open(NRF24_BUILD_DIR "/libnrf24_fw.so", error);
  ASSERT_TRUE(library.has_value()) << error;
  const Case cases[] = {
      {"channel_nb=76", 0, {76}, ""},
      {"channel_nb=0xFF", 0, {0xFF}, ""},
      {"channel_nb=-128", 0, {0x80}, ""},
      {"channel_nb=256",
       0,
       {},
       "channel_nb is 1 byte: 256 does not fit (0 to 255, or -128 to 127)"},
      {"channel_nb=-129", 0, {}, "-129 does not fit"},
      {"channel_nb=01:02", 0, {}, "channel_nb is 1 byte: the byte list gives 2"},
      {"addresses_TX+6=C2:C2:C2:C2:C3", 6, {0xC2, 0xC2, 0xC2, 0xC2, 0xC3}, ""},
      {"addresses_TX+0x23=7", 35, {7}, ""},
      {"addresses_TX+35=01:02", 0, {}, "2 bytes from byte offset 35 run past its end"},
      {"addresses_TX+36=1", 0, {}, "byte offset 36 is past its end"},
      {"addresses_TX+1=256", 0, {}, "addresses_TX+1 is one byte: 256 does not fit"},
      {"addresses_TX=1", 0, {}, "addresses_TX is 36 bytes: a number sets at most 8"},
      {"no_such_thing=1", 0, {}, "no variable named no_such_thing in the image"},
      {"cptr=1", 0, {}, "cptr is in .bss (zero-initialised)"},
      {"entete_message=1", 0, {}, "entete_message is in .rodata (read-only)"},
      {"main=1", 0, {}, "main is a function, not a variable"},
  };
  // Every text here parses; refusals happen in resolve, which checks the value against the
  // variable's symbol and section in the library.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto o = elf::VariableOverride::parse(c.text, error);
    ASSERT_TRUE(o.has_value()) << error;
    // Cleared so that a refusal check sees only what resolve wrote.
    error.clear();
    const auto patch = o->resolve(*library, error);
    if (c.bytes.empty()) {
      EXPECT_FALSE(patch.has_value());
      // A substring match, so a fragment such as "-129 does not fit" matches the longer message
      // around it.
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(patch.has_value()) << error;
    // The address is the symbol's value plus the offset; "addresses_TX+0x23" gives 35, the last
    // byte of the 36-byte variable.
    EXPECT_EQ(patch->address, library->find_symbol(o->name())->value + c.offset);
    // Bytes are little-endian and sized to the target; -128 in one byte is 0x80 in two's
    // complement.
    EXPECT_EQ(patch->bytes, c.bytes);
  }
}

// Refusals that come from parse alone, before any library is consulted.
TEST(VariableOverride, MalformedTextIsRefusedNamingIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"channel_nb", "'channel_nb' is not NAME=VALUE"},
      {"=5", "'=5' names no variable before '='"},
      {"channel_nb=", "the value is neither a whole number"},
      {"channel_nb=0x", "the value is neither a whole number"},
      {"channel_nb=12a", "the value is neither a whole number"},
      {"channel_nb=18446744073709551616", "up to 64 bits"},
      {"channel_nb=C2:C", "a byte list is two hex digits a byte"},
      {"channel_nb=C2::C3", "a byte list is two hex digits a byte"},
      {"addresses_TX+x=1", "the byte offset after '+' is not a whole number"},
  };
  for (const auto& [text, says] : cases) {
    std::string error;
    // Each text fails to parse, and the error must name the reason.
    EXPECT_FALSE(elf::VariableOverride::parse(text, error).has_value()) << text;
    EXPECT_NE(error.find(says), std::string::npos) << text << ": " << error;
  }
}

}  // namespace
