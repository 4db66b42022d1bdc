/*
 * Checks the exact text and the severity that a RoutingLogRecord gives, by filling its public
 * fields and comparing the printed result with whole strings. The fixture supplies two named
 * handlers and a helper that prints a record into a string. The tests go through the kinds of a
 * side, the three ways in which a side holds its URL, the order of the optional items, the
 * severities and the list of open requests.
 */
#include <wybr_routinglogrecord.h>

#include <wybi_simplewybhandler.h>
#include <wybp_messageheader.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using wybp::MessageHeader;
using wybr::RoutingLogRecord;

// Durations in a record count nanoseconds: 2 * k_MS has to print as 2.00 ms.
const std::int64_t k_MS = 1000000;

// The names given to the handlers are what the expected strings show before the bracket. Their
// callbacks do nothing, as the tests only need handlers that can be named.
struct RoutingLogRecordTest : ::testing::Test {
    wybi::SimpleWybHandler client{[](wybip::WybHandler *, kuwb::Blob *) { return 0; }, "client"};
    wybi::SimpleWybHandler server{[](wybip::WybHandler *, kuwb::Blob *) { return 0; }, "server"};

    static std::string text(const RoutingLogRecord &record)
    {
        std::ostringstream out;
        record.print(out);
        return out.str();
    }
};

// Each kind gets the same handler, ids and URL, so the table also shows what a kind ignores: 2
// prints only the name, 3 to 5 a fixed text. A number outside the table, here 9, is printed with
// its value.
TEST_F(RoutingLogRecordTest, SideKindsPrintAsTabled)
{
    struct Case {
        int         kind;
        const char *expected;
    } cases[] = {
        {0, "UNSET"},
        {1, "client[7, 3, hv://svc/x]"},
        {2, "client[LOGOFF]"},
        {3, "BUFFER"},
        {4, "DROP"},
        {5, "Handler Available"},
        {6, "[WYB TIMED OUT] client[7, 3, hv://svc/x]"},
        {9, "UNKNOWN(9)"},
    };
    for (const Case &c : cases) {
        RoutingLogRecord::Side side{c.kind, &client, 7, 3, "hv://svc/x"};
        std::ostringstream     out;
        RoutingLogRecord::printSide(out, side);
        EXPECT_EQ(c.expected, out.str()) << "kind " << c.kind;
    }
    // Without a URL the third item goes together with its comma, while a session id of 0 is still
    // printed.
    RoutingLogRecord::Side noUrl{1, &client, 0, 9, ""};
    std::ostringstream     out;
    RoutingLogRecord::printSide(out, noUrl);
    EXPECT_EQ("client[0, 9]", out.str());
}

TEST_F(RoutingLogRecordTest, AUrlReferredToReplacesACopiedOrSharedOneAndTravelsWithCopies)
{
    const std::string                 url = "hv://svc/referred";
    // Only the use count of this owner matters: 1 means that no side holds a share any more. Its
    // bytes are never read.
    const std::shared_ptr<const char> owner(new char[4], std::default_delete<char[]>());
    struct Case {
        const char *before;      // the URL set first
        bool        shared;      // ... with an owner
        const char *referred;
        const char *expected;
    } cases[] = {
        {"hv://copied", false, url.c_str(), "client[7, 3, hv://svc/referred]"},
        {"hv://shared", true, url.c_str(), "client[7, 3, hv://svc/referred]"},
        {"hv://copied", false, "", "client[7, 3]"},
        {"", false, url.c_str(), "client[7, 3, hv://svc/referred]"},
    };
    for (const Case &c : cases) {
        RoutingLogRecord record;
        record.sending = {1, &client, 7, 3};
        record.sending.setUrl(c.before, c.shared ? owner : std::shared_ptr<const char>());
        record.sending.referToUrl(c.referred);
        EXPECT_EQ(c.expected, text(record)) << c.before;
        EXPECT_EQ(1, owner.use_count()) << c.before << ": nothing shared is kept";
        const RoutingLogRecord copy(record);
        EXPECT_EQ(c.expected, text(copy)) << c.before;
        // Equal text could not tell a reference from a copy, so the addresses are compared. This
        // holds for the empty URL too.
        EXPECT_EQ(std::string_view(c.referred).data(), copy.sending.urlText().data())
            << c.before << ": the copy refers to the same bytes";
    }
}

TEST_F(RoutingLogRecordTest, AssignedSideDropsAnyUrlAsAFreshSideWould)
{
    const std::shared_ptr<const char> owner(new char[4], std::default_delete<char[]>());
    const std::string                 referred = "hv://svc/referred";
    struct Case {
        const char *url;      // the URL held before
        int         form;     // 0 copied, 1 shared with an owner, 2 referred to
    } cases[] = {{"", 0}, {"hv://copied", 0}, {"hv://shared", 1}, {referred.c_str(), 2}};
    for (const Case &c : cases) {
        // Kinds 1 and 6 would print a URL left behind. Kind 2 prints no URL, so for it the field
        // checks below have to find one.
        for (int kind : {1, 2, 6}) {
            RoutingLogRecord assigned, fresh;
            for (RoutingLogRecord *r : {&assigned, &fresh}) {
                // Both records start with another kind, handler and ids, so that a field which
                // `assign` left alone would show.
                r->sending = {4, &server, 1, 2};
                if (c.form == 2) {
                    r->sending.referToUrl(c.url);
                }
                else {
                    r->sending.setUrl(c.url, c.form == 1 ? owner : std::shared_ptr<const char>());
                }
            }
            assigned.sending.assign(kind, &client, 7, 3);
            fresh.sending = {kind, &client, 7, 3};
            EXPECT_EQ(text(fresh), text(assigned)) << c.url << " " << kind;
            EXPECT_EQ(kind, assigned.sending.kind);
            EXPECT_EQ(&client, assigned.sending.handler);
            EXPECT_EQ(7u, assigned.sending.sessionId);
            EXPECT_EQ(3u, assigned.sending.requestId);
            EXPECT_TRUE(assigned.sending.url.empty()) << c.url;
            EXPECT_TRUE(assigned.sending.urlText().empty()) << c.url;
            EXPECT_EQ(nullptr, assigned.sending.sharedUrlOwner) << c.url;
            EXPECT_EQ(1, owner.use_count()) << c.url << ": nothing shared is kept";
        }
    }
}

TEST_F(RoutingLogRecordTest, ItemsInOrderAndOnlyWhenPresent)
{
    RoutingLogRecord record;
    record.sending = {1, &client, 7, 3, "hv://svc/x"};
    EXPECT_EQ("client[7, 3, hv://svc/x]", text(record)) << "nothing but the sending side";
    EXPECT_EQ(128, record.severity());

    // The optional items are all set at once, so the one expected string fixes their order: sides,
    // size, flags, operation, group, buffered time, time taken, attempts, session length. A size
    // of 2048 gives 2.00 KB, so a KB is 1024 bytes.
    record.hasReceiving = true;
    record.receiving    = {1, &server, 12, 3, ""};
    record.messageSize  = 2048;
    record.opcode       = MessageHeader::e_REQUEST;
    record.flags        = MessageHeader::e_NEW_SESSION | MessageHeader::e_RETRYABLE;
    record.group        = "g1";
    record.groupCancelled = true;
    record.bufferedTime = 2 * k_MS;
    record.timeTaken    = 3 * k_MS;
    record.attempts     = 2;
    record.attemptsDuration = 4 * k_MS;
    record.sessionDuration  = 5 * k_MS;
    EXPECT_EQ("client[7, 3, hv://svc/x] -> server[12, 3] (2.00 KB) NEW_SESSION|RETRYABLE "
              "REQUEST with group g1 (INVALID) buffered for 2.00 ms took 3.00 ms (2 attempt "
              "over 4.00 ms) (session lasted 5.00 ms)",
              text(record));

    // The status comes before the flags and the operation, and 0 prints as SUCCESS. Running counts
    // print as a bare number with the total so far: 3072 bytes give 3.00 KB.
    RoutingLogRecord response;
    response.sending = {1, &server, 12, 3, ""};
    response.opcode  = MessageHeader::e_RESPONSE;
    response.status  = 0;
    response.flags   = MessageHeader::e_FINAL;
    response.setRunningCounts(2, 3072, k_MS);
    EXPECT_EQ("server[12, 3] SUCCESS FINAL RESPONSE (2, total: 3.00 KB) took 1.00 ms",
              text(response));

    RoutingLogRecord cancel;
    cancel.sending = {1, &server, 12, 3, ""};
    cancel.opcode  = MessageHeader::e_CANCEL_RESPONSE;
    cancel.status  = MessageHeader::e_TIMEOUT;
    cancel.flags   = MessageHeader::e_CANCEL_RETRYABLE;
    // Final counts spell out the word: 1 response, but 0 responses. A total below 1024 stays in B.
    cancel.setFinalCounts(1, 100, k_MS);
    EXPECT_EQ("server[12, 3] TIMEOUT RETRYABLE CANCEL_RESPONSE (1 response, total: 100 B) "
              "took 1.00 ms",
              text(cancel));
    // Setting the counts again replaces the earlier ones, and clearing the flags takes RETRYABLE
    // out of the text.
    cancel.setFinalCounts(0, 0, k_MS);
    cancel.flags = 0;
    EXPECT_EQ("server[12, 3] TIMEOUT CANCEL_RESPONSE (0 responses, total: 0 B) took 1.00 ms",
              text(cancel));
}

TEST_F(RoutingLogRecordTest, SeverityOfPartialResponsesAndTimedOutChains)
{
    // A response is partial when it has neither FINAL nor CLOSE_SESSION. The second partial one
    // gives 160, whereas a response with either flag stays at 128 even as the third.
    struct Case {
        int flags;
        int responses;
        int severity;
    } cases[] = {
        {0, 1, 128},                                // first partial
        {0, 2, 160},                                // second partial
        {MessageHeader::e_FINAL, 3, 128},
        {MessageHeader::e_CLOSE_SESSION, 3, 128},
    };
    for (const Case &c : cases) {
        RoutingLogRecord record;
        record.opcode = MessageHeader::e_RESPONSE;
        record.flags  = c.flags;
        record.setRunningCounts(c.responses, 10, 1);
        EXPECT_EQ(c.severity, record.severity()) << c.flags << "/" << c.responses;
    }

    RoutingLogRecord timedOut;
    timedOut.sending = {6, &client, 7, 3, "hv://svc/x"};
    RoutingLogRecord next;
    // The earlier record is printed in front, joined by " => ". Its sending side of kind 6 is what
    // brings the severity to 96.
    next.setEarlier(timedOut);
    next.sending      = {1, &server, 12, 3, ""};
    next.hasReceiving = true;
    next.receiving    = {1, &client, 7, 3, ""};
    next.opcode       = MessageHeader::e_CANCEL_REQUEST;
    EXPECT_EQ(96, next.severity());
    EXPECT_EQ("[WYB TIMED OUT] client[7, 3, hv://svc/x] => server[12, 3] -> client[7, 3] "
              "CANCEL_REQUEST",
              text(next));

    RoutingLogRecord copy(next);
    EXPECT_EQ(text(next), text(copy)) << "a copy keeps the earlier record";
    RoutingLogRecord logoff;
    logoff.sending = {2, &server, 0, 0, ""};
    RoutingLogRecord after;
    after.setEarlier(logoff);
    EXPECT_EQ(128, after.severity()) << "only a timed-out earlier record warns";
    // A reset drops the earlier record, so only the unset sending side is left to print.
    after.reset();
    EXPECT_EQ(nullptr, after.earlier());
    EXPECT_EQ("UNSET", text(after));
}

// An entry holds the request id, the number of responses and their total bytes. An empty list
// prints nothing at all, not even the heading with its leading space.
TEST_F(RoutingLogRecordTest, OpenRequestListUsesSingularForExactlyOne)
{
    std::ostringstream empty;
    RoutingLogRecord::printOpenRequests(empty, {});
    EXPECT_EQ("", empty.str());

    std::ostringstream out;
    RoutingLogRecord::printOpenRequests(out, {{4, 1, 10}, {5, 2, 2048}});
    EXPECT_EQ(" Outstanding Requests: {Id 4 with 1 response totaling 10 B, Id 5 with 2 "
              "responses totaling 2.00 KB}",
              out.str());
}

}  // namespace
