/*
 * Covers the printed forms of a subscriber response and the life of its shared field map. The
 * print tests compare complete strings, so attribute order and spacing are part of what they fix.
 * The last test runs on a test allocator to follow sharing, separation, reset and the final
 * release of memory.
 */
#include <moqit_subscriberresponse.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace moqit_subscriberresponse_test {
namespace {

using moqit::SubscriberResponse;

std::string oneLine(const SubscriberResponse &r)
{
    std::ostringstream text;
    r.print(text, 0, -1);
    return text.str();
}

TEST(SubscriberResponseTest, AFailurePrintsOnlyItsReason)
{
    SubscriberResponse r;
    EXPECT_EQ(SubscriberResponse::e_ERROR_RETRYABLE, r.status);
    r.type        = SubscriberResponse::e_SUBSCRIBE_RESPONSE;
    r.errorString = "no data";
    // Set only to show that a failure leaves it out of the text.
    r.modelId     = 5;
    EXPECT_EQ("[ Type = SUBSCRIBE RESPONSE Status = ERROR_RETRYABLE Publisher = NULL"
              " ErrorString = \"no data\" ]",
              oneLine(r));
}

TEST(SubscriberResponseTest, ASuccessPrintsTheModel)
{
    SubscriberResponse r;
    r.type       = SubscriberResponse::e_RESUBSCRIBE_RESPONSE;
    r.status     = SubscriberResponse::e_SUCCESS;
    r.requestId  = 3;
    r.modelId    = 9;
    r.sequenceId = 12;
    // No map has been created yet, and a null map prints as "{}"; the empty group list prints as
    // "[ ]".
    EXPECT_EQ("[ Type = RESUBSCRIBE RESPONSE Status = SUCCESS Publisher = NULL RequestId = 3"
              " ModelId = 9 SequenceId = 12 FieldMap = {} GroupIds = [ ] ]",
              oneLine(r));
    // Must come before the dereference below: `fieldMap` is null in a new response, and this call
    // creates the map.
    r.makeFieldMapPrivate();
    (*r.fieldMap)[moxu::Symbol("bid")] = 4;
    r.groupIds = {1, 2};
    // An absent id is still printed, as the number 4294967295.
    r.requestId = SubscriberResponse::k_NO_ID;
    EXPECT_EQ("[ Type = RESUBSCRIBE RESPONSE Status = SUCCESS Publisher = NULL"
              " RequestId = 4294967295 ModelId = 9 SequenceId = 12 FieldMap = {bid:4}"
              " GroupIds = [ 1 2 ] ]",
              oneLine(r));

    std::ostringstream text;
    // Level 1 at 2 spaces indents the brackets by 1 * 2 = 2 and the attributes by 2 * 2 = 4. The
    // map and the group ids stay on one line, and the text ends with a newline.
    r.print(text, 1, 2);
    EXPECT_EQ("  [\n"
              "    Type = RESUBSCRIBE RESPONSE\n"
              "    Status = SUCCESS\n"
              "    Publisher = NULL\n"
              "    RequestId = 4294967295\n"
              "    ModelId = 9\n"
              "    SequenceId = 12\n"
              "    FieldMap = {bid:4}\n"
              "    GroupIds = [ 1 2 ]\n"
              "  ]\n",
              text.str());
}

TEST(SubscriberResponseTest, EnumerationNames)
{
    // One value drives both functions; 3 lies past the end of both enumerations and must be
    // echoed.
    const struct {
        int         value;
        const char *type;
        const char *status;
    } cases[] = {
        {0, "UNSPECIFIED", "SUCCESS"},
        {1, "SUBSCRIBE RESPONSE", "ERROR_RETRYABLE"},
        {2, "RESUBSCRIBE RESPONSE", "ERROR_NONRETRYABLE"},
        {3, "(UNKNOWN: 3)", "(UNKNOWN: 3)"},
    };
    for (const auto &c : cases) {
        std::ostringstream type;
        std::ostringstream status;
        SubscriberResponse::printType(type, c.value);
        SubscriberResponse::printStatus(status, c.value);
        EXPECT_EQ(c.type, type.str());
        EXPECT_EQ(c.status, status.str());
    }
}

TEST(SubscriberResponseTest, CopyAndResetShareAndDropTheFieldMap)
{
    kyrma::TestAllocator allocator;
    {
        // Lives in an inner block so that the response and its copy are destroyed before the
        // allocator is checked.
        SubscriberResponse r(&allocator);
        r.status = SubscriberResponse::e_SUCCESS;
        r.makeFieldMapPrivate();
        (*r.fieldMap)[moxu::Symbol("bid")] = 1;
        r.groupIds.push_back(4);
        // Forty characters exceed the small-string buffer of the usual standard libraries, so the
        // string takes memory from the allocator too.
        r.errorString = std::string(40, 'e');

        SubscriberResponse copy(r, &allocator);
        EXPECT_EQ(r.fieldMap.get(), copy.fieldMap.get());
        // Separates the copy: the map's address changes while its entries stay equal, and `r`
        // keeps the map it had.
        copy.makeFieldMapPrivate();
        EXPECT_NE(r.fieldMap.get(), copy.fieldMap.get());
        EXPECT_EQ(*r.fieldMap, *copy.fieldMap);
        EXPECT_EQ(r.groupIds, copy.groupIds);

        r.reset();
        EXPECT_FALSE(r.fieldMap);
        EXPECT_TRUE(r.groupIds.empty());
        EXPECT_TRUE(r.errorString.empty());
        // Was `e_SUCCESS` before, so this shows that `reset` goes back to the failing default, not
        // to zero.
        EXPECT_EQ(SubscriberResponse::e_ERROR_RETRYABLE, r.status);
        EXPECT_EQ(SubscriberResponse::k_NO_ID, r.requestId);
        EXPECT_EQ(SubscriberResponse::k_NO_ID, r.modelId);
        EXPECT_EQ(0u, r.sequenceId);
    }
    // Zero blocks means that the string, the group ids and both maps have been given back.
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
}  // namespace moqit_subscriberresponse_test
