// Everything an nRF24L01+ loses with its supply, in one struct shared by the
// state machine, the command decoder and the two engines: a default one is
// the chip after its power-on reset.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/time.h"
#include "vboard/radio/register_map.h"

namespace vboard::radio {

enum class RadioState {
  PowerDown,
  StartUp,  // PWR_UP set, crystal not yet stable
  StandbyI,
  StandbyII,   // PTX, CE high, nothing to send
  TxSettling,  // PTX: PLL settling before a packet
  Transmitting,
  AckWait,     // PTX: RX settling and listening for the ACK, then standby until ARD
  RxSettling,  // PRX
  Listening,   // PRX in RX mode
  AckSending,  // PRX: turnaround and the ACK packet
};

const char* radioStateName(RadioState state);

struct TxEntry {
  std::uint64_t serial = 0;
  std::vector<std::uint8_t> payload;
  bool noAck = false;
  bool ackPayload = false;      // written with W_ACK_PAYLOAD
  unsigned pipe = 0;            // for ACK payloads
  std::optional<unsigned> pid;  // given when first sent
};

struct RxEntry {
  unsigned pipe;
  std::vector<std::uint8_t> payload;
  // The packet it came in (for the trace: the chip's host never sees it).
  std::string from;
  std::uint64_t packetId = 0;
};

struct Transmission;

// A packet being heard, from its address to its end. Known by its record,
// which lives while it is on the air: packet numbers are only unique on the
// air of their sender, and packets from other nodes' airs share them.
struct Reception {
  const Transmission* packet;
  unsigned pipe;
  std::uint64_t epoch;
  bool collided = false;
};

// A PTX transaction, from TX settling to TX_DS or MAX_RT.
struct Transaction {
  TxEntry entry;       // what is being sent (a copy: FLUSH_TX may empty the FIFO)
  bool reuse = false;  // sending the REUSE_TX_PL payload
  bool expectAck = false;
  unsigned attempts = 0;  // attempts made so far
  Picoseconds lastEnd = 0;
  Picoseconds windowEnd = 0;  // end of the ACK wait of the current attempt
  std::optional<std::uint64_t> airId;
};

struct ChipState {
  RegisterFile regs;              // at their reset values
  std::uint8_t pendingFlags = 0;  // STATUS flags waiting for TIRQ

  // FIFOs.
  std::deque<TxEntry> txFifo;
  std::deque<RxEntry> rxFifo;
  std::uint64_t nextSerial = 1;
  unsigned pidCounter = 0;
  bool reuse = false;
  bool reuseArmed = false;  // a CE rise since the last reuse transmission
  std::optional<TxEntry> lastSent;
  // The entry R_RX_PAYLOAD last took from the RX FIFO, for the trace.
  std::optional<RxEntry> lastRead;

  // SPI commands.
  std::vector<std::uint8_t> mosiBytes;
  std::vector<std::uint8_t> misoBytes;
  bool unframedWarned = false;
  std::optional<Command> command;
  std::vector<std::uint8_t> data;      // bytes after the command byte
  std::vector<std::uint8_t> readData;  // what a read command shifts out after its command byte

  // CE and states.
  bool ce = false;
  Picoseconds lastCeRise = 0;
  bool ceRiseChecked = true;  // Tpece2csn checked for the last rise
  Picoseconds powerUpAt = 0;
  RadioState state = RadioState::PowerDown;
  bool ackListening = false;     // PTX: in RX for the ACK
  bool ackListenLapsed = false;  // PTX: that time is over (standby-I unless receiving)
  bool warnedArd = false;
  bool settleFromCeRise = false;  // TX settling started by a CE rise (Thce applies)

  // ESB.
  std::optional<Transaction> tx;
  std::optional<Reception> receiving;
  std::uint64_t rxEpoch = 0;  // changes whenever the radio leaves RX
  std::array<std::optional<std::pair<unsigned, std::uint16_t>>, 6> lastPidCrc{};
  std::array<std::optional<std::uint64_t>, 6> ackPayloadInFlight{};
  std::optional<std::uint64_t> ackAirId;

  // The received power detector on an air with a path loss model: RPD
  // follows the detector while `rpdLive` (RX mode since `rpdLiveFrom`), and
  // otherwise holds what was latched at a valid packet or at the end of a
  // receive period. A PRX back in RX after its ACK is in the same period.
  bool rpdPeriod = false;
  bool rpdLatched = false;  // by a valid packet in this period
  bool rpdLive = false;
  Picoseconds rpdLiveFrom = 0;

  // STATUS and FIFO_STATUS as read: the flags with what the FIFOs hold.
  std::uint8_t status() const;
  std::uint8_t fifoStatus() const;
  // A single-byte register as read over SPI; an address register's least
  // significant byte.
  std::uint8_t reg(std::uint8_t address) const;
  // What R_REGISTER shifts out: an address register at the current width.
  std::vector<std::uint8_t> readRegisterBytes(std::uint8_t address) const;
  // TX or RX mode, or an ESB sequence under way.
  bool active() const;
  void removeTxEntry(std::uint64_t serial);
};

}  // namespace vboard::radio
