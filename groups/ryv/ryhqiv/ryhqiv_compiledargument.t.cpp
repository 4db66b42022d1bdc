/*
 * Checks that node arguments compare by content and range arguments by object identity, and uses
 * the shared pointer's use count to show when an argument holds or drops its range.
 */
#include <ryhqiv_compiledargument.h>

#include <ryhzx_range.h>
#include <ryhzx_value.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>

namespace ryhqiv_compiledargument_t {
namespace {

// Has no elements, so two instances differ in nothing but their address.
class EmptyRange : public ryhzx::Range {
  public:
    unsigned size() const override { return 0; }
    void     element(ryhzx::Value *, kyrma::Allocator *, unsigned) override {}
};

TEST(CompiledArgumentTest, NodesCompareByContentRangesByObject)
{
    kyrma::TestAllocator     allocator;
    ryhqiv::CompiledArgument a(&allocator), b(&allocator);
    ryhzx::Value             two;
    two.setNumber(2);
    a.node().makeValue(two);
    b.node().makeValue(two);
    EXPECT_TRUE(a.isNode());
    EXPECT_EQ(a, b);

    const auto first  = std::make_shared<EmptyRange>();
    const auto second = std::make_shared<EmptyRange>();
    b.setRange(first);
    EXPECT_TRUE(b.isRange());
    EXPECT_NE(a, b);
    a.setRange(second);
    EXPECT_NE(a, b);   // equal, but distinct objects
    a.setRange(first);
    EXPECT_EQ(a, b);
    // The three owners are `first`, `a` and `b`.
    EXPECT_EQ(3, first.use_count());

    // Taking the node lets the range go.
    a.node().makeSlot(1);
    EXPECT_TRUE(a.isNode());
    // The non-const node() reset the range in `a`, which leaves `first` and `b`.
    EXPECT_EQ(2, first.use_count());
    const ryhqiv::CompiledArgument copy(a, ryhqiv::CompiledArgument::allocator_type(&allocator));
    EXPECT_EQ(a, copy);
}

}  // close unnamed namespace
}  // namespace ryhqiv_compiledargument_t
