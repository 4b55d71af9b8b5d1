#include "vboard/radio/receive_engine.h"

#include <algorithm>
#include <utility>

#include "vboard/radio/chip_timing.h"
#include "vboard/radio/text.h"

namespace vboard::radio {

std::optional<unsigned> ReceiveEngine::matchPipe(const Frame& frame) const {
  const RegisterFile& r = s_.regs;
  if (frame.channel != r[kRfCh] || frame.rateKbps != r.rateKbps() ||
      frame.address.size() != r.addressWidth() || frame.crcBytes != r.crcBytes() ||
      frame.packetControl != !r.plainShockBurst()) {
    return std::nullopt;
  }
  if (s_.state == RadioState::AckWait) {
    // The PTX takes the ACK on pipe 0, whatever RX_PW_P0 and EN_RXADDR hold.
    if (frame.ack && frame.address == r.pipeAddressMsbFirst(0)) return 0u;
    return std::nullopt;
  }
  for (unsigned pipe = 0; pipe < 6; ++pipe) {
    if ((r[kEnRxAddr] >> pipe) & 1) {
      if (frame.address == r.pipeAddressMsbFirst(pipe)) return pipe;
    }
  }
  return std::nullopt;
}

bool ReceiveEngine::hearing() const {
  return s_.state == RadioState::Listening || (s_.state == RadioState::AckWait && s_.ackListening);
}

void ReceiveEngine::packetStarts(const Transmission& packet) {
  if (!hearing() || packet.lost) return;
  const auto pipe = matchPipe(packet.frame);
  if (!pipe) {
    if (s_.state == RadioState::AckWait && packet.frame.ack &&
        packet.frame.address == s_.regs.txAddressMsbFirst()) {
      trace_.info(packet.start, name_,
                  "an ACK for TX_ADDR is on the air, but RX_ADDR_P0 differs: the ACK is taken on "
                  "pipe 0 only, so it is not heard");
    }
    return;
  }
  if (s_.state == RadioState::AckWait && packet.addressEnd > s_.tx->windowEnd) return;
  if (s_.receiving) {
    // Two packets for us at once: neither can be decoded.
    s_.receiving->collided = true;
    trace_.info(packet.start, name_, "two packets overlap on the air: collision");
    return;
  }
  s_.receiving = Reception{packet.id, *pipe, s_.rxEpoch};
  chip_.reportActivity(packet.start);
}

void ReceiveEngine::packetEnds(const Transmission& packet) {
  if (!s_.receiving || s_.receiving->id != packet.id) return;
  const Reception r = *s_.receiving;
  s_.receiving.reset();
  const auto pipe = matchPipe(packet.frame);  // the configuration may have changed meanwhile
  const bool ok = !r.collided && r.epoch == s_.rxEpoch && !packet.cut && pipe && *pipe == r.pipe;
  const Picoseconds t = packet.end;
  if (s_.state == RadioState::AckWait && s_.tx) {
    if (ok) {
      transmit_.ackReceived(packet, t);
    } else if (!transmit_.ackWindowOpen()) {
      transmit_.noAckReceived(std::max(t, s_.tx->windowEnd));
    } else {
      chip_.reportActivity(t);  // back to standby-I if the minimum RX time is over
    }
    return;
  }
  if (s_.state == RadioState::Listening && ok) take(packet, r.pipe, t);
}

void ReceiveEngine::take(const Transmission& packet, unsigned pipe, Picoseconds t) {
  const Frame& frame = packet.frame;
  const std::size_t size = frame.payload.size();
  if (s_.regs.dynamicPayload(pipe)) {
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
  if (s_.rxFifo.size() >= kFifoDepth) {
    trace_.info(t, name_, format("RX FIFO full: packet on pipe %u lost, no ACK", pipe));
    return;
  }
  s_.regs[kRpd] = 1;
  const bool autoAck = (s_.regs[kEnAa] >> pipe) & 1;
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
    if (autoAck && s_.ackPayloadInFlight[pipe]) {
      // A new packet tells that the PTX got the ACK with our payload.
      s_.removeTxEntry(*s_.ackPayloadInFlight[pipe]);
      s_.ackPayloadInFlight[pipe].reset();
      flags |= kTxDs;
    }
  }
  if (flags) chip_.raiseFlags(flags, t);
  if (!autoAck || frame.noAck) return;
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

void ReceiveEngine::sendAck(unsigned pipe, unsigned pid, std::optional<std::uint64_t> payloadSerial,
                            Picoseconds t) {
  chip_.cancelStep();
  chip_.setState(RadioState::AckSending, t);
  chip_.scheduleStep(
      t + chip_.onCrystal(kSettleTime), [this, pipe, pid, payloadSerial](Picoseconds when) {
        Frame frame;
        frame.channel = s_.regs[kRfCh];
        frame.rateKbps = s_.regs.rateKbps();
        frame.address = s_.regs.pipeAddressMsbFirst(pipe);  // answered on the address it came on
        frame.pid = pid;
        frame.crcBytes = s_.regs.crcBytes();
        frame.ack = true;
        frame.crystal = chip_.crystal();
        if (payloadSerial) {
          for (const auto& entry : s_.txFifo) {
            if (entry.serial == *payloadSerial) frame.payload = entry.payload;
          }
        }
        const Transmission& packet = air_.transmit(radio_, name_, std::move(frame), when);
        s_.ackAirId = packet.id;
        chip_.reportActivity(when);
        chip_.scheduleStep(packet.end, [this](Picoseconds end) {
          s_.ackAirId.reset();
          // Back to RX through the PLL settling.
          chip_.setState(RadioState::StandbyI, end);
          chip_.evaluate(end);
        });
      });
}

}  // namespace vboard::radio
