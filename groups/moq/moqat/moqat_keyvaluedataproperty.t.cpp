/*
 * Checks that a KeyValueDataProperty keeps the kind and value it was built from, and that reading
 * it as another kind is reported through the kyrs assertion handler. The fixture installs a
 * handler that notes the assertion's text in g_violations and returns, so a test can carry on
 * after a wrong access and compare the whole list at the end. The handler and the list are shared
 * by the process, so the fixture clears the list before a test and puts the earlier handler back
 * afterwards.
 */
#include <moqat_keyvaluedataproperty.h>

#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moqat_keyvaluedataproperty_test {
namespace {

using moqat::KeyValueDataProperty;

std::vector<std::string> g_violations;

void recordViolation(const char *text, const char *, int)
{
    // Only the assertion's text is kept. Returning, rather than aborting or throwing, is what lets
    // the accessor finish.
    g_violations.push_back(text);
}

struct KeyValueDataPropertyTest : ::testing::Test {
    kyrs::Assert::ViolationHandler previous = nullptr;
    void SetUp() override
    {
        g_violations.clear();
        previous = kyrs::Assert::setViolationHandler(&recordViolation);
    }
    void TearDown() override { kyrs::Assert::setViolationHandler(previous); }
};

TEST_F(KeyValueDataPropertyTest, EachKindKeepsItsTypeAndValue)
{
    const kemt::DateTz     date(kemt::Date(2024, 3, 1), 60);
    const kemt::TimeTz     time(kemt::Time(12, 30, 0), -120);
    const kemt::DatetimeTz when(kemt::Datetime(2024, 3, 1, 12, 30, 0), 0);

    EXPECT_EQ(KeyValueDataProperty::e_INT, KeyValueDataProperty(std::int32_t(7)).propertyType());
    EXPECT_EQ(7, KeyValueDataProperty(std::int32_t(7)).intValue());
    // 1 << 40 does not fit in 32 bits, so a value narrowed on the way would fail here.
    EXPECT_EQ(KeyValueDataProperty::e_INT64,
              KeyValueDataProperty(std::int64_t(1) << 40).propertyType());
    EXPECT_EQ(std::int64_t(1) << 40, KeyValueDataProperty(std::int64_t(1) << 40).int64Value());
    EXPECT_EQ(2.5, KeyValueDataProperty(2.5).doubleValue());
    EXPECT_EQ(date, KeyValueDataProperty(date).dateTzValue());
    EXPECT_EQ(time, KeyValueDataProperty(time).timeTzValue());
    EXPECT_EQ(when, KeyValueDataProperty(when).datetimeTzValue());
    EXPECT_EQ(KeyValueDataProperty::e_STRING, KeyValueDataProperty("abc").propertyType());
    EXPECT_EQ("abc", KeyValueDataProperty("abc").stringValue());
    EXPECT_EQ(KeyValueDataProperty::e_BOOLEAN, KeyValueDataProperty(true).propertyType());
    EXPECT_TRUE(KeyValueDataProperty(true).booleanValue());
    EXPECT_TRUE(g_violations.empty());
}

TEST_F(KeyValueDataPropertyTest, WrongAccessorReportsTheExpectedKind)
{
    const KeyValueDataProperty number(std::int32_t(5));
    EXPECT_EQ("", number.stringValue());
    (void)number.doubleValue();
    (void)number.booleanValue();
    // The matching accessor adds no entry: nine reads in this test, eight violations.
    EXPECT_EQ(5, number.intValue());
    const KeyValueDataProperty text("x");
    (void)text.intValue();
    (void)text.int64Value();
    (void)text.dateTzValue();
    (void)text.timeTzValue();
    (void)text.datetimeTzValue();
    // In call order: the first three come from `number`, the other five from `text`.
    const std::vector<std::string> expected = {
        "d_propertyType == e_STRING", "d_propertyType == e_DOUBLE",
        "d_propertyType == e_BOOLEAN", "d_propertyType == e_INT",
        "d_propertyType == e_INT64", "d_propertyType == e_DATETZ",
        "d_propertyType == e_TIMETZ", "d_propertyType == e_DATETIMETZ"};
    EXPECT_EQ(expected, g_violations);
}

TEST_F(KeyValueDataPropertyTest, EqualityNeedsSameKindAndValue)
{
    EXPECT_EQ(KeyValueDataProperty("a"), KeyValueDataProperty(std::string_view("a")));
    // Both hold 1, so only the kind can tell them apart.
    EXPECT_FALSE(KeyValueDataProperty(std::int32_t(1)) == KeyValueDataProperty(std::int64_t(1)));
    EXPECT_FALSE(KeyValueDataProperty(1.0) == KeyValueDataProperty(2.0));
}

}  // namespace
}  // namespace moqat_keyvaluedataproperty_test
