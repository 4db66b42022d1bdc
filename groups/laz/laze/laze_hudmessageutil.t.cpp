/*
 * Drives HudMessageUtil through round trips: a datum is encoded into a blob or message payload,
 * decoded again, and checked by value, return code, format number and log records. The fixture
 * supplies the sample document, a blob factory with tiny buffers, and an observer that collects
 * what gets logged. Those records pile up during a test, so later log expectations include the
 * output of earlier calls. Decoding and conversion failures are told apart by which category
 * received a record.
 */
#include <laze_hudmessageutil.h>

#include <lazca_cacheitemmetadata.h>

#include <hudt_message.h>
#include <mefbsn_bsonutil.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybp_payloaditerator.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemt_datetime.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kemd::Datum;
using laze::HudMessageUtil;

// Gathers the bytes of all buffers into one string, so comparisons and indexing need not care
// where a buffer ends.
std::string text(const kuwb::Blob &blob)
{
    std::string out;
    kuwb::BlobUtil::copyToString(&out, blob);
    return out;
}

class HudMessageUtilTest : public ::testing::Test {
  protected:
    HudMessageUtilTest()
    {
        // TRACE thresholds let the ERROR and WARN records that the tests look for reach
        // d_observer.
        kivl_LoggerManagerConfiguration configuration;
        configuration.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                                kivl_Severity::e_TRACE, 0, 0);
        d_logging.reset(new kivl_LoggerManager(&d_observer, configuration));
    }

    // {"a": 1 (INTEGER), "b": "x"}, owned by the fixture.
    const Datum &document()
    {
        // A call rebuilds the datum and adopt replaces the one held before, so use the returned
        // reference before calling again. The string comes from the same allocator as d_document,
        // which takes ownership of the whole tree.
        kemd::DatumMapBuilder builder(0, &d_allocator);
        builder.pushBack("a", Datum::createInteger(1));
        builder.pushBack("b", Datum::copyString("x", &d_allocator));
        d_document.adopt(builder.commit());
        return d_document.datum();
    }

    // The blob draws on d_factory, so even the 15-byte text {"a":1,"b":"x"} is spread over three
    // buffers of 7, 7 and 1 bytes.
    kuwb::Blob blobOf(const std::string &bytes)
    {
        kuwb::Blob blob(&d_factory);
        kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
        return blob;
    }

    // The records logged with `severity` in `category`.
    std::vector<std::string> logged(const char *category, int severity) const
    {
        // Both category and severity must match exactly; messages keep the order in which they
        // were published.
        std::vector<std::string> out;
        for (const auto &p : d_observer.publications()) {
            if (p.category == category && p.severity == severity) {
                out.push_back(p.message);
            }
        }
        return out;
    }

    // Declaration order matters: members are destroyed in reverse, so d_document goes before the
    // allocator that backs it, and the logger manager before the observer it was given.
    kivl_TestObserver                   d_observer;
    std::unique_ptr<kivl_LoggerManager> d_logging;
    kyrma::TestAllocator                d_allocator;
    kuwb::PooledBlobBufferFactory       d_factory{7};  // documents span buffers
    kemd::ManagedDatum                  d_document{&d_allocator};
};

TEST_F(HudMessageUtilTest, StoreDatumWritesEachFormat)
{
    kuwb::Blob  json(&d_factory);
    // The starting value shows that storeDatum replaces the string rather than appending to it.
    std::string type = "unchanged";
    ASSERT_EQ(0, HudMessageUtil::storeDatum(&json, &type, document(), 701));
    EXPECT_EQ("application/json", type);
    EXPECT_EQ("{\"a\":1,\"b\":\"x\"}", text(json));

    kuwb::Blob       bson(&d_factory);
    std::pmr::string pmrType;
    ASSERT_EQ(0, HudMessageUtil::storeDatum(&bson, &pmrType, document(), 700));
    EXPECT_EQ("application/bson", pmrType);
    // The reference bytes come straight from the serializer, so storeDatum must add nothing around
    // the document.
    kuwb::Blob expected(&d_factory);
    mefbsn::BsonUtil::serialize(&expected, document());
    EXPECT_EQ(text(expected), text(bson));

    kuwb::Blob untouched(&d_factory);
    // A bare nullptr would be ambiguous between the std::string and std::pmr::string overloads;
    // the nullptr_t overload is what lets this call compile.
    ASSERT_EQ(0, HudMessageUtil::storeDatum(&untouched, nullptr, document(), 700))
        << "the content type is optional";
    // 699 and 702 sit just outside the two valid values, so a range check that is off by one shows
    // up here. Failure must leave both the blob and the type string as they were.
    for (int format : {0, 699, 702, -700}) {
        kuwb::Blob  blob(&d_factory);
        std::string kept = "kept";
        EXPECT_EQ(-1, HudMessageUtil::storeDatum(&blob, &kept, document(), format))
            << format;
        EXPECT_EQ(0, blob.length()) << format;
        EXPECT_EQ("kept", kept) << format;
    }
}

TEST_F(HudMessageUtilTest, AddPayloadAppendsInOrderEvenForAnUnknownFormat)
{
    hudt::Message message;
    HudMessageUtil::addPayload(&message, document(), &d_factory, 700);
    // Format 5 is unknown, yet it still takes up a slot: the payloads added after it land at
    // indexes 2 and 3.
    HudMessageUtil::addPayload(&message, document(), &d_factory, 5);
    HudMessageUtil::addPayload(&message, "raw bytes", &d_factory, nullptr,
                               "text/plain");
    HudMessageUtil::addPayload(&message, document(), &d_factory, 701,
                               &d_allocator);
    ASSERT_EQ(4u, message.payload().size());
    EXPECT_EQ("application/bson", message.payload()[0].type());
    EXPECT_EQ("", message.payload()[1].type());
    EXPECT_EQ(0, message.payload()[1].data().length());
    EXPECT_EQ("text/plain", message.payload()[2].type());
    EXPECT_EQ("raw bytes", text(message.payload()[2].data()));
    EXPECT_EQ("application/json", message.payload()[3].type());

    kemd::ManagedDatum back(&d_allocator);
    int                format = 0;
    // The message holds four payloads but loadPayload reads index 0, hence format 700 here and not
    // the 701 of the last one.
    ASSERT_TRUE(HudMessageUtil::loadPayload(&back, message, &format));
    EXPECT_EQ(700, format);
    // Equality holds because BSON keeps 1 as an INTEGER; the JSON payload would have given a
    // DOUBLE.
    EXPECT_EQ(document(), back.datum());
}

TEST_F(HudMessageUtilTest, TheContentTypeChoosesTheDecoder)
{
    kuwb::Blob bson(&d_factory);
    mefbsn::BsonUtil::serialize(&bson, document());
    const kuwb::Blob json = blobOf("{\"a\":1,\"b\":\"x\"}");
    // The near misses fix the matching rule: case and spaces count, "bson" without a slash is not
    // a subtype, and ";application/bson" has nothing before its semicolon. "a/b/bson" must select
    // JSON, so matching whatever follows the last slash would be wrong. "/bson" shows that the
    // main type may be empty.
    const struct {
        const char *type;
        int         format;  // the decoder that must be chosen
    } cases[] = {
        {"application/bson", 700},
        {"application/bson; charset=x", 700},
        {"x/bson;", 700},
        {"/bson", 700},
        {"application/json", 701},
        {"text/plain", 701},
        {"application/bsonx", 701},
        {"application/xbson", 701},
        {"application/BSON", 701},
        {"application/ bson", 701},
        {"bson", 701},
        {"", 701},
        {";application/bson", 701},
        {"a/b/bson", 701},
    };
    for (const auto &c : cases) {
        // Only the chosen decoder can read its own bytes.
        const kuwb::Blob &right = c.format == 700 ? bson : json;
        // Feeding the other encoding proves that the decoder follows the content type and does not
        // sniff the bytes or fall back to the second decoder.
        const kuwb::Blob &wrong = c.format == 700 ? json : bson;
        kemd::ManagedDatum result(&d_allocator);
        int                format = 0;
        EXPECT_EQ(0, HudMessageUtil::loadDatum(&result, &format, right, c.type))
            << c.type;
        EXPECT_EQ(c.format, format) << c.type;
        EXPECT_EQ(c.format == 700 ? Datum::e_INTEGER : Datum::e_DOUBLE,
                  result.datum().theMap().find("a")->type())
            << c.type << ": JSON numbers are doubles";
        // Reset to a value that is neither 700 nor 701, so that a write on the failure path would
        // be noticed.
        format = 0;
        EXPECT_EQ(c.format == 700 ? -1 : -2,
                  HudMessageUtil::loadDatum(&result, &format, wrong, c.type))
            << c.type;
        EXPECT_EQ(0, format) << c.type << ": untouched on failure";
    }
}

TEST_F(HudMessageUtilTest, BsonRootsAndTrailingBytes)
{
    kemd::DatumArrayBuilder builder(0, &d_allocator);
    const Datum             parts[] = {Datum::createInteger(1),
                                       Datum::createBoolean(false)};
    builder.append(parts, 2);
    kemd::ManagedDatum array(&d_allocator);
    array.adopt(builder.commit());

    kuwb::Blob blob(&d_factory);
    ASSERT_EQ(0, HudMessageUtil::storeDatum(&blob, nullptr, array.datum(), 700));
    // One document whose only element is the array (type 4) with an empty
    // name.
    const std::string bytes = text(blob);
    // Guards the two index reads below: bytes 0 to 3 hold the document length, byte 4 the element
    // type, and byte 5 the NUL that ends the empty name.
    ASSERT_LT(6u, bytes.size());
    EXPECT_EQ(4, bytes[4]);
    EXPECT_EQ(0, bytes[5]);
    kemd::ManagedDatum back(&d_allocator);
    ASSERT_EQ(0, HudMessageUtil::loadDatum(&back, nullptr, blob,
                                           "application/bson"));
    EXPECT_EQ(array.datum(), back.datum());

    // A map whose only key is empty travels wrapped too.
    kemd::DatumMapBuilder emptyKey(0, &d_allocator);
    // Written bare, {"": 4} would look just like a wrapped integer 4 and decode to 4. Wrapping it
    // once more as {"": {"": 4}} keeps the two apart.
    emptyKey.pushBack("", Datum::createInteger(4));
    kemd::ManagedDatum map(&d_allocator);
    map.adopt(emptyKey.commit());
    kuwb::Blob mapBlob(&d_factory);
    ASSERT_EQ(0, HudMessageUtil::storeDatum(&mapBlob, nullptr, map.datum(), 700));
    ASSERT_EQ(0, HudMessageUtil::loadDatum(&back, nullptr, mapBlob,
                                           "application/bson"));
    EXPECT_EQ(map.datum(), back.datum());

    // This blob decoded correctly above, so the single extra byte is the sole cause of the failure
    // that follows.
    kuwb::BlobUtil::appendBytes(&blob, "\0", 1);
    int format = 0;
    EXPECT_EQ(-1, HudMessageUtil::loadDatum(&back, &format, blob,
                                            "application/bson"));
    EXPECT_EQ(0, format);
    // An empty blob is an error for both decoders, -1 for BSON and -2 for JSON, not an empty or
    // null datum.
    EXPECT_EQ(-1, HudMessageUtil::loadDatum(&back, &format, kuwb::Blob(),
                                            "application/bson"));
    EXPECT_EQ(-2, HudMessageUtil::loadDatum(&back, &format, kuwb::Blob(),
                                            "application/json"));
}

TEST_F(HudMessageUtilTest, LoadPayloadOfAMessageWithoutPayloads)
{
    kemd::ManagedDatum result(&d_allocator);
    EXPECT_FALSE(HudMessageUtil::loadPayload(&result, hudt::Message()));
    EXPECT_EQ(std::vector<std::string>{"response has no payload at 0"},
              logged("laze.bmu", kivl_Severity::e_ERROR));

    hudt::Message message;
    HudMessageUtil::addPayload(&message, "{not json", &d_factory, nullptr,
                               "application/json");
    EXPECT_FALSE(HudMessageUtil::loadPayload(&result, message));
    // The count is still 1 from the message without payloads, so the malformed JSON added no
    // record.
    EXPECT_EQ(1u, logged("laze.bmu", kivl_Severity::e_ERROR).size())
        << "a decode failure is not logged here";
}

TEST_F(HudMessageUtilTest, LoadPayloadUnderAnIterator)
{
    // A routing response with a JSON payload, then a BSON one.
    kuwb::Blob bson(&d_factory);
    mefbsn::BsonUtil::serialize(&bson, document());
    kuwb::Blob payloads(&d_factory);
    // The same document is sent in both encodings, so the type of "a" reveals which payload was
    // read.
    ASSERT_EQ(0, wybp::MessageUtil::appendTypedPayload(
                     &payloads, "application/json",
                     blobOf("{\"a\":1,\"b\":\"x\"}")));
    ASSERT_EQ(0, wybp::MessageUtil::appendTypedPayload(
                     &payloads, "application/bson", bson));
    kuwb::Blob message(&d_factory);
    ASSERT_EQ(0, wybp::MessageUtil::buildMessage(
                     &message, wybp::MessageHeader::e_RESPONSE, 1, 2, "", 0, 0,
                     kuwb::Blob(&d_factory), payloads));

    wybp::PayloadIterator it;
    ASSERT_EQ(0, it.init(message));
    kemd::ManagedDatum result(&d_allocator);
    // init already stands on the first payload, and loadPayload does not advance the iterator:
    // calling next before this load would skip the JSON payload.
    ASSERT_TRUE(HudMessageUtil::loadPayload(&result, &it));
    EXPECT_EQ(Datum::e_DOUBLE, result.datum().theMap().find("a")->type());
    ASSERT_TRUE(it.next());
    ASSERT_TRUE(HudMessageUtil::loadPayload(&result, &it));
    EXPECT_EQ(document(), result.datum());
    EXPECT_FALSE(it.next());
    // An iterator that ran off the end and one that was never initialised are handled alike: false
    // and one ERROR record each, which makes the two records expected below.
    EXPECT_FALSE(HudMessageUtil::loadPayload(&result, &it));
    wybp::PayloadIterator unbound;
    EXPECT_FALSE(HudMessageUtil::loadPayload(&result, &unbound));
    EXPECT_EQ((std::vector<std::string>{"payloadIterator not valid",
                                        "payloadIterator not valid"}),
              logged("laze.bmu", kivl_Severity::e_ERROR));
}

TEST_F(HudMessageUtilTest, TypedLoadConvertsOrLogsTheError)
{
    // A cache info reply: an array of item maps, in BSON under the empty key.
    kemd::DatumMapBuilder item(0, &d_allocator);
    item.pushBack("key", Datum::copyString("k", &d_allocator));
    // 1LL << 33 does not fit in 32 bits, so a size narrowed to int on the way would not compare
    // equal.
    item.pushBack("filesize", Datum::createInteger64(1LL << 33, &d_allocator));
    item.pushBack("expiration",
                  Datum::createDatetime(kemt::Datetime(1970, 1, 1, 0, 0, 3),
                                        &d_allocator));
    const Datum             element = item.commit();
    kemd::DatumArrayBuilder list(0, &d_allocator);
    list.append(&element, 1);
    kemd::ManagedDatum reply(&d_allocator);
    // The item went into the list and the list is adopted here, so reply alone owns the whole
    // tree.
    reply.adopt(list.commit());

    hudt::Message message;
    HudMessageUtil::addPayload(&message, reply.datum(), &d_factory, 700);
    std::vector<lazca::CacheItemMetadata> items;
    ASSERT_TRUE(HudMessageUtil::loadPayload(&items, message));
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ("k", items[0].key);
    EXPECT_EQ(1LL << 33, items[0].fileSize);
    // Three seconds past the start of 1970 become 3000: the field counts milliseconds from the
    // epoch.
    EXPECT_EQ(3000, items[0].expiration);

    hudt::Message notAnArray;
    // This is valid JSON, so decoding succeeds; it is the conversion to a vector that fails,
    // because the root is a map and not an array.
    HudMessageUtil::addPayload(&notAnArray, "{\"key\":\"k\"}", &d_factory,
                               nullptr, "application/json");
    EXPECT_FALSE(HudMessageUtil::loadPayload(&items, notAnArray));
    const std::vector<std::string> warnings =
        logged("laze.hudmessageutil", kivl_Severity::e_WARN);
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ(0u, warnings[0].find("Error deserializing: error(-1,"))
        << warnings[0];
    EXPECT_NE(std::string::npos, warnings[0].find("array")) << warnings[0];
    EXPECT_EQ(std::string::npos, warnings[0].find('\n')) << "one line";

    EXPECT_FALSE(HudMessageUtil::loadPayload(&items, hudt::Message()));
    // A message without payloads fails before any conversion is tried, so the WARN count stays at
    // 1.
    EXPECT_EQ(1u, logged("laze.hudmessageutil", kivl_Severity::e_WARN).size());
}

}  // namespace

TEST_F(HudMessageUtilTest, BinariesWithoutADatumFormKeepTheirBytesWhereverTheyLie)
{
    // {"a": binary 0x94 "xyz", "b": [binary 0x80 "pq"]}: subtypes the
    // decoder keeps aside as records of one decoding only.
    const std::string bson = std::string("\x22\0\0\0", 4)
        + std::string("\x05" "a\0" "\x03\0\0\0" "\x94" "xyz", 11)
        + std::string("\x04" "b\0" "\x0f\0\0\0", 7)
        + std::string("\x05" "0\0" "\x02\0\0\0" "\x80" "pq" "\0", 11)
        + std::string("\0", 1);
    // The pieces add up to 4 + 11 + 7 + 11 + 1 = 34 = 0x22, and the inner array to 4 + 10 + 1 = 15
    // = 0x0f. Adjust these lengths along with the counts given to std::string, which are needed
    // because the literals contain NULs.
    ASSERT_EQ(0x22u, bson.size());
    kemd::DatumArrayBuilder inner(0, &d_allocator);
    // The expected values are plain binaries with no trace of subtypes 0x94 and 0x80, since
    // loading keeps just the bytes.
    const Datum pq = Datum::copyBinary("pq", 2, &d_allocator);
    inner.append(&pq, 1);
    kemd::DatumMapBuilder outer(0, &d_allocator);
    outer.pushBack("a", Datum::copyBinary("xyz", 3, &d_allocator));
    outer.pushBack("b", inner.commit());
    kemd::ManagedDatum expected(&d_allocator);
    expected.adopt(outer.commit());

    kemd::ManagedDatum whole(&d_allocator);
    ASSERT_EQ(0, HudMessageUtil::loadDatum(&whole, nullptr, blobOf(bson),
                                           "application/bson"));
    // The blob passed above was a temporary and is gone by now, so this comparison works only if
    // the result owns its binaries.
    EXPECT_EQ(expected.datum(), whole.datum());

    // The same payload in messages cut at every buffer size up to one past
    // the message, behind a JSON payload so that it starts mid-buffer.
    for (int size = 1; size <= 96; size += size < 16 ? 1 : 9) {
        SCOPED_TRACE(size);
        kuwb::PooledBlobBufferFactory factory(size);
        kuwb::Blob                    payloads(&factory);
        kuwb::Blob                    content(&factory);
        kuwb::BlobUtil::appendBytes(&content, bson.data(), int(bson.size()));
        ASSERT_EQ(0, wybp::MessageUtil::appendTypedPayload(
                         &payloads, "application/json", blobOf("[1]")));
        ASSERT_EQ(0, wybp::MessageUtil::appendTypedPayload(
                         &payloads, "application/bson", content));
        kuwb::Blob message(&factory);
        ASSERT_EQ(0, wybp::MessageUtil::buildMessage(
                         &message, wybp::MessageHeader::e_RESPONSE, 1, 2, "",
                         0, 0, kuwb::Blob(&factory), payloads));
        wybp::PayloadIterator it;
        ASSERT_EQ(0, it.init(message));
        // Steps over the "[1]" payload to reach the BSON one.
        ASSERT_TRUE(it.next());
        kemd::ManagedDatum viaIterator(&d_allocator);
        ASSERT_TRUE(HudMessageUtil::loadPayload(&viaIterator, &it));
        EXPECT_EQ(expected.datum(), viaIterator.datum());
    }

    // A document followed by a stray byte fails, and still owns its bytes.
    kemd::ManagedDatum trailing(&d_allocator);
    EXPECT_EQ(-1, HudMessageUtil::loadDatum(&trailing, nullptr,
                                            blobOf(bson + '\0'),
                                            "application/bson"));
    EXPECT_EQ(expected.datum(), trailing.datum());
}
