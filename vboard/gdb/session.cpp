/*
 * Speaks the GDB remote serial protocol to one client over a DebugTarget. serve() decodes socket
 * bytes into a bounded queue and acknowledges packets unless no-ack mode is on. It dispatches each
 * payload through handle() to a per-command method and frames the reply, remembering it for a `-`.
 * resume() runs continue and step in slices, so the background hook, a stop request and a 0x03
 * interrupt are noticed. process_ tracks whether the program is halted, exited at its end time or
 * killed, and gates running, flashing and reset; client breakpoints and watchpoints are tracked so
 * that detaching or leaving removes them.
 */
#include "vboard/gdb/session.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "vboard/gdb/target_description.h"

namespace vboard::gdb {

namespace {

// Idle wait for a packet; the background hook runs after each wait that brings nothing.
constexpr int kWaitMs = 100;
// At most this many decoded events are queued; past it, the unread bytes wait, and so does the
// socket.
constexpr std::size_t kMaxPending = 64;
// Range steps between looks at the connection.
constexpr unsigned kStepsPerLook = 4096;
// Signal numbers as GDB expects them in stop replies: SIGINT for an interrupt, SIGTRAP for
// ordinary stops, SIGSEGV for a board fault.
constexpr int kSigInt = 2, kSigTrap = 5, kSigSegv = 11;

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "addr,len" (and what follows `tail`, if given).
std::optional<std::pair<std::uint32_t, std::uint32_t>> addressAndLength(std::string_view args) {
  // Both hex numbers must fit in 32 bits; e.g. "8000000,40" gives (0x08000000, 0x40), and any text
  // after the length makes parseHexNumber fail.
  const auto comma = args.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto a = parseHexNumber(args.substr(0, comma));
  const auto n = parseHexNumber(args.substr(comma + 1));
  if (!a || !n || *a > 0xFFFFFFFFu || *n > 0xFFFFFFFFu) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(*a), static_cast<std::uint32_t>(*n)};
}

std::optional<std::uint32_t> address(std::string_view text) {
  const auto a = parseHexNumber(text);
  if (!a || *a > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*a);
}

// Two-digit hex of the low byte, used for signal numbers in `T` replies: 5 gives "05".
std::string hex2(int v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02x", v & 0xFF);
  return buf;
}

std::string hexNumber(std::uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// CRC-32 as GDB's compare-sections computes it: polynomial 0x04C11DB7,
// most significant bit first, initial value all ones, no final inversion.
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> data) {
  // With no final inversion, the running value passes straight into the next chunk, so checksum()
  // can feed memory in pieces.
  for (std::uint8_t b : data) {
    crc ^= std::uint32_t{b} << 24;
    // Each byte enters the top eight bits and is shifted out most significant bit first, XORing in
    // the polynomial whenever a one leaves bit 31.
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

const char* const kMonitorHelp =
    "monitor reset halt   reset the MCU (core and peripherals); the core stays halted at\n"
    "                     the reset vector\n"
    "monitor time         the board's virtual time\n"
    "monitor help         this list\n";

// Trailing newlines are stripped too, so a command sent as "time\n" still matches.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

// Whole seconds, then the remainder zero-padded to twelve digits, one digit for each picosecond
// place of a second.
std::string formatTime(Picoseconds t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu.%012llu s", static_cast<unsigned long long>(t / kSecond),
                static_cast<unsigned long long>(t % kSecond));
  return buf;
}

Session::Session(DebugTarget& target, Options options)
    : target_(target), options_(std::move(options)) {
  // The end time counts from the target's time when the session is built; restart() recomputes it
  // from the moment of the restart.
  if (options_.runLength) endTime_ = target_.now() + *options_.runLength;
}

Session::End Session::serve(Connection& connection) {
  // Per-client protocol state starts fresh, while breakpoints, process_ and the end time carry
  // over from the previous client.
  connection_ = &connection;
  decoder_.reset();
  pending_.clear();
  unread_.clear();
  lastReply_.clear();
  noAck_ = false;
  multiprocess_ = false;
  lost_ = false;
  end_.reset();
  if (process_ == Process::Halted) lastStop_.clear();  // told afresh in this client's terms

  while (!end_) {
    if (stopRequested_) {
      end_ = End::Stopped;
      break;
    }
    Incoming event;
    // False means a timeout, a closed socket (lost_) or bytes that completed nothing; only the
    // non-lost case runs the background hook.
    if (!nextEvent(event, kWaitMs)) {
      if (lost_) break;
      if (background_) background_();
      continue;
    }
    switch (event.kind) {
      case Incoming::Kind::Packet: {
        // The ack goes out before the packet is handled, so it comes ahead of a stop reply that
        // may follow a long run.
        if (!noAck_) connection_->send("+");
        const Reply reply = handle(event.payload);
        // A nullopt reply sends nothing, and once the link is lost nothing more is attempted.
        if (reply && !lost_) send(*reply);
        break;
      }
      case Incoming::Kind::BadChecksum:
        // Nothing is done for a damaged packet: the client sends it again.
        if (noAck_) {
          // In no-ack mode a `-` has no meaning, so the damaged packet gets an error reply
          // instead.
          send("E01");
        } else {
          connection_->send("-");
        }
        break;
      case Incoming::Kind::TooLong:
        // An intact over-long packet is acknowledged, so the client does not resend it, and is
        // answered with an error.
        if (!noAck_) connection_->send("+");
        send("E01");
        break;
      case Incoming::Kind::Nack:
        // The last reply is framed and sent again as it was; before any reply, the `-` is ignored.
        if (!noAck_ && !lastReply_.empty()) connection_->send(frame(lastReply_));
        break;
      case Incoming::Kind::Interrupt:  // not queued: they matter only while the core runs
      case Incoming::Kind::Ack:
        break;
    }
    if (lost_) break;
  }
  connection_ = nullptr;
  if (end_) {
    // A detach removes the client's points so the board runs on without stopping at them; the
    // other explicit ends return with the points as they are.
    if (*end_ == End::Detached) removeAllPoints();
    return *end_;
  }
  // The client went away: the next one finds the core halted, with none of
  // this one's breakpoints left behind.
  removeAllPoints();
  // A client that killed the program with vKill, or ran it to its end, before hanging up is
  // reported as such rather than as a plain disconnect.
  if (process_ == Process::Killed) return End::Killed;
  if (process_ == Process::Exited) return End::Exited;
  return End::Disconnected;
}

bool Session::nextEvent(Incoming& event, int timeoutMs) {
  decodeUnread();
  if (pending_.empty()) {
    // Everything read so far is decoded: only now is the socket read again,
    // so a client that sends faster than we answer waits on TCP's window.
    const auto wait = connection_->receive(unread_, timeoutMs);
    // A hung-up peer is marked lost, and serve breaks out on it.
    if (wait == Connection::Wait::Closed) {
      lost_ = true;
      return false;
    }
    decodeUnread();
  }
  // Bytes that completed no event, such as half a packet, leave the queue empty and count as a
  // timeout.
  if (pending_.empty()) return false;
  event = std::move(pending_.front());
  pending_.pop_front();
  return true;
}

bool Session::decodeUnread() {
  bool interrupt = false;
  std::size_t used = 0;
  // Decoding stops at kMaxPending, leaving the rest of unread_ for later calls.
  while (used < unread_.size() && pending_.size() < kMaxPending) {
    auto event = decoder_.push(unread_[used++]);
    if (!event) continue;
    // A `+` needs nothing; a 0x03 matters only while the core runs.
    if (event->kind == Incoming::Kind::Interrupt) {
      interrupt = true;
    } else if (event->kind != Incoming::Kind::Ack) {
      pending_.push_back(std::move(*event));
    }
  }
  // Only the consumed prefix is dropped; the decoder keeps a partial packet's state across calls.
  unread_.erase(0, used);
  return interrupt;
}

void Session::send(const std::string& payload) {
  // The reply is kept unframed, and a `-` frames it again.
  lastReply_ = payload;
  if (!connection_->send(frame(payload))) lost_ = true;
}

Session::Reply Session::handle(std::string_view p) {
  // An empty reply tells GDB that a packet is not supported; the default cases below use it too.
  if (p.empty()) return "";
  switch (p.front()) {
    case '?':
      if (process_ != Process::Halted) return "W00";
      // Before any stop has been recorded, a plain SIGTRAP stop is reported.
      return lastStop_.empty() ? "T05thread:" + thread() + ";" : lastStop_;
    case '!':
      return "OK";
    case 'g':
      return readRegisters();
    case 'G':
      return writeRegisters(p.substr(1));
    case 'p':
      return readRegister(p.substr(1));
    case 'P':
      return writeRegister(p.substr(1));
    case 'm':
      return readMemory(p.substr(1));
    case 'M':
      return writeMemory(p.substr(1), false);
    case 'X':
      return writeMemory(p.substr(1), true);
    case 'Z':
      return point(p.substr(1), true);
    case 'z':
      return point(p.substr(1), false);
    case 'H':
    case 'T':
      return "OK";  // one thread, always alive
    case 'c':
    case 's': {
      // `c addr` and `s addr` resume at `addr`, so PC is written before running.
      if (p.size() > 1) {
        const auto pc = address(p.substr(1));
        if (!pc) return "E01";
        target_.writeRegister(CoreRegister::PC, *pc);
      }
      return resume(p.front() == 's', std::nullopt);
    }
    case 'C':
    case 'S': {
      // The signal has no meaning for a bare core; a resume address may follow it.
      const auto semi = p.find(';');
      if (semi != std::string_view::npos) {
        const auto pc = address(p.substr(semi + 1));
        if (!pc) return "E01";
        target_.writeRegister(CoreRegister::PC, *pc);
      }
      return resume(p.front() == 'S', std::nullopt);
    }
    case 'D':
      end_ = End::Detached;
      return "OK";
    case 'R':  // the older restart: no reply
      restart();
      return std::nullopt;
    case 'k':
      end_ = End::Killed;
      process_ = Process::Killed;
      return std::nullopt;  // the client expects no reply and closes
    case 'q':
    case 'Q':
      return query(p);
    case 'v':
      if (p == "vCont?") return "vCont;c;C;s;S;t;r";
      if (startsWith(p, "vCont;")) return resumeAction(p.substr(6));
      // Every vFlash packet is refused while no program is halted; programGone tells the user why.
      if (startsWith(p, "vFlash") && programGone("load")) return "E01";
      if (startsWith(p, "vFlashErase:")) return flashErase(p.substr(12));
      if (startsWith(p, "vFlashWrite:")) return flashWrite(p.substr(12));
      if (p == "vFlashDone") {
        // As a probe's program-and-reset: the new image starts on an MCU at
        // its reset state (GDB sets PC to the entry point afterwards, never
        // SP; the reset takes both from the new vector table).
        target_.reset();
        return "OK";
      }
      // Unlike `k`, vKill keeps the connection: points are removed and the program counts as
      // killed until vRun.
      if (startsWith(p, "vKill")) {
        removeAllPoints();
        process_ = Process::Killed;
        return "OK";
      }
      if (startsWith(p, "vRun")) return restart();
      return "";
    default:
      return "";
  }
}

Session::Reply Session::query(std::string_view p) {
  if (startsWith(p, "qSupported")) {
    // multiprocess_ is kept for the rest of the connection and echoed in the reply; kMaxPacket
    // 0x4000 is advertised as PacketSize=4000.
    multiprocess_ = p.find("multiprocess+") != std::string_view::npos;
    return "PacketSize=" + hexNumber(static_cast<std::uint32_t>(kMaxPacket)) +
           ";qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;vContSupported+;"
           "swbreak+;hwbreak+" +
           (multiprocess_ ? ";multiprocess+" : "");
  }
  if (p == "QStartNoAckMode") {
    // The client acknowledges this reply; nothing is acknowledged after it.
    send("OK");
    // The flag is set only after the OK has been sent; returning nullopt keeps serve from replying
    // a second time.
    noAck_ = true;
    return std::nullopt;
  }
  if (startsWith(p, "qXfer:")) return transfer(p.substr(6));
  if (startsWith(p, "qRcmd,")) return monitor(p.substr(6));
  if (startsWith(p, "qCRC:")) return checksum(p.substr(5));
  if (startsWith(p, "qAttached")) return "1";  // leaving the debugger detaches
  if (p == "qC") return "QC" + thread();
  // One thread is listed while the program is halted; with no program the list is empty.
  if (p == "qfThreadInfo") return process_ == Process::Halted ? "m" + thread() : "l";
  if (p == "qsThreadInfo") return "l";
  if (p == "qOffsets") return "Text=0;Data=0;Bss=0";
  return "";
}

Session::Reply Session::transfer(std::string_view request) {
  // object:read:annex:offset,length
  std::string document;
  if (startsWith(request, "features:read:target.xml:")) {
    document = targetDescription();
    // 25 and 17 are the lengths of the matched prefixes, leaving only `offset,length`.
    request.remove_prefix(25);
  } else if (startsWith(request, "memory-map:read::")) {
    document = options_.memory.xml();
    request.remove_prefix(17);
  } else if (startsWith(request, "features:read:") || startsWith(request, "memory-map:read:")) {
    return "E00";  // no such annex
  } else {
    return "";
  }
  const auto range = addressAndLength(request);
  if (!range) return "E01";
  const auto [offset, length] = *range;
  // An offset at or past the end gets `l` with no data, which ends the transfer.
  if (offset >= document.size()) return "l";
  // Leave room for the marker and the escapes of binary data.
  const std::size_t n = std::min<std::size_t>({length, document.size() - offset, kMaxPacket / 2});
  // Example: for a 5000-byte document read at offset 0 with length 0xffff, n = min(0xffff, 5000,
  // 0x2000) = 5000, so one `l` reply carries all of it.
  const bool last = offset + n >= document.size();
  const auto* data = reinterpret_cast<const std::uint8_t*>(document.data()) + offset;
  // `m` tells GDB that more follows; the data is escaped because GDB unescapes the reply.
  return (last ? "l" : "m") + escapeBinary(std::span(data, n));
}

Session::Reply Session::monitor(std::string_view hexCommand) {
  // qRcmd carries the command text in hex.
  const auto raw = fromHex(hexCommand);
  if (!raw) return "E01";
  const std::string_view command =
      trim(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
  std::string text;
  if (command == "help") {
    text = kMonitorHelp;
  } else if (command == "time") {
    text = "virtual time: " + formatTime(target_.now()) + "\n";
  } else if (command == "reset halt" || command == "reset") {
    if (process_ != Process::Halted) {
      // `O` packets are console output that GDB prints; they go out before the final reply.
      send("O" + toHex(std::string("no program: it ") +
                       (process_ == Process::Exited ? "exited" : "was killed") +
                       "; 'run' boots the image again\n"));
      return "E01";
    }
    target_.reset();
    text = "MCU reset, core halted at the reset vector (virtual time goes on: " +
           formatTime(target_.now()) + ")\n";
  } else {
    send("O" + toHex("unknown monitor command '" + std::string(command) +
                     "'; 'monitor help' lists them\n"));
    return "E01";
  }
  send("O" + toHex(text));
  return "OK";
}

Session::Reply Session::readRegisters() {
  std::string out;
  out.reserve(2 * registerBlockBytes());
  for (const auto& slot : registerLayout()) {
    out += littleEndianHex(target_.readRegister(slot.reg), slot.bytes);
  }
  return out;
}

Session::Reply Session::writeRegisters(std::string_view hex) {
  // The packet must cover the whole register block at two hex digits per byte, e.g. eight digits
  // for each 4-byte slot.
  if (hex.size() != 2 * registerBlockBytes()) return "E01";
  std::vector<std::pair<CoreRegister, std::uint64_t>> values;
  std::size_t at = 0;
  for (const auto& slot : registerLayout()) {
    const auto v = parseLittleEndianHex(hex.substr(at, 2 * slot.bytes), slot.bytes);
    if (!v) return "E01";
    values.emplace_back(slot.reg, *v);
    at += 2 * slot.bytes;
  }
  // Every slot is parsed before any is written, so a malformed packet changes no register.
  for (const auto& [reg, v] : values) target_.writeRegister(reg, v);
  return "OK";
}

Session::Reply Session::readRegister(std::string_view args) {
  const auto n = parseHexNumber(args);
  // Numbers of 0x100 and above are refused before the narrowing cast.
  const RegisterSlot* slot =
      n && *n < 0x100 ? registerByNumber(static_cast<unsigned>(*n)) : nullptr;
  if (slot == nullptr) return "E01";
  return littleEndianHex(target_.readRegister(slot->reg), slot->bytes);
}

Session::Reply Session::writeRegister(std::string_view args) {
  const auto eq = args.find('=');
  if (eq == std::string_view::npos) return "E01";
  const auto n = parseHexNumber(args.substr(0, eq));
  const RegisterSlot* slot =
      n && *n < 0x100 ? registerByNumber(static_cast<unsigned>(*n)) : nullptr;
  if (slot == nullptr) return "E01";
  const auto v = parseLittleEndianHex(args.substr(eq + 1), slot->bytes);
  if (!v) return "E01";
  target_.writeRegister(slot->reg, *v);
  return "OK";
}

Session::Reply Session::readMemory(std::string_view args) {
  const auto range = addressAndLength(args);
  if (!range) return "E01";
  // A shorter reply than asked is allowed: keep it within the packet size.
  const std::uint32_t length = std::min<std::uint32_t>(range->second, (kMaxPacket - 4) / 2);
  if (length == 0) return "";
  // The map check uses the clamped length, so a long request near a region's end fails only if its
  // first 8190 bytes leave the region.
  if (options_.memory.find(range->first, length) == nullptr) return "E01";
  std::vector<std::uint8_t> bytes(length);
  if (!target_.readMemory(range->first, bytes)) return "E01";
  return toHex(bytes);
}

Session::Reply Session::writeMemory(std::string_view args, bool binary) {
  const auto colon = args.find(':');
  if (colon == std::string_view::npos) return "E01";
  const auto range = addressAndLength(args.substr(0, colon));
  if (!range) return "E01";
  const std::string_view data = args.substr(colon + 1);
  std::vector<std::uint8_t> bytes;
  if (binary) {
    // X data has already been unescaped by the decoder, so the bytes are taken as they are.
    bytes.assign(data.begin(), data.end());
  } else {
    auto decoded = fromHex(data);
    if (!decoded) return "E01";
    bytes = std::move(*decoded);
  }
  // The declared length must match the data exactly.
  if (bytes.size() != range->second) return "E01";
  if (bytes.empty()) return "OK";  // GDB probes X support with an empty write
  const MemoryRegion* region = options_.memory.find(range->first, range->second);
  if (region == nullptr) return "E01";
  // As on the chip, flash takes no plain writes: `load` programs it through
  // vFlashErase and vFlashWrite (GDB itself refuses `set` there).
  if (region->kind == MemoryRegion::Kind::Flash) return "E01";
  std::string refusal;
  if (target_.writeMemory(range->first, bytes, refusal)) return "OK";
  notice("GDB's write of " + std::to_string(bytes.size()) + " bytes at 0x" +
         hexNumber(range->first) + " refused: " + refusal);
  return "E01";
}

Session::Reply Session::checksum(std::string_view args) {
  const auto range = addressAndLength(args);
  if (!range) return "E01";
  const auto [start, length] = *range;
  // An empty range needs no mapped memory and yields the initial value, `Cffffffff`.
  if (length != 0 && options_.memory.find(start, length) == nullptr) return "E01";
  std::uint32_t crc = 0xFFFFFFFFu;
  std::vector<std::uint8_t> chunk;
  for (std::uint32_t done = 0; done < length;) {
    // Memory is read in chunks of at most 4096 bytes, each fed into the running CRC.
    chunk.resize(std::min<std::uint32_t>(length - done, 4096));
    if (!target_.readMemory(start + done, chunk)) return "E01";
    crc = crc32(crc, chunk);
    done += static_cast<std::uint32_t>(chunk.size());
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "C%08x", crc);
  return buf;
}

Session::Reply Session::flashErase(std::string_view args) {
  const auto range = addressAndLength(args);
  if (!range) return "E01";
  const auto [start, length] = *range;
  const MemoryRegion* r = options_.memory.find(start, length);
  // The range must lie in one flash region and start and end on erase-block boundaries: with 0x800
  // blocks, `8001000,1000` erases two blocks.
  if (r == nullptr || r->kind != MemoryRegion::Kind::Flash || length == 0 ||
      (start - r->start) % r->blockSize != 0 || length % r->blockSize != 0) {
    return "E01";
  }
  const std::vector<std::uint8_t> erased(r->blockSize, 0xFF);
  std::string refusal;
  // Erasing writes 0xFF over each block; the loop compares the offset from `start`, not `at`
  // itself, with `length`.
  for (std::uint32_t at = start; at - start < length; at += r->blockSize) {
    if (!target_.writeMemory(at, erased, refusal)) return "E01";
  }
  return "OK";
}

Session::Reply Session::flashWrite(std::string_view args) {
  const auto colon = args.find(':');
  if (colon == std::string_view::npos) return "E01";
  const auto start = address(args.substr(0, colon));
  const std::string_view data = args.substr(colon + 1);
  if (!start) return "E01";
  // The data arrives already unescaped, so its byte count is the write length.
  const auto size = static_cast<std::uint32_t>(data.size());
  const MemoryRegion* r = options_.memory.find(*start, size);
  if (r == nullptr || r->kind != MemoryRegion::Kind::Flash) return "E01";
  const std::vector<std::uint8_t> bytes(data.begin(), data.end());
  std::string refusal;
  return target_.writeMemory(*start, bytes, refusal) ? "OK" : "E01";
}

bool Session::programGone(std::string_view request) {
  if (process_ == Process::Halted) return false;
  notice("GDB's " + std::string(request) + " refused: the program " +
         (process_ == Process::Exited ? "exited" : "was killed") +
         "; 'run' boots the image again, then '" + std::string(request) + "' works");
  return true;
}

Session::Reply Session::restart() {
  // A program started afresh on the board as it stands: the MCU reset as a
  // probe resets it, virtual time going on from where it is.
  target_.reset();
  process_ = Process::Halted;
  if (options_.runLength) endTime_ = target_.now() + *options_.runLength;
  notice("GDB started the program again: MCU reset at " + formatTime(target_.now()) +
         (endTime_ ? " of virtual time; this run ends at " + formatTime(*endTime_) : ""));
  // The restart is reported as a SIGTRAP stop and kept as the answer to `?`.
  lastStop_ = "T05thread:" + thread() + ";";
  return lastStop_;
}

Session::Reply Session::point(std::string_view args, bool insert) {
  // type,addr,kind
  if (args.size() < 2 || args[1] != ',') return "E01";
  const char type = args[0];
  // Types 0 to 4 are software and hardware breakpoints, then write, read and access watchpoints;
  // any other type gets the unsupported reply.
  if (type < '0' || type > '4') return "";  // not supported
  const auto range = addressAndLength(args.substr(2));
  if (!range) return "E01";
  const auto [at, kind] = *range;
  if (type == '0' || type == '1') {
    // A breakpoint needs two mapped bytes, the size of the shortest Thumb instruction, unless its
    // address is an EXC_RETURN value.
    if (options_.memory.find(at, 2) == nullptr && !isExceptionReturn(at)) return "E01";
    // GDB may insert with the Thumb bit and remove without it (it does at
    // EXC_RETURN values): one breakpoint either way.
    const std::uint32_t code = at & ~1u;
    const auto it = breakpoints_.find(code);
    // Inserting twice, or removing an address that holds no breakpoint, answers OK without
    // touching the target.
    if (insert && it == breakpoints_.end()) {
      target_.addBreakpoint(code);
      // The type is kept so that a hit can report swbreak or hwbreak as inserted.
      breakpoints_[code] = type - '0';
    } else if (!insert && it != breakpoints_.end()) {
      target_.removeBreakpoint(code);
      breakpoints_.erase(it);
    }
    return "OK";
  }
  // For watchpoints `kind` is the length in bytes.
  if (kind == 0 || options_.memory.find(at, kind) == nullptr) return "E01";
  const WatchKind watch =
      type == '2' ? WatchKind::Write : (type == '3' ? WatchKind::Read : WatchKind::Access);
  const auto key = std::tuple{at, kind, watch};
  if (insert && !watchpoints_.contains(key)) {
    // A watch the target cannot take is not recorded, so a later removal does not reach the
    // target.
    if (!target_.addWatchpoint(at, kind, watch)) return "E01";
    watchpoints_.insert(key);
  } else if (!insert && watchpoints_.erase(key) != 0) {
    target_.removeWatchpoint(at, kind, watch);
  }
  return "OK";
}

void Session::removeAllPoints() {
  for (const auto& [at, type] : breakpoints_) target_.removeBreakpoint(at);
  breakpoints_.clear();
  for (const auto& [at, length, kind] : watchpoints_) target_.removeWatchpoint(at, length, kind);
  watchpoints_.clear();
}

Session::Reply Session::resumeAction(std::string_view actions) {
  // One thread: the first action applies to it; what follows `:` names the
  // thread, and the rest are for threads that do not exist.
  const std::string_view action = actions.substr(0, actions.find(';'));
  const std::string_view verb = action.substr(0, action.find(':'));
  if (verb.empty()) return "E01";
  switch (verb.front()) {
    case 'c':
    case 'C':
      return resume(false, std::nullopt);
    case 's':
    case 'S':
      return resume(true, std::nullopt);
    case 't':
      // `t` asks to stop a thread that is already stopped, so the last stop reply is repeated.
      return lastStop_;  // already stopped
    case 'r': {
      const auto range = addressAndLength(verb.substr(1));
      if (!range) return "E01";
      // `r start,end` steps while PC stays in [start, end).
      return resume(true, Range{range->first, range->second});
    }
    default:
      return "E01";
  }
}

bool Session::endReached() const { return endTime_ && target_.now() >= *endTime_; }

bool Session::interruptedWhileRunning() {
  // The hook may request a stop or turn away a client, and it runs before the socket is looked at.
  if (background_) background_();
  if (stopRequested_) return false;
  // Packets that come meanwhile are answered once the core stops; with the
  // queue full, the socket is not read until then.
  bool interrupted = decodeUnread();
  // As in nextEvent, the socket is read only once the earlier bytes are all decoded.
  if (unread_.empty() && connection_->receive(unread_, 0) == Connection::Wait::Closed) {
    lost_ = true;
    return false;
  }
  // An interrupt seen in either decode counts.
  interrupted = decodeUnread() || interrupted;
  return interrupted;
}

Session::Reply Session::resume(bool step, std::optional<Range> range) {
  if (process_ != Process::Halted) return "E01";
  StopReason reason;
  bool interrupted = false;
  // At or past the end time nothing runs, and the default reason leads to the exit reply below.
  if (!endReached()) {
    if (step) {
      for (unsigned n = 1;; ++n) {
        reason = target_.step();
        // A plain step ends after one instruction; a range step goes on only while each step
        // completes normally before the end time.
        if (!range || reason.kind != StopReason::Kind::Stepped || endReached()) break;
        const auto pc = static_cast<std::uint32_t>(target_.readRegister(CoreRegister::PC));
        // Leaving the range, or landing on a client breakpoint, ends the range step.
        if (pc < range->start || pc >= range->end || breakpoints_.contains(pc)) break;
        // Every 4096 steps the client gets a look, so an interrupt can stop a long range step.
        if (n % kStepsPerLook == 0 &&
            ((interrupted = interruptedWhileRunning()) || lost_ || stopRequested_)) {
          break;
        }
      }
    } else {
      while (true) {
        // Continue runs in slices of options_.slice, the last one cut at the end time: with a 10
        // ms slice and 4 ms to go, runUntil stops at the end time.
        Picoseconds until = target_.now() + options_.slice;
        if (endTime_) until = std::min(until, *endTime_);
        reason = target_.runUntil(until);
        // Any stop other than the slice's time running out ends the run.
        if (reason.kind != StopReason::Kind::TimeReached || endReached()) break;
        if ((interrupted = interruptedWhileRunning()) || lost_ || stopRequested_) break;
      }
    }
  }
  // A lost client gets no reply; serve sees lost_ and ends.
  if (lost_) return std::nullopt;
  if (stopRequested_) {
    end_ = End::Stopped;
    return std::nullopt;
  }
  // An interrupt reports SIGINT, with the core stopped where the slice left it.
  if (interrupted) {
    lastStop_ = "T" + hex2(kSigInt) + "thread:" + thread() + ";";
  } else if (endReached() && reason.kind != StopReason::Kind::Fault) {
    process_ = Process::Exited;
    removeAllPoints();
    lastStop_ = "W00";
  } else {
    lastStop_ = stopReply(reason);
  }
  return lastStop_;
}

std::string Session::stopReply(const StopReason& reason) {
  std::string info;
  int signal = kSigTrap;
  switch (reason.kind) {
    case StopReason::Kind::Breakpoint: {
      const auto it = breakpoints_.find(reason.address & ~1u);
      // Type 0 was inserted as a software breakpoint; any other type, or a stop at an address that
      // no client inserted, is reported as hardware.
      info = (it != breakpoints_.end() && it->second == 0) ? "swbreak:;" : "hwbreak:;";
      break;
    }
    case StopReason::Kind::Watchpoint: {
      // Indexed by WatchKind, whose order is Write, Read, Access.
      static constexpr const char* kNames[] = {"watch", "rwatch", "awatch"};
      info = std::string(kNames[static_cast<int>(reason.watch)]) + ":" + hexNumber(reason.address) +
             ";";
      break;
    }
    case StopReason::Kind::Fault:
      signal = kSigSegv;
      // The fault text goes out as console output before the stop reply.
      send("O" + toHex("board fault: " + reason.detail + "\n"));
      break;
    case StopReason::Kind::Stepped:
    case StopReason::Kind::TimeReached:
      break;
  }
  // E.g. a software breakpoint gives `T05swbreak:;thread:...;`.
  return "T" + hex2(signal) + info + "thread:" + thread() + ";";
}

}  // namespace vboard::gdb
