/*
 * Reads a scenario file in TOML into a Scenario: its nodes, receivers, interferers, packet faults
 * and the air's path loss. Reader wraps each typed lookup and throws a Mistake carrying
 * "FILE:LINE: what" at the first wrong value. loadScenario catches that, and the parser's own
 * errors, and returns nullopt with the message in error. Every radio and interferer becomes a
 * PlacedRadio, and after all are read, readAir checks that each pair of them that needs a loss has
 * one. Faults from all nodes go into one shared PacketFaults.
 */
#include "scenario.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "numbers.h"
#include "vboard/board/clock_accuracy.h"

namespace nrf24sim {

namespace {

// A mistake at a place in the file: "FILE:LINE: what".
struct Mistake {
  // Thrown by Reader::fail and caught only in loadScenario; its text is the full message.
  std::string text;
};

class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}

  [[noreturn]] void fail(const toml::node* at, const std::string& what) const {
    std::string where = path_;
    if (at != nullptr && at->source().begin.line != 0) {
      where += ":" + std::to_string(at->source().begin.line);
    }
    throw Mistake{where + ": " + what};
  }

  // Every key of `table` must be one of `known`.
  void onlyKnown(const toml::table& table, const std::string& what,
                 const std::set<std::string>& known) const {
    // The first unknown key fails. The message lists the known keys in std::set order, which is
    // sorted.
    for (const auto& [key, value] : table) {
      if (known.count(std::string(key.str())) == 0) {
        std::string list;
        for (const auto& k : known) {
          if (!list.empty()) list += ", ";
          list += k;
        }
        std::string text = "unknown key '";
        text += key.str();
        text += "' in " + what;
        text += " (known: " + list + ")";
        fail(&value, text);
      }
    }
  }

  std::string text(const toml::node& node, const std::string& key) const {
    if (const auto* s = node.as_string()) return s->get();
    // fail is [[noreturn]], so no value needs to be returned after it; the same holds for
    // boolean() and real().
    fail(&node, key + " must be a string");
  }
  bool boolean(const toml::node& node, const std::string& key) const {
    if (const auto* b = node.as_boolean()) return b->get();
    fail(&node, key + " must be true or false");
  }
  std::int64_t integer(const toml::node& node, const std::string& key, std::int64_t low,
                       std::int64_t high) const {
    const auto* i = node.as_integer();
    if (i == nullptr) fail(&node, key + " must be a whole number");
    // Both bounds are allowed: integer(v, "crc", 0, 2) accepts 0, 1 and 2.
    if (i->get() < low || i->get() > high) {
      fail(&node, key + " must be " + std::to_string(low) + " to " + std::to_string(high));
    }
    return i->get();
  }
  double real(const toml::node& node, const std::string& key) const {
    // Integers are accepted as numbers, so 3 and 3.0 both read as 3.0.
    if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
    if (const auto* f = node.as_floating_point()) return f->get();
    fail(&node, key + " must be a number");
  }
  vboard::Picoseconds duration(const toml::node& node, const std::string& key) const {
    const std::string value = text(node, key);
    std::string why;
    const auto t = parseDuration(value, &why);
    // A text that parseDuration refuses fails with the reason parseDuration gives, after the key
    // and the value.
    if (!t) fail(&node, key + " '" + value + "': " + why);
    return *t;
  }
  std::vector<std::pair<vboard::Picoseconds, vboard::Picoseconds>> spans(
      const toml::node& node, const std::string& key) const {
    const auto* list = node.as_array();
    if (list == nullptr) fail(&node, key + " must be a list of [from, to] pairs");
    std::vector<std::pair<vboard::Picoseconds, vboard::Picoseconds>> out;
    for (const auto& item : *list) {
      const auto* pair = item.as_array();
      if (pair == nullptr || pair->size() != 2) fail(&item, key + ": each span is [from, to]");
      const auto from = duration(*pair->get(0), key);
      const auto to = duration(*pair->get(1), key);
      // Each span must end strictly after it starts. Spans are not checked against each other for
      // order or overlap.
      if (to <= from) fail(&item, key + ": a span must end after it starts");
      out.emplace_back(from, to);
    }
    return out;
  }
  std::vector<std::uint8_t> address(const toml::node& node, const std::string& key,
                                    std::size_t width) const {
    const std::string value = text(node, key);
    std::vector<std::uint8_t> bytes;
    // A width of 5 needs exactly 10 hex digits. The digits are read in pairs from the left, so
    // "0102030405" gives the bytes 01, 02, 03, 04, 05 in that order.
    if (value.size() != 2 * width) {
      fail(&node, key + " '" + value + "' must be " + std::to_string(width) +
                      " bytes in hex, most significant first");
    }
    for (std::size_t i = 0; i < value.size(); i += 2) {
      const std::string pair = value.substr(i, 2);
      // Without this check, stoul would accept a pair such as "+1" or " 1", because it skips
      // leading spaces and accepts a sign.
      if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        std::string text = key;
        text += " '" + value + "' is not hex";
        fail(&node, text);
      }
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    }
    return bytes;
  }
  // [x, y, z] in metres.
  vboard::rf::Position position(const toml::node& node) const {
    const auto* list = node.as_array();
    if (list == nullptr || list->size() != 3) fail(&node, "position is [x, y, z] in metres");
    double xyz[3];
    for (std::size_t i = 0; i < 3; ++i) {
      xyz[i] = real(*list->get(i), "position");
      // TOML allows inf and nan as floats, so finiteness is checked separately.
      if (!std::isfinite(xyz[i])) fail(&node, "position is [x, y, z] in metres");
    }
    return {xyz[0], xyz[1], xyz[2]};
  }
  std::string path(const toml::node& node, const std::string& key) const {
    std::filesystem::path p = text(node, key);
    if (p.empty()) fail(&node, key + " is empty");
    // A relative path is taken from the scenario file's directory, not from the working directory:
    // in "dir/s.toml", image = "fw.elf" becomes "dir/fw.elf".
    if (p.is_relative()) p = std::filesystem::path(path_).parent_path() / p;
    return p.lexically_normal().string();
  }

 private:
  std::string path_;
};

// power_cycle = ["1.2s", { at = "3s", off = "50ms" }]: the board's supply
// off at each time for `off` (10 ms when not given), in order, apart.
std::vector<std::pair<vboard::Picoseconds, vboard::Picoseconds>> readPowerCycles(
    const Reader& r, const toml::node& value) {
  constexpr vboard::Picoseconds kDefaultOff = 10 * vboard::kMillisecond;
  const auto* list = value.as_array();
  if (list == nullptr) {
    r.fail(&value, "power_cycle is a list of times, or of { at = \"T\", off = \"D\" }");
  }
  std::vector<std::pair<vboard::Picoseconds, vboard::Picoseconds>> out;
  for (const auto& item : *list) {
    vboard::Picoseconds at = 0;
    vboard::Picoseconds off = kDefaultOff;
    if (const auto* cycle = item.as_table()) {
      r.onlyKnown(*cycle, "a power cycle", {"at", "off"});
      const auto* when = cycle->get("at");
      if (when == nullptr) r.fail(&item, "a power cycle needs at, when the supply goes off");
      at = r.duration(*when, "at");
      if (const auto* v = cycle->get("off")) {
        off = r.duration(*v, "off");
        // An explicit off of 0 is refused. A plain time, or a table without off, uses the 10 ms
        // default.
        if (off == 0) r.fail(v, "off must be longer than 0");
      }
    } else {
      at = r.duration(item, "power_cycle");
    }
    // Each cycle must start strictly after the previous supply is back. After at = "1s" with the
    // default 10 ms, "1.01s" fails and "1.011s" passes. The pairs are (off time, back-on time).
    if (!out.empty() && at <= out.back().second) {
      r.fail(&item, "power cycles must come in order, each after the last one's supply is back");
    }
    out.emplace_back(at, at + off);
  }
  return out;
}

// faults = [{ packet = 3, fault = "lose" }, { ack_of = 5, fault = "corrupt" }]:
// the node's k-th packet on the air (retransmissions counted), or the ACK
// that answers it.
void readFaults(const Reader& r, const toml::node& value, const std::string& node,
                vboard::radio::PacketFaults& faults) {
  const auto* list = value.as_array();
  if (list == nullptr) {
    r.fail(&value, "faults is a list of { packet = K, fault = \"lose\" } or { ack_of = K, ... }");
  }
  for (const auto& item : *list) {
    const auto* entry = item.as_table();
    if (entry == nullptr) {
      r.fail(&item, "each fault is { packet = K, fault = \"lose\" | \"corrupt\" } (or ack_of = K)");
    }
    r.onlyKnown(*entry, "a fault", {"packet", "ack_of", "fault"});
    const auto* packet = entry->get("packet");
    const auto* ackOf = entry->get("ack_of");
    // Exactly one of packet and ack_of is required: both or neither fails.
    if ((packet == nullptr) == (ackOf == nullptr)) {
      r.fail(&item, "a fault names one packet: packet = K (its k-th on the air) or ack_of = K");
    }
    const toml::node* which = packet != nullptr ? packet : ackOf;
    // k counts from 1 and is counted on this node alone, because the PacketRef carries the node's
    // name.
    const auto k = static_cast<std::uint64_t>(
        r.integer(*which, packet != nullptr ? "packet" : "ack_of", 1, INT64_MAX));
    const auto* what = entry->get("fault");
    if (what == nullptr) r.fail(&item, "a fault needs fault = \"lose\" or \"corrupt\"");
    const std::string name = r.text(*what, "fault");
    if (name != "lose" && name != "corrupt") r.fail(what, "fault is \"lose\" or \"corrupt\"");
    const auto fault =
        name == "lose" ? vboard::radio::PacketFault::Lost : vboard::radio::PacketFault::Corrupted;
    const vboard::radio::PacketRef ref{node, k};
    const bool added =
        packet != nullptr ? faults.addForPacket(ref, fault) : faults.addForAckOf(ref, fault);
    // addForPacket and addForAckOf return false when that packet already has a fault, which makes
    // a repeated entry a mistake.
    if (!added) {
      r.fail(which, std::string(packet != nullptr ? "packet " : "the ACK of packet ") +
                        std::to_string(k) + " already has a fault");
    }
  }
}

ScenarioNode readNode(const Reader& r, const toml::table& t, const std::string& defaultLib,
                      vboard::radio::PacketFaults& faults) {
  r.onlyKnown(t, "a [[node]]",
              {"name", "image", "firmware_lib", "power_on", "mcu_ppm", "radio_ppm", "set",
               "console", "unplug", "position", "chip", "power_cycle", "faults"});
  ScenarioNode node;
  // The default library is set first. With image, hostFirmware keeps the default alongside
  // armImage; with firmware_lib, the default is replaced.
  node.setup.hostFirmware = defaultLib;
  const auto* name = t.get("name");
  if (name == nullptr) r.fail(&t, "a [[node]] needs a name");
  node.setup.name = r.text(*name, "name");
  // Only the characters listed are allowed, and an empty name is refused.
  if (node.setup.name.empty() ||
      node.setup.name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789-_.") != std::string::npos) {
    r.fail(name, "a node's name is letters, digits, '-', '_' and '.'");
  }
  if (const auto* v = t.get("image"); v != nullptr && t.get("firmware_lib") != nullptr) {
    r.fail(v, "a node runs an image or a host build, not both");
  }
  if (const auto* v = t.get("image")) node.setup.armImage = r.path(*v, "image");
  if (const auto* v = t.get("firmware_lib")) node.setup.hostFirmware = r.path(*v, "firmware_lib");
  if (const auto* v = t.get("power_on")) node.setup.powerOnAt = r.duration(*v, "power_on");
  for (const char* key : {"mcu_ppm", "radio_ppm"}) {
    const auto* v = t.get(key);
    if (v == nullptr) continue;
    const bool mcu = std::string(key) == "mcu_ppm";
    // "drawn" only sets a flag; loadScenario later draws the value from the run's seed and the
    // node's name.
    if (const auto* drawn = v->as_string()) {
      if (drawn->get() != "drawn") r.fail(v, std::string(key) + " is a number of ppm or \"drawn\"");
      (mcu ? node.drawMcuPpm : node.drawRadioPpm) = true;
      continue;
    }
    const double ppm = r.real(*v, key);
    // The range is inclusive, and the !(…) form also refuses NaN.
    if (!(ppm >= -100000 && ppm <= 100000)) r.fail(v, std::string(key) + " must be within ±100000");
    (mcu ? node.setup.board.mcuClockPpm : node.setup.board.radioClockPpm) = ppm;
  }
  if (const auto* v = t.get("set")) {
    const auto* list = v->as_array();
    if (list == nullptr) r.fail(v, "set must be a list of \"NAME=VALUE\"");
    for (const auto& item : *list) {
      std::string why;
      auto parsed = elf::VariableOverride::parse(r.text(item, "set"), why);
      // The message from VariableOverride::parse is used as given, at the item's line.
      if (!parsed) r.fail(&item, why);
      node.setup.overrides.push_back(std::move(*parsed));
    }
  }
  if (const auto* v = t.get("console")) node.console = r.path(*v, "console");
  if (const auto* v = t.get("unplug")) node.setup.board.unplugged = r.spans(*v, "unplug");
  if (const auto* v = t.get("chip")) node.setup.board.chip = r.boolean(*v, "chip");
  if (const auto* v = t.get("position")) node.position = r.position(*v);
  if (const auto* v = t.get("power_cycle")) {
    node.setup.board.powerCycles = readPowerCycles(r, *v);
    // The keys are read in this fixed order, whatever their order in the file, so power_on and
    // unplug are already known here.
    for (const auto& [off, on] : node.setup.board.powerCycles) {
      if (off <= node.setup.powerOnAt)
        r.fail(v, "a power cycle must come after the node's power_on");
      for (const auto& [from, to] : node.setup.board.unplugged) {
        // The ranges are half-open, so touching is allowed: an unplug span [1s, 2s] and a cycle
        // going off at 2s give 2s < 2s, which is false, so they pass.
        if (off < to && from < on) r.fail(v, "a power cycle overlaps an unplug span");
      }
    }
  }
  // Faults are keyed by the node's name, which is read and checked above.
  if (const auto* v = t.get("faults")) readFaults(r, *v, node.setup.name, faults);
  return node;
}

vboard::ReceiverSetup readReceiver(const Reader& r, const toml::table& t,
                                   std::optional<vboard::rf::Position>& position) {
  r.onlyKnown(
      t, "a [[receiver]]",
      {"name", "channel", "rate_kbps", "crc", "address_width", "pipe0_address", "pipe1_address",
       "pipe_low_bytes", "pipes", "payload_width", "auto_ack", "enabled", "position"});
  vboard::ReceiverSetup setup;
  // The position goes to the out-parameter, because the setup has no field for it.
  if (const auto* v = t.get("position")) position = r.position(*v);
  auto& c = setup.config;
  if (const auto* v = t.get("name")) setup.name = r.text(*v, "name");
  if (const auto* v = t.get("channel"))
    c.channel = static_cast<unsigned>(r.integer(*v, "channel", 0, 125));
  if (const auto* v = t.get("rate_kbps")) {
    // The range check first gives a clear bound; the exact rates are then checked by value.
    c.rateKbps = static_cast<unsigned>(r.integer(*v, "rate_kbps", 250, 2000));
    if (c.rateKbps != 250 && c.rateKbps != 1000 && c.rateKbps != 2000) {
      r.fail(v, "rate_kbps is 250, 1000 or 2000");
    }
  }
  if (const auto* v = t.get("crc")) c.crcBytes = static_cast<unsigned>(r.integer(*v, "crc", 0, 2));
  if (const auto* v = t.get("address_width")) {
    // The addresses are resized to the new width before pipe0_address and pipe1_address are read,
    // so explicit addresses must use the new width. Growing pads pipe 0 with 0xE7 bytes and pipe 1
    // with 0xC2 bytes.
    c.addressWidth = static_cast<unsigned>(r.integer(*v, "address_width", 3, 5));
    c.pipe0Address.resize(c.addressWidth, 0xE7);
    c.pipe1Address.resize(c.addressWidth, 0xC2);
  }
  if (const auto* v = t.get("pipe0_address"))
    c.pipe0Address = r.address(*v, "pipe0_address", c.addressWidth);
  if (const auto* v = t.get("pipe1_address"))
    c.pipe1Address = r.address(*v, "pipe1_address", c.addressWidth);
  if (const auto* v = t.get("pipe_low_bytes")) {
    const auto* list = v->as_array();
    if (list == nullptr || list->size() != 4) r.fail(v, "pipe_low_bytes is 4 bytes: pipes 2 to 5");
    for (std::size_t i = 0; i < 4; ++i) {
      c.pipeLowBytes[i] =
          static_cast<std::uint8_t>(r.integer(*list->get(i), "pipe_low_bytes", 0, 255));
    }
  }
  if (const auto* v = t.get("pipes")) {
    const auto* list = v->as_array();
    if (list == nullptr || list->empty()) r.fail(v, "pipes is a list of pipe numbers 0 to 5");
    // Listing pipes turns off every other pipe: pipes = [1] leaves only pipe 1 enabled.
    for (auto& p : c.pipes) p.enabled = false;
    for (const auto& item : *list) {
      c.pipes[static_cast<std::size_t>(r.integer(item, "pipes", 0, 5))].enabled = true;
    }
  }
  if (const auto* v = t.get("payload_width")) {
    const auto width = static_cast<unsigned>(r.integer(*v, "payload_width", 1, 32));
    // payload_width and auto_ack apply to every pipe alike.
    for (auto& p : c.pipes) p.payloadWidth = width;
  }
  if (const auto* v = t.get("auto_ack")) {
    const bool on = r.boolean(*v, "auto_ack");
    for (auto& p : c.pipes) p.autoAck = on;
  }
  if (const auto* v = t.get("enabled")) setup.enabled = r.boolean(*v, "enabled");
  // The config checks its own combination of settings, and any problem is reported at the
  // receiver's table.
  if (const std::string problem = c.problem(); !problem.empty()) r.fail(&t, problem);
  return setup;
}

// A radio of the scenario as the air sees it: its name, where the file
// gives it (for a mistake's line), and its position if it has one.
struct PlacedRadio {
  std::string name;
  const toml::node* at = nullptr;  // its table; none for the default receiver
  std::optional<vboard::rf::Position> position;
  // readAir skips pairs in which both radios are interferers.
  bool interferer = false;  // sends to the radios, hears nothing: needs no loss to another
};

// An [[interferer]]: a carrier or a Wi-Fi transmitter, placed like a radio.
std::shared_ptr<vboard::rf::InterferenceSource> readInterferer(
    const Reader& r, const toml::table& t, std::uint64_t worldSeed,
    std::optional<vboard::rf::Position>& position) {
  r.onlyKnown(t, "an [[interferer]]",
              {"name", "kind", "frequency_mhz", "wifi_channel", "power_dbm", "duty", "burst", "on",
               "position"});
  const auto* name = t.get("name");
  if (name == nullptr) r.fail(&t, "an [[interferer]] needs a name");
  const std::string id = r.text(*name, "name");
  if (id.empty() || id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789-_.") != std::string::npos) {
    r.fail(name, "an interferer's name is letters, digits, '-', '_' and '.'");
  }
  const auto* kind = t.get("kind");
  if (kind == nullptr) r.fail(&t, "an [[interferer]] needs a kind: \"carrier\" or \"wifi\"");
  const std::string what = r.text(*kind, "kind");
  if (what != "carrier" && what != "wifi") r.fail(kind, "kind is \"carrier\" or \"wifi\"");
  // The keys of the other kind would be silently ignored: refuse them.
  static const std::map<std::string, std::vector<std::string>> kNotFor = {
      {"carrier", {"wifi_channel", "duty", "burst"}}, {"wifi", {"frequency_mhz"}}};
  // what is known to be "carrier" or "wifi" by this point, so at() finds its entry.
  for (const std::string& key : kNotFor.at(what)) {
    if (const auto* v = t.get(key)) {
      std::string why = key;
      why += " is not for a ";
      why += what;
      r.fail(v, why);
    }
  }
  const auto* power = t.get("power_dbm");
  if (power == nullptr) r.fail(&t, "an [[interferer]] needs power_dbm, its output power");
  const double dbm = r.real(*power, "power_dbm");
  // The range is inclusive, and NaN is refused.
  if (!(dbm >= -100 && dbm <= 40)) r.fail(power, "power_dbm must be -100 to 40");
  std::shared_ptr<vboard::rf::InterferenceSource> source;
  if (what == "carrier") {
    const auto* f = t.get("frequency_mhz");
    if (f == nullptr) r.fail(&t, "a carrier needs frequency_mhz (2460: nRF24 channel 60)");
    const double mhz = r.real(*f, "frequency_mhz");
    if (!(mhz >= 2300 && mhz <= 2600)) r.fail(f, "frequency_mhz must be 2300 to 2600");
    source = std::make_shared<vboard::rf::CarrierSource>(id, mhz, dbm);
  } else {
    const auto* channel = t.get("wifi_channel");
    if (channel == nullptr) r.fail(&t, "a wifi interferer needs wifi_channel, 1 to 13");
    const auto k = static_cast<unsigned>(r.integer(*channel, "wifi_channel", 1, 13));
    const auto* duty = t.get("duty");
    if (duty == nullptr) r.fail(&t, "a wifi interferer needs duty, the fraction of time on");
    const double fraction = r.real(*duty, "duty");
    if (!(fraction >= 0 && fraction <= 1)) r.fail(duty, "duty is a fraction of time, 0 to 1");
    const auto* burst = t.get("burst");
    if (burst == nullptr)
      r.fail(&t, "a wifi interferer needs burst, each burst's length (\"1ms\")");
    const vboard::Picoseconds length = r.duration(*burst, "burst");
    // The burst length must be above 0 and at most 1 s.
    if (length == 0 || length > vboard::kSecond) r.fail(burst, "burst must be above 0, up to 1s");
    source = std::make_shared<vboard::rf::WifiSource>(
        id, k, dbm, fraction, length, vboard::rf::WifiSource::seedFor(worldSeed, id));
  }
  // Without on, setActive is not called.
  if (const auto* v = t.get("on")) {
    const auto* pair = v->as_array();
    if (pair == nullptr || pair->size() != 2) r.fail(v, "on is [from, to]: when it is on");
    const auto from = r.duration(*pair->get(0), "on");
    const auto to = r.duration(*pair->get(1), "on");
    if (to <= from) r.fail(v, "on: it must go off after it comes on");
    source->setActive(from, to);
  }
  if (const auto* v = t.get("position")) position = r.position(*v);
  return source;
}

// The [[interferer]] tables: the sources, and each as a radio for the path loss.
std::vector<std::shared_ptr<const vboard::rf::InterferenceSource>> readInterferers(
    const Reader& r, const toml::node* list, std::uint64_t worldSeed, std::set<std::string>& names,
    std::vector<PlacedRadio>& radios) {
  std::vector<std::shared_ptr<const vboard::rf::InterferenceSource>> out;
  if (list == nullptr) return out;
  if (!list->is_array_of_tables()) r.fail(list, "interferers are [[interferer]] tables");
  for (const auto& item : *list->as_array()) {
    std::optional<vboard::rf::Position> position;
    auto source = readInterferer(r, *item.as_table(), worldSeed, position);
    // names holds the nodes, the named receivers and earlier interferers. The default receiver's
    // name is only in radios, so this check is what catches a clash with it.
    const bool taken = std::any_of(radios.begin(), radios.end(),
                                   [&](const PlacedRadio& p) { return p.name == source->name(); });
    if (!names.insert(source->name()).second || taken) {
      r.fail(&item, "two radios or interferers are named " + source->name());
    }
    radios.push_back({source->name(), &item, position, true});
    out.push_back(std::move(source));
  }
  return out;
}

// The [air] table and the radios' positions make the world's path loss:
// none at all without positions or attenuations (every radio hears every
// other perfectly); otherwise every pair of radios must get a loss, from
// their positions or from the table, or the scenario is refused here rather
// than meet the gap at the first packet.
std::shared_ptr<const vboard::rf::PathLoss> readAir(const Reader& r, const toml::table* air,
                                                    const std::vector<PlacedRadio>& radios) {
  double exponent = vboard::rf::LogDistancePathLoss::kFreeSpaceExponent;
  const toml::array* attenuation = nullptr;
  if (air != nullptr) {
    r.onlyKnown(*air, "[air]", {"path_loss_exponent", "attenuation"});
    if (const auto* v = air->get("path_loss_exponent")) {
      exponent = r.real(*v, "path_loss_exponent");
      // The exponent must be finite, above 0 and at most 10; NaN fails the first test.
      if (!(exponent > 0) || !std::isfinite(exponent) || exponent > 10) {
        r.fail(v, "path_loss_exponent must be above 0, up to 10 (2 in free space, 3 indoors)");
      }
    }
    if (const auto* v = air->get("attenuation")) {
      attenuation = v->as_array();
      if (attenuation == nullptr) {
        r.fail(v, "attenuation is a list of { between = [\"A\", \"B\"], db = N, from = \"T\" }");
      }
    }
  }
  std::shared_ptr<vboard::rf::LogDistancePathLoss> distances;
  for (const auto& radio : radios) {
    if (!radio.position) continue;
    // The distance model exists only when at least one radio has a position. Radios without one
    // are not placed in it.
    if (!distances) distances = std::make_shared<vboard::rf::LogDistancePathLoss>(exponent);
    distances->place(radio.name, *radio.position);
  }
  std::shared_ptr<vboard::rf::AttenuationTable> table;
  // An empty attenuation list is treated the same as no list.
  if (attenuation != nullptr && !attenuation->empty()) {
    table = std::make_shared<vboard::rf::AttenuationTable>(distances);
    std::set<std::string> names;
    // The names that between may use include interferers and the default receiver.
    for (const auto& radio : radios) names.insert(radio.name);
    for (const auto& item : *attenuation) {
      const auto* entry = item.as_table();
      if (entry == nullptr)
        r.fail(&item, "each attenuation is { between = [\"A\", \"B\"], db = N }");
      r.onlyKnown(*entry, "an attenuation", {"between", "db", "from"});
      const auto* between = entry->get("between");
      const auto* pair = between != nullptr ? between->as_array() : nullptr;
      if (pair == nullptr || pair->size() != 2) {
        r.fail(between != nullptr ? between : &item,
               "an attenuation needs between = [\"A\", \"B\"]: two radios' names");
      }
      std::string ends[2];
      for (std::size_t i = 0; i < 2; ++i) {
        ends[i] = r.text(*pair->get(i), "between");
        if (!names.contains(ends[i])) r.fail(pair->get(i), "no radio is named " + ends[i]);
      }
      if (ends[0] == ends[1]) r.fail(between, "an attenuation pairs " + ends[0] + " with itself");
      const auto* db = entry->get("db");
      if (db == nullptr) r.fail(&item, "an attenuation needs db, its loss in dB");
      const double loss = r.real(*db, "db");
      if (!(loss >= 0) || !std::isfinite(loss)) r.fail(db, "db is a loss: 0 or more");
      vboard::Picoseconds from = 0;
      // Without from, the loss applies from time 0.
      if (const auto* v = entry->get("from")) from = r.duration(*v, "from");
      table->set(ends[0], ends[1], loss, from);
    }
  }
  // The table, which is built on the distances, is used when there are attenuations; otherwise the
  // distances are used alone.
  std::shared_ptr<const vboard::rf::PathLoss> model = table;
  if (!model) model = distances;
  if (!model) return nullptr;  // no positions, no attenuations: a perfect link
  for (std::size_t i = 0; i < radios.size(); ++i) {
    for (std::size_t j = i + 1; j < radios.size(); ++j) {
      const PlacedRadio& a = radios[i];
      const PlacedRadio& b = radios[j];
      if (a.interferer && b.interferer) continue;
      if (model->covers(a.name, b.name)) continue;
      // Name the one without a position (the later one when neither has).
      const PlacedRadio& unplaced = b.position ? a : b;
      const PlacedRadio& other = &unplaced == &a ? b : a;
      if (unplaced.at == nullptr) {
        // The default receiver has no table to give a position in.
        const PlacedRadio* placed = &other;
        // The message points at the first placed radio's table, because the default receiver has
        // no line to point at.
        for (const auto& radio : radios) {
          if (radio.position) {
            placed = &radio;
            break;
          }
        }
        r.fail(placed->at, placed->name + " has a position but the default receiver " +
                               unplaced.name +
                               " cannot: give a [[receiver]] with a position, or none anywhere");
      }
      r.fail(unplaced.at, unplaced.name + " has no position and no attenuation to " + other.name +
                              ": place every radio, or give the loss between these two in "
                              "[air] attenuation");
    }
  }
  return model;
}

}  // namespace

std::optional<Scenario> loadScenario(const std::string& path, const std::string& defaultFirmwareLib,
                                     std::string& error) {
  toml::table root;
  try {
    root = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    // toml::parse_file reports a bad file by throwing parse_error, which carries the line of the
    // mistake.
    error =
        path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    return std::nullopt;
  }
  const Reader r(path);
  try {
    r.onlyKnown(root, "the scenario",
                {"duration", "seed", "loss", "outages", "stop_on_fault", "node", "receiver", "air",
                 "interferer"});
    Scenario s;
    // The firmware's own receiving node unless the file gives others.
    s.world.stopOnFault = false;
    if (const auto* v = root.get("duration")) s.duration = r.duration(*v, "duration");
    if (const auto* v = root.get("seed")) {
      // The upper bound INT64_MAX keeps the value within a TOML integer, which is a signed 64-bit
      // number.
      s.world.seed = static_cast<std::uint64_t>(r.integer(*v, "seed", 0, INT64_MAX));
    }
    if (const auto* v = root.get("loss")) {
      s.world.loss = r.real(*v, "loss");
      // The range is inclusive, and the !(…) form also refuses NaN.
      if (!(s.world.loss >= 0 && s.world.loss <= 1)) r.fail(v, "loss is a probability, 0 to 1");
    }
    if (const auto* v = root.get("outages")) s.world.outages = r.spans(*v, "outages");
    if (const auto* v = root.get("stop_on_fault"))
      s.world.stopOnFault = r.boolean(*v, "stop_on_fault");
    const auto* nodes = root.get("node");
    if (nodes == nullptr || !nodes->is_array_of_tables() || nodes->as_array()->empty()) {
      // When node is missing, nodes is null and the message carries only the path.
      r.fail(nodes, "a scenario needs at least one [[node]]");
    }
    std::set<std::string> names;
    std::vector<PlacedRadio> radios;
    auto faults = std::make_shared<vboard::radio::PacketFaults>();
    for (const auto& item : *nodes->as_array()) {
      ScenarioNode node = readNode(r, *item.as_table(), defaultFirmwareLib, *faults);
      // A drawn offset comes from the run's seed and the node's name.
      std::uint64_t seed = s.world.seed ^ 0x6A09E667F3BCC908ULL;
      for (const unsigned char c : node.setup.name) seed = (seed ^ c) * 0x100000001B3ULL;
      if (node.drawMcuPpm) {
        node.setup.board.mcuClockPpm = vboard::drawPpm(seed, vboard::kMcuClockTolerancePpm);
      }
      if (node.drawRadioPpm) {
        node.setup.board.radioClockPpm =
            vboard::drawPpm(seed + 1, vboard::kRadioCrystalTolerancePpm);
      }
      // where records the file and line of the node's table.
      node.where = path + ":" + std::to_string(item.source().begin.line);
      if (!names.insert(node.setup.name).second)
        r.fail(&item, "two nodes are named " + node.setup.name);
      radios.push_back({node.setup.name, &item, node.position});
      s.nodes.push_back(std::move(node));
    }
    // Given receivers replace the default one. Two receivers without a name share the default name
    // and fail the check below.
    if (const auto* receivers = root.get("receiver")) {
      if (!receivers->is_array_of_tables()) r.fail(receivers, "receivers are [[receiver]] tables");
      for (const auto& item : *receivers->as_array()) {
        std::optional<vboard::rf::Position> position;
        vboard::ReceiverSetup setup = readReceiver(r, *item.as_table(), position);
        if (!names.insert(setup.name).second) r.fail(&item, "two radios are named " + setup.name);
        radios.push_back({setup.name, &item, position});
        s.receivers.push_back(std::move(setup));
      }
    } else {
      // The default receiver has no table (at is null), and its name is not added to names.
      s.receivers.emplace_back();
      radios.push_back({s.receivers.back().name, nullptr, std::nullopt});
    }
    // Interferers are read after the nodes and receivers so their names are checked against all
    // the radios.
    s.world.interferers = readInterferers(r, root.get("interferer"), s.world.seed, names, radios);
    // faults stays unset when no node gave any.
    if (!faults->empty()) s.world.faults = faults;
    const auto* air = root.get("air");
    if (air != nullptr && !air->is_table()) r.fail(air, "[air] is a table");
    s.world.pathLoss = readAir(r, air != nullptr ? air->as_table() : nullptr, radios);
    // An interferer needs a path loss to reach the radios. Without one, the error points at the
    // first [[interferer]].
    if (!s.world.pathLoss && !s.world.interferers.empty()) {
      r.fail(root.get("interferer")->as_array()->get(0),
             s.world.interferers.front()->name() +
                 " reaches the radios through the air's path loss: give every radio and "
                 "interferer a position, or attenuations");
    }
    return s;
  } catch (const Mistake& m) {
    error = m.text;
    return std::nullopt;
  }
}

}  // namespace nrf24sim
