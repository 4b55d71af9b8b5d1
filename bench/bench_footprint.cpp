// What the target image costs: flash and static RAM in all and per module,
// and the deepest stack the call graph allows (GCC's -fcallgraph-info of the
// link-time-optimised image). Prints figures; reads build/stm32, which
// `make` builds before the benchmarks run.
//
// Per-module flash comes from the image's line table: every instruction is
// counted for the source file it was compiled from, so code the compiler
// inlined counts where it was written (a platform operation inlined into the
// firmware counts as platform).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/call_graph.h"
#include "vboard/elf/elf_file.h"

namespace {

const std::string kBuild = NRF24_STM32_BUILD_DIR;
const std::string kSource = NRF24_SOURCE_DIR;

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

// "firmware/Core/Src/nrf24.cpp" -> "firmware nrf24"; platform headers and
// sources -> "platform ..."; newlib and the compiler's helpers -> "C library".
std::string moduleOf(std::string file) {
  // Paths come absolute, relative to the build tree, or both ("build/stm32/../../x").
  for (const char* top : {"firmware/", "platform/"}) {
    const auto at = file.rfind(std::string("/") + top);
    if (at != std::string::npos) file = file.substr(at + 1);
  }
  while (file.rfind("../", 0) == 0) file = file.substr(3);
  const auto slash = file.find_last_of('/');
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  if (const auto dot = base.find('.'); dot != std::string::npos) base.resize(dot);
  if (file.rfind("firmware/Core/Startup/", 0) == 0) return "start-up " + base;
  if (file.rfind("firmware/", 0) == 0) return "firmware " + base;
  if (file.rfind("platform/", 0) == 0) return "platform " + base;
  return "C library and compiler";
}

// Instruction bytes per module, from objdump's line-annotated disassembly.
void attributeCode(const std::string& elf, std::map<std::string, std::uint64_t>& modules) {
  std::istringstream dis(run("arm-none-eabi-objdump -d -l " + elf + " 2>/dev/null"));
  static const std::regex kLine(R"(^(\S+\.(cpp|h|c|S)):\d+)");
  static const std::regex kInsn(R"(^\s+[0-9a-f]+:\s+([0-9a-f]{4})( [0-9a-f]{4})?\s)");
  static const std::regex kWord(R"(^\s+[0-9a-f]+:\s+[0-9a-f]{8}\s+\.word)");
  std::string module = "C library and compiler";
  std::string line;
  std::smatch m;
  while (std::getline(dis, line)) {
    if (std::regex_search(line, m, kLine)) {
      module = moduleOf(m[1]);
    } else if (line.find(">:") != std::string::npos) {
      module = "C library and compiler";  // until a line record says otherwise
    } else if (std::regex_search(line, m, kWord)) {
      modules[module] += 4;  // literal pool
    } else if (std::regex_search(line, m, kInsn)) {
      modules[module] += m[2].matched ? 4 : 2;
    }
  }
}

// Named objects in flash and RAM (LTO keeps no file for them; names suffice).
struct Object {
  std::string name;
  char section;  // 'r' constant, 'd' initialised data, 'b' zeroed data
  std::uint64_t size;
};
std::vector<Object> objects(const std::string& elf) {
  std::vector<Object> out;
  std::istringstream syms(run("arm-none-eabi-nm -S -C --size-sort " + elf + " 2>/dev/null"));
  std::string line;
  while (std::getline(syms, line)) {
    std::istringstream in(line);
    std::string address, size, type, name;
    if (!(in >> address >> size >> type)) continue;
    std::getline(in, name);
    name.erase(0, name.find_first_not_of(' '));
    const char t = static_cast<char>(std::tolower(static_cast<unsigned char>(type[0])));
    if ((t != 'r' && t != 'd' && t != 'b') || name == "g_pfnVectors") continue;
    out.push_back({name, t, std::stoull(size, nullptr, 16)});
  }
  return out;
}

}  // namespace

int main() {
  const std::string elfPath = kBuild + "/nrf24_tx.elf";
  std::string error;
  auto image = elf::ElfFile::open(elfPath, error);
  if (!image) {
    std::fprintf(stderr, "bench_footprint: %s (build the target image first: make)\n",
                 error.c_str());
    return 1;
  }

  std::uint64_t flash = 0, ram = 0, vectors = 0;
  for (const auto& s : image->sections()) {
    if (!s.allocated() || s.size == 0) continue;
    if (s.name == "._heap_and_stack_reserve") continue;
    if (s.name == ".isr_vector") vectors = s.size;
    if (s.address >= 0x20000000U) {
      ram += s.size;
      if (s.has_file_data()) flash += s.size;  // .data's initial values live in flash
    } else {
      flash += s.size;
    }
  }
  std::printf("Target image %s\n", elfPath.c_str());
  std::printf(
      "  flash %llu B (vector table %llu B), static RAM %llu B "
      "(plus the 0x400 stack and 0x200 heap reservation)\n",
      static_cast<unsigned long long>(flash), static_cast<unsigned long long>(vectors),
      static_cast<unsigned long long>(ram));

  std::map<std::string, std::uint64_t> modules;
  attributeCode(elfPath, modules);
  std::printf("\n  code by source module (inlined code counts where it was written):\n");
  std::uint64_t code = 0;
  std::map<std::string, std::uint64_t> layers;
  for (const auto& [module, bytes] : modules) {
    std::printf("    %-32s %6llu B\n", module.c_str(), static_cast<unsigned long long>(bytes));
    code += bytes;
    layers[module.substr(0, module.find(' '))] += bytes;
  }
  std::printf("    %-32s %6llu B (", "all code", static_cast<unsigned long long>(code));
  const char* sep = "";
  for (const auto& [layer, bytes] : layers) {
    std::printf("%s%s %llu", sep, layer.c_str(), static_cast<unsigned long long>(bytes));
    sep = ", ";
  }
  std::printf(")\n");

  std::printf("\n  named objects:\n");
  const char* kinds[] = {"constant", "data", "zeroed"};
  for (const auto& o : objects(elfPath)) {
    const char* kind = o.section == 'r' ? kinds[0] : o.section == 'd' ? kinds[1] : kinds[2];
    std::printf("    %-32s %6llu B %s\n", o.name.c_str(), static_cast<unsigned long long>(o.size),
                kind);
  }

  bench::CallGraph graph;
  if (!bench::loadCallGraph(kBuild, graph)) {
    std::printf(
        "\n  static stack: no call graph found (the image is linked with "
        "-fcallgraph-info=su)\n");
    return 0;
  }
  const bench::StaticStack stack = bench::staticStack(graph);
  std::printf("\n  static stack (call graph, own frames):\n");
  std::printf("    main %llu B, SysTick_Handler %llu B, EXTI0_IRQHandler %llu B\n",
              static_cast<unsigned long long>(stack.thread),
              static_cast<unsigned long long>(stack.tick),
              static_cast<unsigned long long>(stack.radio));
  std::printf(
      "    worst case %llu B: main, then the tick, then the radio line pre-empting it,\n"
      "    with a %llu B exception frame each; %s; reservation 1024 B\n",
      static_cast<unsigned long long>(stack.worst()),
      static_cast<unsigned long long>(bench::StaticStack::kExceptionFrame),
      stack.recursive ? "RECURSION FOUND: the figure is a lower bound" : "no recursion");
  return 0;
}
