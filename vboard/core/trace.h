// The board's one trace: every model reports what it does as timestamped
// events. Tests assert on it, nrf24sim prints from it, the VCD and JSON
// writers are subscribers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vboard/core/subscription.h"
#include "vboard/core/time.h"

namespace vboard {

enum class Severity { Info, Warning, Fault };

// A net changed level.
struct PinEdge {
  std::string net;
  bool level;
};

// One CSN-framed SPI transaction as seen on the wires (emitted when CSN rises).
struct SpiTransaction {
  std::vector<std::uint8_t> mosi;
  std::vector<std::uint8_t> miso;
};

// A character leaves the console's transmitter (at its start bit).
struct ConsoleChar {
  char c;
};

// A packet on the air, from its preamble to its last CRC bit.
struct AirPacket {
  Picoseconds start = 0;
  Picoseconds end = 0;
  std::string from;  // the name of the radio that sent it
  unsigned channel = 0;
  unsigned rateKbps = 0;
  std::vector<std::uint8_t> address;  // most significant byte first
  std::vector<std::uint8_t> payload;
  unsigned pid = 0;
  bool noAck = false;
  unsigned crcBytes = 0;
  bool ack = false;      // an acknowledgement packet
  bool lost = false;     // the air's loss model dropped it
  std::string injected;  // a test's fault on it: "lost", "corrupted"; empty: none
  std::uint64_t id = 0;  // its number on its sender's air
};

// A receiving node handed a payload to its application.
struct Delivered {
  std::string node;  // the receiving node's name
  unsigned pipe;     // the data pipe it came on, 0 to 5
  std::vector<std::uint8_t> payload;
  // The packet it came in: its sender and its number on the sender's air
  // (empty sender: not known, an entry the chip was not told of).
  std::string from;
  std::uint64_t packetId = 0;
};

// What became of a packet at a radio that listened for it, when it was not
// received intact (an air with radio physics: power, noise, interference).
struct AirReception {
  std::string receiver;  // the listening radio
  std::string from;      // the packet's sender, and its number on the sender's air
  std::uint64_t packetId = 0;
  std::string outcome;     // "below sensitivity", "collided", ...
  double powerDbm = 0;     // the packet's power at the receiver
  bool powerKnown = true;  // false on a perfect link
  unsigned bitErrors = 0;
  // The worst C/I over the packet (infinite when nothing overlapped it) and
  // the packet that caused it (empty sender: none).
  double carrierToInterferenceDb = 0;
  std::string interfererFrom;
  std::uint64_t interfererId = 0;
  bool delivered = false;  // handed on with wrong bytes that passed the CRC
  std::string text;        // one line saying why
};

// An exception entered by the core.
struct ExceptionEntry {
  int number;
  std::string name;
};

// Free text from a model: information, a warning (a rule broken that the
// silicon survives), or a fault (the board would misbehave: the run stops).
struct Note {
  Severity severity;
  std::string text;
};

using TraceData = std::variant<PinEdge, SpiTransaction, ConsoleChar, AirPacket, Delivered,
                               AirReception, ExceptionEntry, Note>;

struct TraceEvent {
  Picoseconds t;
  std::string source;
  TraceData data;
};

class Trace {
 public:
  using Subscriber = std::function<void(const TraceEvent&)>;
  // Takes the event for itself, after the subscribers have seen it.
  using Taker = std::function<void(TraceEvent&&)>;

  void emit(Picoseconds t, std::string_view source, TraceData data);
  // An event already made (passed on from another trace): nothing is copied.
  void emit(TraceEvent event);
  void info(Picoseconds t, std::string_view source, std::string text) {
    emit(t, source, Note{Severity::Info, std::move(text)});
  }
  void warning(Picoseconds t, std::string_view source, std::string text) {
    emit(t, source, Note{Severity::Warning, std::move(text)});
  }
  void fault(Picoseconds t, std::string_view source, std::string text) {
    emit(t, source, Note{Severity::Fault, std::move(text)});
  }

  // Every event from now on, while the handle lives.
  Subscription subscribe(Subscriber subscriber) { return subscribers_.add(std::move(subscriber)); }
  // Every event from now on, handed over once the subscribers have seen it
  // (a merge that keeps events for later): no copy is made for it. With
  // several takers, the last one to come gets the event, the others copies.
  Subscription take(Taker taker) { return takers_.add(std::move(taker)); }

  // Whether an event would go anywhere: callers skip building costly ones.
  bool active() const { return recording_ || !subscribers_.empty() || !takers_.empty(); }

  // Keep every event in memory (tests); off by default for long runs.
  void setRecording(bool on) { recording_ = on; }
  const std::vector<TraceEvent>& events() const { return events_; }
  void clear() { events_.clear(); }

  // Pin edges are by far the most frequent events: nets emit them only when asked.
  void setPinEdges(bool on) { pinEdges_ = on; }
  bool wantsPinEdges() const { return pinEdges_; }

  bool faulted() const { return !firstFault_.empty(); }
  const std::string& firstFault() const { return firstFault_; }

  // While one lives, a debugger is writing to the models: a fault a model
  // reports meanwhile is the debugger's doing, not the board's. It goes out
  // as a warning that says so, and is kept here for the debugger instead of
  // stopping the run.
  class DebuggerWrite {
   public:
    explicit DebuggerWrite(Trace& trace) : trace_(trace) { trace_.debuggerFault_ = &fault_; }
    ~DebuggerWrite() { trace_.debuggerFault_ = nullptr; }
    DebuggerWrite(const DebuggerWrite&) = delete;
    DebuggerWrite& operator=(const DebuggerWrite&) = delete;
    // The first such fault ("source: text"), or empty.
    const std::string& fault() const { return fault_; }

   private:
    Trace& trace_;
    std::string fault_;
  };

  // Convenience for tests and tools.
  std::vector<const TraceEvent*> select(Severity severity) const;
  std::string console() const;  // recorded console characters, in order

 private:
  SubscriberList<Subscriber> subscribers_;
  SubscriberList<Taker> takers_;
  std::vector<TraceEvent> events_;
  bool recording_ = false;
  bool pinEdges_ = false;
  std::string firstFault_;
  std::string* debuggerFault_ = nullptr;
};

}  // namespace vboard
