/*
 * Tests the connector against a source kept in memory, from connection through value changes to
 * the end of either side. `TestSingleSource` tells its listeners of changes and of its own
 * destruction, and its open listener set lets the tests see who is registered. A counting node
 * shows how often the connector marks its formula dirty.
 */
#include <ryhqiv_singlesource.h>

#include <ryhqiv_testarraysource.t.h>

#include <ryhzx_allocatorstore.h>
#include <ryhzx_runtime.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ryhqiv_singlesource_t {
namespace {

using ryhzx::Value;

class TestSingleSource : public ryhqiv::SingleSource {
  public:
    ~TestSingleSource() override
    {
        // Works on a copy, so a listener that removes itself from within `destroyed` does not
        // upset the loop.
        const std::set<ryhqiv::SingleSource_ChangeListener *> listeners = d_listeners;
        for (ryhqiv::SingleSource_ChangeListener *listener : listeners) {
            listener->destroyed();
        }
    }

    void value(Value *result) override { *result = d_value; }
    void addListener(ryhqiv::SingleSource_ChangeListener *l) override
    {
        d_listeners.insert(l);
    }
    void removeListener(ryhqiv::SingleSource_ChangeListener *l) override
    {
        d_listeners.erase(l);
    }

    void set(const Value &value)
    {
        d_value = value;
        // Walks the live set, so a listener must not remove itself from within `changed`.
        for (ryhqiv::SingleSource_ChangeListener *listener : d_listeners) {
            listener->changed();
        }
    }

    Value                                           d_value;
    std::set<ryhqiv::SingleSource_ChangeListener *> d_listeners;
};

TEST(ConnectorTest, ReadsItsSourceAndHearsItChange)
{
    kyrma::TestAllocator allocator;
    ryhzx::Runtime       runtime(&allocator);
    ryhqiv::DirtyCounter node;
    auto                *source = new TestSingleSource;
    Value                number;
    number.setNumber(3);
    // Set before the connector exists, so this change marks nothing and the first count below is
    // 1, not 2.
    source->set(number);

    std::shared_ptr<ryhqiv::Connector> connector = ryhqiv::connectSingleSource(
        runtime.allocatorStore(), &node, &allocator, source);
    EXPECT_EQ(1u, source->d_listeners.size());
    const ryhzx::CallContext context{true, &runtime, nullptr, 0, nullptr, nullptr};
    Value                    result;
    ASSERT_TRUE(connector->call(&result, context));
    EXPECT_EQ(number, result);

    number.setNumber(4);
    source->set(number);
    EXPECT_EQ(1, node.take());

    // A source holding an error value gives a failed call with it.
    Value error;
    ryhzx::ErrorUtil::makeError(&error, &allocator, true, "x", "bad");
    source->set(error);
    EXPECT_FALSE(connector->call(&result, context));
    EXPECT_EQ("bad", result.error().frame()->message);

    // Discards the mark left by setting the error, so that the next count shows the destruction
    // alone.
    node.take();
    // The source is on the heap so that it can end while the connector lives on and is still
    // called.
    delete source;
    EXPECT_EQ(1, node.take());
    EXPECT_FALSE(connector->call(&result, context));
    ASSERT_NE(nullptr, result.error().frame());
    EXPECT_EQ("source destroyed", result.error().frame()->message);
    EXPECT_EQ("", result.error().frame()->function);
    // The first field is false here, and the same failure then carries no details.
    const ryhzx::CallContext quiet{false, &runtime, nullptr, 0, nullptr, nullptr};
    EXPECT_FALSE(connector->call(&result, quiet));
    EXPECT_FALSE(result.error().hasDetails());
}

TEST(ConnectorTest, DestructionStopsTheListening)
{
    kyrma::TestAllocator allocator;
    ryhzx::Runtime       runtime(&allocator);
    TestSingleSource     source;
    {
        auto connector = ryhqiv::connectSingleSource(runtime.allocatorStore(),
                                                     nullptr, nullptr, &source);
        source.set(Value());   // no node to mark: nothing happens
        EXPECT_EQ(1u, source.d_listeners.size());
    }
    // The connector's last owner went with the block, and its destructor took it off the list.
    EXPECT_TRUE(source.d_listeners.empty());
}

}  // close unnamed namespace
}  // namespace ryhqiv_singlesource_t
