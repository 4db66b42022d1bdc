/*
 * Checks the constraints through real list elements: which codes have a default, what text each
 * type accepts, what is written on failure, and what the element holds afterwards. Most tests
 * build a one-element list, parse into it and compare both the stream and the stored value. The
 * predicate tests pin down an asymmetry: a scalar is stored before its predicate runs, an array
 * element is appended only after it passes.
 */
#include <kiva_commandlineconstraint.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_time.h>

#include <konm_descriptor.h>
#include <konm_list.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef konm_ElemType                                 T;
typedef std::shared_ptr<kiva_CommandLine_Constraint>  Handle;

// One element of `type`, null, in a list on `allocator`.
struct OneElement {
    konm_List list;

    explicit OneElement(int type, kyrma::Allocator *allocator = nullptr)
    : list(allocator)
    {
        // Starting from null lets a test tell "nothing was stored" from "a value was stored".
        list.appendNullElement(konm_Descriptor::forType(type));
    }

    konm_ElemRef ref() { return list.elemRef(0); }

    // VALUE must be exactly the value type of the element's code, since the cast from the untyped
    // address checks nothing.
    template <class VALUE>
    const VALUE &value() const
    {
        return *static_cast<const VALUE *>(list.elemRef(0).data());
    }
};

TEST(CommandLineConstraintTest, DefaultConstraintsAreSharedAndNeverOwned)
{
    // Relies on the codes from CHAR to TIME_ARRAY being contiguous.
    for (int type = T::CHAR; type <= T::TIME_ARRAY; ++type) {
        const Handle first  =
                        kiva_CommandLine_Constraint::defaultConstraint(type);
        const Handle second =
                        kiva_CommandLine_Constraint::defaultConstraint(type);
        ASSERT_TRUE(first) << type;
        EXPECT_EQ(type, first->type());
        EXPECT_EQ(first.get(), second.get()) << type;
        // A use count of 0 on a non-null handle shows that it has no control block and so can
        // never delete the static object.
        EXPECT_EQ(0, first.use_count()) << "owns its static object: " << type;
    }
    const Handle flag =
                     kiva_CommandLine_Constraint::defaultConstraint(T::BOOL);
    ASSERT_TRUE(flag);
    EXPECT_EQ(T::BOOL, flag->type());

    // -1 and 20 lie just outside the range CHAR .. TIME_ARRAY.
    for (int type : {-1, 20, 21, 23, 26, 32, 33, 99}) {
        EXPECT_FALSE(kiva_CommandLine_Constraint::defaultConstraint(type))
            << type;
    }
}

// The scalar parses of the value forms, through the default constraints.
struct ScalarCase {
    int         d_type;
    const char *d_text;
    bool        d_ok;
    // Null when d_ok is false; it is read only on the success path.
    const char *d_printed;   // the stored value as the element prints it
};

TEST(CommandLineConstraintTest, ScalarTextForms)
{
    // Numbers are read as the longest usable prefix, and trailing text is ignored. Digits stop
    // before the one that would overflow: for INT, nine nines fit below 2147483647 and a tenth
    // would not, so 999999999 remains; for SHORT, 40000 exceeds 32767, so 4000 remains. A float
    // out of range fails instead, as 1e39 does. Dates must exist in the calendar, and 24:00 is the
    // only form accepted here with hour 24.
    const ScalarCase cases[] = {
        {T::INT, "12abc", true, "12"},
        {T::INT, "99999999999", true, "999999999"},
        {T::INT, "  42", true, "42"},
        {T::INT, "/* x */42", true, "42"},
        {T::INT, "-2147483648", true, "-2147483648"},
        {T::INT, "+7", true, "7"},
        {T::INT, "abc", false, nullptr},
        {T::INT, "", false, nullptr},
        {T::INT, "-", false, nullptr},
        {T::SHORT, "40000", true, "4000"},
        {T::SHORT, "-32768", true, "-32768"},
        {T::INT64, "-9223372036854775808", true, "-9223372036854775808"},
        {T::INT64, "99999999999", true, "99999999999"},
        {T::CHAR, "xyz", true, "x"},
        {T::CHAR, " ", true, " "},
        {T::CHAR, "", false, nullptr},
        {T::DOUBLE, " 2.5e3x", true, "2500"},
        {T::DOUBLE, "e3", false, nullptr},
        {T::FLOAT, "0.5", true, "0.5"},
        {T::FLOAT, "1e39", false, nullptr},
        {T::STRING, "", true, ""},
        {T::STRING, "  keep spaces ", true, "  keep spaces "},
        {T::DATE, "2020/02/29", true, "29FEB2020"},
        {T::DATE, "2016/02/30", false, nullptr},
        {T::DATE, "0/01/01", false, nullptr},
        {T::TIME, "24:00", true, "24:00:00.000000"},
        {T::TIME, "24:01", false, nullptr},
        {T::TIME, "12:5", false, nullptr},
        {T::TIME, " 12:34:56.5", true, "12:34:56.500000"},
        {T::DATETIME, "2020/02/29_13:45", true, "29FEB2020_13:45:00.000000"},
        {T::DATETIME, "2020/02/29 13:45", true, "29FEB2020_13:45:00.000000"},
        {T::DATETIME, "2020/02/29", false, nullptr},
    };
    for (const ScalarCase &c : cases) {
        SCOPED_TRACE(std::string(konm_ElemType::toAscii(c.d_type)) + " \""
                     + c.d_text + "\"");
        // A fresh null element per case, so that the null checks below reflect this parse alone.
        OneElement         element(c.d_type);
        std::ostringstream out;
        const Handle constraint =
                    kiva_CommandLine_Constraint::defaultConstraint(c.d_type);
        EXPECT_EQ(c.d_ok, constraint->parse(element.ref(), out, c.d_text));
        if (c.d_ok) {
            EXPECT_EQ("", out.str());
            ASSERT_FALSE(element.ref().isNull());
            std::ostringstream printed;
            // Comparing printed text lets one table cover value types that have no common C++
            // type.
            element.ref().print(printed);
            EXPECT_EQ(c.d_printed, printed.str());
        }
        else {
            // The parse goes into a local value first, so on failure the element is never touched.
            EXPECT_TRUE(element.ref().isNull());
            // Only the tail is matched, because the leading type name differs by type and is
            // checked in the next test.
            EXPECT_NE(std::string::npos,
                      out.str().find(" value was expected, instead of \""
                                     + std::string(c.d_text) + "\"\n"))
                << out.str();
        }
    }
}

// Empty text is the common failing input. STRING is absent because it accepts empty text, and BOOL
// because it ignores the text. TIME_ARRAY shows that an array names its scalar type.
TEST(CommandLineConstraintTest, FailureMessagesNameTheType)
{
    const struct {
        int         d_type;
        const char *d_message;
    } cases[] = {
        {T::CHAR, "A char value was expected, instead of \"\"\n"},
        {T::SHORT, "A short value was expected, instead of \"\"\n"},
        {T::INT, "An integer value was expected, instead of \"\"\n"},
        {T::INT64, "A 64-bit integer value was expected, instead of \"\"\n"},
        {T::FLOAT, "A float value was expected, instead of \"\"\n"},
        {T::DOUBLE, "A double value was expected, instead of \"\"\n"},
        {T::DATETIME,
         "A 'kont_Datetime' value was expected, instead of \"\"\n"},
        {T::DATE, "A 'kont_Date' value was expected, instead of \"\"\n"},
        {T::TIME, "A 'kont_Time' value was expected, instead of \"\"\n"},
        {T::TIME_ARRAY,
         "A 'kont_Time' value was expected, instead of \"\"\n"},
    };
    for (const auto &c : cases) {
        OneElement         element(c.d_type);
        std::ostringstream out;
        EXPECT_FALSE(kiva_CommandLine_Constraint::defaultConstraint(c.d_type)
                         ->parse(element.ref(), out, ""));
        EXPECT_EQ(c.d_message, out.str());
    }
}

TEST(CommandLineConstraintTest, FailedScalarParseLeavesTheElementAsItWas)
{
    OneElement         element(T::INT);
    std::ostringstream out;
    const Handle c = kiva_CommandLine_Constraint::defaultConstraint(T::INT);
    ASSERT_TRUE(c->parse(element.ref(), out, "5"));
    // The failure must neither reset the earlier 5 nor make the element null again.
    EXPECT_FALSE(c->parse(element.ref(), out, "x"));
    EXPECT_FALSE(element.ref().isNull());
    EXPECT_EQ(5, element.value<int>());
}

TEST(CommandLineConstraintTest, ArrayAppendsParsedValuesOnly)
{
    kyrma::TestAllocator ta;
    {
        // The inner scope destroys the list before the allocator's counts are read below.
        OneElement         element(T::INT_ARRAY, &ta);
        std::ostringstream out;
        const Handle       c =
                 kiva_CommandLine_Constraint::defaultConstraint(T::INT_ARRAY);

        // The element is still null here, so this parse first turns it into an empty vector and
        // then appends.
        EXPECT_TRUE(c->parse(element.ref(), out, "5"));
        EXPECT_FALSE(element.ref().isNull());
        EXPECT_FALSE(c->parse(element.ref(), out, "x"));
        // The stream is not cleared after the first parse, so this also shows that the success
        // wrote nothing.
        EXPECT_EQ("An integer value was expected, instead of \"x\"\n",
                  out.str());
        EXPECT_TRUE(c->parse(element.ref(), out, "7"));
        // The rejected "x" leaves no gap or placeholder between the two values.
        EXPECT_EQ((std::pmr::vector<int>{5, 7}),
                  element.value<std::pmr::vector<int>>());
        EXPECT_TRUE(c->validate(element.ref()));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(CommandLineConstraintTest, StringArrayElementsUseTheElementsAllocator)
{
    kyrma::TestAllocator ta;
    {
        OneElement         element(T::STRING_ARRAY, &ta);
        std::ostringstream out;
        const Handle       c =
              kiva_CommandLine_Constraint::defaultConstraint(T::STRING_ARRAY);
        // It must exceed the small-string buffer, or the string would not allocate and the block
        // count below would prove nothing about it.
        const char long1[] = "a value long enough to need a block of its own";
        ASSERT_TRUE(c->parse(element.ref(), out, long1));
        // Empty text is a valid string, so it is appended as an element rather than skipped.
        ASSERT_TRUE(c->parse(element.ref(), out, ""));
        const auto &array =
                   element.value<std::pmr::vector<std::pmr::string>>();
        ASSERT_EQ(2u, array.size());
        EXPECT_EQ(long1, array[0]);
        EXPECT_EQ("", array[1]);
        // The parsed temporary uses the default resource; the pmr vector passes its own resource
        // to the copy it makes in push_back.
        EXPECT_EQ(&ta, array[0].get_allocator().resource());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// The predicate for the tests below: it rejects zero as well as negatives, and writes its own
// complaint, as the constraints add none for a scalar.
bool positive(const int *value, std::ostream &stream)
{
    if (*value > 0) {
        return true;
    }
    stream << "not positive: " << *value << '\n';
    return false;
}

TEST(CommandLineConstraintTest, ScalarPredicateRejectsAfterStoring)
{
    const kiva_CommandLine_ScalarConstraint<int, T::INT> c(&positive);
    OneElement         element(T::INT);
    std::ostringstream out;

    EXPECT_TRUE(c.parse(element.ref(), out, "3"));
    EXPECT_FALSE(c.parse(element.ref(), out, "-4"));
    EXPECT_EQ("not positive: -4\n", out.str());
    EXPECT_EQ(-4, element.value<int>()) << "the value is stored first";
    // The one-argument form is visible on the concrete class only through its using-declaration,
    // as the override would otherwise hide it.
    EXPECT_FALSE(c.validate(element.ref()));

    // Clears the earlier complaint so that the next comparison sees one message only.
    out.str("");
    EXPECT_FALSE(c.parse(element.ref(), out, "q"));
    EXPECT_EQ("An integer value was expected, instead of \"q\"\n", out.str())
        << "the predicate is not consulted on text that does not parse";
}

TEST(CommandLineConstraintTest, ArrayPredicateRejectsBeforeAppending)
{
    const kiva_CommandLine_ArrayConstraint<int, T::INT_ARRAY> c(&positive);
    OneElement         element(T::INT_ARRAY);
    std::ostringstream out;

    // Zero parses but fails the predicate, and parse returns before it reaches the step that makes
    // a null element an empty vector.
    EXPECT_FALSE(c.parse(element.ref(), out, "0"));
    EXPECT_EQ("not positive: 0\n", out.str());
    EXPECT_TRUE(element.ref().isNull()) << "nothing appended";
    EXPECT_TRUE(c.parse(element.ref(), out, "2"));
    EXPECT_EQ(std::pmr::vector<int>{2},
              element.value<std::pmr::vector<int>>());
}

TEST(CommandLineConstraintTest, ArrayValidateNamesTheFirstFailingElement)
{
    const kiva_CommandLine_ArrayConstraint<int, T::INT_ARRAY> c(&positive);
    std::pmr::vector<int> values;
    for (int i = 0; i < 11; ++i) {
        // Indexes 0 to 9 hold 1 to 10, and index 10 holds -1.
        values.push_back(i == 10 ? -1 : i + 1);
    }
    // A second bad value at index 11, which must not be reported because validation stops at the
    // first.
    values.push_back(-2);
    // Refers to the local vector directly, without a list, so the vector must outlive it.
    const konm_ConstElemRef ref(&values,
                                konm_Descriptor::forType(T::INT_ARRAY));
    std::ostringstream out;
    EXPECT_FALSE(c.validate(ref, out));
    EXPECT_EQ("not positive: -1\n"
              "The above error occurred while parsing the 11th element of "
              "the vector.\n",
              out.str());

    // Drops both negatives and leaves 1 to 10. The reference stays usable because it holds the
    // address of the vector object, not of its buffer.
    values.resize(10);
    out.str("");
    EXPECT_TRUE(c.validate(ref, out));
    EXPECT_EQ("", out.str());
}

TEST(CommandLineConstraintTest, BoolStoresTrueWhateverTheText)
{
    const Handle c = kiva_CommandLine_Constraint::defaultConstraint(T::BOOL);
    OneElement         element(T::BOOL);
    std::ostringstream out;
    // Even "no" stores true: the presence of the flag counts, not its text.
    EXPECT_TRUE(c->parse(element.ref(), out, "no"));
    EXPECT_FALSE(element.ref().isNull());
    EXPECT_TRUE(element.value<bool>());
    EXPECT_TRUE(c->validate(element.ref(), out));
    EXPECT_EQ("", out.str());
}

}  // namespace
