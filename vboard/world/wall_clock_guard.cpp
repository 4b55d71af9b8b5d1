/*
 * Runs one watcher thread that sleeps until the armed deadline, then sets tripped_ and asks the
 * target front end to stop; arm() and disarm() change the watch under the mutex, and the
 * destructor sets quit_, wakes and joins the thread.
 */
#include "vboard/world/wall_clock_guard.h"

namespace vboard {

WallClockGuard::~WallClockGuard() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void WallClockGuard::arm(FrontEnd& frontEnd, std::chrono::milliseconds limit) {
  {
    const std::lock_guard lock(mutex_);
    target_ = &frontEnd;
    deadline_ = std::chrono::steady_clock::now() + limit;
    tripped_ = false;
  }
  // The thread starts on the first arm; a later arm only wakes it to read the new deadline.
  if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
  wake_.notify_all();
}

bool WallClockGuard::disarm() {
  const std::lock_guard lock(mutex_);
  target_ = nullptr;
  return tripped_;
}

void WallClockGuard::watch() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    // Unarmed or already tripped: it waits without a time-out, so each arm trips at most once.
    if (target_ == nullptr || tripped_) {
      wake_.wait(lock);
    } else if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && target_ != nullptr &&
               std::chrono::steady_clock::now() >= deadline_) {
      // Target and time are checked again because a disarm or re-arm may have come during the
      // wait.
      tripped_ = true;
      target_->requestStop();
    }
  }
}

}  // namespace vboard
