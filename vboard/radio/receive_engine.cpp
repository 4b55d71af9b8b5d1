/*
 * Turns the air's packet starts and ends into what one nRF24L01+ receiver does with them.
 * packetStarts feeds every signal's power to the demodulator and detector, then filters by RX mode
 * and pipe. On a path-loss air it hands the packet to hear(); otherwise it locks on the packet
 * directly or marks a collision. packetEnds closes the locked reception and judges the bits read,
 * and conclude() passes the result to the transmit engine during an ACK wait or to take(), which
 * stores it and schedules the ACK. ChipState's receiving slot holds the one reception under way,
 * and its RPD fields follow rxModeBegins, latchRpd and receivePeriodEnds.
 */
#include "vboard/radio/receive_engine.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "vboard/radio/chip_timing.h"
#include "vboard/radio/text.h"
#include "vboard/rf/receiver_figures.h"

namespace vboard::radio {

namespace {

// Each radio draws its bit errors from a sequence of its own, by the air's
// seed and its name: not by the order the radios joined the air.
std::uint64_t radioSeed(std::uint64_t seed, const std::string& name) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;  // FNV-1a
  // Each name byte is mixed in turn, so the result depends on every byte and on their order.
  for (const unsigned char c : name) hash = (hash ^ c) * 0x100000001B3ULL;
  return seed ^ hash ^ 0x9E3779B97F4A7C15ULL;  // apart from the air's own loss draws
}

std::string rateText(unsigned kbps) {
  // Only 250 is written in kbit/s; 1000 and 2000 print as 1 and 2 Mbit/s.
  return kbps == 250 ? "250 kbit/s" : format("%u Mbit/s", kbps / 1000);
}

std::string crcText(unsigned crcBytes) { return crcBytes == 2 ? "CRC-16" : "CRC-8"; }

std::string packetText(const Transmission& p) {
  return format("packet %llu from %s", static_cast<unsigned long long>(p.id), p.from.c_str());
}

}  // namespace

// name_ and the detector keep references to `name`, so that string must outlive the engine.
ReceiveEngine::ReceiveEngine(const std::string& name, Trace& trace, Air& air, AirClient& radio,
                             ChipState& state, ChipControl& chip, TransmitEngine& transmit)
    : name_(name),
      trace_(trace),
      air_(air),
      radio_(radio),
      s_(state),
      chip_(chip),
      transmit_(transmit),
      demodulator_(radioSeed(air.seed(), name), air, name),
      detector_(air, name) {}

// Every frame setting must equal the register file's. For example, a frame with a 2-byte CRC is
// ignored by a receiver set for CRC-8. packetControl is true exactly when the chip is not in plain
// ShockBurst.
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
  // Enabled pipes are tried lowest first, so when two enabled pipes share an address the lower one
  // gets the packet.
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

void ReceiveEngine::packetStarts(const Transmission& packet, const Arrival& arrival) {
  // Every signal counts against the packet being received, whatever this
  // radio does with it.
  if (arrival.powerDbm) {
    demodulator_.signalStarts(packet, *arrival.powerDbm);
    detector_.signal(packet, *arrival.powerDbm);
  }
  if (packet.carrier || !hearing()) return;  // a carrier is only ever interference
  // No arrival power means the perfect link. A lost packet ends here, and a report is made only
  // when a test injected the loss and the packet matches a pipe.
  if (packet.lost && !arrival.powerDbm) {
    // Only a test's loss is told: the loss model's stays silent, as it always has.
    if (packet.injected == PacketFault::Lost && matchPipe(packet.frame)) {
      report(packet, packet.start, ReceptionOutcome::InjectedLoss, std::nullopt,
             format("%s lost: an injected fault", packetText(packet).c_str()));
    }
    return;
  }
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
  // During an ACK wait, an ACK whose address ends after the wait window has closed is not taken.
  if (s_.state == RadioState::AckWait && packet.addressEnd > s_.tx->windowEnd) return;
  // A path-loss air goes through hear(); the rest of this method is the perfect link only.
  if (arrival.powerDbm) {
    hear(packet, *arrival.powerDbm, *pipe);
    return;
  }
  if (s_.receiving) {
    // Two packets for us at once: neither can be decoded.
    s_.receiving->collided = true;
    trace_.info(packet.start, name_, "two packets overlap on the air: collision");
    return;
  }
  // The epoch is stored so that packetEnds rejects the packet if rxEpoch has changed before its
  // end.
  s_.receiving = Reception{&packet, *pipe, s_.rxEpoch};
  chip_.reportActivity(packet.start);
}

void ReceiveEngine::hear(const Transmission& packet, double powerDbm, unsigned pipe) {
  const unsigned rate = packet.frame.rateKbps;
  const std::string what = packetText(packet);
  // Sensitivity is checked first, so a packet too weak to hear is never reported as lost or
  // collided.
  if (powerDbm < rf::sensitivityDbm(rate)) {
    report(packet, packet.start, ReceptionOutcome::BelowSensitivity, powerDbm,
           format("%s not heard: %.1f dBm is below the %.0f dBm sensitivity at %s", what.c_str(),
                  powerDbm, rf::sensitivityDbm(rate), rateText(rate).c_str()));
    return;
  }
  // A lost packet that was strong enough is reported under its cause: the test's fault or the
  // air's loss model.
  if (packet.lost) {
    if (packet.injected == PacketFault::Lost) {
      report(packet, packet.start, ReceptionOutcome::InjectedLoss, powerDbm,
             format("%s lost: an injected fault", what.c_str()));
    } else {
      report(packet, packet.start, ReceptionOutcome::LossModel, powerDbm,
             format("%s lost: the air's loss model dropped it", what.c_str()));
    }
    return;
  }
  if (s_.receiving && takesOver(packet, powerDbm)) {
    // Within the locked packet's first preamble bit the receiver has not
    // synchronised on it: a packet that swamps it is what the correlator
    // finds. Two nodes sending at the same instant are heard as the stronger.
    const Transmission& displaced = *s_.receiving->packet;
    Demodulation swamped;
    swamped.captured = false;
    // Negative here, since the newcomer is stronger; example: locked at -70 dBm and newcomer at
    // -55 dBm gives -15 dB.
    swamped.carrierToInterferenceDb = lockedPowerDbm_ - powerDbm;
    swamped.interfererFrom = packet.from;
    swamped.interfererId = packet.id;
    report(displaced, packet.start, ReceptionOutcome::Collided, lockedPowerDbm_,
           format("%s lost: %s took the receiver over in its preamble at C/I %.1f dB (%.0f dB "
                  "needed at %s)",
                  packetText(displaced).c_str(), what.c_str(), swamped.carrierToInterferenceDb,
                  rf::captureRatioDb(rate), rateText(rate).c_str()),
           &swamped);
    // Clearing the slot makes the code below lock on the newcomer instead.
    s_.receiving.reset();
  }
  // Still busy: the newcomer came too late or too weak. It is not locked, and it counts only as
  // interference, since packetStarts already gave it to the demodulator.
  if (s_.receiving) {
    report(packet, packet.start, ReceptionOutcome::ReceiverBusy, powerDbm,
           format("%s not received: the receiver is busy with %s", what.c_str(),
                  packetText(*s_.receiving->packet).c_str()));
    return;
  }
  s_.receiving = Reception{&packet, pipe, s_.rxEpoch};
  // Kept for the capture test in takesOver and for the power in this packet's later reports.
  lockedPowerDbm_ = powerDbm;
  demodulator_.lock(packet, powerDbm);
  chip_.reportActivity(packet.start);
}

bool ReceiveEngine::takesOver(const Transmission& packet, double powerDbm) const {
  const Transmission& locked = *s_.receiving->packet;
  // The capture window is only the locked packet's first bit time, from its own start.
  const Picoseconds firstBitEnd = locked.start + bitsToTime(1, locked.frame.rateKbps);
  return packet.start < firstBitEnd &&
         powerDbm - lockedPowerDbm_ >= rf::captureRatioDb(packet.frame.rateKbps);
}

void ReceiveEngine::packetEnds(const Transmission& packet) {
  // Called before the check below, so the demodulator is told of every ending signal, not only the
  // locked packet.
  const std::optional<Demodulation> heard = demodulator_.signalEnds(packet);
  if (!s_.receiving || s_.receiving->packet != &packet) return;
  const Reception r = *s_.receiving;
  s_.receiving.reset();
  const auto pipe = matchPipe(packet.frame);  // the configuration may have changed meanwhile
  // Accepted only if RX mode was not left and re-entered, the sender did not stop early, and the
  // frame still matches the same pipe. Example: locked on pipe 1, with RX_ADDR changed so that it
  // now matches pipe 2, is rejected.
  const bool ok = r.epoch == s_.rxEpoch && !packet.cut && pipe && *pipe == r.pipe;
  if (!heard) {
    // Perfect link with a test's flipped bits: judged from those bits alone, unless it already
    // failed or collided.
    if (ok && !r.collided && !packet.injectedErrors.empty()) {
      const std::optional<Transmission> read = judgeInjected(packet, r.pipe);
      conclude(read ? *read : packet, read.has_value(), r.pipe);
      return;
    }
    conclude(packet, ok && !r.collided, r.pipe);
    return;
  }
  // A cut packet is reported here; ok is false for it, so it is concluded as failed just below.
  if (packet.cut) {
    report(packet, packet.end, ReceptionOutcome::Cut, lockedPowerDbm_,
           format("%s lost: its sender stopped before its end", packetText(packet).c_str()),
           &*heard);
  }
  if (!ok) {
    conclude(packet, false, r.pipe);
    return;
  }
  if (packet.injectedErrors.empty()) {
    const std::optional<Transmission> read = judge(packet, *heard, r.pipe);
    conclude(read ? *read : packet, read.has_value(), r.pipe);
    return;
  }
  // A test's flipped bits on top of those the air flipped (twice is right again).
  Demodulation withFault = *heard;
  // errors stays sorted, so lower_bound finds the place. Example: air errors {12, 40} with
  // injected {40, 77} give {12, 77}.
  for (const std::uint64_t bit : packet.injectedErrors) {
    const auto at = std::lower_bound(withFault.errors.begin(), withFault.errors.end(), bit);
    if (at != withFault.errors.end() && *at == bit) {
      withFault.errors.erase(at);
    } else {
      withFault.errors.insert(at, bit);
    }
  }
  const std::optional<Transmission> read = judge(packet, withFault, r.pipe);
  conclude(read ? *read : packet, read.has_value(), r.pipe);
}

std::optional<Transmission> ReceiveEngine::judgeInjected(const Transmission& packet,
                                                         unsigned pipe) {
  // A perfect link gets every bit right but those a test flipped.
  const Frame& sent = packet.frame;
  // The noise callback always returns false, so this reading has no random bits in it.
  const ReadBack read = readBack(sent, packet.crc, packet.injectedErrors,
                                 s_.regs.dynamicPayload(pipe), [] { return false; });
  const std::string what = packetText(packet);
  // Any address error, unreadable length or CRC failure loses the packet, with the first cause
  // found reported.
  if (read.addressErrors > 0 || read.lengthInvalid || !read.crcPassed) {
    report(packet, packet.end, ReceptionOutcome::InjectedCorruption, std::nullopt,
           format("%s lost: an injected fault flipped a bit, %s failed", what.c_str(),
                  crcText(sent.crcBytes).c_str()));
    return std::nullopt;
  }
  Transmission out = packet;
  out.frame = read.frame;
  out.crc = read.crc;
  // Any injected flip that gets through is reported as corrupted, and the frame and CRC as read
  // replace those sent.
  report(packet, packet.end, ReceptionOutcome::ReceivedCorrupted, std::nullopt,
         format("%s delivered with a corrupted payload: the CRC is off (an injected fault)",
                what.c_str()));
  return out;
}

std::optional<Transmission> ReceiveEngine::judge(const Transmission& packet,
                                                 const Demodulation& heard, unsigned pipe) {
  const Frame& sent = packet.frame;
  // Unlike judgeInjected, the noise callback here draws from the demodulator's own per-radio
  // sequence.
  const ReadBack read = readBack(sent, packet.crc, heard.errors, s_.regs.dynamicPayload(pipe),
                                 [this] { return demodulator_.noiseBit(); });
  // Bits wrong after the preamble, which only trains the receiver.
  const auto errors =
      static_cast<unsigned>(std::count_if(heard.errors.begin(), heard.errors.end(),
                                          [](std::uint64_t bit) { return bit >= kPreambleBits; }));
  const std::string what = packetText(packet);
  const unsigned rate = sent.rateKbps;
  // What took it over: another packet, or a source that is not one.
  const std::string taker = heard.interfererDescription.empty()
                                ? format("collided with packet %llu from %s",
                                         static_cast<unsigned long long>(heard.interfererId),
                                         heard.interfererFrom.c_str())
                                : format("drowned by %s (%s)", heard.interfererFrom.c_str(),
                                         heard.interfererDescription.c_str());
  // When the demodulator kept capture, no collision text leads the reason.
  const std::string collision =
      heard.captured
          ? std::string()
          : format("%s at C/I %.1f dB (%.0f dB needed at %s); ", taker.c_str(),
                   heard.carrierToInterferenceDb, rf::captureRatioDb(rate), rateText(rate).c_str());
  // When capture was lost, every failure is reported as Collided, whatever cause is passed.
  const auto lost = [&](ReceptionOutcome cause, const std::string& why) {
    report(packet, packet.end, heard.captured ? cause : ReceptionOutcome::Collided, lockedPowerDbm_,
           format("%s lost: %s%s", what.c_str(), collision.c_str(), why.c_str()), &heard);
    return std::nullopt;
  };
  // Checked in order: address, then length, then CRC; the first that fails is the reason given.
  if (read.addressErrors > 0) {
    return lost(ReceptionOutcome::AddressNotRecognised,
                format("%u bit errors, %u of them in its address: not recognised", errors,
                       read.addressErrors));
  }
  if (read.lengthInvalid) {
    return lost(ReceptionOutcome::LengthInvalid,
                format("%u bit errors, its length field reads more than 32 bytes", errors));
  }
  if (!read.crcPassed) {
    // The injected fault is blamed only when capture held; otherwise the collision is the reason.
    if (packet.injected == PacketFault::Corrupted && heard.captured) {
      return lost(ReceptionOutcome::InjectedCorruption,
                  format("%u bit errors, one of them an injected fault, %s failed", errors,
                         crcText(sent.crcBytes).c_str()));
    }
    return lost(ReceptionOutcome::BitErrors,
                format("%u bit errors, %s failed", errors, crcText(sent.crcBytes).c_str()));
  }
  Transmission out = packet;
  out.frame = read.frame;
  out.crc = read.crc;
  // The address is not compared, since any address error was already rejected above; a packet
  // passing the CRC can still differ in payload, PID or no-ACK bit.
  const bool intact = read.frame.payload == sent.payload && read.frame.pid == sent.pid &&
                      read.frame.noAck == sent.noAck;
  if (intact) {
    report(packet, packet.end, ReceptionOutcome::Received, lockedPowerDbm_,
           format("%s received", what.c_str()), &heard);
    return out;
  }
  const char* part = read.frame.payload == sent.payload ? "control field" : "payload";
  // With no CRC there is nothing to pass, so the text says the CRC is off instead.
  const std::string check = sent.crcBytes == 0
                                ? std::string(": the CRC is off")
                                : format(" that passed %s", crcText(sent.crcBytes).c_str());
  report(packet, packet.end, ReceptionOutcome::ReceivedCorrupted, lockedPowerDbm_,
         format("%s delivered with a corrupted %s%s (%s%u bit errors)", what.c_str(), part,
                check.c_str(), collision.c_str(), errors),
         &heard);
  return out;
}

// On the perfect link powerDbm is empty, so the report has power 0 with powerKnown false. Without
// a demodulation, C/I stays infinite and the bit count is not set here.
void ReceiveEngine::report(const Transmission& packet, Picoseconds t, ReceptionOutcome outcome,
                           std::optional<double> powerDbm, std::string text,
                           const Demodulation* heard) {
  ReceptionReport r;
  r.t = t;
  r.receiver = name_;
  r.from = packet.from;
  r.packetId = packet.id;
  r.outcome = outcome;
  r.powerDbm = powerDbm.value_or(0);
  r.powerKnown = powerDbm.has_value();
  r.carrierToInterferenceDb = std::numeric_limits<double>::infinity();
  if (heard != nullptr) {
    r.bitErrors = static_cast<unsigned>(
        std::count_if(heard->errors.begin(), heard->errors.end(),
                      [](std::uint64_t bit) { return bit >= kPreambleBits; }));
    r.carrierToInterferenceDb = heard->carrierToInterferenceDb;
    r.interfererFrom = heard->interfererFrom;
    r.interfererId = heard->interfererId;
  }
  r.text = std::move(text);
  air_.reportReception(r);
}

// Called for every packet that was locked, good or not. A good one latches RPD first, so the
// register holds the value from the packet's end.
void ReceiveEngine::conclude(const Transmission& packet, bool ok, unsigned pipe) {
  const Picoseconds t = packet.end;
  if (ok) latchRpd(t);  // a valid packet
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
  if (s_.state == RadioState::Listening && ok) take(packet, pipe, t);
}

void ReceiveEngine::take(const Transmission& packet, unsigned pipe, Picoseconds t) {
  const Frame& frame = packet.frame;
  const std::size_t size = frame.payload.size();
  if (s_.regs.dynamicPayload(pipe)) {
    // A dynamic payload must be 1 to kMaxPayload bytes; anything else is dropped without a trace.
    if (size == 0 || size > kMaxPayload) return;
  } else {
    const unsigned width = s_.regs[kRxPwP0 + pipe];
    // A static width must match exactly, and a width of 0 accepts nothing.
    if (width == 0 || width != size) {
      trace_.info(t, name_,
                  format("%zu-byte packet on pipe %u not received: RX_PW_P%u is %u", size, pipe,
                         pipe, width));
      return;
    }
  }
  // A full FIFO drops the packet before the PID/CRC record is touched and before any ACK.
  if (s_.rxFifo.size() >= kFifoDepth) {
    trace_.info(t, name_, format("RX FIFO full: packet on pipe %u lost, no ACK", pipe));
    return;
  }
  // On the perfect link RPD is set here, before the copy check, so a copy sets it too.
  if (!air_.pathLoss()) s_.regs[kRpd] = 1;
  const bool autoAck = (s_.regs[kEnAa] >> pipe) & 1;
  // A copy is a packet whose PID and CRC equal the last pair recorded on its pipe, and pairs are
  // recorded only with auto-acknowledge on. Example: PID 2 with CRC 0x1A2B arriving twice in a row
  // is stored once.
  const std::pair<unsigned, std::uint16_t> id{frame.pid, packet.crc};
  const bool copy = autoAck && s_.lastPidCrc[pipe] == id;
  if (autoAck) s_.lastPidCrc[pipe] = id;
  std::uint8_t flags = 0;
  if (copy && packet.retransmission) {
    trace_.info(t, name_,
                format("packet with PID %u on pipe %u is a copy of the last one: ACKed, not "
                       "stored",
                       frame.pid, pipe));
  } else if (copy) {
    // Its sender meant a new payload (it started afresh with the same PID
    // and bytes): the receiver cannot tell, so it is lost without a word.
    report(packet, t, ReceptionOutcome::Duplicate,
           air_.pathLoss() ? std::optional<double>(lockedPowerDbm_) : std::nullopt,
           format("%s, a new payload, has the PID (%u) and CRC of the last one on pipe %u: "
                  "ACKed, not stored",
                  packetText(packet).c_str(), frame.pid, pipe));
  } else {
    s_.rxFifo.push_back(RxEntry{pipe, frame.payload, packet.from, packet.id});
    flags |= kRxDr;
    if (autoAck && s_.ackPayloadInFlight[pipe]) {
      // A new packet tells that the PTX got the ACK with our payload.
      s_.removeTxEntry(*s_.ackPayloadInFlight[pipe]);
      s_.ackPayloadInFlight[pipe].reset();
      flags |= kTxDs;
    }
  }
  // RX_DR and TX_DS are raised together, in one call.
  if (flags) chip_.raiseFlags(flags, t);
  // Copies are still ACKed unless auto-acknowledge is off or the frame asks for no ACK.
  if (!autoAck || frame.noAck) return;
  // The first ACK payload queued for this pipe, in FIFO order, rides on ACKs until a new packet
  // shows it arrived.
  if (!s_.ackPayloadInFlight[pipe]) {
    for (const auto& entry : s_.txFifo) {
      if (entry.ackPayload && entry.pipe == pipe) {
        s_.ackPayloadInFlight[pipe] = entry.serial;
        break;
      }
    }
  }
  // The PacketRef names the packet answered, so the air can find an ACK fault set for it.
  sendAck(pipe, frame.pid, s_.ackPayloadInFlight[pipe], PacketRef{packet.from, packet.ordinal}, t);
}

void ReceiveEngine::sendAck(unsigned pipe, unsigned pid, std::optional<std::uint64_t> payloadSerial,
                            PacketRef answering, Picoseconds t) {
  // Any pending chip step is dropped, and the ACK goes out after the settling time, measured on
  // the chip's crystal.
  chip_.cancelStep();
  chip_.setState(RadioState::AckSending, t);
  chip_.scheduleStep(
      t + chip_.onCrystal(kSettleTime),
      [this, pipe, pid, payloadSerial, answering = std::move(answering)](Picoseconds when) {
        Frame frame;
        frame.channel = s_.regs[kRfCh];
        frame.rateKbps = s_.regs.rateKbps();
        frame.address = s_.regs.pipeAddressMsbFirst(pipe);  // answered on the address it came on
        frame.pid = pid;
        frame.crcBytes = s_.regs.crcBytes();
        frame.ack = true;
        frame.crystal = chip_.crystal();
        frame.powerDbm = s_.regs.txPowerDbm();
        if (payloadSerial) {
          // The payload is looked up by serial when the ACK is sent; if that entry is gone, the
          // ACK goes out empty.
          for (const auto& entry : s_.txFifo) {
            if (entry.serial == *payloadSerial) frame.payload = entry.payload;
          }
        }
        const Transmission& packet =
            air_.transmit(radio_, name_, std::move(frame), when, answering);
        // Held until the ACK's end, when the follow-up step clears it.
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

// On the perfect link only the register is touched. On a path-loss air a new period clears the
// latch, and RPD follows the detector unless it is latched.
void ReceiveEngine::rxModeBegins(Picoseconds t, bool newPeriod) {
  if (!air_.pathLoss()) {
    if (!newPeriod) s_.regs[kRpd] = 0;  // a PRX's every RX mode; a PTX's ACK wait leaves it
    return;
  }
  // A PRX back from its ACK keeps the period under way and any latch; if no period is under way,
  // one starts.
  if (newPeriod || !s_.rpdPeriod) {
    s_.rpdPeriod = true;
    s_.rpdLatched = false;
  }
  if (!s_.rpdLatched) {
    s_.rpdLive = true;
    // The detector needs 40 us in RX counted from here before it can read high.
    s_.rpdLiveFrom = t;
  }
}

void ReceiveEngine::latchRpd(Picoseconds t) {
  // Latches once per live span; a later call keeps the first value.
  if (!s_.rpdLive) return;
  sampleRpd(t);
  s_.rpdLive = false;
  s_.rpdLatched = true;
}

void ReceiveEngine::receivePeriodEnds(Picoseconds t) {
  latchRpd(t);
  s_.rpdPeriod = false;
}

std::uint8_t ReceiveEngine::rpdAt(Picoseconds t) const {
  // Not live means the register already holds the latched or perfect-link value.
  if (!s_.rpdLive) return s_.regs[kRpd];
  return detector_.high(t, s_.rpdLiveFrom, s_.regs[kRfCh], s_.regs.rateKbps()) ? 1 : 0;
}

void ReceiveEngine::sampleRpd(Picoseconds t) { s_.regs[kRpd] = rpdAt(t); }

}  // namespace vboard::radio
