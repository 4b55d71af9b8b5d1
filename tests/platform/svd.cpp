/*
 * Reads a CMSIS-SVD file into a `Device`. `load` reads the whole file into a string, and `Parser`
 * walks it once with a single cursor to build a tree of `Element`s. `load` then walks that tree
 * for the cpu, peripherals, registers, fields and interrupts. Every failure becomes `nullopt`,
 * with a message left in `error`. `derivedFrom` is resolved only after all peripherals are read,
 * so a peripheral may derive from one listed later in the file.
 */
#include "svd.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace svd {

namespace {

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
  std::vector<std::unique_ptr<Element>> children;

  // Returns the first child with that name, so later duplicates are never seen; returns nullptr
  // when there is none.
  const Element* child(const std::string& n) const {
    for (const auto& c : children) {
      if (c->name == n) return c.get();
    }
    return nullptr;
  }
  // A missing child gives an empty string, which `number` then rejects.
  std::string child_text(const std::string& n) const {
    const Element* c = child(n);
    return c == nullptr ? std::string() : c->text;
  }
};

// Recursive descent over the subset of XML that SVD files use.
class Parser {
 public:
  // Keeps a reference, so the string must outlive the parser; `load` keeps `content` alive for the
  // whole parse.
  explicit Parser(const std::string& s) : s_(s) {}

  std::unique_ptr<Element> document(std::string& error) {
    skip_misc();
    auto root = element();
    // Content after the root element is never examined.
    if (!root) error = error_.empty() ? "no root element" : error_;
    return root;
  }

 private:
  bool starts(const char* p) const {
    return s_.compare(i_, std::char_traits<char>::length(p), p) == 0;
  }
  void skip_space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // On success the cursor lands just past the marker: at "<!-- a -->x", searching for "-->" leaves
  // `i_` on 'x'.
  bool skip_until(const char* end) {
    const auto at = s_.find(end, i_);
    if (at == std::string::npos) return fail(std::string("unterminated, expected ") + end);
    i_ = at + std::char_traits<char>::length(end);
    return true;
  }
  // Declarations, processing instructions and comments between elements.
  void skip_misc() {
    for (;;) {
      skip_space();
      if (starts("<?")) {
        if (!skip_until("?>")) return;
      } else if (starts("<!--")) {
        if (!skip_until("-->")) return;
      } else if (starts("<!")) {
        if (!skip_until(">")) return;
      } else {
        return;
      }
    }
  }
  bool fail(const std::string& why) {
    // Only the first failure is kept, so the innermost cause survives while each enclosing
    // `element()` call returns nullptr; the offset is the cursor at the moment of failure.
    if (error_.empty()) error_ = why + " at offset " + std::to_string(i_);
    return false;
  }
  // Stops at whitespace, '>', '/' or '=' and may return an empty name, as for "<>".
  std::string name() {
    const std::size_t start = i_;
    while (i_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[i_])) && s_[i_] != '>' &&
           s_[i_] != '/' && s_[i_] != '=') {
      ++i_;
    }
    return s_.substr(start, i_ - start);
  }
  // Only the five named entities are replaced: "a&lt;b" becomes "a<b". Numeric or unknown
  // entities, and an '&' with no ';', are kept as written: "&#65;" stays "&#65;".
  static std::string decode(const std::string& raw) {
    std::string out;
    for (std::size_t k = 0; k < raw.size(); ++k) {
      if (raw[k] != '&') {
        out.push_back(raw[k]);
        continue;
      }
      const auto end = raw.find(';', k);
      const std::string entity = end == std::string::npos ? "" : raw.substr(k + 1, end - k - 1);
      if (entity == "lt")
        out.push_back('<');
      else if (entity == "gt")
        out.push_back('>');
      else if (entity == "amp")
        out.push_back('&');
      else if (entity == "quot")
        out.push_back('"');
      else if (entity == "apos")
        out.push_back('\'');
      else {
        out.push_back('&');
        continue;
      }
      // Jumps to the ';' so that the loop's `++k` resumes right after the entity.
      k = end;
    }
    return out;
  }

  std::unique_ptr<Element> element() {
    if (!starts("<")) {
      fail("expected an element");
      return nullptr;
    }
    ++i_;
    auto e = std::make_unique<Element>();
    e->name = name();
    for (;;) {
      skip_space();
      if (i_ >= s_.size()) {
        fail("unterminated start tag <" + e->name + ">");
        return nullptr;
      }
      // A self-closing tag yields an element with empty text and no children.
      if (starts("/>")) {
        i_ += 2;
        return e;
      }
      if (s_[i_] == '>') {
        ++i_;
        break;
      }
      const std::string key = name();
      skip_space();
      if (i_ >= s_.size() || s_[i_] != '=') {
        fail("attribute without value in <" + e->name + ">");
        return nullptr;
      }
      ++i_;
      skip_space();
      const char quote = i_ < s_.size() ? s_[i_] : '\0';
      if (quote != '"' && quote != '\'') {
        fail("unquoted attribute in <" + e->name + ">");
        return nullptr;
      }
      // The value runs to the next quote of the same kind, so the other kind may appear inside it.
      const auto end = s_.find(quote, i_ + 1);
      if (end == std::string::npos) {
        fail("unterminated attribute");
        return nullptr;
      }
      // When an attribute is repeated, the last value wins.
      e->attributes[key] = decode(s_.substr(i_ + 1, end - i_ - 1));
      i_ = end + 1;
    }
    std::string text;
    for (;;) {
      if (i_ >= s_.size()) {
        fail("unterminated element <" + e->name + ">");
        return nullptr;
      }
      // Comments inside content are dropped, and the text on either side of them is joined.
      if (starts("<!--")) {
        if (!skip_until("-->")) return nullptr;
      } else if (starts("<![CDATA[")) {
        // 9 is the length of "<![CDATA["; CDATA text is appended without entity decoding.
        i_ += 9;
        const auto end = s_.find("]]>", i_);
        if (end == std::string::npos) {
          fail("unterminated CDATA");
          return nullptr;
        }
        text += s_.substr(i_, end - i_);
        i_ = end + 3;
      } else if (starts("</")) {
        i_ += 2;
        const std::string closing = name();
        skip_space();
        if (closing != e->name || i_ >= s_.size() || s_[i_] != '>') {
          fail("</" + closing + "> closes <" + e->name + ">");
          return nullptr;
        }
        ++i_;
        break;
      } else if (s_[i_] == '<') {
        auto c = element();
        if (!c) return nullptr;
        e->children.push_back(std::move(c));
      } else {
        // With no further '<', the rest of the input is taken as text and the cursor moves to the
        // end, so the next pass reports an unterminated element.
        const auto end = s_.find('<', i_);
        text += decode(s_.substr(i_, end - i_));
        i_ = end == std::string::npos ? s_.size() : end;
      }
    }
    // Trimmed: values like addresses are surrounded by layout whitespace.
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    // For example, "\n  0x40000000\n" becomes "0x40000000". An element that has children gets the
    // text between them, joined.
    e->text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    return e;
  }

  const std::string& s_;
  std::size_t i_ = 0;
  std::string error_;
};

// SVD numbers are decimal or 0x-hexadecimal.
bool number(const std::string& text, std::uint32_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 accepts decimal, 0x-hex and leading-0 octal. Trailing characters and values above 32
  // bits are rejected.
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (end == nullptr || *end != '\0' || v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

std::optional<Device> load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string content = buffer.str();
  Parser parser(content);
  auto root = parser.document(error);
  if (!root) return std::nullopt;
  if (root->name != "device") {
    error = "root element is <" + root->name + ">, not <device>";
    return std::nullopt;
  }

  Device device;
  // The result is ignored, so a missing or bad nvicPrioBits leaves 0.
  if (const Element* cpu = root->child("cpu"))
    number(cpu->child_text("nvicPrioBits"), device.nvic_prio_bits);
  const Element* peripherals = root->child("peripherals");
  if (peripherals == nullptr) {
    error = "no <peripherals>";
    return std::nullopt;
  }
  // Maps each derived peripheral's name to its source's name. Iteration is in name order, so a
  // source that itself derives has been filled only if its name sorts earlier.
  std::map<std::string, std::string> derived;
  for (const auto& p : peripherals->children) {
    if (p->name != "peripheral") continue;
    const std::string pname = p->child_text("name");
    Peripheral peripheral;
    // Unlike resetValue, baseAddress is required, and a bad one aborts the whole load.
    if (!number(p->child_text("baseAddress"), peripheral.base)) {
      error = pname + ": bad baseAddress";
      return std::nullopt;
    }
    if (auto it = p->attributes.find("derivedFrom"); it != p->attributes.end()) {
      derived[pname] = it->second;
    }
    if (const Element* regs = p->child("registers")) {
      for (const auto& r : regs->children) {
        if (r->name != "register") continue;
        Register reg;
        if (!number(r->child_text("addressOffset"), reg.offset)) {
          error = pname + "." + r->child_text("name") + ": bad addressOffset";
          return std::nullopt;
        }
        // An optional value; a missing or bad resetValue leaves 0.
        number(r->child_text("resetValue"), reg.reset);
        const std::string registerAccess = r->child_text("access");
        if (const Element* fields = r->child("fields")) {
          for (const auto& f : fields->children) {
            if (f->name != "field") continue;
            Field field;
            if (!number(f->child_text("bitOffset"), field.offset) ||
                !number(f->child_text("bitWidth"), field.width)) {
              error = pname + "." + r->child_text("name") + "." + f->child_text("name") +
                      ": bad bitOffset/bitWidth";
              return std::nullopt;
            }
            // A field's own access overrides the register's; an empty <access/> element gives "",
            // which counts as writable.
            const std::string access =
                f->child("access") != nullptr ? f->child_text("access") : registerAccess;
            // Width 4 at offset 8 gives 0xF00. The 64-bit shift keeps width 32 at offset 0 from
            // overflowing. Fields of width 0, or reaching past bit 31, add nothing to `writable`.
            if (access != "read-only" && field.width > 0 && field.width + field.offset <= 32) {
              const std::uint64_t bits = ((std::uint64_t{1} << field.width) - 1) << field.offset;
              reg.writable |= static_cast<std::uint32_t>(bits);
            }
            // A field name that repeats within a register overwrites the earlier field.
            reg.fields[f->child_text("name")] = field;
          }
        }
        peripheral.registers[r->child_text("name")] = std::move(reg);
      }
    }
    // Only `interrupt` elements directly under the peripheral are read; an interrupt number
    // already used by another peripheral is overwritten.
    for (const auto& irq : p->children) {
      std::uint32_t value;
      if (irq->name == "interrupt" && number(irq->child_text("value"), value)) {
        device.interrupts[value] = irq->child_text("name");
      }
    }
    // A peripheral name that repeats replaces the earlier peripheral.
    device.peripherals[pname] = std::move(peripheral);
  }
  for (const auto& [name, from] : derived) {
    auto source = device.peripherals.find(from);
    if (source == device.peripherals.end()) {
      error = name + " derives from unknown " + from;
      return std::nullopt;
    }
    // The target always exists, because every key in `derived` was also added to `peripherals`.
    // Registers are copied only when the target declares none, and its own base address is kept.
    auto& target = device.peripherals[name];
    if (target.registers.empty()) target.registers = source->second.registers;
  }
  return device;
}

}  // namespace svd
