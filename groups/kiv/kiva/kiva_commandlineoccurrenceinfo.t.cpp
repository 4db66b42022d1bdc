#include <kiva_commandlineoccurrenceinfo.h>

#include <konm_elemtype.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>

namespace {

typedef konm_ElemType         T;
typedef kiva_CommandLineOccurrenceInfo Occurrence;

TEST(CommandLineOccurrenceInfoTest, Kinds)
{
    const Occurrence plain;
    EXPECT_FALSE(plain.isRequired());
    EXPECT_FALSE(plain.isHidden());
    EXPECT_FALSE(plain.hasDefaultValue());
    EXPECT_EQ(0, plain.defaultValue().length());

    const struct {
        Occurrence::OccurrenceType d_type;
        bool                       d_required;
        bool                       d_hidden;
    } cases[] = {
        {Occurrence::e_REQUIRED, true, false},
        {Occurrence::e_OPTIONAL, false, false},
        {Occurrence::e_HIDDEN, false, true},
    };
    for (const auto &c : cases) {
        const Occurrence occurrence(c.d_type);
        EXPECT_EQ(c.d_required, occurrence.isRequired()) << c.d_type;
        EXPECT_EQ(c.d_hidden, occurrence.isHidden()) << c.d_type;
        EXPECT_FALSE(occurrence.hasDefaultValue()) << c.d_type;
    }
}

TEST(CommandLineOccurrenceInfoTest, DefaultValuesAreOneElementOfTheirType)
{
    kyrma::TestAllocator ta;
    {
        const char  text[] = "a default long enough to need its own block";
        Occurrence  byText(text, &ta);
        EXPECT_FALSE(byText.isRequired());
        EXPECT_FALSE(byText.isHidden());
        ASSERT_TRUE(byText.hasDefaultValue());
        ASSERT_EQ(1, byText.defaultValue().length());
        EXPECT_EQ(T::STRING, byText.defaultValue().elemRef(0).type());
        EXPECT_FALSE(byText.defaultValue().elemRef(0).isNull());
        EXPECT_EQ(text, *static_cast<const std::pmr::string *>(
                              byText.defaultValue().elemRef(0).data()));

        const Occurrence port(55777, &ta);
        ASSERT_EQ(1, port.defaultValue().length());
        EXPECT_EQ(T::INT, port.defaultValue().elemRef(0).type());
        EXPECT_EQ(55777, *static_cast<const int *>(
                             port.defaultValue().elemRef(0).data()));

        const std::pmr::vector<double> numbers{1.5, 2.5};
        const Occurrence               list(numbers, &ta);
        EXPECT_EQ(T::DOUBLE_ARRAY, list.defaultValue().elemRef(0).type());

        const Occurrence copy(byText, &ta);
        EXPECT_EQ(byText.defaultValue(), copy.defaultValue());
        EXPECT_EQ(&ta, copy.allocator());

        Occurrence assigned(Occurrence::e_REQUIRED, &ta);
        assigned = port;
        EXPECT_FALSE(assigned.isRequired());
        EXPECT_EQ(port.defaultValue(), assigned.defaultValue());
        assigned = Occurrence(Occurrence::e_HIDDEN);
        EXPECT_TRUE(assigned.isHidden());
        EXPECT_FALSE(assigned.hasDefaultValue());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

}  // namespace
