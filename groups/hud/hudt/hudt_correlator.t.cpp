/*
 * Pins the ordering, the sharing and the printed forms of correlators. Ordering is checked over a
 * list already in ascending order, sharing through the use count of the shared object, and
 * printing against exact strings for the one-line and multi-line layouts.
 */
#include <hudt_correlator.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(CorrelatorTest, OrderAndEquality)
{
    auto             first  = std::make_shared<int>(1);
    auto             second = std::make_shared<int>(2);
    // The two allocations may land in either order, so the objects are sorted by address first;
    // the expected sequence then holds on each run.
    hudt::Correlator lowObject(first.get() < second.get() ? std::shared_ptr<void>(first)
                                                          : std::shared_ptr<void>(second));
    hudt::Correlator highObject(first.get() < second.get() ? std::shared_ptr<void>(second)
                                                           : std::shared_ptr<void>(first));
    // In ascending order: unset, integers by value, objects by address.
    const std::vector<hudt::Correlator> ordered = {
        hudt::Correlator(), hudt::Correlator(std::int64_t(-7)), hudt::Correlator(std::int64_t(5)),
        hudt::Correlator(std::int64_t(INT64_MAX)), lowObject, highObject};
    // Walks all 36 ordered pairs, so each comparison is tried in both directions and against
    // itself. For i = 1 and j = 2, -7 < 5 must hold; with the indices swapped it must not.
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        for (std::size_t j = 0; j < ordered.size(); ++j) {
            EXPECT_EQ(i < j, ordered[i] < ordered[j]) << i << " " << j;
            EXPECT_EQ(i == j, ordered[i] == ordered[j]) << i << " " << j;
        }
    }
    // Two separate unset objects; the loop above compares the unset entry only with itself.
    EXPECT_TRUE(hudt::Correlator() == hudt::Correlator());
    EXPECT_TRUE(hudt::Correlator(std::int64_t(5)) < lowObject);
}

TEST(CorrelatorTest, CopyingSharesTheObject)
{
    auto             object = std::make_shared<int>(3);
    hudt::Correlator tag(object);
    {
        hudt::Correlator copy(tag);
        // The three owners are `object`, `tag` and `copy`; the conversion to shared_ptr<void>
        // keeps the same use count.
        EXPECT_EQ(3, object.use_count());
        EXPECT_TRUE(copy == tag);
        EXPECT_EQ(object.get(), copy.object().get());
    }
    // The inner scope has destroyed `copy`, and reset() then releases the share of `tag`, leaving
    // `object` as the sole owner.
    EXPECT_EQ(2, object.use_count());
    tag.reset();
    EXPECT_TRUE(tag.isUnset());
    EXPECT_EQ(1, object.use_count());
}

TEST(CorrelatorTest, PrintForms)
{
    auto object = std::make_shared<int>(1);
    std::ostringstream address;
    // The text of a pointer varies by platform and run, so the expected address is produced by a
    // stream as well.
    address << static_cast<const void *>(object.get());
    struct Case {
        hudt::Correlator tag;
        std::string      oneLine;
        std::string      multiLine;
    } cases[] = {
        {hudt::Correlator(), "[ UNSET ]", "[\n    UNSET\n]\n"},
        {hudt::Correlator(std::int64_t(-12)), "[ INTEGER = -12 ]", "[\n    INTEGER = -12\n]\n"},
        {hudt::Correlator(std::shared_ptr<void>(object)), "[ POINTER = " + address.str() + " ]",
         "[\n    POINTER = " + address.str() + "\n]\n"},
    };
    for (const Case &c : cases) {
        std::ostringstream oneLine, multiLine;
        oneLine << c.tag;
        c.tag.print(multiLine, 0, 4);
        EXPECT_EQ(c.oneLine, oneLine.str());
        // The multi-line form ends with a newline, the one-line form does not.
        EXPECT_EQ(c.multiLine, multiLine.str());
    }
}

}  // namespace
