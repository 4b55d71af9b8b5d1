// A net: one electrical node of the board (a pin and whatever is wired to it).
// Its level follows its active drivers; with none, the pull of a pin's
// input stage; with neither, the level a floating line settles at.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vboard/core/time.h"
#include "vboard/core/trace.h"

namespace vboard {

class Net {
 public:
  using Listener = std::function<void(bool level, Picoseconds t)>;

  class Driver {
   public:
    void drive(bool level, Picoseconds t);
    void release(Picoseconds t);
    bool active() const { return active_; }
    bool driven() const { return level_; }
    const std::string& who() const { return who_; }

   private:
    friend class Net;
    Driver(Net& net, std::string who) : net_(&net), who_(std::move(who)) {}
    Net* net_;
    std::string who_;
    bool active_ = false;
    bool level_ = false;
  };

  Net(std::string name, Trace& trace, bool floatingLevel = false);
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  const std::string& name() const { return name_; }
  bool level() const { return level_; }

  // A new source that can drive the net; the reference stays valid.
  Driver& addDriver(std::string who);
  void setPull(std::optional<bool> pull, Picoseconds t);
  void setFloatingLevel(bool level, Picoseconds t);
  void onChange(Listener listener) { listeners_.push_back(std::move(listener)); }

 private:
  void resolve(Picoseconds t);

  std::string name_;
  Trace& trace_;
  std::deque<Driver> drivers_;
  std::vector<Listener> listeners_;
  std::optional<bool> pull_;
  bool floating_;
  bool level_;
  bool contention_ = false;
};

}  // namespace vboard
