/*
 * Follows a shared native object through its `ObjectWrapper`: the name given to scripts, the
 * release of the reference, and the way back from a script value to the native object. The first
 * two tests use the wrapper class alone, while the last needs an engine to wrap it.
 */
#include <zuki_objectwrapper.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>

#include <zu3i_engine.h>
#include <zu3p_scriptobjectvalue.h>
#include <zu3u_v8testenvironment.h>

#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_argumentconverter.h>
#include <zuku_datumutil.h>

#include <kemma_countingallocator.h>
#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zukitest {
struct Queue {
    int d_size = 3;
};
}  // namespace zukitest

namespace {

using zukitest::Queue;
typedef zuki::ObjectWrapper<Queue> QueueWrapper;

TEST(ObjectWrapperTest, BlueprintCarriesOnlyTheName)
{
    zukt::Blueprint blueprint;
    QueueWrapper::blueprint(&blueprint);
    EXPECT_EQ("ObjectWrapper<zukitest::Queue>", blueprint.name());
    EXPECT_TRUE(blueprint.entries().empty());
}

TEST(ObjectWrapperTest, DisposalDropsTheObjectOnce)
{
    kemma::CountingAllocator allocator;
    std::weak_ptr<Queue>     watch;
    {
        // The queue is made without `allocator`, which only the wrapper receives, so the bytes
        // counted belong to the shared representation.
        QueueWrapper wrapper(kyrma::ManagedPtrUtil::make<Queue>(nullptr),
                             &allocator);
        ASSERT_TRUE(wrapper.object());
        EXPECT_GT(allocator.numBytesInUse(), 0)
            << "the shared representation comes from the allocator";
        watch                        = wrapper.object();
        std::shared_ptr<Queue> extra = wrapper.object();
        wrapper.dispose();
        EXPECT_FALSE(wrapper.object());
        EXPECT_FALSE(watch.expired()) << "another owner still holds it";
        // `extra` is the last owner once the wrapper has let go, so this destroys the queue;
        // `watch` sees that without keeping it alive.
        extra.reset();
        EXPECT_TRUE(watch.expired());
        // This call and the next find the wrapper empty and return at once, so repeated disposal
        // does no harm.
        wrapper.dispose();
        wrapper.scriptObjectCollected();
    }
    watch.reset();  // the last holder of the shared representation
    EXPECT_EQ(0, allocator.numBytesInUse());
}

TEST(ObjectWrapperTest, ScriptsHandTheWrapperBackToNativeCode)
{
    zu3u::V8TestUtil::isolate();
    v8::HandleScope scope(zu3u::V8TestUtil::isolate());
    zu3i::Engine    engine;
    kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
        &engine, kyrma::ManagedPtrUtil::make<QueueWrapper>(
                     nullptr, kyrma::ManagedPtrUtil::make<Queue>(nullptr)));
    ASSERT_TRUE(object);
    EXPECT_TRUE(engine.hasBlueprint(zuku::TypeNameUtil::name<QueueWrapper>()));

    // A native function taking the wrapper as an argument.
    alignas(QueueWrapper *) unsigned char storage[sizeof(QueueWrapper *)];
    const kemd::Datum argument = zuku::DatumUtil::createScriptObject(
                                                                object.get());
    // The result points to a wrapper pointer, hence the extra dereference below. The wrapper still
    // holds its queue, whose default size is the 3 expected.
    QueueWrapper **wrapper = zuku::ArgumentConverter<QueueWrapper *>::convert(
        storage, 0, &argument, nullptr);
    EXPECT_EQ(3, (*wrapper)->object()->d_size);
}

}  // namespace
