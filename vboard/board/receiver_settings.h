// The receiving node as the firmware's transmitter expects it: channel 60,
// 250 kbit/s, 5-byte addresses with pipe 1 (the only one enabled) at
// C2C2C2C2C2, auto-acknowledge, 20-byte static payload, 1-byte CRC. These are
// the firmware's radio settings, so they live with the board's wiring, not
// with the radio models.
#pragma once

#include "vboard/radio/receiver_config.h"

namespace vboard {

inline radio::ReceiverConfig firmwareReceiverConfig() {
  radio::ReceiverConfig c = radio::ReceiverConfig::onePipe(1, {0xC2, 0xC2, 0xC2, 0xC2, 0xC2}, 20);
  c.channel = 60;
  c.rateKbps = 250;
  c.crcBytes = 1;
  return c;
}

}  // namespace vboard
