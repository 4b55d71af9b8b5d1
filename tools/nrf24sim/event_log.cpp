#include "event_log.h"

#include <cstdio>

#include "vboard/board/spi_monitor.h"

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
std::string seconds(vboard::Picoseconds t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9f", vboard::toSeconds(t));
  return buf;
}
}  // namespace

std::ostream& EventLog::begin(vboard::Picoseconds t, const char* type) {
  return out_ << "{\"t\":" << seconds(t) << ",\"type\":\"" << type << '"';
}

void EventLog::onEvent(const vboard::TraceEvent& event) {
  using namespace vboard;
  if (const auto* spi = std::get_if<SpiTransaction>(&event.data)) {
    // The board's bus as a logic analyser sees it, not each chip's own view.
    if (event.source != SpiMonitor::kTraceSource) return;
    begin(event.t, "spi") << ",\"mosi\":\"" << hexBytes(spi->mosi, true) << "\",\"miso\":\""
                          << hexBytes(spi->miso, true) << "\"}\n";
  } else if (const auto* air = std::get_if<AirPacket>(&event.data)) {
    begin(air->start, "air") << ",\"from\":" << jsonString(air->from)
                             << ",\"end\":" << seconds(air->end) << ",\"channel\":" << air->channel
                             << ",\"rate_kbps\":" << air->rateKbps << ",\"address\":\""
                             << hexBytes(air->address, false) << "\",\"payload\":\""
                             << hexBytes(air->payload, false) << "\",\"pid\":" << air->pid
                             << ",\"ack\":" << (air->ack ? "true" : "false")
                             << ",\"lost\":" << (air->lost ? "true" : "false") << "}\n";
  } else if (const auto* rx = std::get_if<Delivered>(&event.data)) {
    begin(event.t, "received") << ",\"pipe\":" << rx->pipe << ",\"payload\":\""
                               << hexBytes(rx->payload, false) << "\"}\n";
  } else if (const auto* note = std::get_if<Note>(&event.data)) {
    if (note->severity == Severity::Info) return;
    begin(event.t, note->severity == Severity::Fault ? "fault" : "warning")
        << ",\"source\":" << jsonString(event.source) << ",\"text\":" << jsonString(note->text)
        << "}\n";
  }
}

void EventLog::consoleLine(vboard::Picoseconds t, const std::string& text) {
  begin(t, "console") << ",\"text\":" << jsonString(text) << "}\n";
}

void EventLog::radioRegisters(vboard::Picoseconds t,
                              const std::vector<std::pair<std::string, std::string>>& registers,
                              std::size_t txFifo) {
  auto& out = begin(t, "radio") << ",\"registers\":{";
  for (std::size_t i = 0; i < registers.size(); ++i) {
    out << (i ? "," : "") << jsonString(registers[i].first) << ':'
        << jsonString(registers[i].second);
  }
  out << "},\"tx_fifo\":" << txFifo << "}\n";
}

bool ConsoleLines::add(vboard::Picoseconds t, char c, Line& completed) {
  if (current_.empty()) start_ = t;
  current_ += c;
  if (current_.size() >= 2 && current_.compare(current_.size() - 2, 2, "\r\n") == 0) {
    completed = Line{start_, current_.substr(0, current_.size() - 2)};
    current_.clear();
    return true;
  }
  return false;
}

}  // namespace nrf24sim
