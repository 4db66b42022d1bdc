/*
 * Checks that messages reach the callback unchanged through both delivery forms, and that an empty
 * callback triggers one contract violation. The second test swaps a process-wide violation handler
 * and counts calls in a global.
 */
#include <wybi_simplewybhandler.h>

#include <wybp_messageheader.h>

#include <kuwb_blob.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A plain function cannot capture a local, so the count lives here.
int g_violations = 0;
void countViolation(const char *, const char *, int)
{
    ++g_violations;
}

TEST(SimpleWybHandlerTest, ForwardsToTheCallback)
{
    wybip::WybHandler *seenSource  = nullptr;
    kuwb::Blob        *seenMessage = nullptr;
    int                result      = 0;
    // Captures by reference, so assigning `result` later changes what the callback returns.
    wybi::SimpleWybHandler handler(
        [&](wybip::WybHandler *source, kuwb::Blob *message) {
            seenSource  = source;
            seenMessage = message;
            return result;
        });
    EXPECT_STREQ("SimpleWybHandler", handler.name());
    EXPECT_EQ(nullptr, handler.peerInfo());

    wybi::SimpleWybHandler other([](wybip::WybHandler *, kuwb::Blob *) { return 0; },
                                 "router side");
    EXPECT_STREQ("router side", other.name());

    kuwb::Blob          blob;
    wybp::MessageHeader header;
    result = -42;
    EXPECT_EQ(-42, handler.handleMessage(&other, &blob));
    EXPECT_EQ(&other, seenSource);
    EXPECT_EQ(&blob, seenMessage);

    // The three-argument form drops the header and delivers the same.
    seenSource  = nullptr;
    seenMessage = nullptr;
    result      = 3;
    // Goes through the base class, as a caller holding only the interface would.
    wybip::WybHandler &base = handler;
    EXPECT_EQ(3, base.handleMessage(&other, &header, &blob));
    EXPECT_EQ(&other, seenSource);
    EXPECT_EQ(&blob, seenMessage);
}

TEST(SimpleWybHandlerTest, EmptyCallbackIsRefusedAtConstruction)
{
    kyrs::Assert::ViolationHandler previous =
        kyrs::Assert::setViolationHandler(&countViolation);
    g_violations = 0;
    {
        // Braces are needed: with parentheses this line would declare a function. `countViolation`
        // returns, so construction completes.
        wybi::SimpleWybHandler handler{wybi::SimpleWybHandler::MessageCallback()};
        EXPECT_EQ(1, g_violations);
    }
    // Restored so that later tests do not count into `g_violations`.
    kyrs::Assert::setViolationHandler(previous);
}

}  // namespace
