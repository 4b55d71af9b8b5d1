// What a receiving nRF24L01+ is set up for: the settings all its data pipes
// share (channel, rate, CRC, address width) and, per pipe, whether it is
// enabled, its address, its payload width and whether it acknowledges.
//
// MultiCeiver addressing: pipes 0 and 1 have full addresses; pipes 2 to 5
// have only their least significant byte and share pipe 1's upper bytes. The
// type holds just that byte for them, so no configuration can give them
// other upper bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vboard::radio {

inline constexpr unsigned kPipes = 6;

struct PipeSettings {
  bool enabled = false;         // EN_RXADDR
  unsigned payloadWidth = 32;   // static width, 1 to 32 (RX_PW_Px)
  bool dynamicPayload = false;  // width from the packet (DYNPD; needs autoAck)
  bool autoAck = true;          // EN_AA
};

// Unless given, the chip's reset values, except the payload widths (0 at
// reset, which leaves a pipe unused), which are 32.
struct ReceiverConfig {
  unsigned channel = 2;
  unsigned rateKbps = 2000;  // 250, 1000 or 2000
  unsigned crcBytes = 1;     // 0 to 2; an acknowledging pipe needs 1 or 2
  unsigned addressWidth = 5;
  // RX_ADDR_P0 and RX_ADDR_P1, most significant byte first, addressWidth bytes each.
  std::vector<std::uint8_t> pipe0Address = {0xE7, 0xE7, 0xE7, 0xE7, 0xE7};
  std::vector<std::uint8_t> pipe1Address = {0xC2, 0xC2, 0xC2, 0xC2, 0xC2};
  // RX_ADDR_P2 to RX_ADDR_P5: the least significant byte of pipes 2 to 5.
  std::array<std::uint8_t, 4> pipeLowBytes = {0xC3, 0xC4, 0xC5, 0xC6};
  std::array<PipeSettings, kPipes> pipes = {PipeSettings{.enabled = true},
                                            PipeSettings{.enabled = true},
                                            PipeSettings{},
                                            PipeSettings{},
                                            PipeSettings{},
                                            PipeSettings{}};
  // Plain ShockBurst (EN_AA = 0x00, ARC = 0): no packet control field, no
  // ACK on any pipe, whatever the pipes' autoAck says.
  bool plainShockBurst = false;

  // Only `pipe` enabled, with this full address (most significant byte first;
  // for pipes 2 to 5 the upper bytes go to pipe 1) and static width.
  static ReceiverConfig onePipe(unsigned pipe, const std::vector<std::uint8_t>& address,
                                unsigned payloadWidth);

  // A pipe's full address, most significant byte first, as on the air.
  std::vector<std::uint8_t> address(unsigned pipe) const;
  bool acknowledges(unsigned pipe) const {
    return pipes[pipe].enabled && pipes[pipe].autoAck && !plainShockBurst;
  }
  // What the chip cannot take or the datasheet forbids, in one line; empty
  // when the configuration is sound.
  std::string problem() const;
};

}  // namespace vboard::radio
