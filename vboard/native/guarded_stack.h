#pragma once

#include <cstddef>

namespace vboard::native {

// A stack for firmware code run as a coroutine, with an inaccessible page
// below it: firmware that recurses without end or puts too much on its stack
// stops at the guard instead of writing over the host's memory.
//
// The overrun handler is called from the fault's signal handler, on a stack
// of its own, and is expected to leave the overrun stack for good (switch back
// to the host's context). Without one, or if it returns, the process ends with
// one line on standard error and exit status 3, a run's fault.
class GuardedStack {
 public:
  using OverrunHandler = void (*)(void* context);

  explicit GuardedStack(std::size_t usableBytes, OverrunHandler onOverrun = nullptr,
                        void* context = nullptr);
  ~GuardedStack();
  GuardedStack(const GuardedStack&) = delete;
  GuardedStack& operator=(const GuardedStack&) = delete;

  void* base() const { return usable_; }  // lowest usable address
  std::size_t size() const { return usableBytes_; }

 private:
  void* mapping_ = nullptr;
  std::size_t mappingBytes_ = 0;
  char* usable_ = nullptr;
  std::size_t usableBytes_ = 0;
};

}  // namespace vboard::native
