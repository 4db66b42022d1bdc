/*
 * Runs one template check over all five enumerations, comparing each table with a list of names
 * written out by hand. Every value goes from number to name and back, through the enumeration's
 * own functions and through the codec's, and then values and names outside the table are tried.
 */
#include <sqep_brokermsgenum.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace sqep_brokermsg;

// Every enumerator of ENUMERATION, in value order, is the expected name;
// the numbers just outside the table and an unknown name are refused.
template <class ENUMERATION>
void checkTable(const std::vector<std::string> &names)
{
    using Value = typename ENUMERATION::Value;
    // A wrong count ends the check here, before the loop could index past the end of the table.
    ASSERT_EQ(int(names.size()), ENUMERATION::k_NUM_ENUMERATORS);
    for (int i = 0; i < int(names.size()); ++i) {
        const kofber::MemberInfo &row = ENUMERATION::k_ENUMERATOR_INFO[i];
        EXPECT_EQ(i, row.id) << names[i];
        // The name is compared through its stored length, so a wrong nameLength fails even if the
        // characters are right.
        EXPECT_EQ(names[i], std::string(row.name, row.nameLength));
        EXPECT_STREQ("", row.annotation);

        Value value = Value(0);
        ASSERT_EQ(0, ENUMERATION::fromInt(&value, i)) << names[i];
        EXPECT_EQ(i, int(value));
        EXPECT_STREQ(names[i].c_str(), ENUMERATION::toString(value));
        std::ostringstream out;
        out << value;
        EXPECT_EQ(names[i], out.str());

        Value named = Value(0);
        ASSERT_EQ(0, ENUMERATION::fromString(&named, names[i].c_str(),
                                             int(names[i].size())));
        EXPECT_EQ(value, named);

        // This path goes through the CodecEnumTraits specializations in the header, so it also
        // proves that each enumeration has one that works.
        EXPECT_EQ(i, kofber::CodecTypeUtil::toInt(value));
        Value viaCodec = Value(0);
        EXPECT_EQ(0, kofber::CodecTypeUtil::fromInt(&viaCodec, i));
        EXPECT_EQ(value, viaCodec);
    }

    const int n     = int(names.size());
    Value     value = Value(0);
    // The count is the first number past the table, for example 10 for ErrorClass, whose last
    // value is 9.
    EXPECT_EQ(-1, ENUMERATION::fromInt(&value, n)) << names[0];
    EXPECT_EQ(-1, ENUMERATION::fromInt(&value, -1));
    EXPECT_EQ(-1, kofber::CodecTypeUtil::fromInt(&value, n));
    EXPECT_EQ(0, int(value));  // untouched
    EXPECT_EQ(-1, ENUMERATION::fromString(&value, "NOPE", 4));
    // A prefix of a name is not the name.
    EXPECT_EQ(-1, ENUMERATION::fromString(&value, names[0].c_str(),
                                          int(names[0].size()) - 1));
    // For a number without a row toString gives null, and the stream operator must still print a
    // placeholder.
    EXPECT_EQ(nullptr, ENUMERATION::toString(Value(n)));
    std::ostringstream out;
    out << Value(n);
    EXPECT_EQ("(* UNKNOWN *)", out.str());
}

TEST(SqepBrokerMsgEnum, Tables)
{
    // The position in each list is the expected number, so swapping two enumerators fails as
    // surely as renaming one.
    checkTable<ErrorClass>({"SUCCESS", "NOT_SUPPORTED", "UNDEFINED", "UNKNOWN",
                            "DUPLICATE_SUBSCRIPTION", "UNKNOWN_SUBSCRIPTION",
                            "SOFT_PUBLISH_RATE_VIOLATION",
                            "HARD_PUBLISH_RATE_VIOLATION", "SLOW_READER",
                            "CONNECTION_REFUSED"});
    checkTable<TagType>({"BYTE", "SHORT", "INT", "LONGLONG", "STRING", "BLOB"});
    checkTable<DumpActionType>(
        {"ON", "OFF", "MESSAGE_COUNT", "TIME_IN_SECONDS"});
    checkTable<DumpMessageType>({"PUBLISHED_MESSAGES", "SUBSCRIBED_MESSAGES"});
    checkTable<Urgency>({"WHEN_POSSIBLE", "IMMEDIATE"});
}

}  // namespace
