#include <gaxi_appobserverregistry.h>

#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using gaxi::AppObserverRegistry;

// Stands for the application: observers only pass its address on.
gaxp::Application *const k_APP = reinterpret_cast<gaxp::Application *>(0x1000);

// Counts the calls of each observer id and checks their arguments.
struct Calls {
    std::map<unsigned, int> count;
    int                     lastStatus = -1;

    AppObserverRegistry::Observer counter(unsigned *id)
    {
        return [this, id](gaxp::Application *app, int status) {
            EXPECT_EQ(k_APP, app);
            ++count[*id];
            lastStatus = status;
        };
    }
};

TEST(AppObserverRegistryTest, IdsCountFromOneAndAreNeverReused)
{
    kyrma::TestAllocator ta;
    {
        AppObserverRegistry registry(&ta);
        EXPECT_EQ(1u, registry.addObserver(nullptr));
        EXPECT_EQ(2u, registry.addObserver(nullptr));
        registry.removeObserver(2);
        registry.removeObserver(1);
        EXPECT_EQ(3u, registry.addObserver(nullptr));
        EXPECT_EQ(1u, registry.size());
        // An unknown id changes nothing.
        registry.removeObserver(77);
        EXPECT_EQ(1u, registry.size());
        EXPECT_GT(ta.numBlocksInUse(), 0);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(AppObserverRegistryTest, NotifyCallsEveryObserver)
{
    AppObserverRegistry registry;
    Calls               calls;
    unsigned            ids[3];
    for (unsigned &id : ids) {
        id = registry.addObserver(calls.counter(&id));
    }
    registry.notifyObservers(k_APP, 3);
    registry.notifyObservers(k_APP, 0);
    EXPECT_EQ(0, calls.lastStatus);
    for (unsigned id : ids) {
        EXPECT_EQ(2, calls.count[id]) << id;
    }
    registry.removeObserver(ids[1]);
    registry.notifyObservers(k_APP, 1);
    EXPECT_EQ(3, calls.count[ids[0]]);
    EXPECT_EQ(2, calls.count[ids[1]]);
    EXPECT_EQ(3, calls.count[ids[2]]);
    EXPECT_FALSE(registry.isNotifying());
}

TEST(AppObserverRegistryTest, RemovalsDuringANotification)
{
    // Each observer removes itself and every other one; whichever runs
    // first, each is called at most once and all are gone at the end.
    // The observers own state (a shared pointer) that must stay alive while
    // they run, although they empty their own entries.
    AppObserverRegistry registry;
    std::vector<unsigned> ids;
    int                   calls = 0;
    for (int i = 0; i < 4; ++i) {
        auto owned = std::make_shared<int>(i);
        ids.push_back(registry.addObserver(
            [&, owned](gaxp::Application *, int) {
                ++calls;
                for (unsigned id : ids) {
                    registry.removeObserver(id);
                }
                EXPECT_EQ(*owned, *owned);  // still alive (checked by ASan)
                registry.removeObserver(12345);  // unknown: leaves nothing
            }));
    }
    registry.notifyObservers(k_APP, 0);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(0u, registry.size());
    registry.notifyObservers(k_APP, 0);
    EXPECT_EQ(1, calls);

    // Removing itself only: called once in that notification, never again.
    Calls    counted;
    unsigned self = 0, other = 0;
    self = registry.addObserver([&](gaxp::Application *app, int status) {
        counted.counter(&self)(app, status);
        registry.removeObserver(self);
    });
    other = registry.addObserver(counted.counter(&other));
    registry.notifyObservers(k_APP, 2);
    registry.notifyObservers(k_APP, 2);
    EXPECT_EQ(1, counted.count[self]);
    EXPECT_EQ(2, counted.count[other]);
    EXPECT_EQ(1u, registry.size());
}

TEST(AppObserverRegistryTest, AdditionsDuringANotification)
{
    // Observers added while the map is walked join after the walk, under
    // fresh ids; enough of them to force the map to grow.
    AppObserverRegistry   registry;
    std::vector<unsigned> added;
    int                   laterCalls = 0;
    registry.addObserver([&](gaxp::Application *, int) {
        if (!added.empty()) {
            return;
        }
        for (int i = 0; i < 64; ++i) {
            added.push_back(registry.addObserver(
                [&](gaxp::Application *, int) { ++laterCalls; }));
        }
        // An observer added and removed in the same walk never joins.
        registry.removeObserver(added.back());
    });
    registry.notifyObservers(k_APP, 0);
    EXPECT_EQ(0, laterCalls);
    EXPECT_EQ(2u, added.front());
    EXPECT_EQ(65u, added.back());
    EXPECT_EQ(64u, registry.size());
    registry.notifyObservers(k_APP, 0);
    EXPECT_EQ(63, laterCalls);
}

TEST(AppObserverRegistryTest, NestedNotificationIsAContractViolation)
{
    AppObserverRegistry registry;
    int                 calls = 0;
    registry.addObserver([&](gaxp::Application *, int status) {
        ++calls;
        if (status == 4) {
            registry.notifyObservers(k_APP, 3);
        }
    });
    {
        kyrs::ViolationRecorder violations;
        registry.notifyObservers(k_APP, 4);
        EXPECT_EQ(1, violations.count());
    }
    EXPECT_EQ(1, calls);  // the nested call was refused
    EXPECT_FALSE(registry.isNotifying());

    // An observer that throws leaves the registry usable.
    registry.addObserver([](gaxp::Application *, int status) {
        if (status == 9) {
            throw std::runtime_error("observer failed");
        }
    });
    EXPECT_THROW(registry.notifyObservers(k_APP, 9), std::runtime_error);
    EXPECT_FALSE(registry.isNotifying());
    registry.notifyObservers(k_APP, 0);
}

}  // namespace
