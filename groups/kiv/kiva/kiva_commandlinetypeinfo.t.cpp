#include <kiva_commandlinetypeinfo.h>

#include <konm_descriptor.h>
#include <konm_list.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

typedef konm_ElemType T;

template <class VALUE>
void expectType(int type)
{
    VALUE                          variable{};
    const kiva_CommandLineTypeInfo info(&variable);
    EXPECT_EQ(type, info.type()) << konm_ElemType::toAscii(type);
    EXPECT_EQ(&variable, info.linkedVariable());
    ASSERT_TRUE(info.constraint());
    EXPECT_EQ(type, info.constraint()->type());
    EXPECT_EQ(kiva_CommandLine_Constraint::defaultConstraint(type).get(),
              info.constraint().get());
}

TEST(CommandLineTypeInfoTest, TypeFollowsTheLinkedVariable)
{
    expectType<bool>(T::BOOL);
    expectType<char>(T::CHAR);
    expectType<short>(T::SHORT);
    expectType<int>(T::INT);
    expectType<std::int64_t>(T::INT64);
    expectType<float>(T::FLOAT);
    expectType<double>(T::DOUBLE);
    expectType<std::pmr::string>(T::STRING);
    expectType<kemt::Datetime>(T::DATETIME);
    expectType<kemt::Date>(T::DATE);
    expectType<kemt::Time>(T::TIME);
    expectType<std::pmr::vector<char>>(T::CHAR_ARRAY);
    expectType<std::pmr::vector<short>>(T::SHORT_ARRAY);
    expectType<std::pmr::vector<int>>(T::INT_ARRAY);
    expectType<std::pmr::vector<std::int64_t>>(T::INT64_ARRAY);
    expectType<std::pmr::vector<float>>(T::FLOAT_ARRAY);
    expectType<std::pmr::vector<double>>(T::DOUBLE_ARRAY);
    expectType<std::pmr::vector<std::pmr::string>>(T::STRING_ARRAY);
    expectType<std::pmr::vector<kemt::Datetime>>(T::DATETIME_ARRAY);
    expectType<std::pmr::vector<kemt::Date>>(T::DATE_ARRAY);
    expectType<std::pmr::vector<kemt::Time>>(T::TIME_ARRAY);

    const kiva_CommandLineTypeInfo unlinked(static_cast<int *>(nullptr));
    EXPECT_EQ(T::INT, unlinked.type());
    EXPECT_EQ(nullptr, unlinked.linkedVariable());
    EXPECT_EQ(kyrma::DefaultAllocator::instance(), unlinked.allocator());
}

TEST(CommandLineTypeInfoTest, TypeNames)
{
    const struct {
        int         d_type;
        const char *d_name;
    } cases[] = {
        {T::CHAR, "A char"},
        {T::SHORT, "A short"},
        {T::INT, "An integer"},
        {T::INT64, "A 64-bit integer"},
        {T::FLOAT, "A float"},
        {T::DOUBLE, "A double"},
        {T::STRING, "A string"},
        {T::DATETIME, "A 'kont_Datetime'"},
        {T::DATE, "A 'kont_Date'"},
        {T::TIME, "A 'kont_Time'"},
        {T::CHAR_ARRAY, "An unknown type"},
        {T::BOOL, "An unknown type"},
        {-1, "An unknown type"},
        {1000, "An unknown type"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.d_name, kiva_CommandLineTypeInfo::typeName(c.d_type))
            << c.d_type;
    }
}

TEST(CommandLineTypeInfoTest, PredicateConstraintIsOwnedSharedAndFreed)
{
    kyrma::TestAllocator ta;
    kyrma::TestAllocator copies;
    {
        std::pmr::vector<std::pmr::string> names;
        kiva_CommandLineTypeInfo           info(
            &names,
            [](const std::pmr::string *name, std::ostream &stream) {
                return !name->empty() || !(stream << "empty name\n");
            },
            &ta);
        EXPECT_EQ(T::STRING_ARRAY, info.type());
        EXPECT_EQ(&ta, info.allocator());
        EXPECT_LT(0, ta.numBlocksInUse()) << "the constraint is on `ta`";
        EXPECT_NE(
            kiva_CommandLine_Constraint::defaultConstraint(T::STRING_ARRAY)
                .get(),
            info.constraint().get());

        konm_List values;
        values.appendNullElement(
                            konm_Descriptor::forType(T::STRING_ARRAY));
        std::ostringstream out;
        EXPECT_TRUE(info.constraint()->parse(values.elemRef(0), out, "a"));
        EXPECT_FALSE(info.constraint()->parse(values.elemRef(0), out, ""));
        EXPECT_EQ("empty name\n", out.str());

        const kiva_CommandLineTypeInfo copy(info, &copies);
        EXPECT_EQ(&copies, copy.allocator());
        EXPECT_EQ(info.constraint().get(), copy.constraint().get());
        EXPECT_EQ(&names, copy.linkedVariable());
        EXPECT_EQ(3, info.constraint().use_count())
            << "the original, the copy and this handle";

        int                      number = 0;
        kiva_CommandLineTypeInfo other(&number, &copies);
        other = info;
        EXPECT_EQ(T::STRING_ARRAY, other.type());
        EXPECT_EQ(&names, other.linkedVariable());
        EXPECT_EQ(info.constraint().get(), other.constraint().get());
        EXPECT_EQ(&copies, other.allocator()) << "keeps its own allocator";
        auto &self = other;  // through an alias: clang takes `x = x` for a slip
        other = self;
        EXPECT_EQ(info.constraint().get(), other.constraint().get());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
    EXPECT_EQ(0, copies.numAllocations());
}

}  // namespace
