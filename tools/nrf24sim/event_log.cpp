/*
 * Renders trace events as JSON Lines objects and keeps them in time order around console lines.
 * ConsoleLines gathers console characters into lines; while one is open, every other wanted event
 * is rendered and held, then written after the line. Once the backlog reaches kMaxHeldEvents, emit
 * writes the open line as an incomplete part. finish closes the log with what is still open or
 * held, the register file and the core's figures.
 */
#include "event_log.h"

#include <cstdio>
#include <iterator>

#include "numbers.h"
#include "vboard/core/spi_monitor.h"

namespace nrf24sim {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Two uppercase hex digits per byte, high nibble first: {0x0A, 0xFF} gives "0A FF" spaced and
// "0AFF" not; no bytes give an empty string.
std::string hexBytes(const std::vector<std::uint8_t>& bytes, bool spaced) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (spaced && i > 0) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

namespace {

// Indexed by EventType's value, so the order must match the enum's; the assertion checks only the
// count.
constexpr std::string_view kTypeNames[] = {"console", "spi",   "air", "received", "warning",
                                           "fault",   "radio", "cpu", "energy"};
static_assert(std::size(kTypeNames) == static_cast<std::size_t>(EventType::Count));

// Opens an object with t and type but leaves it unclosed: each caller appends its fields and the
// closing brace.
std::string begin(vboard::Picoseconds t, EventType type) {
  return "{\"t\":" + secondsText(t) + ",\"type\":\"" + std::string(eventTypeName(type)) + '"';
}

}  // namespace

std::string_view eventTypeName(EventType type) {
  return kTypeNames[static_cast<std::size_t>(type)];
}

std::optional<EventType> eventTypeNamed(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kTypeNames); ++i) {
    if (kTypeNames[i] == name) return static_cast<EventType>(i);
  }
  return std::nullopt;
}

std::string eventTypeList() {
  std::string out;
  for (const auto name : kTypeNames) out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

void EventLog::onEvent(const vboard::TraceEvent& event) {
  using namespace vboard;
  if (const auto* c = std::get_if<ConsoleChar>(&event.data)) {
    // With console events unwanted nothing enters console_, so no line is ever open and emit never
    // holds events back.
    if (!wants(EventType::Console)) return;
    ConsoleLines::Line line;
    if (console_.add(event.t, c->c, line)) {
      writeConsole(line, true);
      // The held events happened after this line's first character, so they follow it.
      releaseHeld();
    }
    return;
  }
  std::string line;
  if (const auto* spi = std::get_if<SpiTransaction>(&event.data)) {
    // The board's bus as a logic analyser sees it, not each chip's own view.
    if (event.source != SpiMonitor::kTraceSource || !wants(EventType::Spi)) return;
    line = begin(event.t, EventType::Spi) + ",\"mosi\":\"" + hexBytes(spi->mosi, true) +
           "\",\"miso\":\"" + hexBytes(spi->miso, true) + "\"}\n";
  } else if (const auto* air = std::get_if<AirPacket>(&event.data)) {
    if (!wants(EventType::Air)) return;
    // An air packet is stamped with its own start, not the trace event's time.
    line = begin(air->start, EventType::Air) + ",\"from\":" + jsonString(air->from) +
           ",\"end\":" + secondsText(air->end) + ",\"channel\":" + std::to_string(air->channel) +
           ",\"rate_kbps\":" + std::to_string(air->rateKbps) + ",\"address\":\"" +
           hexBytes(air->address, false) + "\",\"payload\":\"" + hexBytes(air->payload, false) +
           "\",\"pid\":" + std::to_string(air->pid) + ",\"ack\":" + (air->ack ? "true" : "false") +
           ",\"lost\":" + (air->lost ? "true" : "false") + "}\n";
  } else if (const auto* rx = std::get_if<Delivered>(&event.data)) {
    if (!wants(EventType::Received)) return;
    line = begin(event.t, EventType::Received) + ",\"node\":" + jsonString(rx->node) +
           ",\"pipe\":" + std::to_string(rx->pipe) + ",\"payload\":\"" +
           hexBytes(rx->payload, false) + "\"}\n";
  } else if (const auto* note = std::get_if<Note>(&event.data)) {
    if (note->severity == Severity::Info) return;
    const EventType type =
        note->severity == Severity::Fault ? EventType::Fault : EventType::Warning;
    if (!wants(type)) return;
    line = begin(event.t, type) + ",\"source\":" + jsonString(event.source) +
           ",\"text\":" + jsonString(note->text) + "}\n";
  } else {
    return;
  }
  emit(std::move(line));
}

void EventLog::energy(vboard::Picoseconds t, const std::string& fields) {
  if (wants(EventType::Energy)) emit(begin(t, EventType::Energy) + fields + "}\n");
}

void EventLog::emit(std::string line) {
  // No console line open: nothing earlier waits, so the line goes straight out.
  if (console_.partial().empty()) {
    out_ << line;
    return;
  }
  held_.push_back(std::move(line));
  // Not between the CR and the LF of a line's end.
  if (held_.size() >= kMaxHeldEvents && console_.partial().back() != '\r') {
    // Writing the open part empties console_, so later events go straight out until the next
    // console character opens a new part with its own time.
    writeConsole(console_.takePartial(), false);
    releaseHeld();
  }
}

void EventLog::writeConsole(const ConsoleLines::Line& line, bool complete) {
  out_ << begin(line.t, EventType::Console) << ",\"text\":" << jsonString(line.text)
       << (complete ? "" : ",\"complete\":false") << "}\n";
}

void EventLog::releaseHeld() {
  for (const auto& line : held_) out_ << line;
  held_.clear();
}

void EventLog::finish(vboard::Picoseconds end,
                      const std::vector<std::pair<std::string, std::string>>* registers,
                      std::size_t txFifo, const vboard::emu::CpuFigures* cpu) {
  // The open line goes before the held events, as in emit, since it started before them.
  if (!console_.partial().empty()) writeConsole(console_.takePartial(), false);
  releaseHeld();
  if (registers != nullptr && wants(EventType::Radio)) {
    // The registers come out as one JSON object of name and value strings, in the vector's order.
    out_ << begin(end, EventType::Radio) << ",\"registers\":{";
    for (std::size_t i = 0; i < registers->size(); ++i) {
      out_ << (i ? "," : "") << jsonString((*registers)[i].first) << ':'
           << jsonString((*registers)[i].second);
    }
    out_ << "},\"tx_fifo\":" << txFifo << "}\n";
  }
  if (cpu != nullptr && wants(EventType::Cpu)) out_ << cpuEvent(end, *cpu) << '\n';
}

std::string cpuEvent(vboard::Picoseconds end, const vboard::emu::CpuFigures& f) {
  const auto spread = [](const vboard::emu::CpuFigures::Spread& s) {
    return "{\"runs\":" + std::to_string(s.runs) + ",\"min\":" + std::to_string(s.min) +
           ",\"median\":" + std::to_string(s.median) + ",\"max\":" + std::to_string(s.max) + "}";
  };
  char stack[160];
  std::snprintf(stack, sizeof stack,
                "{\"top\":\"0x%08X\",\"lowest_sp\":\"0x%08X\",\"used\":%u,\"reserved\":%u}",
                f.stackTop, f.lowestSp, f.stackUsed(), f.stackReserve);
  return begin(end, EventType::Cpu) + ",\"instructions\":" + std::to_string(f.instructions) +
         ",\"stack\":" + stack + ",\"systick\":{\"frame_ticks\":" + spread(f.frameTicks) +
         ",\"other_ticks\":" + spread(f.otherTicks) +
         "},\"time\":{\"thread\":" + secondsText(f.thread) +
         ",\"handler\":" + secondsText(f.handler) + ",\"idle\":" + secondsText(f.idle) + "}}";
}

bool ConsoleLines::add(vboard::Picoseconds t, char c, Line& completed) {
  // A line's time is that of the character that opens it, whether first of the line or first after
  // takePartial.
  if (current_.empty()) start_ = t;
  current_ += c;
  // Only "\r\n" ends a line, a lone \n does not: 'O','K','\r','\n' completes the line "OK",
  // stamped with the time of the 'O'.
  if (current_.size() >= 2 && current_.compare(current_.size() - 2, 2, "\r\n") == 0) {
    completed = Line{start_, current_.substr(0, current_.size() - 2)};
    current_.clear();
    return true;
  }
  return false;
}

ConsoleLines::Line ConsoleLines::takePartial() {
  Line line{start_, std::move(current_)};
  // A moved-from string is valid but unspecified; clearing makes current_ empty so the next add
  // restarts start_.
  current_.clear();
  return line;
}

}  // namespace nrf24sim
