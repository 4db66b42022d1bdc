/*
 * Exercises the choice template through a small type with one string and one integer selection:
 * making and naming selections, the codec walk, the printed form, and which allocator holds the
 * memory. Memory is judged by the block counts of two test allocators, which is telling only with
 * a text too long for the string's own buffer.
 */
#include <corvane_choice.h>

#include <kemb_printer.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

namespace {

// A choice of one allocator-aware selection and one plain one.
class Pick : public corvane::Choice<Pick, std::pmr::string, std::int64_t> {
  public:
    enum { e_SELECTION_ID_TEXT = 0, e_SELECTION_ID_NUMBER = 1 };

    static const kofber::MemberInfo k_SELECTION_INFO[k_NUM_SELECTIONS];

    using Choice::Choice;

    std::pmr::string &makeText() { return make<e_SELECTION_ID_TEXT>(); }
    std::int64_t &makeNumber(std::int64_t value)
    {
        return make<e_SELECTION_ID_NUMBER>(value);
    }
    const std::pmr::string &text() const
    {
        return selection<e_SELECTION_ID_TEXT>();
    }
    std::int64_t number() const { return selection<e_SELECTION_ID_NUMBER>(); }

    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const
    {
        return printWith<kemb::Printer>(stream, level, spacesPerLevel);
    }
};

// Rows follow the order of the template arguments, string then integer, so the ids are 0 and 1;
// the third number is the length of the name.
const kofber::MemberInfo Pick::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "text", 4, "", kofber::FormattingMode::e_TEXT},
    {1, "number", 6, "", kofber::FormattingMode::e_DEC},
};

// Long enough not to fit a string's own buffer: it needs the allocator.
const char k_LONG[] = "a text too long for the short-string buffer";

std::string printed(const Pick &pick)
{
    std::ostringstream out;
    out << pick;
    return out.str();
}

TEST(ChoiceTest, SelectionsByIdAndName)
{
    Pick pick;
    EXPECT_EQ(-1, pick.selectionId());
    EXPECT_EQ(nullptr, pick.selectionName());
    EXPECT_EQ("[ SELECTION UNDEFINED\n ]", printed(pick));

    // A selection that does not exist changes nothing.
    pick.makeNumber(7);
    EXPECT_EQ(-1, pick.makeSelection(2));
    EXPECT_EQ(-1, pick.makeSelection(-1));
    // The name must match in full: "number" is a prefix of these seven characters, yet nothing is
    // selected.
    EXPECT_EQ(-1, pick.makeSelection("numbers", 7));
    EXPECT_EQ(7, pick.number());

    // Making a selection, even the current one, gives its default.
    EXPECT_EQ(0, pick.makeSelection("number", 6));
    EXPECT_EQ(0, pick.number());
    EXPECT_EQ(0, pick.makeSelection(Pick::e_SELECTION_ID_TEXT));
    EXPECT_STREQ("text", pick.selectionName());
    EXPECT_EQ("", pick.text());

    pick.makeText() = "x";
    EXPECT_EQ("[ text = \"x\" ]", printed(pick));
    pick.makeNumber(-3);
    EXPECT_EQ("[ number = -3 ]", printed(pick));
    pick.reset();
    EXPECT_EQ(-1, pick.selectionId());
}

TEST(ChoiceTest, CodecWalkSeesTheCurrentSelection)
{
    Pick pick;
    auto seen = [](const auto &, const kofber::MemberInfo &info) {
        // Adding 10 to the id shows both that the functor ran and for which selection: the number
        // gives 10 + 1 = 11, while -1 means that there was nothing to visit.
        return 10 + info.id;
    };
    EXPECT_EQ(-1, pick.accessSelection(seen));
    pick.makeNumber(5);
    EXPECT_EQ(11, pick.accessSelection(seen));
    EXPECT_EQ(0, pick.manipulateSelection([](auto &value,
                                             const kofber::MemberInfo &) {
        // The lambda is instantiated for the string selection as well. There the assignment would
        // compile too, 9 converting to a char, so the type test confines it to the integer.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>,
                                     std::int64_t>) {
            value = 9;
        }
        return 0;
    }));
    EXPECT_EQ(9, pick.number());
}

TEST(ChoiceTest, CopiesAndMovesKeepTheirOwnAllocator)
{
    kyrma::TestAllocator first;
    kyrma::TestAllocator second;
    {
        Pick original(&first);
        original.makeText() = k_LONG;
        // The one block is the buffer of the long text; a short text would stay inside the string
        // object and leave the count at 0.
        ASSERT_EQ(1, first.numBlocksInUse());

        Pick copy(original, &second);
        // Equality compares the selections and not the allocators, which differ here.
        EXPECT_EQ(original, copy);
        EXPECT_EQ(1, second.numBlocksInUse());
        EXPECT_EQ(&second, copy.get_allocator().resource());

        // Moved into another allocator: copied there, the source kept.
        Pick moved(std::move(copy), Pick::allocator_type(&first));
        EXPECT_EQ(k_LONG, moved.text());
        // The two blocks are the texts of original and moved: a buffer obtained from second cannot
        // pass to a string that frees through first.
        EXPECT_EQ(2, first.numBlocksInUse());

        // Assignment keeps the target's allocator, for either selection.
        Pick target(&second);
        target = original;
        EXPECT_EQ(original, target);
        EXPECT_EQ(&second, target.get_allocator().resource());
        // Switches target from text to number, so the inequality below is between different
        // selections, not different texts.
        target.makeNumber(4);
        EXPECT_NE(original, target);
        // Assigning a choice without selection clears the target's own, here the number 4.
        target = Pick(&first);
        EXPECT_EQ(-1, target.selectionId());
        EXPECT_EQ(Pick(), target);
    }
    // Counted only after the inner scope has destroyed every Pick, so a block still in use would
    // be one that was never returned to its allocator.
    EXPECT_EQ(0, first.numBlocksInUse());
    EXPECT_EQ(0, second.numBlocksInUse());
}

}  // namespace
