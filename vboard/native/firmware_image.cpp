#include "vboard/native/firmware_image.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "vboard/elf/elf_file.h"

namespace vboard::native {

namespace {

std::atomic<bool> imageLoaded{false};

std::string executableDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// "nRF24_SetRXPipe(unsigned char, ...)" -> "nRF24_SetRXPipe"; variables have no parentheses.
std::string sourceName(const std::string& demangled) {
  const auto paren = demangled.find('(');
  std::string name = demangled.substr(0, paren);
  const auto colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

}  // namespace

std::string FirmwareImage::defaultPath() {
  // Beside the executable in the build tree, in lib/nrf24sim when installed,
  // one folder up for the test executables of the build tree.
  const std::string dir = executableDir();
  for (const char* relative : {"/", "/../" NRF24_FW_INSTALL_DIR "/", "/../"}) {
    std::string path = dir + relative + NRF24_FW_LIBRARY_NAME;
    if (exists(path)) return path;
  }
  return dir + "/" NRF24_FW_LIBRARY_NAME;
}

std::unique_ptr<FirmwareImage> FirmwareImage::load(const std::string& path, std::string& error) {
  if (!exists(path)) {
    error = "cannot open the firmware library " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (imageLoaded.exchange(true)) {
    error = "a firmware image is already loaded; one run at a time";
    return nullptr;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    imageLoaded = false;
    error = std::string("cannot load the firmware: ") + dlerror();
    return nullptr;
  }
  std::unique_ptr<FirmwareImage> image(new FirmwareImage(path, handle));
  if (!image->indexCppSymbols(error)) return nullptr;
  image->keepInitialData();
  return image;
}

namespace {

// The segments hold every global of the library and the padding between
// them; under AddressSanitizer that padding is poisoned red zone, which a
// checked copy (or memcpy, intercepted) would report. A copy of the segment
// as memory, byte by byte, is what a reset handler does too.
__attribute__((no_sanitize("address"))) void copyRaw(unsigned char* to, const unsigned char* from,
                                                     std::size_t n) {
  // volatile: kept a byte loop, never turned into a call to memcpy.
  const volatile unsigned char* src = from;
  volatile unsigned char* dst = to;
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
}

}  // namespace

void FirmwareImage::keepInitialData() {
  // The writable parts of the loaded object (.data, .bss and what the
  // loader relocated there) as they are before any firmware code ran. The
  // range the loader made read-only after relocation (RELRO) is left out.
  link_map* map = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
  // Addresses are reached from the dynamic section's own pointer, not made
  // from integers.
  struct Search {
    ElfW(Addr) base;
    unsigned char* dynamic;
    std::vector<InitialData>* out;
  } search{map->l_addr, reinterpret_cast<unsigned char*>(map->l_ld), &initialData_};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* context) {
        auto* s = static_cast<Search*>(context);
        if (info->dlpi_addr != s->base) return 0;
        ElfW(Addr) relroEnd = 0;
        std::optional<ElfW(Addr)> dynamic;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_GNU_RELRO) relroEnd = ph.p_vaddr + ph.p_memsz;
          if (ph.p_type == PT_DYNAMIC) dynamic = ph.p_vaddr;
        }
        if (!dynamic) return 1;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W)) continue;
          ElfW(Addr) begin = ph.p_vaddr;
          const ElfW(Addr) end = ph.p_vaddr + ph.p_memsz;
          if (relroEnd > begin) begin = relroEnd < end ? relroEnd : end;
          if (begin >= end) continue;
          unsigned char* at = s->dynamic + (static_cast<std::ptrdiff_t>(begin) -
                                            static_cast<std::ptrdiff_t>(*dynamic));
          std::vector<unsigned char> bytes(end - begin);
          copyRaw(bytes.data(), at, bytes.size());
          s->out->push_back(InitialData{at, std::move(bytes)});
        }
        return 1;
      },
      &search);
}

void FirmwareImage::restoreInitialData() {
  // What the reset handler does before main: .data from its initial values,
  // .bss zeroed.
  for (const InitialData& d : initialData_) copyRaw(d.at, d.bytes.data(), d.bytes.size());
}

FirmwareImage::~FirmwareImage() {
  dlclose(handle_);
  // The next load must map fresh data: make sure this copy is really gone.
  if (void* still = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(still);
    std::fprintf(stderr, "internal error: the firmware library stayed loaded after a run\n");
    std::abort();
  }
  imageLoaded = false;
}

bool FirmwareImage::indexCppSymbols(std::string& error) {
  // dlsym finds only mangled names: the file's exported symbols give them.
  const auto file = elf::ElfFile::open(path_, error);
  if (!file) return false;
  for (const elf::Symbol& s : file->dynamic_symbols()) {
    if (s.section_index == SHN_UNDEF || s.name.rfind("_Z", 0) != 0) continue;
    int status = 0;
    char* demangled = abi::__cxa_demangle(s.name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) cppNames_.emplace(sourceName(demangled), s.name);
    std::free(demangled);
  }
  return true;
}

void* FirmwareImage::symbol(const std::string& name) const {
  if (void* s = dlsym(handle_, name.c_str())) return s;
  const auto it = cppNames_.find(name);
  return it == cppNames_.end() ? nullptr : dlsym(handle_, it->second.c_str());
}

}  // namespace vboard::native
