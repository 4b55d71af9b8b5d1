// A net: one electrical node of the board (a pin and whatever is wired to it).
// Its level follows its active drivers; with none, the pull of a pin's
// input stage; with neither, the level a floating line settles at.
//
// A net is watched when someone needs each of its edges: the trace records
// pin edges, or a listener is attached that has not said otherwise. A
// listener may instead give a predicate telling whether its edges matter
// now (EXTI, only while its line detects edges on this pin; an SPI slave
// port, never, as it takes whole bytes from the master). A model may skip
// drawing the edges of an unwatched net as long as its final level and
// every listener's state come out as the edges would have left them.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vboard/core/subscription.h"
#include "vboard/core/time.h"
#include "vboard/core/trace.h"

namespace vboard {

class SpiSlavePort;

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
  // Each listener stays while its handle lives.
  // A listener that needs every edge.
  Subscription onChange(Listener listener) {
    return listeners_.add(Listening{std::move(listener), Watch::Always, {}});
  }
  // A listener whose edges matter only while `watching` says so.
  Subscription onChange(Listener listener, std::function<bool()> watching) {
    return listeners_.add(Listening{std::move(listener), Watch::AtTimes, std::move(watching)});
  }
  // A listener that never needs the edges (it learns what they carried otherwise).
  Subscription onChangeUnwatched(Listener listener) {
    return listeners_.add(Listening{std::move(listener), Watch::Never, {}});
  }
  bool watched() const;
  // How many drivers drive the net now.
  unsigned activeDrivers() const;

  // The SPI slave ports clocked by this net (it is their SCK), while the
  // handle lives: a master that clocks a byte without drawing its edges
  // hands it to them.
  Subscription addClockedPort(SpiSlavePort& port) { return clockedPorts_.add(&port); }
  template <typename Predicate>
  bool anyClockedPort(Predicate&& p) const {
    return clockedPorts_.anyOf(
        [&p](const SpiSlavePort* port) { return p(static_cast<const SpiSlavePort&>(*port)); });
  }
  template <typename F>
  void forEachClockedPort(F&& f) {
    clockedPorts_.forEach([&f](SpiSlavePort* port) { f(*port); });
  }

 private:
  void resolve(Picoseconds t);

  std::string name_;
  Trace& trace_;
  enum class Watch { Always, AtTimes, Never };
  struct Listening {
    Listener listener;
    Watch watch;
    std::function<bool()> watching;  // Watch::AtTimes
  };

  std::deque<Driver> drivers_;
  SubscriberList<Listening> listeners_;
  SubscriberList<SpiSlavePort*> clockedPorts_;
  std::optional<bool> pull_;
  bool floating_;
  bool level_;
  bool contention_ = false;
};

}  // namespace vboard
