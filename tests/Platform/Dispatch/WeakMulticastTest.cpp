/*
 * Checks a list of listeners that does not keep them alive. The fixture owns the listeners through
 * shared pointers, and a helper runs one round over the list and returns the names called, so
 * tests compare order and membership. Changes to the list, or the death of a listener, are made
 * between rounds or from inside one.
 */
#include "Platform/Dispatch/WeakMulticast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Listener {
    explicit Listener(std::string name) : name(std::move(name)) {}
    std::string name;
};

std::vector<std::string> round(plat::WeakMulticast<Listener>& listeners,
                               const std::function<void(Listener&)>& also = {}) {
    std::vector<std::string> called;
    listeners.for_each([&](Listener& l) {
        called.push_back(l.name);
        // Calling an empty std::function throws, so the optional extra action is tested first.
        if (also)
            also(l);
    });
    return called;
}

class WeakMulticastTest : public ::testing::Test {
protected:
    plat::WeakMulticast<Listener> listeners;
    std::shared_ptr<Listener> a = std::make_shared<Listener>("a");
    std::shared_ptr<Listener> b = std::make_shared<Listener>("b");
    std::shared_ptr<Listener> c = std::make_shared<Listener>("c");
};

TEST_F(WeakMulticastTest, CallsLiveListenersInTheOrderAdded) {
    listeners.add(c);
    listeners.add(a);
    listeners.add(b);
    listeners.add(a); // already there
    EXPECT_EQ(round(listeners), std::vector<std::string>({"c", "a", "b"}));

    a.reset(); // gone without removing itself
    EXPECT_EQ(round(listeners), std::vector<std::string>({"c", "b"}));
    // The dead listener no longer counts, although nobody removed it.
    EXPECT_EQ(listeners.size(), 2u);
    listeners.remove(c.get());
    EXPECT_EQ(round(listeners), std::vector<std::string>({"b"}));
}

TEST_F(WeakMulticastTest, ChangesDuringARoundTakeEffectSafely) {
    auto late = std::make_shared<Listener>("late");
    listeners.add(a);
    listeners.add(b);
    listeners.add(c);
    // a removes c and adds another listener while the round runs.
    const auto first = round(listeners, [&](Listener& l) {
        if (l.name == "a") {
            listeners.remove(c.get());
            listeners.add(late);
        }
    });
    // c was removed before its turn and is skipped. late was added during the round and is first
    // called in the next one.
    EXPECT_EQ(first, std::vector<std::string>({"a", "b"}));
    EXPECT_EQ(round(listeners), std::vector<std::string>({"a", "b", "late"}));
}

} // namespace
