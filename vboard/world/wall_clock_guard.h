// Stops a run that takes too long on the wall clock. Virtual time bounds
// every run, but a firmware fault can make seconds of virtual time cost
// minutes of host time (a flag that never matches turns each frame into a
// whole poll budget): a test should fail then, not wait for its time-out.
//
// One watcher thread, started on first use, asks the front end to stop
// (FrontEnd::requestStop, thread-safe) once the limit has passed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "vboard/core/front_end.h"

namespace vboard {

class WallClockGuard {
 public:
  WallClockGuard() = default;
  WallClockGuard(const WallClockGuard&) = delete;
  WallClockGuard& operator=(const WallClockGuard&) = delete;
  ~WallClockGuard();

  // Watches `frontEnd` from now until disarm(): after `limit` it asks it to stop.
  void arm(FrontEnd& frontEnd, std::chrono::milliseconds limit);
  // Ends the watch; true when the limit passed meanwhile.
  bool disarm();

 private:
  void watch();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread watcher_;
  FrontEnd* target_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  bool tripped_ = false;
  bool quit_ = false;
};

}  // namespace vboard
