#include <kyrma_defaultallocator.h>

#include <kyrma_newdeleteallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Runs in a fresh process (the "threadsafe" death-test style re-executes the
// test binary), so the default setting is still empty there.
TEST(DefaultAllocatorDeathTest, FirstUseInstallsAndLocksTheSingleton)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = !kyrma::DefaultAllocator::isLocked();
            kyrma::Allocator *first = kyrma::DefaultAllocator::instance();
            ok = ok && first == kyrma::DefaultAllocator::singleton();
            ok = ok && kyrma::DefaultAllocator::isLocked();
            ok = ok && kyrma::DefaultAllocator::instance() == first;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(DefaultAllocatorTest, OrDefaultAndOrGlobal)
{
    kyrma::TestAllocator ta;
    kyrma::Allocator *def = kyrma::DefaultAllocator::instance();
    EXPECT_EQ(&ta, kyrma::DefaultAllocator::orDefault(&ta));
    EXPECT_EQ(def, kyrma::DefaultAllocator::orDefault(nullptr));
    EXPECT_EQ(&ta, kyrma::DefaultAllocator::orGlobal(&ta));

    // With the default replaced, a null still means the singleton for
    // objects of process lifetime.
    kyrma::Allocator *saved =
                kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(&ta);
    EXPECT_EQ(&ta, kyrma::DefaultAllocator::instance());
    EXPECT_EQ(kyrma::DefaultAllocator::singleton(),
              kyrma::DefaultAllocator::orGlobal(nullptr));
    kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(saved);

    kyrma::DefaultAllocator::setGlobalAllocator(&ta);
    EXPECT_EQ(&ta, kyrma::DefaultAllocator::orGlobal(nullptr));
    kyrma::DefaultAllocator::setGlobalAllocator(nullptr);
    EXPECT_EQ(kyrma::DefaultAllocator::singleton(),
              kyrma::DefaultAllocator::orGlobal(nullptr));
}

}  // close unnamed namespace
