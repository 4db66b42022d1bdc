/*
 * Checks that the pointers handed out for the process-wide null instrumentor lead to one instance
 * and never own it. The tests cover release of a managed and a shared pointer, replacement of an
 * owned instrumentor by `reset`, and the missing use count of shared pointers, copies included.
 */
#include <tukpi_nullinstrumentor.h>

#include <tukp_testinstrumentor.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(NullInstrumentorUtilTest, HandsOutTheOneInstanceWithoutDeletingIt)
{
    tukpi::NullInstrumentor *instance = tukpi::NullInstrumentorUtil::instance();
    {
        kyrma::ManagedPtr<tukp::Instrumentor> managed =
                                    tukpi::NullInstrumentorUtil::makeManaged();
        std::shared_ptr<tukp::Instrumentor> shared =
                                     tukpi::NullInstrumentorUtil::makeShared();
        EXPECT_EQ(instance, managed.get());
        EXPECT_EQ(instance, shared.get());
    }
    // Still usable after both pointers went.
    instance->begin("op");
    instance->end();
    EXPECT_TRUE(tukpi::NullInstrumentorUtil::isNull(instance));
}

TEST(NullInstrumentorUtilTest, ResetReleasesTheHeldInstrumentor)
{
    std::weak_ptr<tukp::Instrumentor> watch;
    std::shared_ptr<tukp::Instrumentor> holder =
                                   std::make_shared<tukp::TestInstrumentor>();
    // `holder` stays the sole owner, as a weak pointer adds no use: the reset takes the count from
    // 1 to 0 and `watch` expires.
    watch = holder;
    tukpi::NullInstrumentorUtil::reset(&holder);
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(tukpi::NullInstrumentorUtil::isNull(holder.get()));
}

TEST(NullInstrumentorUtilTest, SharedPointersToTheInstanceOwnNothing)
{
    // No count block behind them: handing one to each new object costs no
    // allocation, and nothing can keep the instance alive or watch it.
    std::shared_ptr<tukp::Instrumentor> first  = tukpi::NullInstrumentorUtil::makeShared();
    std::shared_ptr<tukp::Instrumentor> second = first;
    std::shared_ptr<tukp::Instrumentor> held   = std::make_shared<tukp::TestInstrumentor>();
    // Starts from an owned object, so the reset must drop the count block as well as change the
    // pointer.
    tukpi::NullInstrumentorUtil::reset(&held);
    for (const std::shared_ptr<tukp::Instrumentor> *pointer : {&first, &second, &held}) {
        EXPECT_TRUE(tukpi::NullInstrumentorUtil::isNull(pointer->get()));
        // The test for null looks at the stored pointer, not at ownership, so it holds even with a
        // use count of 0.
        EXPECT_TRUE(*pointer);
        EXPECT_EQ(0, pointer->use_count());
        EXPECT_TRUE(std::weak_ptr<tukp::Instrumentor>(*pointer).expired());
    }
}

}  // close unnamed namespace
