// The subscription handle on each kind of source the core has: the trace,
// a net's listeners and an event of the clock. Whichever of owner and
// source goes first, nothing calls into what is gone (run under the
// sanitizers too).
#include "vboard/core/subscription.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/net.h"
#include "vboard/core/trace.h"

namespace vboard {
namespace {

// Each source as the tests drive it: listen() takes a callback, fire() makes
// the source call every callback it holds once. A clock event runs once at
// most: kRepeats says whether a second fire() calls again.
struct TraceSource {
  static constexpr bool kRepeats = true;
  Trace trace;
  Subscription listen(std::function<void()> f) {
    return trace.subscribe([f = std::move(f)](const TraceEvent&) { f(); });
  }
  void fire() { trace.info(0, "test", "an event"); }
};

struct NetSource {
  static constexpr bool kRepeats = true;
  Trace trace;
  Net net{"PA0", trace};
  Net::Driver& driver = net.addDriver("test");
  Subscription listen(std::function<void()> f) {
    return net.onChange([f = std::move(f)](bool, Picoseconds) { f(); });
  }
  void fire() { driver.drive(!net.level(), 0); }
};

struct ClockSource {
  static constexpr bool kRepeats = false;
  VirtualClock clock;
  Subscription listen(std::function<void()> f) {
    return clock.schedule(clock.now() + kMicrosecond, std::move(f));
  }
  void fire() { clock.advanceTo(clock.now() + kMicrosecond); }
};

template <typename Source>
class SubscriptionTest : public ::testing::Test {
 protected:
  // A callback that counts its calls in `log` under `name`.
  Subscription listen(const std::string& name) {
    return source->listen([this, name] { log += name; });
  }
  std::unique_ptr<Source> source = std::make_unique<Source>();
  std::string log;
};

using Sources = ::testing::Types<TraceSource, NetSource, ClockSource>;
TYPED_TEST_SUITE(SubscriptionTest, Sources);

TYPED_TEST(SubscriptionTest, AnOwnerThatGoesTakesOnlyItsOwnCallbackWithIt) {
  auto a = this->listen("a");
  {
    auto b = this->listen("b");
    EXPECT_TRUE(b.active());
  }
  auto c = this->listen("c");
  this->source->fire();
  EXPECT_EQ(this->log, "ac");
}

TYPED_TEST(SubscriptionTest, ASourceThatGoesFirstLeavesItsHandlesInert) {
  auto a = this->listen("a");
  auto b = this->listen("b");
  EXPECT_TRUE(a.active());
  this->source.reset();
  EXPECT_FALSE(a.active());
  a.reset();                          // reaches for nothing
  Subscription moved = std::move(b);  // nor does a move
  EXPECT_FALSE(moved.active());
  EXPECT_EQ(this->log, "");
}

TYPED_TEST(SubscriptionTest, AMoveCarriesTheSubscriptionAndAMoveOntoAHandleEndsItsOwn) {
  std::vector<Subscription> kept;
  {
    auto a = this->listen("a");
    kept.push_back(std::move(a));
    // cppcheck-suppress accessMoved ; a moved-from handle is empty
    EXPECT_FALSE(a.active());
    EXPECT_TRUE(kept.back().active());
  }  // `a` goes: it must not take the callback with it
  this->source->fire();
  EXPECT_EQ(this->log, "a");
  kept.clear();
  this->log.clear();
  auto c = this->listen("c");
  auto d = this->listen("d");
  c = std::move(d);  // c's own callback ends, d's is now c's
  this->source->fire();
  EXPECT_EQ(this->log, "d");
  c.reset();
  EXPECT_FALSE(c.active());
  auto e = this->listen("e");
  this->source->fire();
  EXPECT_EQ(this->log, "de");
}

TYPED_TEST(SubscriptionTest, EndingSubscriptionsFromInsideACallback) {
  Subscription first, second, third;
  // The first ends itself and the second while it runs, then still uses
  // what it captured: it must stay alive until it returns.
  first = this->source->listen([this, &first, &second, tag = std::string("first")] {
    first.reset();
    second.reset();
    this->log += tag;
  });
  second = this->listen("second");
  third = this->listen("third");
  this->source->fire();
  EXPECT_EQ(this->log, "firstthird");
  EXPECT_FALSE(first.active());
  EXPECT_FALSE(second.active());
  if constexpr (TypeParam::kRepeats) {
    this->source->fire();
    EXPECT_EQ(this->log, "firstthirdthird");
  }
}

// Sources that call each callback at every dispatch (a clock event is a
// dispatch of its own).
template <typename Source>
class ListenerListTest : public SubscriptionTest<Source> {};
using ListenerLists = ::testing::Types<TraceSource, NetSource>;
TYPED_TEST_SUITE(ListenerListTest, ListenerLists);

TYPED_TEST(ListenerListTest, ACallbackAddedDuringADispatchIsCalledFromTheNextOn) {
  Subscription adder, added;
  adder = this->source->listen([this, &added] {
    this->log += "adder ";
    if (!added.active()) added = this->listen("added ");
  });
  this->source->fire();
  EXPECT_EQ(this->log, "adder ");
  this->source->fire();
  EXPECT_EQ(this->log, "adder adder added ");
}

TYPED_TEST(ListenerListTest, ACallbackThatThrowsLeavesTheSourceWhole) {
  auto thrower = this->source->listen([] { throw std::runtime_error("a model's fault"); });
  auto other = this->listen("other ");
  EXPECT_THROW(this->source->fire(), std::runtime_error);
  thrower.reset();
  auto later = this->listen("later ");
  this->source->fire();
  EXPECT_EQ(this->log, "other later ");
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
