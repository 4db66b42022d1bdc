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
    watch = holder;
    tukpi::NullInstrumentorUtil::reset(&holder);
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(tukpi::NullInstrumentorUtil::isNull(holder.get()));
}

}  // close unnamed namespace
