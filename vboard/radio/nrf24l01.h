// The nRF24L01+ 2.4 GHz transceiver as its datasheet describes it: an SPI
// slave on six pins, the register map with its reset values, 3-deep TX and RX
// FIFOs, the power and radio states with their timing, and Enhanced
// ShockBurst (PTX with auto-retransmit, PRX with auto-acknowledge) on the Air.
//
// The chip reacts to each edge of its input nets when it happens; its own
// timers are events of the board's virtual clock.
//
// This class is the state machine: supply, CE, the radio states and their
// timing, the IRQ pin and the power report. Around it, sharing one ChipState:
// the CommandDecoder (SPI commands), the TransmitEngine (PTX) and the
// ReceiveEngine (what it hears, the ACK it sends as a PRX).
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
// - Without a path loss model on the air, two packets for the same receiver
//   overlapping in time both fail. With one, see ReceiveEngine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/net.h"
#include "vboard/core/spi_slave_port.h"
#include "vboard/core/subscription.h"
#include "vboard/core/time.h"
#include "vboard/core/timer.h"
#include "vboard/core/trace.h"
#include "vboard/radio/air.h"
#include "vboard/radio/chip_control.h"
#include "vboard/radio/chip_state.h"
#include "vboard/radio/chip_timing.h"
#include "vboard/radio/command_decoder.h"
#include "vboard/radio/receive_engine.h"
#include "vboard/radio/register_map.h"
#include "vboard/radio/transmit_engine.h"

namespace vboard::radio {

struct ChipPins {
  Net& csn;
  Net& sck;
  Net& mosi;
  Net& miso;
  Net& ce;
  Net& irq;
};

class Nrf24l01 final : public AirClient, private ChipControl {
 public:
  using State = RadioState;

  Nrf24l01(std::string name, VirtualClock& clock, Trace& trace, Air& air, ChipPins pins);
  Nrf24l01(const Nrf24l01&) = delete;
  Nrf24l01& operator=(const Nrf24l01&) = delete;
  ~Nrf24l01() override = default;

  const std::string& name() const { return name_; }

  // The module's supply (the board switches it; a chip starts powered and out
  // of reset). Off: everything stops at once, a packet on air is cut, the
  // register file and FIFOs are gone and MISO and IRQ are released. On: the
  // power-on reset holds the chip for kPowerOnResetTime, ignoring its pins,
  // then it is in power-down with every register at its reset value.
  // `resetTime` 0: out of reset at once, as the chip is taken at a run's
  // start (a whole board's power cycle, which boots its MCU again too).
  void setPowered(bool on, Picoseconds t, Picoseconds resetTime = kPowerOnResetTime);

  // Its 16 MHz crystal runs this far off nominal (0 until set): a fast one
  // shortens everything the chip times on it, the bits on air among them.
  void setCrystalOffset(FrequencyOffset offset) { crystal_ = offset; }
  bool powered() const { return supply_ == Supply::On; }

  // Inspection for tests and dumps (no side effect, no time passes).
  // Single-byte registers as read over SPI; for an address register its least
  // significant byte.
  std::uint8_t reg(std::uint8_t address) const {
    return address == kRpd ? receive_.rpdAt(clock_.now()) : s_.reg(address);
  }
  // The address of RX_ADDR_P0..P5 or TX_ADDR at the current width as the chip
  // sends it, least significant byte first (pipes 2-5: their byte, then
  // RX_ADDR_P1's upper bytes).
  std::vector<std::uint8_t> addressBytes(std::uint8_t address) const {
    return s_.regs.addressBytes(address);
  }
  std::size_t txFifoCount() const { return s_.txFifo.size(); }
  std::size_t rxFifoCount() const { return s_.rxFifo.size(); }
  // The packet of the payload R_RX_PAYLOAD last took from the RX FIFO: its
  // sender and its number on the sender's air (none read yet: empty, 0).
  std::pair<std::string, std::uint64_t> lastPayloadReadFrom() const {
    if (!s_.lastRead) return {};
    return {s_.lastRead->from, s_.lastRead->packetId};
  }
  // Every register by its datasheet name, value in upper-case hex, addresses
  // most significant byte first at the current width.
  std::vector<std::pair<std::string, std::string>> registerDump() const;
  State state() const { return s_.state; }
  // The earliest instant at which something already decided can reach the
  // air: the start of a packet whose settling runs, or the end of one on air
  // (the chip may still cut it short before then). Anything else the chip
  // sends needs a cause first and then at least kSettleTime of PLL settling.
  std::optional<Picoseconds> committedAirOutput() const;
  // The earliest instant at which anything this chip sends can reach the
  // air when nothing acts on it (its microcontroller, a packet it hears)
  // before `actionAt` (never: nothing will): what it is committed to; from
  // power-down, the crystal's start-up and then settling after that action;
  // during start-up, settling after its end; otherwise settling after the
  // action.
  std::optional<Picoseconds> earliestAirOutput(std::optional<Picoseconds> actionAt) const;
  // The earliest instant at which it can be in RX mode, on the same terms:
  // now if it is; from power-down, start-up then settling; from standby or
  // TX, settling after an action; otherwise (settling into RX) the action.
  std::optional<Picoseconds> earliestHearing(std::optional<Picoseconds> actionAt) const;
  static const char* stateName(State state) { return radioStateName(state); }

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
  Subscription onActivity(std::function<void(const Activity&, Picoseconds)> listener) {
    return activityListeners_.add(std::move(listener));
  }

  // AirClient
  void airStart(const Transmission& packet, const Arrival& arrival) override {
    receive_.packetStarts(packet, arrival);
  }
  void airEnd(const Transmission& packet) override { receive_.packetEnds(packet); }
  bool hearing() const override { return receive_.hearing(); }
  void airPresent(const Transmission& packet, const Arrival& arrival) override {
    receive_.signalPresent(packet, arrival);
  }

 private:
  // The earliest instant it can have settled into TX or RX mode (see earliestAirOutput).
  std::optional<Picoseconds> earliestSettled(std::optional<Picoseconds> actionAt) const;
  enum class Supply { Off, InReset, On };
  bool hearsPins() const { return supply_ == Supply::On; }
  void reset();  // the registers, FIFOs and states of a chip after its power-on reset
  void finishPowerOnReset(Picoseconds t);
  void cancelAll();

  // Pins.
  void onCe(bool level, Picoseconds t);

  // ChipControl
  void setState(State state, Picoseconds t) override;
  void evaluate(Picoseconds t) override;
  void reportActivity(Picoseconds t) override;
  void updateIrq(Picoseconds t) override;
  void raiseFlags(std::uint8_t flags, Picoseconds t) override;
  void scheduleStep(Picoseconds when, std::function<void(Picoseconds)> action) override;
  void cancelStep() override { stateTimer_.cancel(); }
  Picoseconds onCrystal(Picoseconds nominal) const override { return crystal_.duration(nominal); }
  const FrequencyOffset& crystal() const override { return crystal_; }
  void receivePeriodBegins(Picoseconds t) override { receive_.rxModeBegins(t, true); }
  void receivePeriodEnds(Picoseconds t) override { receive_.receivePeriodEnds(t); }
  void sampleRpd(Picoseconds t) override { receive_.sampleRpd(t); }

  void powerDown(Picoseconds t);
  // The test mode: in TX mode with CE high, CONT_WAVE and PLL_LOCK set, the
  // chip sends an unmodulated carrier on RF_CH at its PA level after the PLL
  // settles, for as long as they stay so. The air gets it in stretches of
  // kCarrierStretch, each final once sent: a change takes effect at the
  // stretch's end.
  bool testModeCarrier() const;
  void sendCarrier(Picoseconds t);
  static constexpr Picoseconds kCarrierStretch = 100 * kMicrosecond;
  bool carrierOn_ = false;  // settling into the carrier, or sending it

  std::string name_;
  VirtualClock& clock_;
  Trace& trace_;
  Air& air_;
  ChipPins pins_;
  Net::Driver& miso_;
  Net::Driver& irq_;
  Supply supply_ = Supply::On;
  FrequencyOffset crystal_;

  Timer porTimer_;    // the end of the power-on reset
  Timer stateTimer_;  // the pending step of the current state

  // Everything the chip loses with its supply; a default one is the chip at
  // power-on reset.
  ChipState s_;

  SubscriberList<std::function<void(const Activity&, Picoseconds)>> activityListeners_;
  Activity reported_{};
  TransmitEngine transmit_;
  ReceiveEngine receive_;
  CommandDecoder decoder_;
  SpiSlavePort port_;  // after the chip's state: it listens to the pins from its construction
  Subscription ceListener_;
  Subscription onAir_;
};

}  // namespace vboard::radio
