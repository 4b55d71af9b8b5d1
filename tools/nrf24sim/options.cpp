/*
 * Turns argv into an Options value and holds the usage text. parseOptions reads the arguments
 * once, in order, taking "--name=value" or "--name value", and sends each value to its own check:
 * the numbers from numbers.h, time spans, GDB addresses, receiver settings and the energy parsers.
 * It stops at the first bad argument and puts a one-line message in `error`. Once every argument
 * is read, it looks at the combined options and records warnings, not failures, for options that
 * would have no effect. GDB addresses are checked with inet_pton for address literals and with RFC
 * 1123 rules for host names.
 */
#include "options.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace nrf24sim {

namespace {

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A host name as RFC 1123 has it: dot-separated labels of letters, digits
// and inner hyphens, 1 to 63 characters each.
bool isHostName(const std::string& host) {
  // 253 characters is the longest name allowed overall; each label is also checked for 63 below.
  if (host.empty() || host.size() > 253) return false;
  std::size_t from = 0;
  for (;;) {
    const auto dot = host.find('.', from);
    // With npos as the length, substr takes the rest of the text as the last label.
    const std::string label = host.substr(from, dot == std::string::npos ? dot : dot - from);
    // An empty label refuses leading, trailing and doubled dots, as in ".a", "a." and "a..b".
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      // The cast to unsigned char keeps bytes above 127 from reaching isalnum as negative values.
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    if (dot == std::string::npos) return true;
    from = dot + 1;
  }
}

}  // namespace

// Accepts "PORT", "HOST:PORT", ":PORT" and "[IPV6]:PORT". Because it splits at the last colon,
// "[::1]:3333" gives host "[::1]" and port "3333".
std::optional<GdbAddress> parseGdbAddress(const std::string& text, std::string* why) {
  const auto refuse = [why](const std::string& reason) -> std::optional<GdbAddress> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  GdbAddress a;
  std::string port = text;
  if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    std::string host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
      in6_addr v6{};
      if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) {
        return refuse("'" + host + "' is not an IPv6 address");
      }
    } else if (host.find(':') != std::string::npos) {
      // Without brackets, "::1:3333" splits into host "::1" and lands here, because an IPv6
      // address cannot be told apart from its port.
      return refuse("an IPv6 address needs brackets, like [::1]:3333");
    } else if (!host.empty()) {
      const bool dotted = std::all_of(host.begin(), host.end(),
                                      [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
      in_addr v4{};
      if (dotted && inet_pton(AF_INET, host.c_str(), &v4) != 1) {
        return refuse("'" + host + "' is not an IPv4 address");
      }
      if (!dotted && !isHostName(host)) {
        return refuse("'" + host + "' is neither an address nor a host name");
      }
    }
    // An empty host, as in ":3333", leaves a.host as it was by default.
    if (!host.empty()) a.host = host;
    if (port.empty()) return refuse("no port after the ':'");
  }
  // allDigits runs before parseCount so that a word gets a "not a port number" message and a large
  // number gets the range message. With no colon at all, the whole text is the port.
  if (!allDigits(port)) return refuse("'" + port + "' is not a port number (0-65535)");
  const auto n = parseCount(port);
  if (!n || *n > 65535) return refuse("port " + port + " is out of range 0-65535");
  a.port = static_cast<std::uint16_t>(*n);
  return a;
}

// A bare --gdb takes the next argument as its address only if it is not an option, does not end in
// ".elf" and names no existing path. So "3333" is an address unless a file named 3333 exists.
bool isGdbAddressArgument(const std::string& next) {
  if (!next.empty() && next[0] == '-') return false;  // an option, or "-"
  if (next.size() >= 4 && next.compare(next.size() - 4, 4, ".elf") == 0) return false;
  struct stat st {};
  return stat(next.c_str(), &st) != 0;
}

namespace {

// On any text other than "on" or "off", `out` is left unchanged.
bool parseOnOff(const std::string& text, bool& out) {
  if (text == "on") {
    out = true;
  } else if (text == "off") {
    out = false;
  } else {
    return false;
  }
  return true;
}

// Comma-separated type names, each marked in the set; a repeated name just marks the same type
// again. The first unknown name stops the parse and names it in `error`.
std::optional<EventTypes> parseEventTypes(const std::string& text, std::string& error) {
  EventTypes types;
  std::size_t from = 0;
  for (;;) {
    const auto comma = text.find(',', from);
    const std::string name = text.substr(from, comma == std::string::npos ? comma : comma - from);
    const auto type = eventTypeNamed(name);
    if (!type) {
      error = "--events-only: unknown type '" + name + "' (the types: " + eventTypeList() + ")";
      return std::nullopt;
    }
    types.set(static_cast<std::size_t>(*type));
    if (comma == std::string::npos) return types;
    from = comma + 1;
  }
}

// Unplugged spans are kept in time order; an overlap would plug the module
// back in while another span still has it out.
// "T1-T2" with T2 later than T1; `why` says what is wrong otherwise.
std::optional<std::pair<vboard::Picoseconds, vboard::Picoseconds>> parseSpan(
    const std::string& text, const std::string& example, std::string& why) {
  // Durations carry no sign, so the first dash is the only possible split; in "1s-2s-3s" T2 is
  // "2s-3s", which parseDuration then refuses.
  const auto dash = text.find('-');
  if (dash == std::string::npos) {
    why = "expected T1-T2, like " + example;
    return std::nullopt;
  }
  // parseDuration writes its reason into `why`, and the reason is then prefixed to say which end
  // was bad.
  const auto from = parseDuration(text.substr(0, dash), &why);
  if (!from) {
    why = "T1: " + why;
    return std::nullopt;
  }
  const auto to = parseDuration(text.substr(dash + 1), &why);
  if (!to) {
    why = "T2: " + why;
    return std::nullopt;
  }
  // Equal ends are refused too, so a span is never empty.
  if (*to <= *from) {
    why = "T2 must be later than T1";
    return std::nullopt;
  }
  return std::pair{*from, *to};
}

bool addUnplug(std::vector<std::pair<vboard::Picoseconds, vboard::Picoseconds>>& spans,
               vboard::Picoseconds from, vboard::Picoseconds to) {
  for (const auto& [a, b] : spans) {
    // The spans are treated as half-open: they overlap only when each starts before the other
    // ends. 1s-2s followed by 2s-3s is therefore accepted, while 1s-2s followed by 1.5s-3s is not.
    if (from < b && a < to) return false;
  }
  spans.emplace_back(from, to);
  // Sorting the pairs orders them by start time, which keeps the time order the spans rely on.
  std::sort(spans.begin(), spans.end());
  return true;
}

// --rx-channel 0-125, --rx-payload-width 1-32, --rx-crc 1|2: what the chip can take.
bool parseReceiverSetting(const std::string& option, const std::string& text, Options& o,
                          std::string& error) {
  struct Setting {
    const char* name;
    std::uint64_t min, max;
    // A pointer to member, so one loop can store any of the three settings.
    std::optional<unsigned> Options::*field;
    const char* range;
  };
  static const Setting settings[] = {
      {"--rx-channel", 0, 125, &Options::rxChannel, "a channel from 0 to 125"},
      {"--rx-payload-width", 1, 32, &Options::rxPayloadWidth, "a width from 1 to 32 bytes"},
      {"--rx-crc", 1, 2, &Options::rxCrcBytes, "1 or 2 (CRC bytes)"},
  };
  // Returns false both for an option not in the table (leaving `error` untouched) and for a bad
  // value. The caller only passes the three names in the table.
  for (const auto& s : settings) {
    if (option != s.name) continue;
    const auto n = parseCount(text);
    // parseCount refuses signs and fractions, so "-1" or "1.5" for --rx-crc gets the range
    // message.
    if (!n || *n < s.min || *n > s.max) {
      error = option;
      error.append(" takes ").append(s.range).append(", not '").append(text).append("'");
      return false;
    }
    o.*s.field = static_cast<unsigned>(*n);
    return true;
  }
  return false;
}

}  // namespace

std::string usage() {
  return R"(Usage: nrf24sim [OPTIONS] [IMAGE.elf]

Runs the transmitter node's firmware on the virtual Nucleo-L476RG with its
nRF24L01+, and prints what the board's serial console would print.
IMAGE.elf (build/stm32/nrf24_tx.elf) runs the flashed image itself on an
emulated Cortex-M4; without it the firmware built for the host runs (faster).

Options:
  -t, --time DURATION    virtual time to run (default 3s, or the scenario's duration)
      --scenario FILE    a world of nodes and receivers from a TOML file (see examples/);
                         with it, -t, --events, --vcd, --current-plot, --plot-window,
                         --firmware-lib, --gdb and -q apply, and nothing that sets up
                         the one board
      --plot-node NAME   with --scenario --current-plot: the node to plot (default: the first)
      --gdb-node NAME    with --scenario --gdb: the node to debug (default: the first);
                         the whole world stands still while its core is halted
      --receiver on|off  the default receiving node listens and acknowledges (default on)
      --loss P           probability from 0 to 1 that a packet or its acknowledgement is lost
      --seed N           seed of the loss model (default 1)
      --outage T1-T2     lose every packet on air between T1 and T2 (e.g. 0.4s-1.2s); repeatable
      --unplug T1-T2     the module has no supply between T1 and T2; repeatable
      --mcu-ppm PPM      the MCU's oscillators (MSI, HSI16) run PPM off nominal, within
                         +-100000 (e.g. 20: 20 ppm fast; the MSI's tolerance is +-6000)
      --radio-ppm PPM    the radio's 16 MHz crystal runs PPM off nominal (its tolerance:
                         +-60)
      --rx-channel N     the receiving node's channel, 0 to 125 (default 60)
      --rx-payload-width N  its static payload width, 1 to 32 (default 20)
      --rx-crc 1|2       its CRC length in bytes (default 1)
      --no-chip          no transceiver on the SPI bus
      --miso low|high|random  without a chip: where MISO settles, or a stand-in
                         answering seeded random bytes (--seed) (default low)
      --realtime         pace the run to the wall clock
      --timestamps       prefix each console line with its virtual time
      --vcd FILE         write a logic trace (CSN, SCK, MOSI, MISO, CE, IRQ, UART_TX)
      --events FILE      write a JSON Lines log, in time order
      --events-only TYPE,...  log only these types: console, spi, air, received,
                         warning, fault, radio, cpu, energy
      --set NAME=VALUE   start with another initial value of a firmware variable, as if
                         built with it: channel_nb=76, period_transmit=0x0A, or bytes
                         addresses_TX+6=C2:C2:C2:C2:C3 (NAME+OFFSET: from that byte);
                         initialised data (.data) only; repeatable
      --firmware-lib PATH  the host firmware library (default: the one installed beside)
      --gdb [HOST:]PORT  serve GDB's remote protocol for IMAGE.elf (default 127.0.0.1:3333);
                         the core starts halted at the reset vector and waits for the client.
                         After a bare --gdb the next argument is the image if it ends in
                         .elf or is an existing file, else its address

Energy (the summary always gives average current, charge per frame and battery life):
      --current KEY=CURRENT  replace a supply current: radio.tx=9.0mA, mcu.run=100uA/MHz;
                         repeatable (--list-currents shows the keys)
      --current-file FILE  KEY=CURRENT lines ('#' starts a comment)
      --list-currents    print every current with its source and confidence, and exit
      --supply VOLTAGE   the supply for energy figures (default 3.0V)
      --battery CAPACITY[,MAX]  battery life for this cell (e.g. 2500mAh or 225mAh,3mA);
                         repeatable (default: CR2032 and 2xAA)
      --current-plot FILE  write the current over time as SVG
      --plot-window T1-T2  the plot's window (e.g. 0.49s-0.52s); repeatable, one panel each
                         (default: the first frame and the 500 ms around it, and a
                         MAX RETRANSMIT frame when there is one)
      --what-if mcu-sleeps  add an estimate with the MCU asleep in its idle loop
      --sleep-current CURRENT  the MCU's Sleep current for it (default 1.2mA)
  -q, --quiet            no summary and no progress line on standard error (a run
                         that stops early still says why, in one line)
  -v, --verbose          the summary adds the peak memory used
  -h, --help             this help
      --version          the version

DURATION is a plain decimal number and a unit: ns, us, ms, s, m or h (250ms,
1.5s, 2h), at most 2000h. FILE "-" is standard output: the console then goes
to standard error, before the summary. A regular FILE is replaced when the run
ends (a symbolic link keeps pointing at it); a FIFO or a device is written as
the run goes.

Exit status: 0 run complete, 2 bad usage or file (or an output could not be
written), 3 a model or the emulated core reported a fault, 130 interrupted (SIGINT), 143 terminated
(SIGTERM), 141 an output's reader went away (a closed pipe). The summary is
printed in every case but a bad option.
)";
}

// Each of these flags records only whether its option appeared, for the warnings after the loop.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
  Options o;
  bool seedGiven = false, misoGiven = false, eventsOnlyGiven = false, sleepCurrentGiven = false;
  auto needValue = [&](int& i, const std::string& name) -> std::optional<std::string> {
    if (i + 1 >= argc) {
      error = "option " + name + " needs a value";
      return std::nullopt;
    }
    // Moves i past the value, so the loop never reads the value again as an argument of its own.
    return std::string(argv[++i]);
  };
  // "-t 0x10s: not a plain decimal ..."
  auto badDuration = [&](const std::string& option, const std::string& value,
                         const std::string& why) {
    error = option + " " + value + ": " + why;
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      if (auto eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    auto value = [&](const std::string& name) -> std::optional<std::string> {
      // An inline value wins even when it is empty, so "--time=" passes "" to parseDuration and
      // fails there.
      if (inlineValue) return inlineValue;
      return needValue(i, name);
    };
    if (arg == "-t" || arg == "--time") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      std::string why;
      auto d = parseDuration(*v, &why);
      if (!d) return badDuration(arg, *v, why);
      // Zero passes parseDuration but is refused here, because a run must have some length.
      if (*d == 0) return badDuration(arg, *v, "the run must last longer than zero");
      o.duration = *d;
      o.durationGiven = true;
    } else if (arg == "--gdb-node") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = "--gdb-node needs a node's name";
        return std::nullopt;
      }
      o.gdbNode = *v;
    } else if (arg == "--plot-node") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = "--plot-node needs a node's name";
        return std::nullopt;
      }
      o.plotNode = *v;
    } else if (arg == "--scenario") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = "--scenario needs a file";
        return std::nullopt;
      }
      o.scenario = *v;
    } else if (arg == "--receiver") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      if (!parseOnOff(*v, o.receiver)) {
        error = "--receiver takes on or off, not '" + *v + "'";
        return std::nullopt;
      }
    } else if (arg == "--loss") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      auto p = parseProbability(*v);
      if (!p) {
        error = "--loss takes a probability from 0 to 1 as a plain decimal (like 0.25), not '" +
                *v + "'";
        return std::nullopt;
      }
      o.loss = *p;
    } else if (arg == "--seed") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      auto n = parseCount(*v);
      if (!n) {
        error = "--seed takes a whole number from 0 to 18446744073709551615, not '" + *v + "'";
        return std::nullopt;
      }
      o.seed = *n;
      seedGiven = true;
    } else if (arg == "--mcu-ppm" || arg == "--radio-ppm") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      auto ppm = parsePpm(*v);
      if (!ppm) {
        error = arg + " takes a frequency offset in ppm from -100000 to 100000 as a plain " +
                "decimal (like 20 or -7.5), not '" + *v + "'";
        return std::nullopt;
      }
      (arg == "--mcu-ppm" ? o.mcuPpm : o.radioPpm) = *ppm;
    } else if (arg == "--outage" || arg == "--unplug") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      std::string why;
      const auto span = parseSpan(*v, "0.4s-1.2s", why);
      if (!span) return badDuration(arg, *v, why);
      if (arg == "--outage") {
        o.outages.push_back(*span);
      } else if (!addUnplug(o.unplugs, span->first, span->second)) {
        return badDuration(arg, *v, "overlaps another --unplug");
      }
    } else if (arg == "--rx-channel" || arg == "--rx-payload-width" || arg == "--rx-crc") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      if (!parseReceiverSetting(arg, *v, o, error)) return std::nullopt;
    } else if (arg == "--no-chip") {
      o.chip = false;
    } else if (arg == "--miso") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      o.misoHigh = *v == "high";
      o.misoRandom = *v == "random";
      // The two flags were already set above, but a bad value returns here, so they never reach
      // the caller.
      if (*v != "low" && *v != "high" && *v != "random") {
        error = "--miso takes low, high or random, not '" + *v + "'";
        return std::nullopt;
      }
      misoGiven = true;
    } else if (arg == "--realtime") {
      o.realtime = true;
    } else if (arg == "--timestamps") {
      o.timestamps = true;
    } else if (arg == "--vcd" || arg == "--events") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = arg + " needs a file name ('-' for standard output)";
        return std::nullopt;
      }
      (arg == "--vcd" ? o.vcdPath : o.eventsPath) = *v;
    } else if (arg == "--events-only") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      auto types = parseEventTypes(*v, error);
      if (!types) return std::nullopt;
      o.eventTypes = *types;
      eventsOnlyGiven = true;
    } else if (arg == "--gdb") {
      // The address is optional: the next argument is taken as one unless it
      // is an option or the image (see isGdbAddressArgument).
      std::optional<std::string> v = inlineValue;
      // An inline value ("--gdb=...") never takes the next argument as well.
      const bool separate = !v && i + 1 < argc && isGdbAddressArgument(argv[i + 1]);
      if (separate) v = argv[++i];
      // A bare --gdb is turned on with GdbAddress's defaults even when no address follows.
      o.gdb = GdbAddress{};
      if (v) {
        std::string why;
        o.gdb = parseGdbAddress(*v, &why);
        // Checked after the parse so that "--gdb=" gets this message and not the parser's port
        // message.
        if (v->empty()) {
          error = "--gdb= needs [HOST:]PORT, like 3333 or 0.0.0.0:3333";
          return std::nullopt;
        }
        if (!o.gdb) {
          // A word that is no port could have been meant as the image.
          const bool word = separate && v->find(':') == std::string::npos;
          error = "--gdb " + *v + ": " + why + (word ? ", nor a file to run" : "");
          return std::nullopt;
        }
      }
    } else if (arg == "--set") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      std::string why;
      auto override = elf::VariableOverride::parse(*v, why);
      if (!override) {
        error = "--set: " + why;
        return std::nullopt;
      }
      o.overrides.push_back(std::move(*override));
    } else if (arg == "--firmware-lib") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = "--firmware-lib needs a path";
        return std::nullopt;
      }
      o.firmwareLib = *v;
    } else if (arg == "--current" || arg == "--sleep-current") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      std::string why;
      const bool ok =
          arg == "--current" ? o.currents.set(*v, why) : o.currents.set("mcu.sleep", *v, why);
      if (!ok) {
        error = arg;
        error += " " + *v + ": ";
        error += why;
        return std::nullopt;
      }
      sleepCurrentGiven = sleepCurrentGiven || arg == "--sleep-current";
    } else if (arg == "--current-file") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      std::string why;
      if (!o.currents.load(*v, why)) {
        error = "--current-file " + why;
        return std::nullopt;
      }
    } else if (arg == "--list-currents") {
      o.listCurrents = true;
    } else if (arg == "--supply") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      std::string why;
      const auto volts = vboard::energy::parseQuantity(*v, vboard::energy::Unit::Volt, why);
      if (!volts) {
        error = "--supply " + why;
        return std::nullopt;
      }
      // The energy parser's result is checked again: zero, negative or above 10 V is refused.
      if (*volts <= 0 || *volts > 10) {
        error = "--supply " + *v + ": a supply above 0 V and at most 10 V";
        return std::nullopt;
      }
      o.supplyVolts = *volts;
    } else if (arg == "--battery") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      std::string why;
      auto cell = vboard::energy::parseCell(*v, why);
      if (!cell) {
        error = "--battery " + why;
        return std::nullopt;
      }
      o.cells.push_back(std::move(*cell));
    } else if (arg == "--current-plot") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = arg + " needs a file name ('-' for standard output)";
        return std::nullopt;
      }
      o.currentPlotPath = *v;
    } else if (arg == "--plot-window") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      std::string why;
      const auto span = parseSpan(*v, "0.49s-0.52s", why);
      if (!span) return badDuration(arg, *v, why);
      o.plotWindows.push_back(*span);
    } else if (arg == "--what-if") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      if (*v != "mcu-sleeps") {
        error = "--what-if takes mcu-sleeps, not '" + *v + "'";
        return std::nullopt;
      }
      o.whatIfSleeps = true;
    } else if (arg == "-q" || arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "-v" || arg == "--verbose") {
      o.verbose = true;
    } else if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      error = "unknown option " + arg + " (see --help)";
      return std::nullopt;
    } else if (o.image.empty()) {
      o.image = arg;
    } else {
      error = "only one IMAGE.elf may be given";
      return std::nullopt;
    }
    // Checked after the branch has run. The parse still fails, so "--quiet=yes" returns an error
    // and no Options.
    if (inlineValue &&
        (arg == "--no-chip" || arg == "--realtime" || arg == "--timestamps" || arg == "--quiet" ||
         arg == "--verbose" || arg == "--help" || arg == "--version" || arg == "--list-currents")) {
      error = "option " + arg + " takes no value";
      return std::nullopt;
    }
  }

  // These checks run after every argument is read, so order does not matter: "--miso high
  // --no-chip" gives no warning.
  if (misoGiven && o.chip) {
    o.warnings.push_back("--miso has no effect with a transceiver on the bus (add --no-chip)");
  }
  if (seedGiven && o.loss == 0.0 && !(o.misoRandom && !o.chip)) {
    o.warnings.push_back("--seed has no effect without --loss or --no-chip --miso random");
  }
  if (!o.chip && o.radioPpm != 0.0) {
    o.warnings.push_back("--radio-ppm has no effect without a transceiver (--no-chip)");
  }
  if (!o.chip && !o.unplugs.empty()) {
    o.warnings.push_back("--unplug has no effect without a transceiver (--no-chip)");
  }
  if ((o.rxChannel || o.rxPayloadWidth || o.rxCrcBytes) && !o.receiver) {
    o.warnings.push_back("--rx-* settings have no effect with --receiver off");
  }
  for (const auto& [from, to] : o.unplugs) {
    // o.duration is the -t value if one was given, otherwise the default in Options, so a span
    // past the end is reported in seconds to three decimals.
    if (from >= o.duration) {
      o.warnings.push_back("--unplug " + secondsText(from, 3) + "s-" + secondsText(to, 3) +
                           "s starts after the run ends");
    }
  }
  if (!o.firmwareLib.empty() && !o.image.empty()) {
    o.warnings.push_back("--firmware-lib has no effect with IMAGE.elf (the image runs itself)");
  }
  if (eventsOnlyGiven && o.eventsPath.empty()) {
    o.warnings.push_back("--events-only has no effect without --events");
  }
  if (!o.plotWindows.empty() && o.currentPlotPath.empty()) {
    o.warnings.push_back("--plot-window has no effect without --current-plot");
  }
  if (sleepCurrentGiven && !o.whatIfSleeps) {
    o.warnings.push_back("--sleep-current has no effect without --what-if mcu-sleeps");
  }
  for (const auto& [from, to] : o.plotWindows) {
    if (from >= o.duration && !o.currentPlotPath.empty()) {
      o.warnings.push_back("--plot-window " + secondsText(from, 3) + "s-" + secondsText(to, 3) +
                           "s starts after the run ends");
    }
  }
  for (const auto& [from, to] : o.outages) {
    if (from >= o.duration) {
      o.warnings.push_back("--outage " + secondsText(from, 3) + "s-" + secondsText(to, 3) +
                           "s starts after the run ends");
    }
  }
  return o;
}

}  // namespace nrf24sim
