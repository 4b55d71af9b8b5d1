// libFuzzer target: the transceiver driver and the radio link layer, as the
// firmware builds them, against a chip that answers whatever the input says.
//
// The input's first bytes choose the configuration calls and their arguments
// (within what the firmware's callers pass); everything after them is the
// MISO line, one byte per SPI exchange. Once the input is used up MISO reads
// 0xFF, as an undriven line with the board's pull-up would.
//
// Besides the sanitizers, every console line a frame prints must have the
// frame line's shape, and the firmware's own buffers must keep their sizes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>

#include "RadioFunctions.h"
#include "main.h"
#include "nrf24.h"
#include "platform/mmio.h"
#include "usart.h"

namespace {

constexpr uint32_t kSpi1 = 0x40013000U;
constexpr uint32_t kSpiSr = kSpi1 + 0x08U;
constexpr uint32_t kSpiDr = kSpi1 + 0x0CU;
constexpr uint32_t kUsart2 = 0x40004400U;
constexpr uint32_t kUsartIsr = kUsart2 + 0x1CU;
constexpr uint32_t kUsartTdr = kUsart2 + 0x28U;
constexpr uint32_t kSysTickCtrl = 0xE000E010U;

struct Board {
  const uint8_t *miso = nullptr;
  size_t misoLeft = 0;
  std::unordered_map<uint32_t, uint32_t> registers;
  std::string console;
};

Board board;

uint32_t readRegister(void *, uint32_t address, uint32_t) {
  switch (address) {
    case kSpiSr:
      return 0x0003U;  // TXE and RXNE: every exchange completes
    case kSpiDr:
      if (board.misoLeft == 0) return 0xFFU;
      --board.misoLeft;
      return *board.miso++;
    case kUsartIsr:
      return 0x00C0U;  // TXE and TC
    case kSysTickCtrl:
      return 0x00010001U;  // COUNTFLAG: every millisecond wait ends at once
    default: {
      const auto it = board.registers.find(address);
      return it == board.registers.end() ? 0U : it->second;
    }
  }
}

void writeRegister(void *, uint32_t address, uint32_t, uint32_t value) {
  if (address == kUsartTdr) {
    board.console.push_back(static_cast<char>(value & 0xFFU));
    return;
  }
  board.registers[address] = value;
}

void idle(void *) {}
void spinWait(void *) {}  // every turn of a wait polls the stand-in

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "transceiver_fuzzer: %s\nconsole: %s\n", what, board.console.c_str());
  abort();
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// "Message a transmettre:>" HEX "<: " ["[" HH "] "] OUTCOME "\r\n"
void checkFrameLine(const std::string &line, size_t payloadBytes) {
  static const std::string kHead = "Message a transmettre:>";
  if (line.compare(0, kHead.size(), kHead) != 0) fail("frame line without its heading");
  size_t at = kHead.size();
  for (size_t i = 0; i < payloadBytes * 2; ++i, ++at) {
    if (at >= line.size() || !isHex(line[at])) fail("frame line with a bad hexadecimal digit");
  }
  if (line.compare(at, 3, "<: ") != 0) fail("frame line without '<: '");
  at += 3;
  if (line.compare(at, 1, "[") == 0) {
    if (at + 5 > line.size() || !isHex(line[at + 1]) || !isHex(line[at + 2]) ||
        line.compare(at + 3, 2, "] ") != 0) {
      fail("frame line with a malformed status");
    }
    at += 5;
  }
  const std::string outcome = line.substr(at);
  if (outcome != "OK\r\n" && outcome != "TIMEOUT\r\n" && outcome != "MAX RETRANSMIT\r\n") {
    fail("frame line with an unknown outcome");
  }
}

// The next configuration byte, or 0 once the input is used up.
struct Arguments {
  const uint8_t *data;
  size_t size;
  uint8_t next() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

}  // namespace

extern struct platform_host_port platform_port;
struct platform_host_port platform_port = {nullptr, readRegister, writeRegister, idle, spinWait};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  Arguments args{data, 8};
  board = Board{};
  board.miso = data + 8;
  board.misoLeft = size - 8;

  static const uint8_t kRates[] = {nRF24_DR_250kbps, nRF24_DR_1Mbps, nRF24_DR_2Mbps};
  static const uint8_t kPowers[] = {nRF24_TXPWR_18dBm, nRF24_TXPWR_12dBm, nRF24_TXPWR_6dBm,
                                    nRF24_TXPWR_0dBm};

  const uint8_t plan = args.next();
  Init_Transceiver();
  Config_RF_channel(args.next() & 0x7FU, kRates[args.next() % 3], kPowers[plan & 3U]);
  Config_CRC((plan >> 2) & 1U, (plan >> 3) & 1U);
  const uint8_t width = static_cast<uint8_t>(3 + args.next() % 3);
  const uint8_t pipe = args.next() % 6;
  Config_PTX_adress(width, Default_pipe_address, pipe, (plan >> 4) & 1U);
  Config_ESB_Protocol(args.next() & 0x0FU, args.next() & 0x0FU);
  nRF24_SetPowerMode(nRF24_PWR_UP);
  nRF24_SetOperationalMode(nRF24_MODE_TX);

  // Up to eight frames, each a fifth tick as in the running firmware.
  const unsigned frames = 1U + ((plan >> 5) & 7U);
  for (unsigned f = 0; f < frames; ++f) {
    const size_t before = board.console.size();
    for (unsigned tick = 0; tick < 5; ++tick) SysTick_Handler();
    checkFrameLine(board.console.substr(before), taille_message);
  }

  // A multi-byte read sized by the chip's own answer stays in its buffer.
  uint8_t buffer[5];
  ReadMBReg(nRF24_REG_TX_ADDR, buffer, sizeof buffer);
  const uint8_t address[5] = {1, 2, 3, 4, 5};
  nRF24_SetAddr(static_cast<uint8_t>(args.next() % 8), address);
  return 0;
}
