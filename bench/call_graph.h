// The image's static call graph with each function's own frame, as GCC's
// -fcallgraph-info=su writes it (for the link-time-optimised image, in the
// .ltrans0.ltrans.ci file beside the ELF).
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace bench {

struct CallGraph {
  std::map<std::string, std::uint64_t> frame;  // by node title
  std::map<std::string, std::string> name;     // title -> function name
  std::map<std::string, std::vector<std::string>> calls;

  bool load(const std::string& path) {
    std::ifstream in(path);
    if (!in) return false;
    static const std::regex kNode(
        R"re(node: \{ title: "([^"]+)" label: "([^\\]+)\\n[^"]*\\n(\d+) bytes)re");
    static const std::regex kEdge(R"re(edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)")re");
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_search(line, m, kNode)) {
        frame[m[1]] = std::stoull(m[3]);
        name[m[1]] = m[2];
      } else if (std::regex_search(line, m, kEdge)) {
        calls[m[1]].push_back(m[2]);
      }
    }
    return !frame.empty();
  }
  std::string title(const std::string& function) const {
    for (const auto& [t, n] : name)
      if (n == function) return t;
    return {};
  }
  // Deepest path from `node`; the firmware has no recursion (checked).
  std::uint64_t deepest(const std::string& node, std::vector<std::string>& path,
                        bool& recursive) const {
    if (std::find(path.begin(), path.end(), node) != path.end()) {
      recursive = true;
      return 0;
    }
    path.push_back(node);
    std::uint64_t below = 0;
    if (auto it = calls.find(node); it != calls.end()) {
      for (const auto& callee : it->second)
        below = std::max(below, deepest(callee, path, recursive));
    }
    path.pop_back();
    const auto f = frame.find(node);
    return (f == frame.end() ? 0 : f->second) + below;
  }
  std::uint64_t deepestFrom(const std::string& function, bool& recursive) const {
    std::vector<std::string> path;
    const std::string t = title(function);
    return t.empty() ? 0 : deepest(t, path, recursive);
  }
};

// The deepest the stack may go: main, then the tick pre-empting it, then the
// radio line pre-empting the tick, with an exception frame each (26 words
// with the FPU context, the larger, and 4 bytes of alignment padding).
struct StaticStack {
  std::uint64_t thread = 0, tick = 0, radio = 0;
  bool recursive = false;
  static constexpr std::uint64_t kExceptionFrame = 26 * 4 + 4;
  std::uint64_t worst() const { return thread + kExceptionFrame + tick + kExceptionFrame + radio; }
};

inline bool loadCallGraph(const std::string& stm32Build, CallGraph& graph) {
  return graph.load(stm32Build + "/nrf24_tx.elf.ltrans0.ltrans.ci") ||
         graph.load(stm32Build + "/nrf24_tx.elf.ci");
}

inline StaticStack staticStack(const CallGraph& graph) {
  StaticStack s;
  s.thread = graph.deepestFrom("main", s.recursive);
  s.tick = graph.deepestFrom("SysTick_Handler", s.recursive);
  s.radio = graph.deepestFrom("EXTI0_IRQHandler", s.recursive);
  return s;
}

}  // namespace bench
