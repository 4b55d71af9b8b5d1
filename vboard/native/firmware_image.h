// The firmware built for the host, loaded afresh for every run.
//
// The firmware is a shared object: each load maps a new copy of its data and
// zero-initialised sections, so every run starts from the image's initial
// data, as a board does after reset. Only one image may be loaded at a time
// (a second dlopen of the same file would share the first one's state).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vboard::native {

class FirmwareImage {
 public:
  // The firmware library beside the running executable (the build tree), or in
  // ../lib/nrf24sim from it (installed).
  static std::string defaultPath();

  // Loads a fresh copy; on failure returns nullptr and says why in `error`.
  static std::unique_ptr<FirmwareImage> load(const std::string& path, std::string& error);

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

  // Puts the image's data back as it was loaded, as the reset handler does
  // after a system reset (the host's own pointers in it must be set again).
  void restoreInitialData();

 private:
  FirmwareImage(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}
  bool indexCppSymbols(std::string& error);
  void keepInitialData();

  struct InitialData {
    unsigned char* at;
    std::vector<unsigned char> bytes;
  };

  std::string path_;
  void* handle_;
  std::unordered_map<std::string, std::string> cppNames_;  // source name -> mangled name
  std::vector<InitialData> initialData_;
};

}  // namespace vboard::native
