/*
 * Checks cache requests by decoding them again and comparing keys, kinds and values, then feeds
 * the item parser accepted, refused and malformed replies. The fixture supplies the buffer
 * factory, the helpers that make and decode messages, and the log observer. The observer serves
 * two opposite checks: item parsing must log nothing, while a failed typed read of an info reply
 * must log one warning.
 */
#include <lazu_cacheservicemessages.h>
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

#include <lazca_cacheitemmetadata.h>
#include <lazca_cacheitemoptions.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kemd::Datum;

// Logs into a test observer; builds one-payload messages.
class CacheServiceMessagesTest : public lazu_messagetest::MessageTest {
};

using lazu::CacheServiceMessages;

TEST_F(CacheServiceMessagesTest, ItemRequestsAndManagementCommands)
{
    // Default options carry no expiration, so the first request shows the four-key form with
    // overwrite false.
    lazca::CacheItemOptions plain;
    hudt::Message           get;
    CacheServiceMessages::buildItemRequest(&get, "cacheA", plain, "key1", "get",
                                           &d_factory);
    const kemd::ManagedDatum getDocument = decoded(get);
    EXPECT_EQ((std::vector<std::string>{"action", "cacheId", "key", "overwrite"}),
              keys(getDocument.datum()));
    EXPECT_FALSE(getDocument.datum().theMap().find("overwrite")->theBoolean());

    lazca::CacheItemOptions expiring;
    expiring.overwrite  = true;
    // This is -1099511627776: too large for 32 bits, to catch narrowing, and negative, to catch
    // clamping to zero.
    expiring.expiration = -(1LL << 40);
    hudt::Message create;
    CacheServiceMessages::buildItemRequest(&create, "cacheA", expiring, "key1",
                                           "create", &d_factory);
    EXPECT_EQ("application/bson", create.payload()[0].type());
    const kemd::ManagedDatum createDocument = decoded(create);
    EXPECT_EQ((std::vector<std::string>{"action", "cacheId", "expiration", "key",
                                        "overwrite"}),
              keys(createDocument.datum()));
    const kemd::DatumMapRef fields = createDocument.datum().theMap();
    EXPECT_EQ("create", fields.find("action")->theString());
    EXPECT_EQ("cacheA", fields.find("cacheId")->theString());
    // The kind is asserted first because `theInteger64` below is meant for a datum of that kind.
    ASSERT_EQ(Datum::e_INTEGER64, fields.find("expiration")->type());
    EXPECT_EQ(-(1LL << 40), fields.find("expiration")->theInteger64()) << "unchanged";
    EXPECT_EQ("key1", fields.find("key")->theString());
    EXPECT_TRUE(fields.find("overwrite")->theBoolean());

    hudt::Message destroy;
    CacheServiceMessages::buildManagementCommand(&destroy, "destroy", "cacheB",
                                                 "k", &d_factory);
    const kemd::ManagedDatum command = decoded(destroy);
    EXPECT_EQ((std::vector<std::string>{"cacheId", "command", "key"}),
              keys(command.datum()));
    EXPECT_EQ("destroy", command.datum().theMap().find("command")->theString());
}

TEST_F(CacheServiceMessagesTest, ItemReplies)
{
    // Starts false so that the later check proves the parser stored true.
    bool                               success = false;
    CacheServiceMessages::ItemResponse item;
    ASSERT_TRUE(CacheServiceMessages::parseItemResponse(
        &success, &item,
        message({{"success", Datum::createBoolean(true)},
                 {"file", str("c:/cache/f")},
                 {"cipherKey", str("secret")},
                 {"crc", i64(4000000000LL)},
                 {"fmHandle", Datum::createInteger(12)},
                 {"pid", Datum::createInteger(34)}})));
    EXPECT_TRUE(success);
    EXPECT_EQ("c:/cache/f", item.file);
    EXPECT_EQ("secret", item.cipherKey);
    // 4000000000 is above 2147483647, the largest 32-bit signed value, so the crc has to travel
    // and be stored as 64 bits.
    EXPECT_EQ(4000000000LL, item.crc);
    EXPECT_EQ(12, item.fmHandle);
    EXPECT_EQ(34, item.pid);

    // Optional numbers of another kind (JSON's doubles) or absent read as -1.
    CacheServiceMessages::ItemResponse json;
    // Presetting 5 overrides the members' own -1 defaults, so the -1 values below can only come
    // from the parser.
    json.crc = json.fmHandle = json.pid = 5;
    ASSERT_TRUE(CacheServiceMessages::parseItemResponse(
        &success, &json,
        text("{\"success\":true,\"file\":\"f\",\"cipherKey\":\"k\","
             "\"crc\":7,\"fmHandle\":8}")));
    // The reply does hold a crc of 7, but JSON numbers decode as doubles and the parser accepts
    // just the integer kind; the same goes for the handle, while the pid is absent.
    EXPECT_EQ(-1, json.crc);
    EXPECT_EQ(-1, json.fmHandle);
    EXPECT_EQ(-1, json.pid);

    CacheServiceMessages::ItemResponse refused;
    // The parse succeeds although the service refused: the return value speaks of the reply's
    // form, and `success` of the service's answer.
    ASSERT_TRUE(CacheServiceMessages::parseItemResponse(
        &success, &refused, text("{\"success\":false}")));
    EXPECT_FALSE(success);
    EXPECT_EQ("", refused.file);

    // The rows fail at successive stages: no payload, undecodable text, an array instead of a map,
    // a flag that is not a boolean, then a missing cipher key, a missing file and a file that is
    // not a string.
    const hudt::Message failures[] = {
        hudt::Message(),
        text("{bad"),
        text("[true]"),
        text("{\"success\":1}"),
        text("{\"success\":true,\"file\":\"f\"}"),
        text("{\"success\":true,\"cipherKey\":\"k\"}"),
        text("{\"success\":true,\"file\":3,\"cipherKey\":\"k\"}"),
    };
    for (const hudt::Message &m : failures) {
        CacheServiceMessages::ItemResponse unused;
        EXPECT_FALSE(CacheServiceMessages::parseItemResponse(&success, &unused, m));
    }
    // Covers every parse in this test, the failed ones included, so neither a good nor a malformed
    // reply may put its contents in the log.
    EXPECT_TRUE(d_observer.publications().empty())
        << "nothing logged, the key least of all";
}

TEST_F(CacheServiceMessagesTest, InfoRepliesReadIntoItemDescriptions)
{
    // The expiration is a string here, which cannot fill the item's datetime field, so the whole
    // typed read fails even though the key and the file size are plain values.
    hudt::Message reply = text(
        "[{\"key\":\"a\",\"filesize\":10,\"expiration\":\"x\"}]");
    std::vector<lazca::CacheItemMetadata> items;
    EXPECT_FALSE(laze::HudMessageUtil::loadPayload(&items, reply))
        << "JSON has no datetimes";
    // Unlike `parseItemResponse`, the typed `loadPayload` reports its failure in the log, and
    // exactly once for this reply.
    EXPECT_EQ(1u, logged("laze.hudmessageutil", kivl_Severity::e_WARN).size());
}

}  // namespace
