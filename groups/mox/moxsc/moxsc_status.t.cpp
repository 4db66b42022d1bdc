// Status and factory-event names and the one-line status print.

#include <moxsc_status.h>

#include <moxsc_channelfactoryevent.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Both tables include values just outside the valid range, to reach the fallback name: 8 and -1
// for categories, 0 and 5 for events, whose names start at 1.
TEST(StatusTest, CategoryAndEventNames)
{
    const struct {
        int         value;
        const char *name;
    } categories[] = {
        {0, "SUCCESS"},      {1, "CONNECTION"}, {2, "AUTHENTICATION"},
        {3, "ALLOCATION"},   {4, "TIMEOUT"},    {5, "CANCELED"},
        {6, "LIMIT"},        {7, "GENERIC_ERROR"}, {8, "(* UNKNOWN *)"},
        {-1, "(* UNKNOWN *)"},
    };
    for (const auto &row : categories) {
        // Compares the characters; comparing the pointers would depend on where the literals are
        // stored.
        EXPECT_STREQ(row.name, moxsc::Status::toAscii(row.value))
            << "category " << row.value;
    }
    const struct {
        int         value;
        const char *name;
    } events[] = {
        {0, "(* UNKNOWN *)"},       {1, "CHANNEL_UP"},
        {2, "CONNECT_ATTEMPT_FAILED"}, {3, "CONNECT_FAILED"},
        {4, "ACCEPT_FAILED"},       {5, "(* UNKNOWN *)"},
    };
    for (const auto &row : events) {
        EXPECT_STREQ(row.name, moxsc::ChannelFactoryEvent::toAscii(row.value))
            << "event " << row.value;
    }
}

TEST(StatusTest, DefaultIsSuccess)
{
    moxsc::Status status;
    EXPECT_EQ(0, status.source);
    EXPECT_EQ(moxsc::Status::e_SUCCESS, status.category);
    EXPECT_EQ(0, status.code);
    EXPECT_FALSE(status.message.has_value());
    EXPECT_TRUE(status.isSuccess());
    // The category alone decides success; the code is not looked at.
    EXPECT_FALSE(moxsc::Status(1, 7, -1).isSuccess());
}

TEST(StatusTest, OneLinePrintNamesTheAttributesInOrder)
{
    std::ostringstream stream;
    stream << moxsc::Status(3, moxsc::Status::e_CONNECTION, -5);
    const std::string text = stream.str();
    EXPECT_EQ(std::string::npos, text.find('\n')) << text;
    const std::size_t source   = text.find("Source = 3");
    const std::size_t category = text.find("Category = CONNECTION");
    const std::size_t code     = text.find("Code = -5");
    const std::size_t message  = text.find("Message = NULL");
    // These must be assertions that stop the test. `npos` is the largest `size_t`, so a missing
    // "Message" would still pass the comparison `code < message` below.
    ASSERT_NE(std::string::npos, source) << text;
    ASSERT_NE(std::string::npos, category) << text;
    ASSERT_NE(std::string::npos, code) << text;
    ASSERT_NE(std::string::npos, message) << text;
    EXPECT_LT(source, category);
    EXPECT_LT(category, code);
    EXPECT_LT(code, message);
    EXPECT_EQ('[', text.front());
    EXPECT_EQ(']', text.back());

    // Category 2 has to appear by name and the text in quotes, unlike the bare NULL of a status
    // without a message.
    const std::string withMessage =
        moxsc::Status(1, 2, -2, "Failed to negotiate").toString();
    EXPECT_NE(std::string::npos,
              withMessage.find("Category = AUTHENTICATION"));
    EXPECT_NE(std::string::npos,
              withMessage.find("Message = \"Failed to negotiate\""))
        << withMessage;
    // 9 is no category, and printing it must still give a readable name.
    EXPECT_NE(std::string::npos,
              moxsc::Status(0, 9, 0).toString().find("(* UNKNOWN *)"));
}

}  // namespace
