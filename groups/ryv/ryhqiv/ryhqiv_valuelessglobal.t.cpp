/*
 * Checks the nil answers through a base reference, so that virtual dispatch is tested along with
 * the results.
 */
#include <ryhqiv_valuelessglobal.h>

#include <gtest/gtest.h>

namespace ryhqiv_valuelessglobal_t {
namespace {

// Counts what it is told.
class Counted final : public ryhqiv::ValuelessGlobal {
  public:
    void markDirty() override { ++d_dirty; }

    int d_dirty = 0;
};

TEST(ValuelessGlobalTest, HasNilValuesAndNoTombstoneThroughTheGlobalInterface)
{
    Counted          counted;
    ryhzx::Global   &global = counted;
    // Dispatches to the override in `Counted`, taking its count from 0 to 1.
    global.markDirty();
    EXPECT_EQ(1, counted.d_dirty);
    // A null allocator will do: neither override uses it.
    EXPECT_EQ(ryhzx::Value::e_NIL, global.value(nullptr).kind());
    EXPECT_EQ(ryhzx::Value::e_NIL, global.previousValue(nullptr).kind());
    EXPECT_EQ(nullptr, global.weakReference());
}

}  // namespace
}  // namespace ryhqiv_valuelessglobal_t
