// The nRF24L01+ 2.4 GHz transceiver as its datasheet describes it: an SPI
// slave on six pins, the register map with its reset values, 3-deep TX and RX
// FIFOs, the power and radio states with their timing, and Enhanced
// ShockBurst (PTX with auto-retransmit, PRX with auto-acknowledge) on the Air.
//
// The chip reacts to each edge of its input nets when it happens; its own
// timers are events of the board's virtual clock.
//
// Where the datasheet leaves a choice open, this model decides so (and says
// so in the trace where a firmware would want to know):
// - A command takes effect when CSN rises: register writes, payload uploads,
//   flushes, REUSE_TX_PL, the removal of a payload read with R_RX_PAYLOAD.
//   Reads latch what they shift out when their command byte is complete.
// - After the command byte MISO carries the read data, then 0x00; a write
//   command's data phase shifts out 0x00. Reading past a register's width
//   gives 0x00 (Info). A byte cut short by CSN is ignored (Warning). Excess
//   bytes of a write are ignored (Info). Unknown commands (0x50 ACTIVATE of
//   the older nRF24L01 among them) are ignored (Warning).
// - Address registers hold 5 bytes; a write stores as many as it brings (up
//   to 5), a read gives SETUP_AW's width. SETUP_AW code 00 is not stored.
// - A STATUS write only clears flags and is fine in every mode; any other
//   W_REGISTER outside power-down and standby is applied with a Warning.
// - The state machine follows CE's level (the datasheet's state diagram): CE
//   held high through power-down or start-up takes effect in standby-I.
// - ARD runs from the end of a packet to the start of the retransmission
//   process: the ACK wait fills ARD and the 130 us TX settling follows, so
//   attempts start ARD + 130 us after the end of the one before (the only
//   reading that fits "ARD >= 130 us + the ACK's air time"). MAX_RT rises
//   one ARD after the last attempt ends.
// - Plain ShockBurst (EN_AA = 0x00 and ARC = 0) sends and takes packets
//   without the packet control field; a receiver hears only the format it
//   is set up for.
// - TX_DS rises TIRQ after the packet (no ACK) or the ACK ends; see tirq().
//   MAX_RT and a receiver's RX_DR rise at their event.
// - PLOS_CNT counts packets given up (one per MAX_RT), saturating at 15.
// - A transaction once started (TX settling onwards) runs to TX_DS or MAX_RT
//   whatever CE does after the first 10 us; then CE high and a non-empty TX
//   FIFO start the next one. MAX_RT blocks sending until it is cleared.
// - The ACK is taken on pipe 0 (RX_ADDR_P0), whatever EN_RXADDR and RX_PW_P0
//   hold. Duplicates (same PID and CRC as the last packet) are told per pipe.
// - Two packets for the same receiver overlapping in time both fail.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/net.h"
#include "vboard/core/spi_slave_port.h"
#include "vboard/core/time.h"
#include "vboard/core/timer.h"
#include "vboard/core/trace.h"
#include "vboard/radio/air.h"
#include "vboard/radio/register_map.h"

namespace vboard::radio {

struct ChipPins {
  Net& csn;
  Net& sck;
  Net& mosi;
  Net& miso;
  Net& ce;
  Net& irq;
};

// Datasheet timings (Table 16, Table 21).
inline constexpr Picoseconds kStartUpTime = 1500 * kMicrosecond;  // Tpd2stby, crystal
inline constexpr Picoseconds kSettleTime = 130 * kMicrosecond;    // Tstby2a, RX<->TX too
inline constexpr Picoseconds kMinCeHigh = 10 * kMicrosecond;      // Thce
inline constexpr Picoseconds kCeToCsn = 4 * kMicrosecond;         // Tpece2csn
inline constexpr Picoseconds kMinSckPeriod = 100 * kNanosecond;   // 10 MHz
inline constexpr Picoseconds kDataSetup = 2 * kNanosecond;        // Tdc
inline constexpr Picoseconds kDataHold = 2 * kNanosecond;         // Tdh
// Tpor runs from 1 ms to 100 ms (Table 14); the state diagram draws 100 ms, and
// a firmware that talks to a freshly powered module must survive the longest.
inline constexpr Picoseconds kPowerOnResetTime = 100 * kMillisecond;
// A PTX waiting for an ACK stays in RX at least this long, and to the end of
// a packet whose address it heard within it; then standby-I until ARD ends
// (SETUP_RETR, note b).
inline constexpr Picoseconds kAckListenTime = 250 * kMicrosecond;

class Nrf24l01 final : public AirClient, private SpiSlave {
 public:
  enum class State {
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

  Nrf24l01(std::string name, VirtualClock& clock, Trace& trace, Air& air, ChipPins pins);
  Nrf24l01(const Nrf24l01&) = delete;
  Nrf24l01& operator=(const Nrf24l01&) = delete;
  ~Nrf24l01() override;

  const std::string& name() const { return name_; }

  // The module's supply (the board switches it; a chip starts powered and out
  // of reset). Off: everything stops at once, a packet on air is cut, the
  // register file and FIFOs are gone and MISO and IRQ are released. On: the
  // power-on reset holds the chip for kPowerOnResetTime, ignoring its pins,
  // then it is in power-down with every register at its reset value.
  void setPowered(bool on, Picoseconds t);
  bool powered() const { return supply_ == Supply::On; }

  // Inspection for tests and dumps (no side effect, no time passes).
  // Single-byte registers as read over SPI; for an address register its least
  // significant byte.
  std::uint8_t reg(std::uint8_t address) const;
  // The address of RX_ADDR_P0..P5 or TX_ADDR at the current width as the chip
  // sends it, least significant byte first (pipes 2-5: their byte, then
  // RX_ADDR_P1's upper bytes).
  std::vector<std::uint8_t> addressBytes(std::uint8_t address) const;
  std::size_t txFifoCount() const { return s_.txFifo.size(); }
  std::size_t rxFifoCount() const { return s_.rxFifo.size(); }
  // Every register by its datasheet name, value in upper-case hex, addresses
  // most significant byte first at the current width.
  std::vector<std::pair<std::string, std::string>> registerDump() const;
  State state() const { return s_.state; }
  static const char* stateName(State state);

  // What the chip draws its supply current for: the modes of the datasheet's
  // current table, with the output power and data rate they depend on. A PTX
  // waiting for an ACK goes through RX settling, RX and standby-I; a PRX
  // sending one through TX settling and TX.
  enum class PowerMode { PowerDown, StartUp, StandbyI, StandbyII, TxSettling, Tx, RxSettling, Rx };
  struct Activity {
    PowerMode mode = PowerMode::PowerDown;
    int txPowerDbm = 0;        // RF_SETUP.RF_PWR
    unsigned rateKbps = 2000;  // RF_SETUP.RF_DR
    bool operator==(const Activity&) const = default;
  };
  Activity activity() const;
  static const char* powerModeName(PowerMode mode);
  // Called with the new activity and its time whenever it changes.
  void onActivity(std::function<void(const Activity&, Picoseconds)> listener) {
    activityListeners_.push_back(std::move(listener));
  }

  // AirClient
  void airStart(const Transmission& packet) override;
  void airEnd(const Transmission& packet) override;

 private:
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
  };
  struct Reception {
    std::uint64_t id;
    unsigned pipe;
    std::uint64_t epoch;
    bool collided = false;
  };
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

    // SPI commands.
    std::vector<std::uint8_t> mosiBytes;
    std::vector<std::uint8_t> misoBytes;
    bool unframedWarned = false;
    std::optional<std::uint8_t> command;
    std::vector<std::uint8_t> data;      // bytes after the command byte
    std::vector<std::uint8_t> readData;  // what a read command shifts out after its command byte

    // CE and states.
    bool ce = false;
    Picoseconds lastCeRise = 0;
    bool ceRiseChecked = true;  // Tpece2csn checked for the last rise
    Picoseconds powerUpAt = 0;
    State state = State::PowerDown;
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
  };

  enum class Supply { Off, InReset, On };
  bool hearsPins() const { return supply_ == Supply::On; }
  void reset();  // the registers, FIFOs and states of a chip after its power-on reset
  void finishPowerOnReset(Picoseconds t);

  // Timers: `action` gets the time it runs at.
  void schedule(Timer& timer, Picoseconds when, std::function<void(Picoseconds)> action);
  void cancelAll();

  // Pins.
  void onCe(bool level, Picoseconds t);
  void updateIrq(Picoseconds t);

  // SPI commands (SpiSlave).
  std::uint8_t selected(Picoseconds t) override;
  std::uint8_t byteDone(std::uint8_t mosi, std::uint8_t miso, Picoseconds t) override;
  void deselected(unsigned bits, Picoseconds t) override;
  void violation(SpiViolation v, Picoseconds measured, Picoseconds t) override;
  void clockedUnframed(Picoseconds t) override;
  void commandByte(std::uint8_t command, Picoseconds t);
  std::uint8_t nextOutByte() const;
  void writeRegister(std::uint8_t address, const std::vector<std::uint8_t>& data, Picoseconds t);
  std::vector<std::uint8_t> readRegisterBytes(std::uint8_t address) const;
  void pushTxPayload(std::vector<std::uint8_t> payload, bool noAck, bool ack, unsigned pipe,
                     const char* command, Picoseconds t);

  // Registers.
  std::uint8_t status() const;
  std::uint8_t fifoStatus() const;
  unsigned addressWidth() const;
  unsigned rateKbps() const;
  unsigned crcBytes() const;
  Picoseconds ard() const;
  std::vector<std::uint8_t> pipeAddressMsbFirst(unsigned pipe) const;
  std::vector<std::uint8_t> txAddressMsbFirst() const;
  bool dynamicPayload(unsigned pipe) const;
  void setFlags(std::uint8_t flags, Picoseconds t);
  void setFlagsAfterTirq(std::uint8_t flags, Picoseconds t);
  Picoseconds tirq() const;
  // EN_AA = 0x00 and ARC = 0: packets without the packet control field.
  bool plainShockBurst() const;

  // Radio states.
  bool active() const;  // TX or RX mode, or an ESB sequence under way
  bool ceEffective() const { return s_.ce; }
  void setState(State state, Picoseconds t);
  void reportActivity(Picoseconds t);
  int txPowerDbm() const;
  void evaluate(Picoseconds t);
  void powerDown(Picoseconds t);
  void startTransaction(Picoseconds t);
  void sendAttempt(Picoseconds t);
  void packetSent(Picoseconds t);
  void ackWindowClosed(Picoseconds t);
  void noAckReceived(Picoseconds t);
  void ackReceived(const Transmission& packet, Picoseconds t);
  void finishTransaction(Picoseconds t);
  void rxPacket(const Transmission& packet, unsigned pipe, Picoseconds t);
  void sendAck(unsigned pipe, unsigned pid, std::optional<std::uint64_t> payloadSerial,
               Picoseconds t);
  std::optional<unsigned> matchPipe(const Frame& frame) const;
  void removeTxEntry(std::uint64_t serial);

  std::string name_;
  VirtualClock& clock_;
  Trace& trace_;
  Air& air_;
  ChipPins pins_;
  Net::Driver& miso_;
  Net::Driver& irq_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Supply supply_ = Supply::On;

  Timer porTimer_;     // the end of the power-on reset
  Timer stateTimer_;   // the pending step of the current state
  Timer windowTimer_;  // PTX: end of the ACK wait
  Timer listenTimer_;  // PTX: end of the minimum RX time for the ACK
  Timer irqTimer_;     // TX_DS (and an ACK payload's RX_DR) TIRQ after the packet

  // Everything the chip loses with its supply; a default one is the chip at
  // power-on reset.
  ChipState s_;

  std::vector<std::function<void(const Activity&, Picoseconds)>> activityListeners_;
  Activity reported_{};
  SpiSlavePort port_;  // last: it listens to the pins from its construction
};

}  // namespace vboard::radio
