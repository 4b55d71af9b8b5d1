// The flashed image, as the core sees it at reset: the vector table at the
// start of flash, handler addresses in Thumb state, aligned data areas and
// the initial data in flash.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vboard/elf/elf_file.h"

namespace {

constexpr std::uint32_t kFlash = 0x08000000;
constexpr std::uint32_t kTableWords = 98;
constexpr std::uint32_t kStackTop = 0x20018000;

class Image : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    auto file = elf::ElfFile::open(NRF24_STM32_ELF, error);
    if (file) {
      image_ = new elf::ElfFile(std::move(*file));
    } else {
      error_ = error;
    }
  }
  static void TearDownTestSuite() {
    delete image_;
    image_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(image_, nullptr) << error_
                               << "\nBuild the stm32 preset first: cmake --preset stm32 && "
                                  "cmake --build --preset stm32";
  }

  const elf::ElfFile& image() const { return *image_; }
  std::uint32_t word(std::uint32_t n) const {
    const auto value = image_->read_u32(kFlash + 4 * n);
    EXPECT_TRUE(value.has_value()) << "vector word " << n << " not in the image";
    return value.value_or(0xFFFFFFFF);
  }
  // Address of a defined function, with the Thumb bit as a vector holds it
  // (ARM ELF symbols of Thumb functions already carry it).
  std::uint32_t handler(const char* name) const {
    const elf::Symbol* s = image_->find_symbol(name);
    EXPECT_NE(s, nullptr) << name << " is not defined in the image";
    return s == nullptr ? 0 : static_cast<std::uint32_t>(s->value | 1);
  }
  // True if the image has a definition of its own for a weak table entry.
  bool defines_strongly(const char* name) const {
    const elf::Symbol* s = image_->find_symbol(name);
    // Link-time optimisation turns handlers bound only by the table into
    // local symbols; a weak one is the start-up module's placeholder.
    return s != nullptr && s->binding != STB_WEAK;
  }
  std::uint32_t symbol(const char* name) const {
    const elf::Symbol* s = image_->find_symbol(name);
    EXPECT_NE(s, nullptr) << name << " is not defined in the image";
    return s == nullptr ? 0 : static_cast<std::uint32_t>(s->value);
  }

  static elf::ElfFile* image_;
  static std::string error_;
};

elf::ElfFile* Image::image_ = nullptr;
std::string Image::error_;

TEST_F(Image, IsAnArmExecutableEnteredAtResetHandler) {
  EXPECT_TRUE(image().is_arm_executable());
  EXPECT_EQ(image().entry() | 1, handler("Reset_Handler"));
}

TEST_F(Image, VectorTableHasExactly98WordsAtTheStartOfFlash) {
  const elf::Section* section = image().find_section(".isr_vector");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->address, kFlash);
  EXPECT_EQ(section->size, kTableWords * 4);
  const elf::Symbol* table = image().find_symbol("g_pfnVectors");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->value, kFlash);
  EXPECT_EQ(table->size, kTableWords * 4);
}

TEST_F(Image, SystemWords) {
  EXPECT_EQ(word(0), kStackTop);
  EXPECT_EQ(word(0), symbol("_estack"));
  const struct {
    std::uint32_t word;
    const char* name;
  } system[] = {{1, "Reset_Handler"},     {2, "NMI_Handler"},       {3, "HardFault_Handler"},
                {4, "MemManage_Handler"}, {5, "BusFault_Handler"},  {6, "UsageFault_Handler"},
                {11, "SVC_Handler"},      {12, "DebugMon_Handler"}, {14, "PendSV_Handler"}};
  for (const auto& entry : system) {
    EXPECT_EQ(word(entry.word), handler(entry.name)) << "word " << entry.word;
  }
  for (std::uint32_t reserved : {7u, 8u, 9u, 10u, 13u}) {
    EXPECT_EQ(word(reserved), 0u) << "reserved word " << reserved;
  }
}

// Words a module claims by defining the handler; until then Default_Handler.
TEST_F(Image, SysTickAndExti0GoToTheirHandlersOnceDefined) {
  const std::uint32_t fallback = handler("Default_Handler");
  const struct {
    std::uint32_t word;
    const char* name;
  } claimed[] = {{15, "SysTick_Handler"}, {22, "EXTI0_IRQHandler"}};
  for (const auto& entry : claimed) {
    if (defines_strongly(entry.name)) {
      std::printf("word %u: %s of its own\n", entry.word, entry.name);
      EXPECT_EQ(word(entry.word), handler(entry.name));
      EXPECT_NE(word(entry.word), fallback);
    } else {
      std::printf("word %u: %s not defined yet, Default_Handler\n", entry.word, entry.name);
      EXPECT_EQ(word(entry.word), fallback);
    }
  }
}

TEST_F(Image, EveryOtherDeviceWordLeadsToDefaultHandler) {
  const std::uint32_t fallback = handler("Default_Handler");
  for (std::uint32_t n = 16; n < kTableWords; ++n) {
    if (n == 22) continue;  // EXTI0
    if (n == 16 + 79) {
      EXPECT_EQ(word(n), 0u) << "interrupt 79 does not exist on the STM32L476";
      continue;
    }
    EXPECT_EQ(word(n), fallback) << "device interrupt " << n - 16;
  }
}

TEST_F(Image, TableEndsWithTheFpuInterrupt) {
  // FPU_IRQHandler is an alias at Default_Handler's address: look for its name.
  bool found = false;
  for (const elf::Symbol* s : image().symbols_at(word(kTableWords - 1))) {
    found = found || s->name == "FPU_IRQHandler";
  }
  EXPECT_TRUE(found) << "word 97 does not hold FPU_IRQHandler";
}

TEST_F(Image, EveryHandlerAddressIsThumbAndInFlash) {
  for (std::uint32_t n = 1; n < kTableWords; ++n) {
    const std::uint32_t w = word(n);
    if (w == 0) continue;
    EXPECT_EQ(w & 1, 1u) << "word " << n << " = 0x" << std::hex << w;
    EXPECT_GE(w, kFlash) << "word " << n;
    EXPECT_LT(w, kFlash + 1024 * 1024) << "word " << n;
  }
}

// A fault, or an interrupt nobody handles, must stop in place: `b .`.
TEST_F(Image, FaultHandlersAndDefaultHandlerLoopInPlace) {
  for (const char* name : {"Default_Handler", "HardFault_Handler", "MemManage_Handler",
                           "BusFault_Handler", "UsageFault_Handler"}) {
    // A Thumb function's symbol value carries the Thumb bit; its code does not.
    const auto code = image().read(symbol(name) & ~1u, 2);
    ASSERT_TRUE(code.has_value()) << name;
    EXPECT_EQ((*code)[0] | ((*code)[1] << 8), 0xE7FE) << name << " is not a branch to itself";
  }
}

TEST_F(Image, DataAreasAreWordAlignedAndLeaveRoomForHeapAndStack) {
  for (const char* name : {"_sdata", "_edata", "_sbss", "_ebss", "_sidata"}) {
    EXPECT_EQ(symbol(name) % 4, 0u) << name;
  }
  EXPECT_EQ(symbol("_edata"), symbol("_sbss")) << ".bss directly follows .data";
  EXPECT_GE(symbol("_sdata"), 0x20000000u);
  EXPECT_LE(symbol("_ebss") + 0x200 + 0x400, kStackTop);
  for (const char* name : {".data", ".bss"}) {
    const elf::Section* s = image().find_section(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->address % 4, 0u) << name;
    EXPECT_EQ(s->size % 4, 0u) << name;
  }
}

// Reset_Handler copies .data from _sidata: the load image there must hold the
// initial values (SystemCoreClock starts at the MSI's 4 MHz).
TEST_F(Image, InitialDataIsLoadedFromFlash) {
  const std::uint32_t load = symbol("_sidata");
  EXPECT_GE(load, kFlash);
  EXPECT_LT(load, kFlash + 1024 * 1024);
  const elf::Symbol* clock = image().find_symbol("SystemCoreClock");
  ASSERT_NE(clock, nullptr) << "SystemCoreClock is missing from the image";
  const std::uint32_t offset = static_cast<std::uint32_t>(clock->value) - symbol("_sdata");
  // The load image is not a section of its own: find the segment that carries it.
  bool checked = false;
  for (const elf::Segment& seg : image().segments()) {
    if (seg.type != PT_LOAD || seg.physical_address != load || seg.file_size < offset + 4) {
      continue;
    }
    const auto bytes = image().file_bytes(seg.offset + offset, 4);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ((*bytes)[0] | ((*bytes)[1] << 8) | ((*bytes)[2] << 16) |
                  (static_cast<std::uint32_t>((*bytes)[3]) << 24),
              4000000u);
    checked = true;
  }
  EXPECT_TRUE(checked) << "no loadable segment starts at _sidata";
}

}  // namespace
