// The transmit engine: a PTX transaction from TX settling to TX_DS or MAX_RT,
// with the ACK wait and the retransmissions.
#include <algorithm>
#include <utility>

#include "vboard/radio/nrf24l01.h"
#include "vboard/radio/text.h"

namespace vboard::radio {

void Nrf24l01::startTransaction(Picoseconds t) {
  Transaction tr;
  if (s_.reuse) {
    tr.entry = *s_.lastSent;
    tr.reuse = true;
    s_.reuseArmed = false;  // each reuse transmission needs its own CE pulse
  } else {
    auto& front = s_.txFifo.front();
    if (!front.pid) {
      // A new payload from the SPI: the next packet id.
      s_.pidCounter = (s_.pidCounter + 1) & 3;
      front.pid = s_.pidCounter;
    }
    tr.entry = front;
  }
  tr.expectAck = (s_.regs[kEnAa] & 0x01) && !tr.entry.noAck;
  s_.regs[kObserveTx] &= 0xF0;  // ARC_CNT counts the retransmissions of this packet
  if (tr.expectAck && !s_.warnedArd) {
    const Picoseconds ackTime = bitsToTime(packetBits(addressWidth(), 0, crcBytes()), rateKbps());
    if (ard() < kSettleTime + ackTime) {
      s_.warnedArd = true;
      trace_.warning(
          t, name_,
          format("ARD %.0f us is shorter than RX settling plus an empty ACK (%.0f us) "
                 "at %u kbps: no ACK can arrive in time",
                 toMicroseconds(ard()), toMicroseconds(kSettleTime + ackTime), rateKbps()));
    }
  }
  s_.tx = std::move(tr);
  s_.settleFromCeRise = s_.ce && t - s_.lastCeRise < kMinCeHigh;
  setState(State::TxSettling, t);
  schedule(stateTimer_, t + kSettleTime, [this](Picoseconds when) { sendAttempt(when); });
}

void Nrf24l01::sendAttempt(Picoseconds t) {
  auto& tr = *s_.tx;
  setState(State::Transmitting, t);
  Frame frame;
  frame.channel = s_.regs[kRfCh];
  frame.rateKbps = rateKbps();
  frame.address = txAddressMsbFirst();
  frame.payload = tr.entry.payload;
  frame.pid = tr.entry.pid.value_or(0);
  frame.noAck = tr.entry.noAck;
  frame.crcBytes = crcBytes();
  frame.packetControl = !plainShockBurst();
  if (!frame.packetControl) {
    frame.pid = 0;  // no field to carry them
    frame.noAck = false;
  }
  ++tr.attempts;
  s_.regs[kObserveTx] =
      static_cast<std::uint8_t>((s_.regs[kObserveTx] & 0xF0) | std::min(tr.attempts - 1, 15u));
  const Transmission& packet = air_.transmit(*this, name_, std::move(frame), t);
  tr.airId = packet.id;
  schedule(stateTimer_, packet.end, [this](Picoseconds when) { packetSent(when); });
}

void Nrf24l01::packetSent(Picoseconds t) {
  auto& tr = *s_.tx;
  tr.airId.reset();
  tr.lastEnd = t;
  if (!tr.expectAck) {
    // No ACK expected: the packet is done as soon as it is out.
    s_.lastSent = tr.entry;
    if (!tr.reuse) removeTxEntry(tr.entry.serial);
    setFlagsAfterTirq(kTxDs, t);
    finishTransaction(t);
    return;
  }
  // ARD runs from the end of the packet. Our reading of the datasheet: it
  // covers the ACK wait (RX settling, then listening), and the TX settling of
  // a retransmission comes after it, so a retransmission starts ARD + 130 us
  // after the end of the packet before it. That is what makes its numbers
  // agree: "ARD must be at least the start-up time plus the ACK's air time"
  // (250 us fits a 5-byte ACK payload at 1 Mbps), and 250 kbps needs 500 us.
  // An ACK whose address was heard inside the window is received to its end.
  s_.ackListenLapsed = false;
  setState(State::AckWait, t);
  tr.windowEnd = t + ard();
  schedule(stateTimer_, t + kSettleTime, [this](Picoseconds when) {
    s_.ackListening = true;
    ++s_.rxEpoch;
    reportActivity(when);
    // Only the supply current follows this: an ACK heard later is still taken.
    schedule(listenTimer_, when + kAckListenTime, [this](Picoseconds end) {
      s_.ackListenLapsed = true;
      reportActivity(end);
    });
    air_.startListening(*this);
  });
  schedule(windowTimer_, tr.windowEnd, [this](Picoseconds when) { ackWindowClosed(when); });
}

void Nrf24l01::ackWindowClosed(Picoseconds t) {
  if (s_.receiving) return;  // an ACK is coming in: its end decides
  noAckReceived(t);
}

void Nrf24l01::noAckReceived(Picoseconds t) {
  auto& tr = *s_.tx;
  stateTimer_.cancel();
  windowTimer_.cancel();
  listenTimer_.cancel();
  s_.ackListening = false;
  s_.receiving.reset();
  ++s_.rxEpoch;
  const unsigned retransmits = s_.regs[kSetupRetr] & 0x0F;
  if (tr.attempts - 1 < retransmits) {
    setState(State::TxSettling, t);
    s_.settleFromCeRise = false;
    schedule(stateTimer_, t + kSettleTime, [this](Picoseconds when) { sendAttempt(when); });
    return;
  }
  // Retransmissions exhausted: the payload stays in the TX FIFO.
  const unsigned lost = std::min((s_.regs[kObserveTx] >> 4) + 1, 15);
  s_.regs[kObserveTx] = static_cast<std::uint8_t>((lost << 4) | (s_.regs[kObserveTx] & 0x0F));
  setFlags(kMaxRt, t);
  finishTransaction(t);
}

void Nrf24l01::ackReceived(const Transmission& packet, Picoseconds t) {
  auto& tr = *s_.tx;
  stateTimer_.cancel();
  windowTimer_.cancel();
  listenTimer_.cancel();
  s_.ackListening = false;
  s_.lastSent = tr.entry;
  if (!tr.reuse) removeTxEntry(tr.entry.serial);
  std::uint8_t flags = kTxDs;
  if (!packet.frame.payload.empty()) {
    if (s_.rxFifo.size() < kFifoDepth) {
      s_.rxFifo.push_back(RxEntry{0, packet.frame.payload});
      flags |= kRxDr;
    } else {
      trace_.info(t, name_, "ACK payload lost: the RX FIFO is full");
    }
  }
  setFlagsAfterTirq(flags, t);
  finishTransaction(t);
}

void Nrf24l01::finishTransaction(Picoseconds t) {
  s_.tx.reset();
  setState(State::StandbyI, t);
  evaluate(t);
}

void Nrf24l01::removeTxEntry(std::uint64_t serial) {
  s_.txFifo.erase(std::remove_if(s_.txFifo.begin(), s_.txFifo.end(),
                                 [serial](const TxEntry& e) { return e.serial == serial; }),
                  s_.txFifo.end());
}

}  // namespace vboard::radio
