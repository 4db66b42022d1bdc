#include <konm_elemref.h>

#include <konm_descriptor.h>

#include <gtest/gtest.h>

#include <sstream>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace konm_elemref_test {
namespace {

typedef konm_ElemType T;

const konm_Descriptor *d(int type)
{
    return konm_Descriptor::forType(type);
}

std::string printed(const konm_ConstElemRef &ref)
{
    std::ostringstream out;
    ref.print(out);
    return out.str();
}

TEST(ElemRefTest, WithoutNullWordNeverNull)
{
    int          value = 4;
    konm_ElemRef ref(&value, d(T::INT));
    EXPECT_FALSE(ref.isNull());
    EXPECT_TRUE(ref.isBound());
    EXPECT_EQ(&value, ref.makeNonNull());
    EXPECT_FALSE(ref.isNull());
    ref.setNullBit(true);   // no word: nothing to set
    EXPECT_FALSE(ref.isNull());
    EXPECT_EQ("4", printed(ref));
}

TEST(ElemRefTest, NullBitInAWord)
{
    int           value = 4;
    std::uint32_t word  = 0xFFFFFFFFu;
    konm_ElemRef  ref(&value, d(T::INT), &word, 7);
    EXPECT_TRUE(ref.isNull());
    EXPECT_EQ("NULL", printed(ref));
    EXPECT_EQ(&value, ref.makeNonNull());
    EXPECT_EQ(0xFFFFFF7Fu, word);
    EXPECT_FALSE(ref.isNull());
    EXPECT_EQ(T::INT, ref.type());
}

TEST(ElemRefTest, UnboundReferences)
{
    EXPECT_FALSE(konm_ElemRef().isBound());
    EXPECT_EQ(T::VOID, konm_ElemRef().type());
    EXPECT_EQ("unbound", printed(konm_ElemRef()));
    konm_ConstElemRef voidRef(nullptr, d(T::VOID));
    EXPECT_FALSE(voidRef.isBound());
    EXPECT_EQ("unbound", printed(voidRef));
}

TEST(ElemRefTest, ReplaceValueCopiesValueAndNullness)
{
    std::pmr::string  source("from the source"), target("old");
    std::uint32_t     sourceBits = 1, targetBits = 0;
    konm_ConstElemRef from(&source, d(T::STRING), &sourceBits, 0);
    konm_ElemRef      to(&target, d(T::STRING), &targetBits, 3);

    // A null source: the (unset or not) value comes along, marked null.
    to.replaceValue(from);
    EXPECT_EQ("from the source", target);
    EXPECT_EQ(8u, targetBits);
    EXPECT_TRUE(to.isNull());

    // A source without a null word is not null.
    source = "again";
    to.replaceValue(konm_ConstElemRef(&source, d(T::STRING)));
    EXPECT_EQ("again", target);
    EXPECT_FALSE(to.isNull());
    EXPECT_EQ(0u, targetBits);
}

}  // namespace
}  // close namespace konm_elemref_test
