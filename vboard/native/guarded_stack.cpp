#include "vboard/native/guarded_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace vboard::native {

namespace {

// The guard pages the fault handler knows, read from the handler itself:
// plain atomics, no locks and no allocation there.
// Two a board (main's stack and one for calls), for a world of boards.
constexpr std::size_t kMaxGuards = 256;
struct GuardSlot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<GuardedStack::OverrunHandler> handler{nullptr};
  std::atomic<void*> context{nullptr};
};
std::array<GuardSlot, kMaxGuards> guards;

// The handler runs on a stack of its own: the faulting stack has no room left.
constexpr std::size_t kSignalStackBytes = 64 * 1024;
std::once_flag handlerInstalled;
struct sigaction previousAction {};

void writeAll(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void onSegmentationFault(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (const GuardSlot& slot : guards) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin != 0 && address >= begin && address < slot.end.load(std::memory_order_acquire)) {
      if (auto* handler = slot.handler.load(std::memory_order_acquire)) {
        handler(slot.context.load(std::memory_order_acquire));
      }
      writeAll(
          "fault: the firmware overran its stack on the host (endless recursion or a large "
          "local array)\n");
      _exit(3);
    }
  }
  // Not ours: whoever handled it before (the default, or a sanitizer) does.
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
    return;
  }
  ::sigaction(SIGSEGV, &previousAction, nullptr);
  ::raise(SIGSEGV);
}

// The alternate signal stack is per thread; the board runs on one.
void ensureSignalStack() {
  thread_local bool installed = false;
  if (installed) return;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
    installed = true;  // someone (a sanitizer) already gave this thread one
    return;
  }
  static thread_local std::array<char, kSignalStackBytes> signalStack;
  stack_t stack{};
  stack.ss_sp = signalStack.data();
  stack.ss_size = signalStack.size();
  if (::sigaltstack(&stack, nullptr) == 0) installed = true;
}

void installHandler() {
  std::call_once(handlerInstalled, [] {
    struct sigaction action {};
    action.sa_sigaction = &onSegmentationFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, &previousAction);
  });
  ensureSignalStack();
}

}  // namespace

GuardedStack::GuardedStack(std::size_t usableBytes, OverrunHandler onOverrun, void* context) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  usableBytes_ = (usableBytes + page - 1) / page * page;
  mappingBytes_ = usableBytes_ + page;
  mapping_ =
      ::mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    throw std::runtime_error(std::string("no memory for the firmware's stack: ") +
                             std::strerror(errno));
  }
  // Stacks grow down: the guard is the lowest page.
  if (::mprotect(mapping_, page, PROT_NONE) != 0) {
    ::munmap(mapping_, mappingBytes_);
    throw std::runtime_error(std::string("cannot protect the firmware stack's guard page: ") +
                             std::strerror(errno));
  }
  usable_ = static_cast<char*>(mapping_) + page;
  installHandler();
  const auto begin = reinterpret_cast<std::uintptr_t>(mapping_);
  for (GuardSlot& slot : guards) {
    std::uintptr_t expected = 0;
    if (slot.begin.compare_exchange_strong(expected, begin, std::memory_order_acq_rel)) {
      slot.handler.store(onOverrun, std::memory_order_release);
      slot.context.store(context, std::memory_order_release);
      slot.end.store(begin + page, std::memory_order_release);
      return;
    }
  }
  // More live stacks than slots: the guard still stops the overrun, only
  // without the explanation.
}

GuardedStack::~GuardedStack() {
  const auto begin = reinterpret_cast<std::uintptr_t>(mapping_);
  for (GuardSlot& slot : guards) {
    if (slot.begin.load(std::memory_order_acquire) == begin) {
      slot.end.store(0, std::memory_order_release);
      slot.handler.store(nullptr, std::memory_order_release);
      slot.begin.store(0, std::memory_order_release);
      break;
    }
  }
  if (mapping_ != nullptr) ::munmap(mapping_, mappingBytes_);
}

}  // namespace vboard::native
