// The subscription handle on each kind of source the core has: the trace,
// a net's listeners and an event of the clock. Whichever of owner and
// source goes first, nothing calls into what is gone (run under the
// sanitizers too).
#include "vboard/core/subscription.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/net.h"
#include "vboard/core/trace.h"

namespace vboard {
namespace {

// Each kind of source as the tests drive it: listen() takes a callback,
// fire() makes the source call every callback it holds once. A clock event
// runs once at most: repeats() says whether a second fire() calls again.
class Source {
 public:
  virtual ~Source() = default;
  virtual Subscription listen(std::function<void()> f) = 0;
  virtual void fire() = 0;
  virtual bool repeats() const { return true; }
};

class TraceSource final : public Source {
 public:
  Subscription listen(std::function<void()> f) override {
    return trace_.subscribe([f = std::move(f)](const TraceEvent&) { f(); });
  }
  void fire() override { trace_.info(0, "test", "an event"); }

 private:
  Trace trace_;
};

class NetSource final : public Source {
 public:
  Subscription listen(std::function<void()> f) override {
    return net_.onChange([f = std::move(f)](bool, Picoseconds) { f(); });
  }
  void fire() override { driver_.drive(!net_.level(), 0); }

 private:
  Trace trace_;
  Net net_{"PA0", trace_};
  Net::Driver& driver_ = net_.addDriver("test");
};

class ClockSource final : public Source {
 public:
  Subscription listen(std::function<void()> f) override {
    return clock_.schedule(clock_.now() + kMicrosecond, std::move(f));
  }
  void fire() override { clock_.advanceTo(clock_.now() + kMicrosecond); }
  bool repeats() const override { return false; }

 private:
  VirtualClock clock_;
};

struct Kind {
  const char* name;
  std::unique_ptr<Source> (*make)();
};
template <typename S>
std::unique_ptr<Source> make() {
  return std::make_unique<S>();
}
const Kind kTrace{"Trace", &make<TraceSource>};
const Kind kNet{"Net", &make<NetSource>};
const Kind kClock{"Clock", &make<ClockSource>};
std::string kindName(const ::testing::TestParamInfo<Kind>& info) { return info.param.name; }
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

class SubscriptionTest : public ::testing::TestWithParam<Kind> {
 protected:
  // A callback that writes `name` to the log at each call.
  Subscription listen(const std::string& name) {
    return source->listen([this, name] { log += name; });
  }
  std::unique_ptr<Source> source = GetParam().make();
  std::string log;
};
INSTANTIATE_TEST_SUITE_P(EachSource, SubscriptionTest, ::testing::Values(kTrace, kNet, kClock),
                         kindName);

TEST_P(SubscriptionTest, AnOwnerThatGoesTakesOnlyItsOwnCallbackWithIt) {
  auto a = listen("a");
  {
    auto b = listen("b");
    EXPECT_TRUE(b.active());
  }
  auto c = listen("c");
  source->fire();
  EXPECT_EQ(log, "ac");
}

TEST_P(SubscriptionTest, ASourceThatGoesFirstLeavesItsHandlesInert) {
  auto a = listen("a");
  auto b = listen("b");
  EXPECT_TRUE(a.active());
  source.reset();
  EXPECT_FALSE(a.active());
  a.reset();                          // reaches for nothing
  Subscription moved = std::move(b);  // nor does a move
  EXPECT_FALSE(moved.active());
  EXPECT_EQ(log, "");
}

TEST_P(SubscriptionTest, AMoveCarriesTheSubscriptionAndAMoveOntoAHandleEndsItsOwn) {
  std::vector<Subscription> kept;
  {
    auto a = listen("a");
    kept.push_back(std::move(a));
    // cppcheck-suppress accessMoved ; a moved-from handle is empty
    EXPECT_FALSE(a.active());
    EXPECT_TRUE(kept.back().active());
  }  // `a` goes: it must not take the callback with it
  source->fire();
  EXPECT_EQ(log, "a");
  kept.clear();
  log.clear();
  auto c = listen("c");
  auto d = listen("d");
  c = std::move(d);  // c's own callback ends, d's is now c's
  source->fire();
  EXPECT_EQ(log, "d");
  c.reset();
  EXPECT_FALSE(c.active());
  auto e = listen("e");
  source->fire();
  EXPECT_EQ(log, "de");
}

TEST_P(SubscriptionTest, EndingSubscriptionsFromInsideACallback) {
  Subscription first, second, third;
  // The first ends itself and the second while it runs, then still uses
  // what it captured: it must stay alive until it returns.
  first = source->listen([this, &first, &second, tag = std::string("first")] {
    first.reset();
    second.reset();
    log += tag;
  });
  second = listen("second");
  third = listen("third");
  source->fire();
  EXPECT_EQ(log, "firstthird");
  EXPECT_FALSE(first.active());
  EXPECT_FALSE(second.active());
  if (source->repeats()) {
    source->fire();
    EXPECT_EQ(log, "firstthirdthird");
  }
}

// Sources that call each callback at every dispatch (a clock event is a
// dispatch of its own).
using ListenerListTest = SubscriptionTest;
INSTANTIATE_TEST_SUITE_P(EachList, ListenerListTest, ::testing::Values(kTrace, kNet), kindName);

TEST_P(ListenerListTest, ACallbackAddedDuringADispatchIsCalledFromTheNextOn) {
  Subscription adder, added;
  adder = source->listen([this, &added] {
    log += "adder ";
    if (!added.active()) added = listen("added ");
  });
  source->fire();
  EXPECT_EQ(log, "adder ");
  source->fire();
  EXPECT_EQ(log, "adder adder added ");
}

TEST_P(ListenerListTest, ACallbackThatThrowsLeavesTheSourceWhole) {
  auto thrower = source->listen([] { throw std::runtime_error("a model's fault"); });
  auto other = listen("other ");
  EXPECT_THROW(source->fire(), std::runtime_error);
  thrower.reset();
  auto later = listen("later ");
  source->fire();
  EXPECT_EQ(log, "other later ");
}

TEST(Subscription, AClockEventThatRanIsNoLongerActive) {
  VirtualClock clock;
  int runs = 0;
  auto event = clock.schedule(kMicrosecond, [&] { ++runs; });
  EXPECT_TRUE(event.active());
  clock.advanceTo(kMicrosecond);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(event.active());
  // Its slot may hold another event by now: ending the old handle leaves it.
  auto next = clock.schedule(2 * kMicrosecond, [&] { ++runs; });
  event.reset();
  clock.advanceTo(2 * kMicrosecond);
  EXPECT_EQ(runs, 2);
}

TEST(Subscription, ANetCountsAsWatchedOnlyWhileAWatchingListenerLives) {
  Trace trace;
  Net net("PA5", trace);
  const auto unwatched = net.onChangeUnwatched([](bool, Picoseconds) {});
  EXPECT_FALSE(net.watched());
  bool detecting = false;
  auto atTimes = net.onChange([](bool, Picoseconds) {}, [&] { return detecting; });
  EXPECT_FALSE(net.watched());
  detecting = true;
  EXPECT_TRUE(net.watched());
  atTimes.reset();
  EXPECT_FALSE(net.watched());
  {
    const auto always = net.onChange([](bool, Picoseconds) {});
    EXPECT_TRUE(net.watched());
  }
  EXPECT_FALSE(net.watched());
}

}  // namespace
}  // namespace vboard
