// The firmware built for the host, a private copy for every board.
//
// The firmware is a shared object: each load maps a new copy of its data and
// zero-initialised sections, so every run starts from the image's initial
// data, as a board does after reset. Copies loaded side by side share
// nothing: the first is the library itself, each further one an anonymous
// in-memory copy of its file, which the dynamic loader takes for another
// object (its own globals, its own platform_port, its own peripheral blocks).
// All copies bind to the process's one libc.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vboard/elf/variable_override.h"

namespace vboard::native {

class FirmwareImage {
 public:
  // The firmware library beside the running executable (the build tree), or in
  // ../lib/nrf24sim from it (installed).
  static std::string defaultPath();

  // Loads a fresh copy with the variables in `overrides` given their new
  // initial values; on failure returns nullptr and says why in one line in
  // `error`, and sets `*overrideRefused` when an override was the reason.
  static std::unique_ptr<FirmwareImage> load(
      const std::string& path, std::string& error,
      const std::vector<elf::VariableOverride>& overrides = {}, bool* overrideRefused = nullptr);

  FirmwareImage(const FirmwareImage&) = delete;
  FirmwareImage& operator=(const FirmwareImage&) = delete;
  ~FirmwareImage();

  // A symbol by its C name ("main", "SysTick_Handler") or, for a C++ function
  // or variable, by its unqualified source name ("nRF24_SetRXPipe", "cptr").
  // nullptr when the image has no such symbol.
  void* symbol(const std::string& name) const;

  template <typename Signature>
  Signature* function(const std::string& name) const {
    return reinterpret_cast<Signature*>(symbol(name));
  }
  template <typename T>
  T* variable(const std::string& name) const {
    return static_cast<T*>(symbol(name));
  }

  const std::string& path() const { return path_; }
  // The name the dynamic loader knows this copy by: the path, or
  // /proc/self/fd/N for a copy beside another.
  const std::string& loadedAs() const { return loadedAs_; }

  // Puts the image's data back as it was loaded, as the reset handler does
  // after a system reset (the host's own pointers in it must be set again).
  void restoreInitialData();

 private:
  FirmwareImage(std::string path, std::string loadedAs, void* handle, int copyFd)
      : path_(std::move(path)), loadedAs_(std::move(loadedAs)), handle_(handle), copyFd_(copyFd) {}
  void indexCppSymbols(const elf::ElfFile& file);
  bool writeInitialValues(const elf::ElfFile& file,
                          const std::vector<elf::VariableOverride::Patch>& patches,
                          std::string& error);
  void keepInitialData();

  struct InitialData {
    unsigned char* at;
    std::vector<unsigned char> bytes;
  };

  std::string path_;
  std::string loadedAs_;
  void* handle_;
  int copyFd_;  // the in-memory copy's file, open while it is loaded; -1 for the library itself
  std::unordered_map<std::string, std::string> cppNames_;  // source name -> mangled name
  std::vector<InitialData> initialData_;
};

}  // namespace vboard::native
