/*
 * Reads a comma-separated fact table into a Device. load opens the file, skips blank lines and '#'
 * lines, splits each remaining line with cells, and hands the cells to add_row. add_row checks the
 * row's kind and cell count, parses its numbers with number, and files the fact into the device's
 * maps. The first row that fails stops the whole load, reporting "path:line: reason". Order
 * matters: a register row needs its peripheral on an earlier row, and a field row needs its
 * register, so parents must come before children.
 */
#include "register_facts.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <vector>

namespace facts {

namespace {

// Splits at every comma, with no quoting or trimming, so "a,,b" gives three cells with an empty
// middle one. Because out starts with one cell, an empty line yields one empty cell and row[0]
// always exists.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out(1);
  for (const char c : line) {
    if (c == ',')
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}

// Decimal, or hexadecimal with 0x; the whole cell and at most 32 bits.
bool number(const std::string& text, std::uint32_t& out) {
  // rfind at position 0 only tests for a lowercase "0x" prefix. "0X1F" is taken as decimal and
  // then fails the digit check.
  const bool hex = text.rfind("0x", 0) == 0;
  const std::string digits = hex ? text.substr(2) : text;
  // The length cap keeps strtoull far from overflow. A 10-digit decimal such as 4294967296 still
  // passes this cap and is refused by the 32-bit check below.
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return false;
  for (const char c : digits) {
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(c))
              : std::isdigit(static_cast<unsigned char>(c))))
      return false;
  }
  // Every character was already checked to be a digit, so strtoull consumes the whole string and
  // needs no end pointer.
  const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// One row of the table into the device; a reason on failure.
std::string add_row(const std::vector<std::string>& row, Device& device) {
  const std::string& kind = row[0];
  // Returns an empty string when the row has exactly n cells, otherwise the message, e.g. "field
  // row has 5 cells, not 6".
  const auto expect = [&](std::size_t n) {
    return row.size() == n ? std::string()
                           : kind + " row has " + std::to_string(row.size()) + " cells, not " +
                                 std::to_string(n);
  };
  // Parses consecutive cells from index first into the targets in order, stopping at the first bad
  // cell. Targets filled before the failure keep their new values, but the load is abandoned
  // anyway. Callers check the cell count first, so the indexes stay in range.
  const auto numbers = [&](std::size_t first, std::initializer_list<std::uint32_t*> out) {
    std::size_t i = first;
    for (std::uint32_t* o : out) {
      if (!number(row[i], *o)) return "not a number: '" + row[i] + "'";
      ++i;
    }
    return std::string();
  };
  if (kind == "device") {
    if (auto e = expect(3); !e.empty()) return e;
    if (row[1] != "nvic_prio_bits") return "unknown device fact " + row[1];
    return numbers(2, {&device.nvicPrioBits});
  }
  if (kind == "peripheral") {
    if (auto e = expect(3); !e.empty()) return e;
    // The duplicate check must come before operator[], because operator[] creates the entry it
    // looks up.
    if (device.peripherals.count(row[1]) != 0) return "peripheral " + row[1] + " twice";
    return numbers(2, {&device.peripherals[row[1]].base});
  }
  if (kind == "interrupt") {
    if (auto e = expect(3); !e.empty()) return e;
    std::uint32_t n = 0;
    if (auto e = numbers(1, {&n}); !e.empty()) return e;
    // The message quotes the cell as written, so a duplicate written as "0x23" is reported in hex
    // even though it is keyed by its value.
    if (!device.interrupts.emplace(n, row[2]).second) return "interrupt " + row[1] + " twice";
    return {};
  }
  if (kind != "register" && kind != "field") return "unknown kind of fact '" + kind + "'";
  // The size guard avoids indexing past a one-cell row. The peripheral is looked up before the
  // cell count is checked, so a short row naming an unlisted peripheral reports the missing
  // peripheral.
  const auto p = device.peripherals.find(row.size() > 1 ? row[1] : "");
  if (p == device.peripherals.end()) return kind + " of a peripheral not listed before it";
  if (kind == "register") {
    if (auto e = expect(10); !e.empty()) return e;
    Register r;
    std::uint32_t address = 0;
    if (auto e = numbers(3, {&address, &r.size, &r.reset, &r.resetMask, &r.writable, &r.write1Clear,
                             &r.readOnly});
        !e.empty())
      return e;
    // Addresses are stored relative to the base. For example, 0x40013008 under base 0x40013000
    // gives offset 8, and an address below the base would wrap, so it is refused.
    if (address < p->second.base) return "register below its peripheral's base";
    r.offset = address - p->second.base;
    if (!p->second.registers.emplace(row[2], r).second) return "register " + row[2] + " twice";
    return {};
  }
  // Only "field" rows reach this point; every other kind has returned.
  if (auto e = expect(6); !e.empty()) return e;
  const auto r = p->second.registers.find(row[2]);
  if (r == p->second.registers.end()) return "field of a register not listed before it";
  Field f;
  if (auto e = numbers(4, {&f.offset, &f.width}); !e.empty()) return e;
  // The bit range must fit the register's size, e.g. offset 31 with width 2 ends at bit 33 of a
  // 32-bit register. A zero width is refused as well.
  if (f.width == 0 || f.offset + f.width > r->second.size) return "field outside its register";
  if (!r->second.fields.emplace(row[3], f).second) return "field " + row[3] + " twice";
  return {};
}

}  // namespace

std::optional<Device> load(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  Device device;
  std::string line;
  // number counts every line read, including comments and blanks, so the reported line number
  // matches the file.
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a checkout with CRLF endings
    if (line.empty() || line[0] == '#') continue;
    if (const std::string why = add_row(cells(line), device); !why.empty()) {
      error = path + ":" + std::to_string(number) + ": " + why;
      return std::nullopt;
    }
  }
  // A table that parses cleanly but lists no peripheral, e.g. one holding only comments, is still
  // refused.
  if (device.peripherals.empty()) {
    error = path + ": no peripherals";
    return std::nullopt;
  }
  return device;
}

}  // namespace facts
