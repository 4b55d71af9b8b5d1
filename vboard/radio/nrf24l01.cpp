/*
 * Runs the transceiver's state machine: the supply and its power-on reset, CE edges, the radio
 * states and their timed steps, the IRQ pin, and the activity report of which power mode the chip
 * is drawing current for. The constructor ties the SPI port to the command decoder, and the
 * transmit and receive engines to this chip, all sharing the one ChipState s_. After any command,
 * CE edge or finished step, evaluate picks the next state from PWR_UP, PRIM_RX, CE, MAX_RT and the
 * TX FIFO. setState bumps rxEpoch so that a reception under way is dropped on every change of
 * state. The earliest* queries tell a scheduler how soon this chip can next reach the air or hear
 * it.
 */
#include "vboard/radio/nrf24l01.h"

#include <algorithm>
#include <utility>

#include "vboard/radio/text.h"

namespace vboard::radio {

// Members are built in declaration order: the engines and the decoder take references to s_ and to
// this chip. port_ comes after them, so it listens to the pins only once they exist.
Nrf24l01::Nrf24l01(std::string name, VirtualClock& clock, Trace& trace, Air& air, ChipPins pins)
    : name_(std::move(name)),
      clock_(clock),
      trace_(trace),
      air_(air),
      pins_(pins),
      miso_(pins.miso.addDriver(name_ + " MISO")),
      irq_(pins.irq.addDriver(name_ + " IRQ")),
      porTimer_(clock),
      stateTimer_(clock),
      transmit_(name_, clock, trace, air, *this, s_, *this),
      receive_(name_, trace, air, *this, s_, *this, transmit_),
      decoder_(name_, trace, s_, *this),
      port_(decoder_, pins.csn, pins.sck, pins.mosi, pins.miso, &miso_,
            SpiLimits{kMinSckPeriod, kDataSetup, kDataHold}) {
  // The chip starts powered and out of reset: the registers take their reset values before CE is
  // sampled from its net.
  reset();
  s_.ce = pins.ce.level();
  // Every later CE edge goes through onCe, which drops it unless the supply is fully on.
  ceListener_ = pins.ce.onChange([this](bool level, Picoseconds t) { onCe(level, t); });
  // IRQ is active low, so a high level means no flag is pending.
  irq_.drive(true, clock_.now());
  // Attached under its name, the chip is told of each packet on the air through airStart, airEnd
  // and airPresent.
  onAir_ = air_.attach(*this, name_);
}

// ---------------------------------------------------------------------------
// Supply

void Nrf24l01::reset() {
  // Timers and the carrier are stopped first, so no pending step runs against the fresh state.
  cancelAll();
  s_ = ChipState{};
}

void Nrf24l01::setPowered(bool on, Picoseconds t, Picoseconds resetTime) {
  // The order matters: powerDown still needs the old state to cut the packet or ACK on air before
  // reset throws away their ids.
  if (!on) {
    if (supply_ == Supply::Off) return;
    powerDown(t);  // cuts what is on air and stops every timer
    reset();
    supply_ = Supply::Off;
    port_.setListening(false, t);
    irq_.release(t);
    trace_.info(t, name_, "supply off: registers and FIFOs lost, MISO and IRQ released");
    return;
  }
  // A second "on" while in reset or already on changes nothing, so the power-on reset is never
  // restarted.
  if (supply_ != Supply::Off) return;
  supply_ = Supply::InReset;
  if (resetTime == 0) {
    trace_.info(t, name_, "supply on: out of reset at once, as at the run's start");
    finishPowerOnReset(t);
    return;
  }
  trace_.info(t, name_,
              format("supply on: power-on reset for %.0f ms, commands before its end are ignored",
                     toMicroseconds(resetTime) / 1000.0));
  // The timer reads the clock when it fires, so finishPowerOnReset gets the instant the reset
  // actually ends.
  porTimer_.start(t + resetTime, [this] { finishPowerOnReset(clock_.now()); });
}

void Nrf24l01::finishPowerOnReset(Picoseconds t) {
  // onCe ignored every edge during the reset (hearsPins is false), so CE is read from its net
  // afterwards rather than trusted from s_.
  reset();
  supply_ = Supply::On;
  // The pins as they are now; a CSN already low frames nothing until it rises and falls.
  port_.setListening(true, t);
  s_.ce = pins_.ce.level();
  setState(State::PowerDown, t);
  // IRQ was released at supply off; this drives it again from the fresh STATUS and CONFIG.
  updateIrq(t);
}

// ---------------------------------------------------------------------------
// Timers

void Nrf24l01::scheduleStep(Picoseconds when, std::function<void(Picoseconds)> action) {
  // The action gets the clock's time when the step fires.
  stateTimer_.start(when, [this, action = std::move(action)] { action(clock_.now()); });
}

void Nrf24l01::cancelAll() {
  porTimer_.cancel();
  stateTimer_.cancel();
  // Clearing carrierOn_ keeps earliestAirOutput from counting a carrier stretch that will no
  // longer be sent.
  carrierOn_ = false;
  transmit_.cancel();
}

// ---------------------------------------------------------------------------
// Pins

void Nrf24l01::onCe(bool level, Picoseconds t) {
  // Pin edges count only with the supply fully on, not while off or in reset.
  if (!hearsPins()) return;
  if (level == s_.ce) return;
  s_.ce = level;
  if (level) {
    // lastCeRise feeds the Thce check below and the Tpece2csn check on the next CSN fall, which
    // ceRiseChecked allows once per rise. reuseArmed lets a reused payload go out once per CE rise
    // (see evaluate).
    s_.lastCeRise = t;
    s_.ceRiseChecked = false;
    s_.reuseArmed = true;
    // The state machine follows CE's level: a CE held high through power-down
    // or start-up takes effect once the chip reaches standby-I.
    if (s_.state == State::StartUp) {
      // For example, PWR_UP at 0 and CE rising at 0.4 ms leave 1.1 ms of the 1.5 ms start-up.
      const Picoseconds left = s_.powerUpAt + kStartUpTime - t;
      trace_.warning(t, name_,
                     format("CE rose %.1f us after PWR_UP, %.1f us before the 1.5 ms start-up "
                            "(Tpd2stby) ends: the chip acts on it only once start-up is over",
                            toMicroseconds(t - s_.powerUpAt), toMicroseconds(left)));
    }
  } else {
    // Only a settling started by a CE rise is cut. CE high from 100 us to 106 us is 6 us, under 10
    // us, so the pending step and s_.tx are dropped.
    if (s_.state == State::TxSettling && s_.settleFromCeRise && t - s_.lastCeRise < kMinCeHigh) {
      // Thce: a pulse shorter than 10 us does not start a transmission.
      stateTimer_.cancel();
      s_.tx.reset();
      trace_.warning(t, name_,
                     format("CE high for only %.3f us (Thce: at least 10 us): no transmission",
                            toMicroseconds(t - s_.lastCeRise)));
      setState(State::StandbyI, t);
    }
  }
  // Both edges are evaluated: a falling CE can also end RX or send a PRX back to standby-I.
  evaluate(t);
}

void Nrf24l01::updateIrq(Picoseconds t) {
  // The flag bits line up with CONFIG's mask bits, so a flag drives IRQ low only while its mask
  // bit is clear. Any one unmasked flag is enough.
  const std::uint8_t active =
      s_.regs[kStatus] & kFlags & static_cast<std::uint8_t>(~s_.regs[kConfig]);
  irq_.drive(active == 0, t);
}

void Nrf24l01::raiseFlags(std::uint8_t flags, Picoseconds t) {
  // Flags only accumulate; only a STATUS write clears them.
  s_.regs[kStatus] |= flags;
  updateIrq(t);
}

// ---------------------------------------------------------------------------
// Radio states

void Nrf24l01::setState(State state, Picoseconds t) {
  // Setting the state it already has leaves rxEpoch alone, so a reception survives it.
  if (state == s_.state) return;
  s_.state = state;
  ++s_.rxEpoch;  // any change ends a reception under way
  reportActivity(t);
}

Nrf24l01::Activity Nrf24l01::activity() const {
  Activity a;
  a.txPowerDbm = s_.regs.txPowerDbm();
  a.rateKbps = s_.regs.rateKbps();
  switch (s_.state) {
    case State::PowerDown:
      a.mode = PowerMode::PowerDown;
      break;
    case State::StartUp:
      a.mode = PowerMode::StartUp;
      break;
    case State::StandbyI:
      a.mode = PowerMode::StandbyI;
      break;
    case State::StandbyII:
      a.mode = PowerMode::StandbyII;
      break;
    case State::TxSettling:
      a.mode = PowerMode::TxSettling;
      break;
    case State::Transmitting:
      a.mode = PowerMode::Tx;
      break;
    case State::AckWait:
      // A PTX waiting for an ACK counts as RX settling until it listens, then as RX. Once its
      // listen window has lapsed with nothing being received, it counts as standby-I.
      a.mode = !s_.ackListening                      ? PowerMode::RxSettling
               : s_.ackListenLapsed && !s_.receiving ? PowerMode::StandbyI
                                                     : PowerMode::Rx;
      break;
    case State::RxSettling:
      a.mode = PowerMode::RxSettling;
      break;
    case State::Listening:
      a.mode = PowerMode::Rx;
      break;
    case State::AckSending:
      // Sending an ACK counts as TX settling until the ACK has an id on the air.
      a.mode = s_.ackAirId ? PowerMode::Tx : PowerMode::TxSettling;
      break;
  }
  return a;
}

const char* Nrf24l01::powerModeName(PowerMode mode) {
  switch (mode) {
    case PowerMode::PowerDown:
      return "power-down";
    case PowerMode::StartUp:
      return "start-up";
    case PowerMode::StandbyI:
      return "standby-I";
    case PowerMode::StandbyII:
      return "standby-II";
    case PowerMode::TxSettling:
      return "TX settling";
    case PowerMode::Tx:
      return "TX";
    case PowerMode::RxSettling:
      return "RX settling";
    case PowerMode::Rx:
      return "RX";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

std::optional<Picoseconds> Nrf24l01::committedAirOutput() const {
  switch (s_.state) {
    case State::TxSettling:
    case State::Transmitting:
    case State::AckSending:
      // In these states the pending step is either the end of settling (the packet's start) or the
      // end of the packet on air.
      if (stateTimer_.pending()) return stateTimer_.due();
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<Picoseconds> Nrf24l01::earliestSettled(std::optional<Picoseconds> actionAt) const {
  // Sending or hearing, the chip first settles (TX or RX); from power-down
  // its crystal starts first. During start-up, CE and a payload may already
  // wait for standby-I: nothing more need act.
  if (s_.state == State::StartUp && stateTimer_.pending()) {
    // Start-up ends at the timer; CE or a queued payload may already be waiting, so settling can
    // follow at once without any further action.
    return stateTimer_.due() + kShortestSettle;
  }
  if (!actionAt) return std::nullopt;
  // For example, with an action at T the result is T + kStartUpTime + kShortestSettle from
  // power-down, and T + kShortestSettle otherwise.
  const Picoseconds startUp = s_.state == State::PowerDown ? kStartUpTime : 0;
  return *actionAt + startUp + kShortestSettle;
}

std::optional<Picoseconds> Nrf24l01::earliestAirOutput(std::optional<Picoseconds> actionAt) const {
  if (carrierOn_ && stateTimer_.pending()) {
    // The carrier's next stretch follows at the step, with no settling.
    const auto settled = earliestSettled(actionAt);
    // Whichever comes first: the carrier's next stretch at the step, or a settling after the
    // action.
    return settled ? std::min(*settled, stateTimer_.due()) : stateTimer_.due();
  }
  if (s_.state == State::Transmitting && stateTimer_.pending() &&
      (!actionAt || *actionAt >= stateTimer_.due())) {
    // Every air has had the packet since its start; only a cut, an action
    // before its end, could still change it. None comes before the end, so
    // whatever comes next needs settling after it.
    return std::min(stateTimer_.due(), actionAt.value_or(stateTimer_.due())) + kShortestSettle;
  }
  if (const auto committed = committedAirOutput()) return committed;
  return earliestSettled(actionAt);
}

std::optional<Picoseconds> Nrf24l01::earliestHearing(std::optional<Picoseconds> actionAt) const {
  if (receive_.hearing()) return clock_.now();
  switch (s_.state) {
    case State::PowerDown:
    case State::StartUp:
    case State::StandbyI:
    case State::StandbyII:
    case State::TxSettling:
    case State::Transmitting:
      // RX mode, for an ACK or as a primary receiver, follows RX settling.
      return earliestSettled(actionAt);
    // The remaining states are treated as already settling into RX: the step that ends them counts
    // as the action.
    default:
      // Settling into RX already: the step that ends it is an action.
      return actionAt;
  }
}

void Nrf24l01::reportActivity(Picoseconds t) {
  const Activity now = activity();
  // Listeners hear only of changes. Activity compares mode, power and rate, so an RF_SETUP change
  // alone also notifies.
  if (now == reported_) return;
  reported_ = now;
  activityListeners_.forEach([&now, t](auto& listener) { listener(now, t); });
}

void Nrf24l01::evaluate(Picoseconds t) {
  // PWR_UP cleared: from any state the chip drops to power-down, which cuts anything on air.
  if (!(s_.regs[kConfig] & kPwrUp)) {
    if (s_.state != State::PowerDown) powerDown(t);
    return;
  }
  if (s_.state == State::PowerDown) {
    setState(State::StartUp, t);
    s_.powerUpAt = t;
    // After start-up the chip reaches standby-I and is evaluated again, so a CE held high or a
    // queued payload acts then.
    scheduleStep(t + kStartUpTime, [this](Picoseconds when) {
      setState(State::StandbyI, when);
      evaluate(when);
    });
    return;
  }
  const bool prx = s_.regs[kConfig] & kPrimRx;
  const bool ce = s_.ce;
  switch (s_.state) {
    case State::StartUp:
    case State::TxSettling:
    case State::Transmitting:
    case State::AckWait:
    case State::AckSending:
      return;  // start-up and ESB sequences run to their end, then come back here
    case State::RxSettling:
    case State::Listening:
      // RX lasts only while PRIM_RX and CE are both high. Otherwise the pending settle step is
      // cancelled and the reception is dropped.
      if (prx && ce) return;
      stateTimer_.cancel();
      s_.receiving.reset();
      setState(State::StandbyI, t);
      break;
    default:
      break;
  }
  // A receive period is closed whenever the chip is not to be in RX.
  if (!prx || !ce) receive_.receivePeriodEnds(t);
  if (!ce) {
    setState(State::StandbyI, t);
    return;
  }
  if (prx) {
    setState(State::RxSettling, t);
    // Settling is timed on the crystal, so a fast one shortens it. Only when settling ends does
    // the chip tell the air it is listening.
    scheduleStep(t + onCrystal(kSettleTime), [this](Picoseconds) {
      receive_.rxModeBegins(clock_.now(), false);
      setState(State::Listening, clock_.now());
      air_.startListening(*this);
    });
    return;
  }
  if (testModeCarrier()) {
    carrierOn_ = true;
    setState(State::TxSettling, t);
    scheduleStep(t + onCrystal(kSettleTime), [this](Picoseconds when) { sendCarrier(when); });
    return;
  }
  // PTX with CE high. After MAX_RT nothing is sent until the flag is cleared.
  if (s_.regs[kStatus] & kMaxRt) {
    setState(State::StandbyII, t);
    return;
  }
  // Under REUSE_TX_PL the last payload is sent again only after a fresh CE rise has armed it.
  // Otherwise a queued payload is needed.
  if (s_.reuse ? (s_.lastSent && s_.reuseArmed) : !s_.txFifo.empty()) {
    transmit_.start(t);
    return;
  }
  setState(State::StandbyII, t);
}

bool Nrf24l01::testModeCarrier() const {
  const std::uint8_t setup = s_.regs[kRfSetup];
  // All five conditions must hold; losing any one of them ends the carrier at its next stretch.
  return (s_.regs[kConfig] & kPwrUp) && !(s_.regs[kConfig] & kPrimRx) && s_.ce &&
         (setup & kContWave) && (setup & kPllLock);
}

void Nrf24l01::sendCarrier(Picoseconds t) {
  // The conditions are checked again at each stretch end. When they no longer hold, the chip goes
  // to standby-I and is evaluated from there.
  if (!testModeCarrier()) {
    carrierOn_ = false;
    setState(State::StandbyI, t);
    evaluate(t);
    return;
  }
  // Only the first stretch is logged; the later ones arrive already in Transmitting.
  if (s_.state != State::Transmitting) {
    trace_.info(t, name_,
                format("test mode: continuous carrier on channel %u at %d dBm",
                       static_cast<unsigned>(s_.regs[kRfCh]), s_.regs.txPowerDbm()));
  }
  setState(State::Transmitting, t);
  const Transmission& stretch =
      air_.transmitCarrier(*this, name_, s_.regs[kRfCh], s_.regs.rateKbps(), s_.regs.txPowerDbm(),
                           t, onCrystal(kCarrierStretch));
  // Each stretch schedules the next at its end, so a change takes effect only then.
  scheduleStep(stretch.end, [this](Picoseconds end) { sendCarrier(end); });
}

void Nrf24l01::powerDown(Picoseconds t) {
  // The air ids are used before cancelAll and the resets below discard them.
  if (s_.tx && s_.tx->airId) air_.cut(*s_.tx->airId, t);
  if (s_.ackAirId) air_.cut(*s_.ackAirId, t);
  s_.ackAirId.reset();
  receive_.receivePeriodEnds(t);
  cancelAll();
  s_.tx.reset();
  s_.receiving.reset();
  s_.ackListening = false;
  setState(State::PowerDown, t);
}

std::vector<std::pair<std::string, std::string>> Nrf24l01::registerDump() const {
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&](std::uint8_t address) {
    const RegisterInfo& info = registerInfo(address);
    if (info.kind == RegisterKind::Address) {
      auto bytes = s_.regs.addressBytes(address);
      // Stored least significant byte first, shown most significant first.
      std::reverse(bytes.begin(), bytes.end());
      out.emplace_back(info.name, hex(bytes));
    } else {
      out.emplace_back(info.name, format("%02X", reg(address)));
    }
  };
  // Every register from CONFIG's address 0 up to FIFO_STATUS, then DYNPD and FEATURE, which lie
  // above it.
  for (std::uint8_t a = 0; a <= kFifoStatus; ++a) add(a);
  add(kDynpd);
  add(kFeature);
  return out;
}

}  // namespace vboard::radio
