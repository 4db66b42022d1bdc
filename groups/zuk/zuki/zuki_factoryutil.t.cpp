#include <zuki_factoryutil.h>

#include <zuku_typenameutil.h>

#include <zukt_callcontext.h>

#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace zukitest {
struct Blob {
};
}  // namespace zukitest

namespace {

TEST(FactoryUtilTest, ConstructionErrorNamesTheType)
{
    kemma::LocalSequentialAllocator<512> arena;
    zukt::CallContext                    context(&arena);
    zuki::FactoryUtil::setConstructionError(
        &context, zuku::TypeNameUtil::name<zukitest::Blob>());
    EXPECT_EQ(1, context.pendingError().code());
    EXPECT_EQ("Failed to construct object of type 'zukitest::Blob'",
              context.pendingError().message());

    // A name longer than the stack arena.
    const std::string name(300, 'n');
    zuki::FactoryUtil::setConstructionError(&context, name);
    EXPECT_EQ("Failed to construct object of type '" + name + "'",
              context.pendingError().message());
}

}  // namespace
