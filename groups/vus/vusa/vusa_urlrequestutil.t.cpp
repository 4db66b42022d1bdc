/*
 * Checks the request map against a live script environment. The first test fills a loader record,
 * passes it through `URLRequest::assignFrom` and `toDatum`, and compares the map entry by entry,
 * then looks at copying and memory use. The second covers a request with only a URL and shows that
 * two results do not share a Blob. Both open a `Guard` right after the environment, because the
 * engine alone holds the Blobs they inspect.
 */
#include <vusa_urlrequestutil.h>

#include <vust_urlrequest.h>

#include <gaxa_blob.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <zukp_scriptobject.h>
#include <zuku_datumutil.h>

#include <kitcom_asyncurlloader.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kemd::Datum;

// Keeps the body Blobs made while it is open, as the loader does.
struct Guard {
    zukp::Engine *engine;
    // Pairing the calls in constructor and destructor closes the guard even when a failed ASSERT
    // returns early from the test.
    explicit Guard(zukp::Engine *e) : engine(e) { engine->beginGuard(); }
    ~Guard() { engine->endGuard(); }
};

// Null when "body" is absent or is no script object, so callers assert on the result. `request`
// must be a map, and the returned pointer is borrowed from the engine.
gaxa::Blob *bodyOf(const Datum &request)
{
    const Datum *body = request.theMap().find("body");
    if (!body || !zuku::DatumUtil::isScriptObject(*body)) {
        return nullptr;
    }
    return gaxa::Blob::fromObject(zuku::DatumUtil::scriptObject(*body));
}

// Flattens the blob, so comparisons depend on the bytes and not on how they are split into
// buffers.
std::string bytesOf(const kuwb::Blob &blob)
{
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, blob);
    return bytes;
}

TEST(UrlRequestUtilTest, EveryPropertyInOrderWithItsValue)
{
    gaxm::ScriptEnvironmentTestUtil env;
    // Declared after `env` so that it is destroyed first, while the engine still exists.
    Guard                           guard(&env.engine());
    kyrma::TestAllocator            allocator;

    // A body over three of the request's 4096-byte buffers, the last one
    // partly filled.
    std::string bodyText;
    // The loop ends at exactly 9000 bytes: ten pieces of 7, ninety of 8, nine hundred of 9 and
    // eleven of 10. That fills two 4096-byte buffers and leaves 808 bytes for a third. The running
    // number makes lost or reordered parts show up.
    for (int i = 0; bodyText.size() < 9000; ++i) {
        bodyText += "piece" + std::to_string(i) + ";";
    }
    const KitUrlHeader    headers[] = {{"Accept", "text/html"}, {"X-Id", "42"}};
    // Pieces of 5000 and 4000 bytes, so the split between them does not fall on a multiple of
    // 4096.
    const KitUrlBodyPiece pieces[]  = {{bodyText.data(), 5000},
                                       {bodyText.data() + 5000, int(bodyText.size()) - 5000}};
    KitUrlRequest record{};
    record.url                    = "http://app/api?q=1";
    record.firstPartyForCookies   = "http://app/";
    record.allowCookies           = true;
    record.allowStoredCredentials = false;
    // The integer fields all get different values, so two swapped properties cannot go unnoticed;
    // the negative requestor ID also covers the sign.
    record.cachePolicy            = 3;
    record.httpMethod             = "POST";
    record.headers                = headers;
    record.headerCount            = 2;
    record.bodyPieces             = pieces;
    record.bodyPieceCount         = 2;
    record.reportUploadProgress   = true;
    record.reportLoadTiming       = false;
    record.reportRawHeaders       = true;
    record.targetType             = 7;
    record.hasUserGesture         = true;
    record.requestorID            = -5;
    record.requestorProcessID     = 1234;
    record.appCacheHostID         = 99;
    record.downloadToFile         = true;
    record.priority               = 4;
    vust::URLRequest request;
    request.assignFrom(record);
    // Makes sure the copy below really has several buffers to go through.
    ASSERT_EQ(3, request.body.numDataBuffers());

    kemd::ManagedDatum result(&allocator);
    const Datum *value = vusa::UrlRequestUtil::toDatum(&env.objectFactory(), &result,
                                                       &allocator, request);
    // The returned pointer must be the datum inside `result`, not a separate one.
    ASSERT_EQ(&result.datum(), value);
    ASSERT_EQ(Datum::e_MAP, value->type());

    struct Expected {
        const char *name;
        Datum       value;  // NIL: checked below
    };
    // The string references point at the literals and need no allocator; 18, 11 and 4 are the
    // literals' lengths.
    const Expected expected[] = {
        {"url", Datum::createStringRef("http://app/api?q=1", 18, nullptr)},
        {"firstPartyForCookies", Datum::createStringRef("http://app/", 11, nullptr)},
        {"allowCookies", Datum::createBoolean(true)},
        {"allowStoredCredentials", Datum::createBoolean(false)},
        {"cachePolicy", Datum::createInteger(3)},
        {"httpMethod", Datum::createStringRef("POST", 4, nullptr)},
        {"headers", Datum::createNull()},
        {"body", Datum::createNull()},
        {"reportUploadProgress", Datum::createBoolean(true)},
        {"reportLoadTiming", Datum::createBoolean(false)},
        {"reportRawHeaders", Datum::createBoolean(true)},
        {"targetType", Datum::createInteger(7)},
        {"hasUserGesture", Datum::createBoolean(true)},
        {"requestorID", Datum::createInteger(-5)},
        {"requestorProcessID", Datum::createInteger(1234)},
        {"appCacheHostID", Datum::createInteger(99)},
        {"downloadToFile", Datum::createBoolean(true)},
        {"priority", Datum::createInteger(4)},
    };
    const kemd::DatumMapRef map = value->theMap();
    // Fatal on a mismatch, since the loop below indexes all 18 entries.
    ASSERT_EQ(18, map.size());
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(expected[i].name, map[i].key()) << i;
        // The null rows, "headers" and "body", have only their name and position checked here.
        if (expected[i].value.type() != Datum::e_NIL) {
            EXPECT_EQ(expected[i].value, map[i].value()) << expected[i].name;
        }
    }
    // The strings are copies; the names are not.
    EXPECT_NE(request.url.data(), map[0].value().theString().data());

    // The headers: one string per header, in the table's order, named by
    // the request's own header names.
    const Datum &headerValue = map[6].value();
    ASSERT_EQ(Datum::e_MAP, headerValue.type());
    ASSERT_EQ(2, headerValue.theMap().size());
    int index = 0;
    for (const auto &header : request.headers) {
        const kemd::DatumMapEntry &entry = headerValue.theMap()[index++];
        // Comparing addresses, not text, proves that the key is the request's own name and not a
        // copy.
        EXPECT_EQ(header.first.data(), entry.key().data());
        EXPECT_EQ(std::string(header.second), std::string(entry.value().theString()));
    }

    // The body: a new Blob with a copy of the bytes; the request keeps its
    // own.
    gaxa::Blob *body = bodyOf(*value);
    ASSERT_NE(nullptr, body);
    EXPECT_EQ(bodyText, bytesOf(*body->data()));
    // Different addresses show that the first buffer is not shared; the append that follows shows
    // that writing to the Blob leaves the request alone.
    EXPECT_NE(request.body.buffer(0).data(), body->data()->buffer(0).data());
    kuwb::BlobUtil::appendBytes(body->data(), "more", 4);
    EXPECT_EQ(bodyText, bytesOf(request.body));

    // Ends the use of `value`, `map` and `headerValue`, which refer into `result`. The guard is
    // still open, so the zero count is reached without waiting for the engine to drop the Blob.
    result.clear();
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(UrlRequestUtilTest, WithoutHeadersOrBodyTheyAreEmptyNeverNull)
{
    gaxm::ScriptEnvironmentTestUtil env;
    Guard                           guard(&env.engine());
    vust::URLRequest                request;
    // Everything but the URL stays as the default constructor left it.
    request.url = "http://app/";
    kemd::ManagedDatum result;
    const Datum *value = vusa::UrlRequestUtil::toDatum(&env.objectFactory(), &result, nullptr,
                                                       request);
    ASSERT_EQ(Datum::e_MAP, value->type());
    // Properties that were not set still appear, so the count is the same as for a full request.
    ASSERT_EQ(18, value->theMap().size());
    const Datum *headers = value->theMap().find("headers");
    ASSERT_NE(nullptr, headers);
    ASSERT_EQ(Datum::e_MAP, headers->type());
    EXPECT_EQ(0, headers->theMap().size());
    gaxa::Blob *body = bodyOf(*value);
    ASSERT_NE(nullptr, body);
    EXPECT_EQ(0, body->numBytes());

    // A second value gets a Blob of its own.
    kemd::ManagedDatum again;
    // The guard keeps the first Blob alive meanwhile, so its address cannot be reused and
    // differing pointers really mean two objects.
    vusa::UrlRequestUtil::toDatum(&env.objectFactory(), &again, nullptr, request);
    EXPECT_NE(body, bodyOf(again.datum()));
}

}  // namespace
