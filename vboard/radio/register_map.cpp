#include "vboard/radio/register_map.h"

namespace vboard::radio {

namespace {

using K = RegisterKind;
// clang-format off
constexpr RegisterInfo kRegisters[0x20] = {
    {"CONFIG",      0x08, 0x7F, 0x80, K::Plain},
    {"EN_AA",       0x3F, 0x3F, 0xC0, K::Plain},
    {"EN_RXADDR",   0x03, 0x3F, 0xC0, K::Plain},
    {"SETUP_AW",    0x03, 0x03, 0xFC, K::Plain},
    {"SETUP_RETR",  0x03, 0xFF, 0x00, K::Plain},
    {"RF_CH",       0x02, 0x7F, 0x80, K::Plain},
    {"RF_SETUP",    0x0E, 0xBE, 0x40, K::Plain},  // bit 0 is obsolete: don't care, not kept
    {"STATUS",      0x0E, 0x70, 0x80, K::Status},
    {"OBSERVE_TX",  0x00, 0x00, 0x00, K::ReadOnly},
    {"RPD",         0x00, 0x00, 0x00, K::ReadOnly},
    {"RX_ADDR_P0",  0xE7, 0xFF, 0x00, K::Address},
    {"RX_ADDR_P1",  0xC2, 0xFF, 0x00, K::Address},
    {"RX_ADDR_P2",  0xC3, 0xFF, 0x00, K::Plain},
    {"RX_ADDR_P3",  0xC4, 0xFF, 0x00, K::Plain},
    {"RX_ADDR_P4",  0xC5, 0xFF, 0x00, K::Plain},
    {"RX_ADDR_P5",  0xC6, 0xFF, 0x00, K::Plain},
    {"TX_ADDR",     0xE7, 0xFF, 0x00, K::Address},
    {"RX_PW_P0",    0x00, 0x3F, 0xC0, K::Plain},
    {"RX_PW_P1",    0x00, 0x3F, 0xC0, K::Plain},
    {"RX_PW_P2",    0x00, 0x3F, 0xC0, K::Plain},
    {"RX_PW_P3",    0x00, 0x3F, 0xC0, K::Plain},
    {"RX_PW_P4",    0x00, 0x3F, 0xC0, K::Plain},
    {"RX_PW_P5",    0x00, 0x3F, 0xC0, K::Plain},
    {"FIFO_STATUS", 0x11, 0x00, 0x00, K::ReadOnly},
    {"test 0x18",   0x00, 0x00, 0x00, K::Test},
    {"test 0x19",   0x00, 0x00, 0x00, K::Test},
    {"test 0x1A",   0x00, 0x00, 0x00, K::Test},
    {"test 0x1B",   0x00, 0x00, 0x00, K::Test},
    {"DYNPD",       0x00, 0x3F, 0xC0, K::Plain},
    {"FEATURE",     0x00, 0x07, 0xF8, K::Plain},
    {"undefined 0x1E", 0x00, 0x00, 0x00, K::Test},
    {"undefined 0x1F", 0x00, 0x00, 0x00, K::Test},
};
// clang-format on

}  // namespace

const RegisterInfo& registerInfo(std::uint8_t address) { return kRegisters[address & 0x1F]; }

RegisterFile::RegisterFile() {
  // STATUS and FIFO_STATUS are computed from the flags and FIFOs: only the
  // flags are stored, clear at reset.
  for (std::uint8_t a = 0; a < 0x20; ++a) {
    const RegisterInfo& r = kRegisters[a];
    if (r.kind == RegisterKind::Plain) byte[a] = r.reset;
  }
  rxAddrP0.fill(kRegisters[kRxAddrP0].reset);
  rxAddrP1.fill(kRegisters[kRxAddrP1].reset);
  txAddr.fill(kRegisters[kTxAddr].reset);
}

}  // namespace vboard::radio
