/*
 * Sends the built commands back through a decoder and feeds handmade batches to the event reader.
 * The command tests compare key order, value types and list order, since the receiver sees the
 * document and not the calls that made it. The batch tests mix good and bad elements in one array
 * to show that they are judged separately, and use a counting allocator to follow where the event
 * data lives. Log messages are checked by category and severity.
 */
#include <lazu_subscriptionmessages.h>
#include <lazu_messagetest.t.h>

#include <laze_hudmessageutil.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kemd::Datum;

// Logs into a test observer; builds one-payload messages.
class SubscriptionMessagesTest : public lazu_messagetest::MessageTest {
};

using lazu::SubscriptionMessages;

// An event element: a map of `entries`.
Datum element(std::initializer_list<std::pair<const char *, Datum>> entries)
{
    // The builder gets no allocator here, unlike the arenas of the code under test. The returned
    // map has no owner yet and has to be adopted, directly or as part of a larger datum.
    kemd::DatumMapBuilder builder;
    for (const auto &entry : entries) {
        builder.pushBack(entry.first, entry.second);
    }
    return builder.commit();
}

// Covers the type names and the start, cancel and cancel-all documents; subscribe has its own test
// because its list needs identities.
TEST_F(SubscriptionMessagesTest, CommandDocuments)
{
    const char *names[] = {"STRT", "SUBS", "RSUB", "CNCL", "CNCA", "----", "----"};
    // 5 and -1 lie just outside the enum on either side and must give the placeholder name.
    const int   codes[] = {0, 1, 2, 3, 4, 5, -1};
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(names[i], SubscriptionMessages::msgTypeName(codes[i]));
    }

    hudt::Message start;
    SubscriptionMessages::buildStartMessage(&start, "tag-1", &d_factory);
    EXPECT_EQ("application/bson", start.payload()[0].type());
    const kemd::ManagedDatum startDocument = decoded(start);
    EXPECT_EQ((std::vector<std::string>{"msgtype", "sessionTag"}),
              keys(startDocument.datum()));
    EXPECT_EQ("STRT", startDocument.datum().theMap().find("msgtype")->theString());
    EXPECT_EQ("tag-1", startDocument.datum().theMap().find("sessionTag")->theString());

    hudt::Message cancel;
    // The ids are out of order on purpose, so sorting would show, and 1LL << 40 does not fit 32
    // bits, so narrowing would show too.
    SubscriptionMessages::buildCancelMessage(&cancel, {30, 10, 1LL << 40},
                                             &d_factory);
    const kemd::ManagedDatum cancelDocument = decoded(cancel);
    EXPECT_EQ((std::vector<std::string>{"groupId", "msgtype", "subscriptionIds"}),
              keys(cancelDocument.datum()));
    const kemd::DatumMapRef fields = cancelDocument.datum().theMap();
    // Asserted before the value is read, because theInteger64 may be called just on a datum of
    // that type.
    ASSERT_EQ(Datum::e_INTEGER64, fields.find("groupId")->type());
    EXPECT_EQ(0, fields.find("groupId")->theInteger64());
    EXPECT_EQ("CNCL", fields.find("msgtype")->theString());
    const kemd::DatumArrayRef ids = fields.find("subscriptionIds")->theArray();
    ASSERT_EQ(3, ids.length());
    const std::int64_t expected[] = {30, 10, 1LL << 40};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Datum::e_INTEGER64, ids[i].type()) << i;
        EXPECT_EQ(expected[i], ids[i].theInteger64()) << "caller's order";
    }

    hudt::Message cancelAll;
    SubscriptionMessages::buildCancelAllMessage(&cancelAll, &d_factory);
    const kemd::ManagedDatum all = decoded(cancelAll);
    EXPECT_EQ((std::vector<std::string>{"groupId", "msgtype"}), keys(all.datum()));
    // Access by index relies on the key order compared on the line before: entry 0 is "groupId"
    // and entry 1 is "msgtype".
    EXPECT_EQ(Datum::e_INTEGER64, all.datum().theMap()[0].value().type());
    EXPECT_EQ("CNCA", all.datum().theMap()[1].value().theString());
}

// Runs both subscribe codes over the same identities; the name in "msgtype" differs, while the
// list must be the same.
TEST_F(SubscriptionMessagesTest, SubscribeCarriesEveryIdentityInOrder)
{
    SubscriptionMessages::Identities identities;
    // Gives ids 100 and 101 with different topics, so a swapped or repeated entry would fail the
    // comparison below.
    for (int i = 0; i < 2; ++i) {
        meft::SubscriptionIdentity identity;
        identity.subscriptionId = 100 + i;
        identity.groupId        = 7;
        identity.topic          = i == 0 ? "IBM US Equity" : "VOD LN Equity";
        identity.fields.emplace_back("LAST_PRICE");
        identity.options.emplace_back("interval=1");
        identities.push_back(identity);
    }
    for (int code : {1, 2}) {
        hudt::Message message;
        SubscriptionMessages::buildSubscribeMessage(code, &message, identities,
                                                    &d_factory);
        const kemd::ManagedDatum document = decoded(message);
        EXPECT_EQ((std::vector<std::string>{"msgtype", "subscriptions"}),
                  keys(document.datum()));
        EXPECT_EQ(code == 1 ? "SUBS" : "RSUB",
                  document.datum().theMap()[0].value().theString());
        const kemd::DatumArrayRef list = document.datum().theMap()[1].value().theArray();
        ASSERT_EQ(2, list.length());
        for (int i = 0; i < 2; ++i) {
            // The expected map comes from the same toDatum that the builder uses. This part
            // therefore checks that maps survive encoding in the right order, while the key list
            // below pins their shape.
            kemd::ManagedDatum expected;
            identities[std::size_t(i)].toDatum(&expected);
            EXPECT_EQ((std::vector<std::string>{"fields", "groupId", "options",
                                                "subscriptionId", "topic"}),
                      keys(list[i]));
            // Decoded maps are not flagged sorted: compare entry by entry.
            for (int k = 0; k < 5; ++k) {
                EXPECT_EQ(expected.datum().theMap()[k].value(),
                          list[i].theMap()[k].value()) << i << " " << k;
            }
        }
    }
}

// Puts five elements in one batch: the first and third are valid, the second has an "eventType" of
// the wrong integer type, the fourth lacks "data" and the fifth is not a map.
TEST_F(SubscriptionMessagesTest, EventBatches)
{
    kemd::DatumMapBuilder info;
    info.pushBack("reason", str("no permission"));
    const Datum elements[] = {
        element({{"subscriptionId", i64(5)},
                 {"eventType", i64(0)},
                 {"data", str("a price text long enough to allocate a block")},
                 {"info", info.commit()}}),
        element({{"subscriptionId", i64(6)},
                 {"eventType", Datum::createInteger(1)},  // not INTEGER64
                 {"data", Datum::createInteger(1)}}),
        element({{"subscriptionId", i64(1LL << 40)},
                 {"eventType", i64(4294967297LL)},
                 {"data", Datum::createNull()},
                 {"info", str("not a map")}}),
        element({{"subscriptionId", i64(8)}, {"eventType", i64(4)}}),  // no data
        Datum::createInteger(3),
    };
    kemd::DatumArrayBuilder batch;
    batch.append(elements, int(std::size(elements)));
    kemd::ManagedDatum array;
    // The managed array takes over the whole tree, including the maps and strings made above, and
    // has to live until the payload is added.
    array.adopt(batch.commit());
    hudt::Message message;
    laze::HudMessageUtil::addPayload(&message, array.datum(), &d_factory, 700);
    message.payload()[0].type() = "application/json";  // read as BSON anyway

    // Declared outside the inner block so that it can still be asked for its count after the
    // events are gone.
    kyrma::TestAllocator         allocator;
    {
        SubscriptionMessages::Events events(&allocator);
        ASSERT_TRUE(SubscriptionMessages::parseEvents(&events, &allocator, message));
        // Skipped elements leave no gap, so events[1] is the third element of the batch.
        ASSERT_EQ(2u, events.size());
        EXPECT_EQ(5, events[0].subscriptionId());
        EXPECT_EQ(0, events[0].eventType());
        EXPECT_EQ("a price text long enough to allocate a block",
                  events[0].value().theString());
        ASSERT_EQ(Datum::e_MAP, events[0].info().type());
        EXPECT_EQ("no permission",
                  events[0].info().theMap().find("reason")->theString());
        EXPECT_EQ(1LL << 40, events[1].subscriptionId());
        // The element carried 4294967297, or 2^32 + 1.
        EXPECT_EQ(1, events[1].eventType()) << "the low 32 bits";
        // A null "data" entry counts as present and arrives as a null value; this differs from the
        // fourth element, where the entry is absent.
        EXPECT_EQ(Datum::e_NIL, events[1].value().type());
        EXPECT_EQ(Datum::e_NIL, events[1].info().type()) << "info only as a map";
        EXPECT_EQ(std::vector<std::string>(3, "error parsing sub event"),
                  logged("lazu.SubscriptionMessages", kivl_Severity::e_WARN));
        // The vector takes its own storage from the same allocator, so this count covers both the
        // events and their values.
        EXPECT_LT(0, allocator.numBlocksInUse()) << "the values live in it";
    }
    // Zero after the block shows that destroying the events returned every block, those of the
    // skipped elements included.
    EXPECT_EQ(0, allocator.numBlocksInUse());

    // An empty batch, and one where every element is skipped.
    for (int count : {0, 1}) {
        kemd::DatumArrayBuilder list;
        const Datum             bad = Datum::createBoolean(true);
        // With a count of 0 nothing is appended and the batch is empty; with 1 it holds a boolean,
        // which is skipped because it is not a map.
        list.append(&bad, count);
        kemd::ManagedDatum value;
        value.adopt(list.commit());
        hudt::Message m;
        laze::HudMessageUtil::addPayload(&m, value.datum(), &d_factory, 700);
        SubscriptionMessages::Events events;
        // Success means that the batch could be read, not that it held an event, so a caller has
        // to look at the vector as well. No event is built from either batch, so the null
        // allocator is not put to use.
        EXPECT_TRUE(SubscriptionMessages::parseEvents(&events, nullptr, m)) << count;
        EXPECT_TRUE(events.empty()) << count;
    }
}

// Covers the failures of a whole batch, which return false, as opposed to bad elements, which are
// skipped.
TEST_F(SubscriptionMessagesTest, UnreadableBatches)
{
    // The first row would be a valid batch if it were read as JSON; it fails because the reader
    // takes the bytes as BSON.
    const hudt::Message failures[] = {
        text("[{\"subscriptionId\":1,\"eventType\":0,\"data\":1}]"),
        message({{"subscriptionId", i64(1)}}),  // a map, not an array
        hudt::Message(),
    };
    for (const hudt::Message &m : failures) {
        SubscriptionMessages::Events events;
        EXPECT_FALSE(SubscriptionMessages::parseEvents(&events, nullptr, m));
        EXPECT_TRUE(events.empty());
    }
    // Three different causes give the same message, so the log alone does not tell them apart.
    EXPECT_EQ(std::vector<std::string>(3, "error parsing bson"),
              logged("lazu.SubscriptionMessages", kivl_Severity::e_ERROR));
}

}  // namespace
