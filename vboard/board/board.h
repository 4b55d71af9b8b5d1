// The virtual Nucleo-L476RG with its nRF24L01+ module, and the air around it
// with a receiving node: everything a run needs except the firmware.
//
//   PA4 CSN, PA5 SCK, PA6 MISO, PA7 MOSI, PA8 CE, PB0 IRQ  <->  nRF24L01+ (BoardOptions::name)
//   PA2 USART2 TX  ->  console
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vboard/board/noise_slave.h"
#include "vboard/board/receiver_settings.h"
#include "vboard/core/clock.h"
#include "vboard/core/spi_monitor.h"
#include "vboard/core/trace.h"
#include "vboard/mcu/stm32l476.h"
#include "vboard/radio/air.h"
#include "vboard/radio/nrf24l01.h"
#include "vboard/radio/receiver_node.h"

namespace vboard {

struct BoardOptions {
  // The board's radio: the source of its trace events and of its packets on the air.
  std::string name = "tx";
  std::string receiverName{radio::ReceiverNode::kDefaultName};
  bool chip = true;             // an nRF24L01+ on the SPI bus
  bool misoFloatsHigh = false;  // where MISO settles with nothing driving it
  bool misoRandom = false;      // without a chip: a stand-in answers seeded random bytes
  bool receiver = true;         // the default receiving node listens and acknowledges
  // A board alone has its receiving node beside it, on its clock; in a world
  // of boards the receivers are the world's, and the board has none.
  bool ownReceiver = true;
  Picoseconds powerOnAt = 0;  // when the board's clock starts (its supply comes up)
  radio::ReceiverConfig receiverConfig = firmwareReceiverConfig();
  double loss = 0.0;  // probability that a packet or its acknowledgement is lost
  std::uint64_t seed = 1;
  std::vector<std::pair<Picoseconds, Picoseconds>> outages;  // everything on air is lost
  // The module loses its supply at the first time and gets it back at the second.
  std::vector<std::pair<Picoseconds, Picoseconds>> unplugged;
  // The whole board loses its supply at the first time and gets it back at
  // the second: the MCU stops and boots again from reset, the module loses
  // its registers and comes back out of reset at once, as at the start.
  std::vector<std::pair<Picoseconds, Picoseconds>> powerCycles;
  // A byte on SPI1 and a character on the console as one event each while
  // no one watches their wires (see Stm32l476::setFastPaths); off, every
  // edge is an event. Either way the run is the same to the picosecond.
  bool fastPaths = true;
  // How far the board's oscillators run off nominal, in ppm (positive:
  // faster): the MCU's (MSI and HSI16, and every clock derived from them)
  // and the radio module's 16 MHz crystal. Fixed here, or drawn within the
  // parts' tolerances with drawClockOffsets (clock_accuracy.h). At most
  // ±100000 ppm (the constructor throws std::invalid_argument beyond).
  double mcuClockPpm = 0.0;
  double radioClockPpm = 0.0;
};

class Board {
 public:
  explicit Board(const BoardOptions& options = {});
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const std::string& name() const { return name_; }
  VirtualClock& clock() { return clock_; }
  Trace& trace() { return trace_; }
  mcu::Stm32l476& mcu() { return mcu_; }
  radio::Air& air() { return air_; }
  radio::Nrf24l01* chip() { return chip_.get(); }         // nullptr without a chip
  NoiseSlave* noise() { return noise_.get(); }            // nullptr unless misoRandom
  radio::ReceiverNode& receiver() { return *receiver_; }  // only with ownReceiver
  bool hasReceiver() const { return receiver_ != nullptr; }
  SpiMonitor& spi() { return spi_; }
  // The board's supply, the MCU's and the module's together (powerCycles).
  void setSupply(bool on);

  Net& csn() { return mcu_.pin('A', 4); }
  Net& sck() { return mcu_.pin('A', 5); }
  Net& miso() { return mcu_.pin('A', 6); }
  Net& mosi() { return mcu_.pin('A', 7); }
  Net& ce() { return mcu_.pin('A', 8); }
  Net& irq() { return mcu_.pin('B', 0); }
  Net& uartTx() { return mcu_.pin('A', 2); }

 private:
  std::string name_;
  VirtualClock clock_;
  Trace trace_;
  mcu::Stm32l476 mcu_;
  radio::Air air_;
  std::unique_ptr<radio::Nrf24l01> chip_;
  std::unique_ptr<NoiseSlave> noise_;
  std::unique_ptr<radio::ReceiverNode> receiver_;
  SpiMonitor spi_;
};

}  // namespace vboard
