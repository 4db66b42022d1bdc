#include <zuki_objectfactory.h>

#include <zukp_scriptobject.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_taggedallocatorstore.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kemma_countingallocator.h>
#include <kyrma_defaultallocator.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

TEST(ObjectFactoryTest, ReplacesCreatorsAndRefusesUnknownNames)
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(kivl_Severity::e_ERROR,
                                            kivl_Severity::e_ERROR, 0, 0);
    kivl_TestObserver   observer;
    kivl_LoggerManager  manager(&observer, configuration);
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
    EXPECT_EQ(2, which);
    factory.create(&result, nullptr, "B");
    EXPECT_FALSE(result);
    ASSERT_EQ(1u, observer.publications().size());
    EXPECT_EQ("create: no factory for 'B'", observer.publications()[0].message);
}

// A tagged-allocator store counting each tag's allocations.
class CountingStore : public kyrma::Allocator,
                      public mefp::TaggedAllocatorStore {
  public:
    void *allocate(size_type size) override
    {
        return kyrma::DefaultAllocator::orDefault(nullptr)->allocate(size);
    }
    void deallocate(void *address) override
    {
        kyrma::DefaultAllocator::orDefault(nullptr)->deallocate(address);
    }
    kyrma::Allocator *allocator(const char *tag) override
    {
        std::unique_ptr<kemma::CountingAllocator> &slot = d_tags[tag];
        if (!slot) {
            slot = std::make_unique<kemma::CountingAllocator>();
        }
        return slot.get();
    }

    std::map<std::string, std::unique_ptr<kemma::CountingAllocator>> d_tags;
};

TEST(ObjectFactoryTest, FactoriesTakeTheTaggedAllocator)
{
    mefma::TaggedAllocatorUtil::enableTagging();  // for the rest of the run
    CountingStore store;
    {
        zuki::ObjectFactory factory(nullptr, &store);
        EXPECT_EQ(&store, factory.allocator());
        factory.registerFactory(std::string(40, 'n'), [](zukt::CallContext *) {
            return ObjectPtr();
        });
        ASSERT_TRUE(store.d_tags.count("d_factories"));
        EXPECT_GT(store.d_tags["d_factories"]->numBytesInUse(), 0);
    }
    EXPECT_EQ(0, store.d_tags["d_factories"]->numBytesInUse());
}

}  // namespace
