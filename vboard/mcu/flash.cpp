/*
 * Models the flash interface registers, of which only ACR has behaviour. Each ACR write, and each
 * outside call to check, compares the nominal HCLK from Rcc with the highest frequency that the
 * latency and the Pwr voltage range allow. It reports a trace fault when a violation begins.
 * violating_ makes the report fire once per violation rather than once per check, and reset clears
 * it so a later violation is reported again.
 */
#include "vboard/mcu/flash.h"

namespace vboard::mcu {

Flash::Flash(VirtualClock& clock, Trace& trace, const Rcc& rcc, const Pwr& pwr)
    : RegisterDevice(0x54), clock_(clock), trace_(trace), rcc_(rcc), pwr_(pwr) {
  define({.offset = ACR, .reset = 0x00000600, .writable = 0x7F07},  // 0 wait states, caches on
         [this](const RegisterWrite&) { check(); });
  for (std::uint32_t key : {0x04u, 0x08u, 0x0Cu}) {  // PDKEYR, KEYR, OPTKEYR
    define({.offset = key, .writable = 0xFFFFFFFF, .writeOnly = true});
  }
  // No programming is modelled: the status flags never rise.
  define({.offset = 0x10, .clearOnOne = 0xC3FB});                              // SR
  define({.offset = 0x14, .reset = 0xC0000000, .writable = 0xCF078FFF});       // CR
  define({.offset = 0x18, .writable = 0x01000000, .clearOnOne = 0xC0000000});  // ECCR
  define({.offset = 0x20, .reset = 0xF0000000, .writable = 0x0FBF77FF});       // OPTR
  define({.offset = 0x24, .reset = 0xFFFF0000, .writable = 0x0000FFFF});       // PCROP1SR
  define({.offset = 0x28, .reset = 0x0FFF0000, .writable = 0x8000FFFF});       // PCROP1ER
  define({.offset = 0x2C, .reset = 0xFF00FF00, .writable = 0x00FF00FF});       // WRP1AR
  define({.offset = 0x30, .reset = 0xFF00FF00, .writable = 0x00FF00FF});       // WRP1BR
  define({.offset = 0x44, .reset = 0xFFFF0000, .writable = 0x0000FFFF});       // PCROP2SR
  define({.offset = 0x48, .reset = 0xFFFF0000, .writable = 0x0000FFFF});       // PCROP2ER
  define({.offset = 0x4C, .reset = 0xFF00FF00, .writable = 0x00FF00FF});       // WRP2AR
  define({.offset = 0x50, .reset = 0xFF00FF00, .writable = 0x00FF00FF});       // WRP2BR
}

void Flash::reset() {
  RegisterDevice::reset();
  violating_ = false;
}

std::uint64_t Flash::maxHclkHz(unsigned latency, unsigned range) {
  if (range == 1) {
    constexpr std::uint64_t kRange1[] = {16'000'000, 32'000'000, 48'000'000, 64'000'000,
                                         80'000'000};
    // Latencies above the table clamp to its last entry: latency 7 in range 1 allows 80 MHz, just
    // as latency 4 does.
    return kRange1[latency > 4 ? 4 : latency];
  }
  if (range == 2) {
    constexpr std::uint64_t kRange2[] = {6'000'000, 12'000'000, 18'000'000, 26'000'000};
    return kRange2[latency > 3 ? 3 : latency];
  }
  // Any other range allows no frequency, including the 0 that voltageRange gives for a forbidden
  // VOS, so any nonzero HCLK violates.
  return 0;
}

void Flash::check() {
  // The wait states suit the clock as configured: an oscillator off within
  // its tolerance does not make a valid configuration fetch garbage.
  const std::uint64_t hclk = rcc_.nominalHclkHz();
  const unsigned range = pwr_.voltageRange();
  const std::uint64_t limit = maxHclkHz(latency(), range);
  // Example: range 2 with latency 1 allows 12 MHz, so a 16 MHz HCLK violates.
  const bool violating = hclk > limit;
  if (violating && !violating_) {
    trace_.fault(clock_.now(), "FLASH",
                 "HCLK at " + std::to_string(hclk) + " Hz with " + std::to_string(latency()) +
                     " flash wait states in voltage range " + std::to_string(range) +
                     " (allowed up to " + std::to_string(limit) +
                     " Hz): the core would fetch corrupted instructions");
  }
  // Stored even when no fault is emitted, so lowering HCLK or raising the latency re-arms the
  // report.
  violating_ = violating;
}

}  // namespace vboard::mcu
