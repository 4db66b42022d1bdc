/*
 * Checks the registry of creators by itself, with no engine or script running. The creators return
 * empty pointers, so a captured number tells which one ran. The second test follows the memory of
 * the map through a counting store.
 */
#include <zuki_objectfactory.h>

#include <zukp_scriptobject.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kemma_countingallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

TEST(ObjectFactoryTest, ReplacesCreatorsAndRefusesUnknownNames)
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(kivl_Severity::e_ERROR,
                                            kivl_Severity::e_ERROR, 0, 0);
    // Declared before the manager that is given its address, so it outlives it.
    kivl_TestObserver   observer;
    kivl_LoggerManager  manager(&observer, configuration);
    // A null engine will do, as the factory stores the pointer without using it.
    zuki::ObjectFactory factory(nullptr);
    EXPECT_FALSE(factory.hasFactory("A"));
    int which = 0;
    factory.registerFactory("A", [&which](zukt::CallContext *) {
        which = 1;
        return ObjectPtr();
    });
    EXPECT_TRUE(factory.hasFactory("A"));
    EXPECT_FALSE(factory.hasFactory("a"));
    factory.registerFactory("A", [&which](zukt::CallContext *) {
        which = 2;
        return ObjectPtr();
    });
    ObjectPtr result;
    factory.create(&result, nullptr, "A");
    // 2 means that the second registration replaced the first.
    EXPECT_EQ(2, which);
    factory.create(&result, nullptr, "B");
    EXPECT_FALSE(result);
    // Only the unknown 'B' is logged; the empty result of the creator for 'A' is not an error.
    ASSERT_EQ(1u, observer.publications().size());
    EXPECT_EQ("create: no factory for 'B'", observer.publications()[0].message);
}

TEST(ObjectFactoryTest, FactoriesTakeTheTaggedAllocator)
{
    mefma::TaggedAllocatorUtil::enableTagging();  // for the rest of the run
    mefp::CountingTaggedAllocatorStore store;
    {
        zuki::ObjectFactory factory(nullptr, &store);
        EXPECT_EQ(&store, factory.allocator());
        // Forty characters exceed the usual short-string buffer, so the key's text allocates as
        // well.
        factory.registerFactory(std::string(40, 'n'), [](zukt::CallContext *) {
            return ObjectPtr();
        });
        ASSERT_NE(nullptr, store.countingAllocator("d_factories"));
        EXPECT_GT(store.countingAllocator("d_factories")->numBytesInUse(), 0);
    }
    EXPECT_EQ(0, store.countingAllocator("d_factories")->numBytesInUse());
}

}  // namespace
