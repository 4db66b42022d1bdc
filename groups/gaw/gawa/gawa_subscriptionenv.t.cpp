/*
 * Checks the statistics adapter through script code against a fake environment: key order, values,
 * a field left unfilled, a wrong receiver and a call after disposal.
 */
#include <gawa_subscriptionenv.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <lazp_subscriptionenv.h>
#include <lazp_subscriptionstats.h>
#include <mefp_subscriptionmanager.h>

#include <zukp_scriptobject.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

namespace {

// Fills managerCount on every call but totalTicks just while fillTicks is set, and returns a
// failing code that must have no effect on the map.
struct FakeEnv : lazp::SubscriptionEnv {
    bool fillTicks = true;
    int  getStats(lazp::SubscriptionStats *stats) override
    {
        stats->managerCount = 2;
        if (fillTicks) {
            stats->totalTicks = 150;
        }
        return -5;   // not looked at
    }
    std::shared_ptr<mefp::SubscriptionManager> createSubscriptionManager(std::string_view) override
    {
        return nullptr;
    }
};

TEST(SubscriptionEnvTest, StatsInOrder)
{
    gaxm::ScriptEnvironmentTestUtil env;
    FakeEnv                         fake;
    auto object = gawa::SubscriptionEnv::create(&env.engine(), env.allocator(), &fake);
    env.setGlobal("subs", object.get());
    // The extra arguments 1 and 2 must be ignored, and join() makes the key order part of the
    // comparison.
    const char *describe = "var s = subs.stats(1, 2); Object.keys(s).join() + ' ' + "
                           "s.totalTicks + ' ' + s.managerCount";
    EXPECT_EQ("totalTicks,managerCount 150 2", env.evaluate(describe));
    // The expected 0, not the earlier 150, shows that each call starts from a new record.
    fake.fillTicks = false;
    EXPECT_EQ("totalTicks,managerCount 0 2", env.evaluate(describe));
    // A number as receiver hosts no adapter, so the call must fail; just the start of the error
    // text is compared.
    EXPECT_EQ(0u, env.evaluate("subs.stats.call(1)").find("error "));
    // Disposes the adapter while the script global still refers to its object, so the next call
    // reaches the object and must throw.
    static_cast<zukp::Disposable *>(dynamic_cast<gawa::SubscriptionEnv *>(object->hostedObject()))
        ->dispose();
    EXPECT_EQ("The object has already been garbage collected.",
              env.evaluate("try { subs.stats() } catch (e) { e.message }"));
}

}  // close unnamed namespace
