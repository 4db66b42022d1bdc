/*
 * Checks the request's defaults, both print forms, the type names and the copy and reset rules.
 * The print tests compare whole strings, so adding, renaming or reordering a printed attribute
 * breaks them. The last test uses a record pool to follow ownership of chained requests: the
 * pool's count of available objects shows when a chained request has been handed back.
 */
#include <moqit_publisherrequest.h>

#include <moqit_recordpool.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace moqit_publisherrequest_test {
namespace {

using moqit::PublisherRequest;

// Level 0 with a spacing of -1 gives the one-line form, so the expected texts contain no line
// breaks.
std::string oneLine(const PublisherRequest &r)
{
    std::ostringstream text;
    r.print(text, 0, -1);
    return text.str();
}

TEST(PublisherRequestTest, DefaultsAndTheirPrintedForm)
{
    const PublisherRequest r;
    EXPECT_EQ(PublisherRequest::e_UNSPECIFIED, r.type);
    EXPECT_EQ(nullptr, r.subscriber);
    EXPECT_EQ(~std::uint64_t(0), r.subscriptionId);
    EXPECT_EQ(0xFFFFFFFFu, r.requestId);
    EXPECT_EQ(0xFFFFFFFFu, r.recapRequestId);
    EXPECT_EQ(0u, r.beginSeqId);
    EXPECT_EQ(~std::uint64_t(0), r.endSeqId);
    EXPECT_FALSE(r.distance);
    // The ids print as unsigned; the open end as "NULL" in quotes; the
    // unset optional attributes are left out.
    EXPECT_EQ("[ Type = UNSPECIFIED Subscriber = NULL SubscriptionId = 18446744073709551615"
              " Model = [] BeginSeqId = 0 EndSeqId = \"NULL\" ]",
              oneLine(r));
}

TEST(PublisherRequestTest, PrintsTheAttributesThatAreSet)
{
    PublisherRequest r;
    r.type           = PublisherRequest::e_SUBSCRIBE;
    r.subscriptionId = 7;
    r.model.name     = moxu::Symbol("prices");
    r.model.setTag("ticker", "IBM");
    r.fields.insert(moxu::Symbol("bid"));
    r.distance       = 2;
    // One below the k_NO_ID marker, 4294967295 - 1 = 4294967294: the largest id that still prints,
    // and one that would show as negative if treated as signed.
    r.requestId      = 4294967295u - 1;
    r.recapRequestId = 11;
    r.beginSeqId     = 3;
    r.endSeqId       = 9;
    EXPECT_EQ("[ Type = SUBSCRIBE Subscriber = NULL SubscriptionId = 7 Model = [prices ticker:IBM]"
              " Fields = {bid} Distance = 2 RequestId = 4294967294 RecapRequestId = 11"
              " BeginSeqId = 3 EndSeqId = 9 ]",
              oneLine(r));

    // The chained request prints with the same spacing one level deeper: its attributes start at 4
    // spaces and its closing bracket at 2. Only its type is set, so its optional attributes are
    // left out.
    r.nextRequest = kyrma::ManagedPtr<PublisherRequest>(new PublisherRequest, nullptr);
    r.nextRequest->type = PublisherRequest::e_UNSUBSCRIBE;
    std::ostringstream text;
    r.print(text, 0, 2);
    const std::string expected = "[\n"
                                 "  Type = SUBSCRIBE\n"
                                 "  Subscriber = NULL\n"
                                 "  SubscriptionId = 7\n"
                                 "  Model = [prices ticker:IBM]\n"
                                 "  Fields = {bid}\n"
                                 "  Distance = 2\n"
                                 "  RequestId = 4294967294\n"
                                 "  RecapRequestId = 11\n"
                                 "  BeginSeqId = 3\n"
                                 "  EndSeqId = 9\n"
                                 "  NextRequest = [\n"
                                 "    Type = UNSUBSCRIBE\n"
                                 "    Subscriber = NULL\n"
                                 "    SubscriptionId = 18446744073709551615\n"
                                 "    Model = []\n"
                                 "    BeginSeqId = 0\n"
                                 "    EndSeqId = \"NULL\"\n"
                                 "  ]\n"
                                 "]\n";
    EXPECT_EQ(expected, text.str());
}

TEST(PublisherRequestTest, TypeNames)
{
    const struct {
        int         type;
        const char *text;
    } cases[] = {
        {0, "UNSPECIFIED"},   {1, "SUBSCRIBE"},     {2, "RESUBSCRIBE"},
        {3, "UNSUBSCRIBE"},   {4, "RECAP REQUEST"}, {5, "UPDATE SUBSCRIPTION"},
        {6, "(UNKNOWN: 6)"},  {-1, "(UNKNOWN: -1)"},
    };
    // 6 and -1 lie just outside the enumerators 0 to 5 and take the fallback form.
    for (const auto &c : cases) {
        std::ostringstream text;
        PublisherRequest::printType(text, c.type);
        EXPECT_EQ(c.text, text.str());
    }
}

TEST(PublisherRequestTest, CopiesLeaveTheChainAlone)
{
    // Declared before the requests so that it is destroyed after them; they may still hold its
    // objects when a failed ASSERT ends the test early.
    moqit::RecordPool<PublisherRequest> pool;
    PublisherRequest original;
    original.type = PublisherRequest::e_RECAP_REQUEST;
    original.model.name = moxu::Symbol("m");
    original.fields.insert(moxu::Symbol("f"));
    original.fields.setWord(77);
    // Zero is a set value here, so the copy must have a distance and it must equal 0.
    original.distance = 0;
    int called = 0;
    original.callback = [&called](const PublisherRequest &) { ++called; };
    original.nextRequest = pool.getObject();

    PublisherRequest copy(original);
    EXPECT_FALSE(copy.nextRequest);
    EXPECT_EQ(original.type, copy.type);
    EXPECT_EQ(original.model, copy.model);
    EXPECT_EQ(77u, copy.fields.word());
    ASSERT_TRUE(copy.distance);
    EXPECT_EQ(0, *copy.distance);
    ASSERT_TRUE(copy.callback);
    copy.callback(copy);
    EXPECT_EQ(1, called);

    PublisherRequest assigned;
    assigned.nextRequest = pool.getObject();
    // Remembers the address, so the check after the assignment can tell that the target kept its
    // own chained request.
    PublisherRequest *own = assigned.nextRequest.get();
    assigned = original;
    EXPECT_EQ(own, assigned.nextRequest.get());
    EXPECT_EQ(original.model, assigned.model);

    // Reset releases the chained request into its pool and clears all.
    const int available = pool.numAvailableObjects();
    // Two pool objects are out here, one chained to each of original and assigned. This reset
    // gives back one and original's reset the other, so the count rises by 1, then 2, and ends
    // equal to the pool's total.
    assigned.reset();
    EXPECT_FALSE(assigned.nextRequest);
    EXPECT_FALSE(assigned.callback);
    EXPECT_FALSE(assigned.distance);
    EXPECT_TRUE(assigned.fields.empty());
    EXPECT_EQ(PublisherRequest::e_UNSPECIFIED, assigned.type);
    EXPECT_EQ(available + 1, pool.numAvailableObjects());
    original.reset();
    EXPECT_EQ(available + 2, pool.numAvailableObjects());
    EXPECT_EQ(pool.numObjects(), pool.numAvailableObjects());
}

}  // namespace
}  // namespace moqit_publisherrequest_test
