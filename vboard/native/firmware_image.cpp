#include "vboard/native/firmware_image.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "vboard/elf/elf_file.h"

namespace vboard::native {

namespace {

// Loading and unloading look at and change the loader's list of objects.
std::mutex loaderMutex;

// An anonymous file with the library's bytes; -1 with the reason in `error`.
int inMemoryCopy(const std::vector<std::uint8_t>& bytes, std::string& error) {
  const int fd = memfd_create("nrf24_fw copy", MFD_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot make a copy of the firmware library: ") + std::strerror(errno);
    return -1;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("cannot make a copy of the firmware library: ") +
              (n < 0 ? std::strerror(errno) : "no room");
      close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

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

std::unique_ptr<FirmwareImage> FirmwareImage::load(
    const std::string& path, std::string& error,
    const std::vector<elf::VariableOverride>& overrides, bool* overrideRefused) {
  if (!exists(path)) {
    error = "cannot open the firmware library " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The file is read first: a malformed library, or an override that does
  // not fit it, is refused before any of its code runs.
  const auto file = elf::ElfFile::open(path, error);
  if (!file) return nullptr;
  std::vector<elf::VariableOverride::Patch> patches;
  for (const elf::VariableOverride& o : overrides) {
    auto patch = o.resolve(*file, error);
    if (!patch) {
      if (overrideRefused != nullptr) *overrideRefused = true;
      return nullptr;
    }
    patches.push_back(std::move(*patch));
  }

  const std::lock_guard<std::mutex> lock(loaderMutex);
  // The loader knows an object by its name and by its file's identity: the
  // library's own path gives the first copy; any further one needs a file
  // of its own.
  std::string loadedAs = path;
  int copyFd = -1;
  if (void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(loaded);
    copyFd = inMemoryCopy(file->bytes(), error);
    if (copyFd < 0) return nullptr;
    loadedAs = "/proc/self/fd/" + std::to_string(copyFd);
  }
  void* handle = dlopen(loadedAs.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = std::string("cannot load the firmware: ") + dlerror();
    if (copyFd >= 0) close(copyFd);
    return nullptr;
  }
  std::unique_ptr<FirmwareImage> image(new FirmwareImage(path, loadedAs, handle, copyFd));
  image->indexCppSymbols(*file);
  // The overrides go in before the initial data is kept: a system reset
  // keeps them, as it keeps what the flash holds.
  if (!image->writeInitialValues(*file, patches, error)) return nullptr;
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
  const std::lock_guard<std::mutex> lock(loaderMutex);
  dlclose(handle_);
  // The next load under this name must map fresh data: make sure this copy
  // is really gone.
  if (void* still = dlopen(loadedAs_.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(still);
    std::fprintf(stderr, "internal error: the firmware library stayed loaded after a run\n");
    std::abort();
  }
  if (copyFd_ >= 0) close(copyFd_);
}

void FirmwareImage::indexCppSymbols(const elf::ElfFile& file) {
  // dlsym finds only mangled names: the file's exported symbols give them.
  for (const elf::Symbol& s : file.dynamic_symbols()) {
    if (s.section_index == SHN_UNDEF || s.name.rfind("_Z", 0) != 0) continue;
    int status = 0;
    char* demangled = abi::__cxa_demangle(s.name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) cppNames_.emplace(sourceName(demangled), s.name);
    std::free(demangled);
  }
}

bool FirmwareImage::writeInitialValues(const elf::ElfFile& file,
                                       const std::vector<elf::VariableOverride::Patch>& patches,
                                       std::string& error) {
  if (patches.empty()) return true;
  // A patch's address is one in the file; this copy's data lies where the
  // loader put it. Both are reached from the dynamic section.
  link_map* map = nullptr;
  const elf::Segment* dynamic = nullptr;
  for (const elf::Segment& s : file.segments()) {
    if (s.type == PT_DYNAMIC) dynamic = &s;
  }
  if (dynamic == nullptr || dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    error = "cannot find the firmware library's data in memory to give its variables values";
    return false;
  }
  auto* base = reinterpret_cast<unsigned char*>(map->l_ld);
  for (const elf::VariableOverride::Patch& p : patches) {
    unsigned char* at = base + (static_cast<std::ptrdiff_t>(p.address) -
                                static_cast<std::ptrdiff_t>(dynamic->virtual_address));
    copyRaw(at, p.bytes.data(), p.bytes.size());
  }
  return true;
}

void* FirmwareImage::symbol(const std::string& name) const {
  if (void* s = dlsym(handle_, name.c_str())) return s;
  const auto it = cppNames_.find(name);
  return it == cppNames_.end() ? nullptr : dlsym(handle_, it->second.c_str());
}

}  // namespace vboard::native
