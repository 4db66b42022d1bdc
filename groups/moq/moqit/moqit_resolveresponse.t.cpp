/*
 * Pins the exact one-line text of resolve responses and subscriber events, and uses that text to
 * compare whole objects. A copy or reset that missed a printed member would show up as a differing
 * string, so a change to the print format must be matched here.
 */
#include <moqit_resolveresponse.h>

#include <moqit_subscriberevent.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace moqit_resolveresponse_test {
namespace {

using moqit::ResolveResponse;

// A template because the two record classes share the `print` signature but no base class. Level 0
// with -1 spaces per level gives the single-line form.
template <class RECORD>
std::string oneLine(const RECORD &r)
{
    std::ostringstream text;
    r.print(text, 0, -1);
    return text.str();
}

TEST(ResolveResponseTest, DefaultsPrintAndReset)
{
    ResolveResponse r;
    EXPECT_EQ(ResolveResponse::e_SUCCESS, r.status);
    // The ids are all ones: 2^32 - 1 for the 32-bit request id and 2^64 - 1 for the 64-bit
    // subscription id.
    EXPECT_EQ("[ RequestId = 4294967295 SubscriptionId = 18446744073709551615 Status = SUCCESS"
              " Publisher = NULL Model = [] ]",
              oneLine(r));
    r.requestId      = 2;
    r.subscriptionId = 5;
    r.status         = ResolveResponse::e_ERROR_NON_RETRYABLE;
    r.model.name     = moxu::Symbol("resolved");
    r.model.setTag("k", "v");
    EXPECT_EQ("[ RequestId = 2 SubscriptionId = 5 Status = ERROR_NON_RETRYABLE"
              " Publisher = NULL Model = [resolved k:v] ]",
              oneLine(r));
    const ResolveResponse copy(r);
    EXPECT_EQ(oneLine(r), oneLine(copy));
    r.reset();
    EXPECT_EQ(oneLine(ResolveResponse()), oneLine(r));
}

TEST(ResolveResponseTest, StatusNamesDifferFromTheSubscriberResponses)
{
    // Indexed by status value; index 3 is one past the last enumerator and so expects the fallback
    // text.
    const char *expected[] = {"SUCCESS", "ERROR_RETRYABLE", "ERROR_NON_RETRYABLE", "(UNKNOWN)"};
    for (int status = 0; status < 4; ++status) {
        std::ostringstream text;
        ResolveResponse::printStatus(text, status);
        EXPECT_EQ(expected[status], text.str());
    }
}

TEST(SubscriberEventTest, DefaultsPrintAndReset)
{
    moqit::SubscriberEvent e;
    EXPECT_EQ("[ Publisher = NULL SubscriptionId = 18446744073709551615"
              " Type = PUBLISHER_NOT_FOUND Flags = 0 ]",
              oneLine(e));
    e.subscriptionId = 3;
    e.type           = moqit::SubscriberEventType::e_PUBLISHER_LOST;
    // `k_FORCED` is 1, hence "Flags = 1" below.
    e.flags          = moqit::SubscriberEvent::k_FORCED;
    EXPECT_EQ("[ Publisher = NULL SubscriptionId = 3 Type = PUBLISHER_LOST Flags = 1 ]",
              oneLine(e));
    e.reset();
    EXPECT_EQ(oneLine(moqit::SubscriberEvent()), oneLine(e));

    std::ostringstream unknown;
    // 7 matches no enumerator, so the number itself must appear in the text.
    moqit::SubscriberEventType::print(unknown, 7);
    EXPECT_EQ("SubscriberEventType(7)", unknown.str());
}

}  // namespace
}  // namespace moqit_resolveresponse_test
