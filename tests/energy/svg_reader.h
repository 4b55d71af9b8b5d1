// Reads an SVG document with expat: its elements in order with their
// attributes, text and parent, and a way to pick some out.
#pragma once

#include <expat.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace svgtest {

// `name` is the namespace URI and the local name joined by a space, such as kSvg + "rect".
// `parent` indexes the same vector and is -1 for the root. `text` gathers character data met while
// this element is innermost, including text between its children.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  int parent = -1;
  std::string text;
};

// The document's elements in order, each with its parent; fails the test
// when the parser rejects the document.
inline std::vector<Element> parse(const std::string& svg) {
  struct State {
    std::vector<Element> elements;
    // Indices of elements still open. The back entry is the parent of the next start tag.
    std::vector<int> open;
  } state;
  // The space separator joins namespaced names as URI, space, local name, which kSvg's trailing
  // space matches. Unprefixed attributes such as "class" keep their bare names.
  XML_Parser parser = XML_ParserCreateNS("UTF-8", ' ');
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* s = static_cast<State*>(data);
        Element e;
        e.name = name;
        for (int i = 0; attributes[i] != nullptr; i += 2)
          e.attributes[attributes[i]] = attributes[i + 1];
        e.parent = s->open.empty() ? -1 : s->open.back();
        // The index is taken before push_back, so it equals the element's position.
        s->open.push_back(static_cast<int>(s->elements.size()));
        s->elements.push_back(std::move(e));
      },
      [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    auto* s = static_cast<State*>(data);
    if (!s->open.empty()) s->elements[s->open.back()].text.append(text, length);
  });
  // The whole string is parsed as a final chunk. On an error the elements read so far are still
  // returned.
  const bool ok = XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK;
  EXPECT_TRUE(ok) << XML_ErrorString(XML_GetErrorCode(parser)) << " at line "
                  << XML_GetCurrentLineNumber(parser);
  XML_ParserFree(parser);
  return state.elements;
}

inline const std::string kSvg = "http://www.w3.org/2000/svg ";

// The walk starts at the parent, so an element is never within itself. It stops at the root's -1.
inline bool within(const std::vector<Element>& doc, int index, int ancestor) {
  for (int i = doc[index].parent; i >= 0; i = doc[i].parent) {
    if (i == ancestor) return true;
  }
  return false;
}

// Returns indices in document order. An empty `cls` matches any class, or none, and `class` must
// equal `cls` as a whole string. An `ancestor` of -1 means anywhere.
inline std::vector<int> select(const std::vector<Element>& doc, const std::string& name,
                               const std::string& cls, int ancestor = -1) {
  std::vector<int> out;
  for (int i = 0; i < static_cast<int>(doc.size()); ++i) {
    const auto& e = doc[i];
    if (e.name != kSvg + name) continue;
    auto c = e.attributes.find("class");
    if (!cls.empty() && (c == e.attributes.end() || c->second != cls)) continue;
    if (ancestor >= 0 && !within(doc, i, ancestor)) continue;
    out.push_back(i);
  }
  return out;
}

}  // namespace svgtest
