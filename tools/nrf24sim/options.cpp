#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace nrf24sim {

using vboard::Picoseconds;

std::optional<Picoseconds> parseDuration(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || errno != 0 || !std::isfinite(value) || value < 0) return std::nullopt;
  const std::string unit(end);
  double scale = 0;
  if (unit == "s") {
    scale = 1e12;
  } else if (unit == "ms") {
    scale = 1e9;
  } else if (unit == "us") {
    scale = 1e6;
  } else if (unit == "m") {
    scale = 60e12;
  } else if (unit == "h") {
    scale = 3600e12;
  } else {
    return std::nullopt;
  }
  const double ps = value * scale;
  if (ps > 1e19) return std::nullopt;  // beyond the clock's range (~200 days)
  return static_cast<Picoseconds>(std::llround(ps));
}

std::optional<GdbAddress> parseGdbAddress(const std::string& text) {
  GdbAddress a;
  std::string port = text;
  if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    std::string host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
      return std::nullopt;  // an IPv6 address needs its brackets
    }
    if (!host.empty()) a.host = host;
  }
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long n = std::stoul(port);
  if (n > 65535) return std::nullopt;
  a.port = static_cast<std::uint16_t>(n);
  return a;
}

namespace {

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

}  // namespace

std::string usage() {
  return R"(Usage: nrf24sim [OPTIONS] [IMAGE.elf]

Runs the transmitter node's firmware on the virtual Nucleo-L476RG with its
nRF24L01+, and prints what the board's serial console would print.
Without IMAGE.elf it runs the firmware built for the host.

Options:
  -t, --time DURATION    virtual time to run (3s, 250ms, 2m, 1h; default 3s)
      --receiver on|off  the default receiving node listens and acknowledges (default on)
      --loss P           probability in [0, 1] that a packet or its acknowledgement is lost
      --seed N           seed of the loss model (default 1)
      --outage T1-T2     lose every packet on air between T1 and T2 (e.g. 0.4s-1.2s); repeatable
      --no-chip          no transceiver on the SPI bus
      --miso low|high    where the floating MISO line settles without a chip (default low)
      --realtime         pace the run to the wall clock (Ctrl-C ends it with the summary)
      --timestamps       prefix each console line with its virtual time
      --vcd FILE         write a logic trace (CSN, SCK, MOSI, MISO, CE, IRQ, UART_TX)
      --events FILE      write a JSON Lines log of console lines, SPI, air, deliveries, faults
      --gdb [HOST:]PORT  serve GDB's remote protocol for IMAGE.elf (default 127.0.0.1:3333);
                         the core starts halted at the reset vector and waits for the client
  -q, --quiet            no summary on standard error
  -h, --help             this help
      --version          the version

Exit status: 0 run complete, 2 bad usage or file, 3 a model reported a fault,
130 interrupted (the summary is still printed).
)";
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
  Options o;
  auto needValue = [&](int& i, const std::string& name) -> std::optional<std::string> {
    if (i + 1 >= argc) {
      error = "option " + name + " needs a value";
      return std::nullopt;
    }
    return std::string(argv[++i]);
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      if (auto eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    }
    auto value = [&](const std::string& name) -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      return needValue(i, name);
    };
    if (arg == "-t" || arg == "--time") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      auto d = parseDuration(*v);
      if (!d || *d == 0) {
        error = "bad duration '" + *v + "' (examples: 3s, 250ms, 2m, 1h)";
        return std::nullopt;
      }
      o.duration = *d;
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
      char* end = nullptr;
      const double p = std::strtod(v->c_str(), &end);
      if (v->empty() || *end != '\0' || !(p >= 0.0 && p <= 1.0)) {
        error = "--loss takes a probability between 0 and 1, not '" + *v + "'";
        return std::nullopt;
      }
      o.loss = p;
    } else if (arg == "--seed") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = std::strtoull(v->c_str(), &end, 10);
      if (v->empty() || *end != '\0' || errno != 0 || (*v)[0] == '-') {
        error = "--seed takes a non-negative integer, not '" + *v + "'";
        return std::nullopt;
      }
      o.seed = n;
    } else if (arg == "--outage") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      const auto dash = v->find('-');
      std::optional<Picoseconds> from, to;
      if (dash != std::string::npos) {
        from = parseDuration(v->substr(0, dash));
        to = parseDuration(v->substr(dash + 1));
      }
      if (!from || !to || *to <= *from) {
        error = "bad outage '" + *v + "' (expected T1-T2 with T1 < T2, like 0.4s-1.2s)";
        return std::nullopt;
      }
      o.outages.emplace_back(*from, *to);
    } else if (arg == "--no-chip") {
      o.chip = false;
    } else if (arg == "--miso") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      if (*v == "low") {
        o.misoHigh = false;
      } else if (*v == "high") {
        o.misoHigh = true;
      } else {
        error = "--miso takes low or high, not '" + *v + "'";
        return std::nullopt;
      }
    } else if (arg == "--realtime") {
      o.realtime = true;
    } else if (arg == "--timestamps") {
      o.timestamps = true;
    } else if (arg == "--vcd") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      o.vcdPath = *v;
    } else if (arg == "--events") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      o.eventsPath = *v;
    } else if (arg == "--gdb") {
      // The address is optional: take the next argument only if it is one.
      std::optional<std::string> v = inlineValue;
      if (!v && i + 1 < argc && parseGdbAddress(argv[i + 1])) v = argv[++i];
      o.gdb = GdbAddress{};
      if (v) {
        o.gdb = parseGdbAddress(*v);
        if (!o.gdb) {
          error = "--gdb takes [HOST:]PORT, like 3333 or 0.0.0.0:3333, not '" + *v + "'";
          return std::nullopt;
        }
      }
    } else if (arg == "-q" || arg == "--quiet") {
      o.quiet = true;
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
    if (inlineValue && (arg == "--no-chip" || arg == "--realtime" || arg == "--timestamps" ||
                        arg == "--quiet" || arg == "--help" || arg == "--version")) {
      error = "option " + arg + " takes no value";
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace nrf24sim
