// The receive engine: which packets the chip hears, the RX FIFO, duplicates
// and the ACK it sends back as a PRX.
#include <algorithm>
#include <utility>

#include "vboard/radio/nrf24l01.h"
#include "vboard/radio/text.h"

namespace vboard::radio {

// A frame is heard only if its channel, rate, address width, CRC length and packet-control format
// all match the current setup. While waiting for an ACK, only ACK frames on pipe 0's address
// count. Otherwise enabled pipes are tried from 0 to 5, so if two enabled pipes share an address,
// the lower one takes the frame.
std::optional<unsigned> Nrf24l01::matchPipe(const Frame& frame) const {
  if (frame.channel != s_.regs[kRfCh] || frame.rateKbps != rateKbps() ||
      frame.address.size() != addressWidth() || frame.crcBytes != crcBytes() ||
      frame.packetControl != !plainShockBurst()) {
    return std::nullopt;
  }
  if (s_.state == State::AckWait) {
    // The PTX takes the ACK on pipe 0, whatever RX_PW_P0 and EN_RXADDR hold.
    if (frame.ack && frame.address == pipeAddressMsbFirst(0)) return 0u;
    return std::nullopt;
  }
  for (unsigned pipe = 0; pipe < 6; ++pipe) {
    if ((s_.regs[kEnRxAddr] >> pipe) & 1) {
      if (frame.address == pipeAddressMsbFirst(pipe)) return pipe;
    }
  }
  return std::nullopt;
}

// Runs when a packet starts on the air, and claims the receiver for the first matching packet. The
// packet's end (airEnd) decides whether it is received.
void Nrf24l01::airStart(const Transmission& packet) {
  // In AckWait the chip only hears once RX settling has set ackListening; during the settling
  // before that, nothing is received.
  const bool listening =
      s_.state == State::Listening || (s_.state == State::AckWait && s_.ackListening);
  if (!listening || packet.lost) return;
  const auto pipe = matchPipe(packet.frame);
  if (!pipe) {
    if (s_.state == State::AckWait && packet.frame.ack &&
        packet.frame.address == txAddressMsbFirst()) {
      trace_.info(packet.start, name_,
                  "an ACK for TX_ADDR is on the air, but RX_ADDR_P0 differs: the ACK is taken on "
                  "pipe 0 only, so it is not heard");
    }
    return;
  }
  // An ACK whose address ends after the ARD window has closed is ignored; one whose address was
  // heard inside the window is received to its end.
  if (s_.state == State::AckWait && packet.addressEnd > s_.tx->windowEnd) return;
  // The packet already being received is marked collided and the new one is not tracked, so both
  // fail.
  if (s_.receiving) {
    // Two packets for us at once: neither can be decoded.
    s_.receiving->collided = true;
    trace_.info(packet.start, name_, "two packets overlap on the air: collision");
    return;
  }
  // The current rxEpoch is recorded, so a later epoch bump (a new ACK listening period, or
  // noAckReceived) voids this reception at its end.
  s_.receiving = Reception{packet.id, *pipe, s_.rxEpoch};
  reportActivity(packet.start);
}

void Nrf24l01::airEnd(const Transmission& packet) {
  if (!s_.receiving || s_.receiving->id != packet.id) return;
  const Reception r = *s_.receiving;
  s_.receiving.reset();
  const auto pipe = matchPipe(packet.frame);  // the configuration may have changed meanwhile
  // All of these must hold: no collision, the same epoch, a packet not cut short, and a frame that
  // still matches the pipe it started on.
  const bool ok = !r.collided && r.epoch == s_.rxEpoch && !packet.cut && pipe && *pipe == r.pipe;
  const Picoseconds t = packet.end;
  if (s_.state == State::AckWait && s_.tx) {
    if (ok) {
      ackReceived(packet, t);
    } else if (!windowTimer_.pending()) {
      noAckReceived(std::max(t, s_.tx->windowEnd));
    } else {
      reportActivity(t);  // back to standby-I if the minimum RX time is over
    }
    return;
  }
  if (s_.state == State::Listening && ok) rxPacket(packet, r.pipe, t);
}

// With a static width the size must match exactly: with RX_PW_P1 = 8, a 10-byte packet on pipe 1
// is traced and dropped, and no ACK is sent.
void Nrf24l01::rxPacket(const Transmission& packet, unsigned pipe, Picoseconds t) {
  const Frame& frame = packet.frame;
  const std::size_t size = frame.payload.size();
  if (dynamicPayload(pipe)) {
    if (size == 0 || size > kMaxPayload) return;
  } else {
    const unsigned width = s_.regs[kRxPwP0 + pipe];
    if (width == 0 || width != size) {
      trace_.info(t, name_,
                  format("%zu-byte packet on pipe %u not received: RX_PW_P%u is %u", size, pipe,
                         pipe, width));
      return;
    }
  }
  // A full FIFO drops the packet before RPD or the ACK, so the PTX sees no ACK and retransmits.
  if (s_.rxFifo.size() >= kFifoDepth) {
    trace_.info(t, name_, format("RX FIFO full: packet on pipe %u lost, no ACK", pipe));
    return;
  }
  s_.regs[kRpd] = 1;
  const bool autoAck = (s_.regs[kEnAa] >> pipe) & 1;
  // Duplicates are tracked per pipe by PID plus CRC, and only under auto-ACK. A resent copy (the
  // PTX missed our ACK) is ACKed again but not stored.
  const std::pair<unsigned, std::uint16_t> id{frame.pid, packet.crc};
  const bool copy = autoAck && s_.lastPidCrc[pipe] == id;
  if (autoAck) s_.lastPidCrc[pipe] = id;
  std::uint8_t flags = 0;
  if (copy) {
    trace_.info(t, name_,
                format("packet with PID %u on pipe %u is a copy of the last one: ACKed, not "
                       "stored",
                       frame.pid, pipe));
  } else {
    s_.rxFifo.push_back(RxEntry{pipe, frame.payload});
    flags |= kRxDr;
    // The payload sent with the last ACK is only removed from the TX FIFO, and TX_DS raised, once
    // a new packet shows it arrived.
    if (autoAck && s_.ackPayloadInFlight[pipe]) {
      // A new packet tells that the PTX got the ACK with our payload.
      removeTxEntry(*s_.ackPayloadInFlight[pipe]);
      s_.ackPayloadInFlight[pipe].reset();
      flags |= kTxDs;
    }
  }
  if (flags) setFlags(flags, t);
  if (!autoAck || frame.noAck) return;
  // The first ACK payload queued for this pipe, in TX FIFO order, is picked. It stays in flight,
  // and goes out again on every ACK, until a new packet confirms it.
  if (!s_.ackPayloadInFlight[pipe]) {
    for (const auto& entry : s_.txFifo) {
      if (entry.ackPayload && entry.pipe == pipe) {
        s_.ackPayloadInFlight[pipe] = entry.serial;
        break;
      }
    }
  }
  sendAck(pipe, frame.pid, s_.ackPayloadInFlight[pipe], t);
}

// The ACK payload is looked up by serial when the ACK goes out; if no entry has that serial by
// then, the ACK is sent empty.
void Nrf24l01::sendAck(unsigned pipe, unsigned pid, std::optional<std::uint64_t> payloadSerial,
                       Picoseconds t) {
  stateTimer_.cancel();
  setState(State::AckSending, t);
  schedule(stateTimer_, t + kSettleTime, [this, pipe, pid, payloadSerial](Picoseconds when) {
    Frame frame;
    frame.channel = s_.regs[kRfCh];
    frame.rateKbps = rateKbps();
    frame.address = pipeAddressMsbFirst(pipe);  // answered on the address it came on
    frame.pid = pid;
    frame.crcBytes = crcBytes();
    frame.ack = true;
    if (payloadSerial) {
      for (const auto& entry : s_.txFifo) {
        if (entry.serial == *payloadSerial) frame.payload = entry.payload;
      }
    }
    const Transmission& packet = air_.transmit(*this, name_, std::move(frame), when);
    s_.ackAirId = packet.id;
    reportActivity(when);
    // When the ACK's air time ends, the chip drops to standby-I, and evaluate picks the next state
    // from there.
    schedule(stateTimer_, packet.end, [this](Picoseconds end) {
      s_.ackAirId.reset();
      // Back to RX through the PLL settling.
      setState(State::StandbyI, end);
      evaluate(end);
    });
  });
}

}  // namespace vboard::radio
