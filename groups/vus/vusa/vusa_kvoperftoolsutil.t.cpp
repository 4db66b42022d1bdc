/*
 * Checks the script arrays against stubs put in place of the library's two entry points, through a
 * real script engine. The first check runs with both entry points cleared, the next ones with
 * lambdas that fill the offered room.
 */
#include <vusa_kvoperftoolsutil.h>

#include <vibu_perftools.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Written by the names stub, read by the test to see how much room was offered.
int s_offered = 0;

TEST(KvoPerfToolsUtilTest, ArraysFromTheLibraryOrEmptyWithoutIt)
{
    gaxm::ScriptEnvironmentTestUtil env;
    kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
        &env.engine(),
        kyrma::ManagedPtrUtil::make<vusa::KvoPerfToolsUtil>(nullptr, &env.engine(), nullptr));
    env.setGlobal("kvoperf", object.get());

    vibu::PerfTools::clear();
    EXPECT_EQ("0,0", env.evaluate("[kvoperf.getSampledMetricNames().length, "
                                  "kvoperf.getSampledMetrics().length].join()"));

    vibu::PerfTools::GetSampledMetricNames = [](const char **names, int capacity) {
        s_offered = capacity;
        names[0] = "cpu";
        names[1] = "queue depth";
        return 2;
    };
    vibu::PerfTools::GetSampledMetrics = [](int *metrics, int capacity) {
        for (int i = 0; i < capacity; ++i) {
            metrics[i] = i * -7;
        }
        return 99;  // more than offered: only the room counts
    };
    EXPECT_EQ("cpu|queue depth|string", env.evaluate(
        "var n = kvoperf.getSampledMetricNames(); n.join('|') + '|' + typeof n[0]"));
    EXPECT_EQ(30, s_offered);
    // The stub claims 99 entries but 30 arrive, and the last is 29 * -7 = -203.
    EXPECT_EQ("30,0,-7,-203,number", env.evaluate(
        "var m = kvoperf.getSampledMetrics(); "
        "[m.length, m[0], m[1], m[29], typeof m[1]].join()"));
    // The entry points are static, so stubs left in place would reach later tests.
    vibu::PerfTools::clear();
}

}  // namespace
