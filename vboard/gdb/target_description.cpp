/*
 * Holds one table of the core's registers in GDB's remote numbering, and derives everything else
 * from it: lookup by number, the size of a `g` block, and the target.xml text. Each slot ties a
 * CoreRegister to its number, size, name, feature and type. Lookups scan the table in order. The
 * XML writer walks the table once and starts a new feature element whenever a slot's feature
 * differs from the one before it.
 */
#include "vboard/gdb/target_description.h"

namespace vboard::gdb {

namespace {
// The XML groups registers under these feature names, so each feature's slots must stay together
// in the table; the writer opens a fresh element at every change.
constexpr const char* kProfile = "org.gnu.gdb.arm.m-profile";
constexpr const char* kVfp = "org.gnu.gdb.arm.vfp";
// msp and psp must sit in this feature for GDB to unwind a frame on the process stack.
constexpr const char* kSystem = "org.gnu.gdb.arm.m-system";

using R = CoreRegister;

// clang-format off
constexpr RegisterSlot kLayout[] = {
    {R::R0, 0, 4, "r0", kProfile, "uint32"},   {R::R1, 1, 4, "r1", kProfile, "uint32"},
    {R::R2, 2, 4, "r2", kProfile, "uint32"},   {R::R3, 3, 4, "r3", kProfile, "uint32"},
    {R::R4, 4, 4, "r4", kProfile, "uint32"},   {R::R5, 5, 4, "r5", kProfile, "uint32"},
    {R::R6, 6, 4, "r6", kProfile, "uint32"},   {R::R7, 7, 4, "r7", kProfile, "uint32"},
    {R::R8, 8, 4, "r8", kProfile, "uint32"},   {R::R9, 9, 4, "r9", kProfile, "uint32"},
    {R::R10, 10, 4, "r10", kProfile, "uint32"}, {R::R11, 11, 4, "r11", kProfile, "uint32"},
    {R::R12, 12, 4, "r12", kProfile, "uint32"}, {R::SP, 13, 4, "sp", kProfile, "data_ptr"},
    {R::LR, 14, 4, "lr", kProfile, "uint32"},   {R::PC, 15, 4, "pc", kProfile, "code_ptr"},
    {R::XPSR, 25, 4, "xpsr", kProfile, "uint32"},
    {R::D0, 26, 8, "d0", kVfp, "ieee_double"},   {R::D1, 27, 8, "d1", kVfp, "ieee_double"},
    {R::D2, 28, 8, "d2", kVfp, "ieee_double"},   {R::D3, 29, 8, "d3", kVfp, "ieee_double"},
    {R::D4, 30, 8, "d4", kVfp, "ieee_double"},   {R::D5, 31, 8, "d5", kVfp, "ieee_double"},
    {R::D6, 32, 8, "d6", kVfp, "ieee_double"},   {R::D7, 33, 8, "d7", kVfp, "ieee_double"},
    {R::D8, 34, 8, "d8", kVfp, "ieee_double"},   {R::D9, 35, 8, "d9", kVfp, "ieee_double"},
    {R::D10, 36, 8, "d10", kVfp, "ieee_double"}, {R::D11, 37, 8, "d11", kVfp, "ieee_double"},
    {R::D12, 38, 8, "d12", kVfp, "ieee_double"}, {R::D13, 39, 8, "d13", kVfp, "ieee_double"},
    {R::D14, 40, 8, "d14", kVfp, "ieee_double"}, {R::D15, 41, 8, "d15", kVfp, "ieee_double"},
    {R::FPSCR, 42, 4, "fpscr", kVfp, "uint32"},
    {R::MSP, 43, 4, "msp", kSystem, "data_ptr"},  {R::PSP, 44, 4, "psp", kSystem, "data_ptr"},
    {R::PRIMASK, 45, 4, "primask", kSystem, "uint32"},
    {R::BASEPRI, 46, 4, "basepri", kSystem, "uint32"},
    {R::FAULTMASK, 47, 4, "faultmask", kSystem, "uint32"},
    {R::CONTROL, 48, 4, "control", kSystem, "uint32"},
};
// clang-format on
}  // namespace

std::span<const RegisterSlot> registerLayout() { return kLayout; }

// This is a linear scan, and it returns null for any number without a slot, such as 16 to 24 or
// anything above 48.
const RegisterSlot* registerByNumber(unsigned number) {
  for (const auto& slot : kLayout) {
    if (slot.number == number) return &slot;
  }
  return nullptr;
}

// The sizes add up to 224: seventeen 4-byte core registers (r0 to pc, and xpsr) give 68, sixteen
// 8-byte d registers give 128, and fpscr plus six system registers give 28.
unsigned registerBlockBytes() {
  unsigned total = 0;
  for (const auto& slot : kLayout) total += slot.bytes;
  return total;
}

std::string targetDescription() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "  <architecture>arm</architecture>\n";
  const char* open = nullptr;
  for (const auto& slot : kLayout) {
    // This compares pointers, not text; every slot of one feature shares the same constant, so
    // equal pointers mean the same feature.
    if (open != slot.feature) {
      if (open != nullptr) xml += "  </feature>\n";
      xml += std::string("  <feature name=\"") + slot.feature + "\">\n";
      open = slot.feature;
    }
    // The bitsize comes from the byte count; for example, d0's 8 bytes give bitsize="64".
    xml += std::string("    <reg name=\"") + slot.name + "\" bitsize=\"" +
           std::to_string(8 * slot.bytes) + "\" regnum=\"" + std::to_string(slot.number) +
           "\" type=\"" + slot.type + "\"/>\n";
  }
  // This closes the feature that is still open when the loop ends.
  xml += "  </feature>\n</target>\n";
  return xml;
}

}  // namespace vboard::gdb
