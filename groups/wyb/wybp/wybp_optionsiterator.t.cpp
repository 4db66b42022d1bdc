#include <wybp_optionsiterator.h>

#include <wybp_contenttypeutil.h>
#include <wybp_flatview.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybp_payloaditerator.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using wybp::ContentTypeUtil;
using wybp::MessageUtil;
using wybp::OptionsIterator;
using wybp::PayloadIterator;

kuwb::Blob chunkedOptions(kuwb::BlobBufferFactory *factory, const std::string &bytes)
{
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
    return blob;
}

std::string optionBytesOf(const kuwb::Blob &blob)
{
    std::string s;
    kuwb::BlobUtil::copyToString(&s, blob);
    return s;
}

// A REQUEST to "svc" with the given options area and payload area.
std::string message(const std::string &options, const std::string &payloads)
{
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob o = chunkedOptions(&f, options), p = chunkedOptions(&f, payloads), m(&f);
    MessageUtil::buildMessage(&m, 1, 1, 2, "svc", 0, 0, o, p);
    return optionBytesOf(m);
}

std::string option(int type, const std::string &content)
{
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob                    area(&f);
    MessageUtil::appendOption(&area, std::uint8_t(type), content.data(),
                              int(content.size()));
    return optionBytesOf(area);
}

std::string typedOption(const std::string &name, const std::string &content)
{
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob area(&f), c = chunkedOptions(&f, content);
    MessageUtil::appendTypedOption(&area, name, c);
    return optionBytesOf(area);
}

struct Logs {
    kivl_TestObserver  observer;
    kivl_LoggerManager manager;
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                    kivl_Severity::e_TRACE, 0, 0);
        return c;
    }
    Logs() : manager(&observer, levels()) {}
};

// One logger manager for the whole test program.
Logs &theLogs()
{
    static Logs s_logs;
    return s_logs;
}

TEST(ContentTypeUtilTest, TableLookups)
{
    int code = -99;
    EXPECT_EQ(0, ContentTypeUtil::optionTypeForName(&code, "system/timeout"));
    EXPECT_EQ(37, code);
    EXPECT_EQ(0, ContentTypeUtil::optionTypeForName(&code, "application/json"));
    EXPECT_EQ(5, code);
    for (const char *bad : {"System/timeout", "system/timeou", "text/plain",
                            "", "system/timeoutX"}) {
        EXPECT_EQ(-1, ContentTypeUtil::optionTypeForName(&code, bad)) << bad;
    }
    ASSERT_TRUE(ContentTypeUtil::findName("system/userId"));
    EXPECT_EQ(-1, ContentTypeUtil::findName("system/userId")->payloadCode);
    EXPECT_STREQ("multipart", ContentTypeUtil::nameForPayloadType(32)->name);
    EXPECT_STREQ("system/cancelReason",
                 ContentTypeUtil::nameForOptionType(39)->name);
    EXPECT_EQ(nullptr, ContentTypeUtil::nameForPayloadType(33));
    EXPECT_EQ(nullptr, ContentTypeUtil::nameForOptionType(6));
    EXPECT_EQ(nullptr, ContentTypeUtil::nameForOptionType(-1));
    for (int i = 0; i < ContentTypeUtil::k_NUM_ROWS; ++i) {
        const ContentTypeUtil::Row &row = ContentTypeUtil::rows()[i];
        EXPECT_EQ(&row, ContentTypeUtil::findName(row.name));
        EXPECT_EQ(&row, ContentTypeUtil::nameForOptionType(row.optionCode));
    }
}

TEST(ContentTypeUtilTest, FirstUseFromManyThreads)
{
    std::vector<std::thread> threads;
    std::vector<int>         codes(8, -1);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&codes, i] {
            ContentTypeUtil::optionTypeForName(&codes[i], "system/luw");
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(std::vector<int>(8, 36), codes);
}

TEST(ContentTypeUtilTest, LoadStringInPlaceCopiedAndBad)
{
    kuwb::PooledBlobBufferFactory f(3);
    kuwb::Blob                    b = chunkedOptions(&f, std::string("name\4\4\4\4", 8));
    std::string_view              out;
    char                          buffer[8];
    EXPECT_EQ(8, ContentTypeUtil::loadString(&out, buffer, 4, b,
                                             moxu::BlobPosition(), 2));
    EXPECT_EQ(0, ContentTypeUtil::loadString(&out, buffer, 8, b,
                                             moxu::BlobPosition(), 2));
    EXPECT_EQ("name", out);
    EXPECT_EQ(0, ContentTypeUtil::loadString(&out, nullptr, 0, b,
                                             moxu::BlobPosition(), 0));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(-31, ContentTypeUtil::loadString(&out, buffer, 8, b,
                                               moxu::BlobPosition(), 3));
    kuwb::PooledBlobBufferFactory big(64);
    kuwb::Blob bad = chunkedOptions(&big, std::string("abc\x09", 4));
    EXPECT_EQ(-2, ContentTypeUtil::loadString(&out, buffer, 8, bad,
                                              moxu::BlobPosition(), 1));
    kuwb::Blob ok = chunkedOptions(&big, std::string("abc\x01", 4));
    EXPECT_EQ(0, ContentTypeUtil::loadString(&out, nullptr, 0, ok,
                                             moxu::BlobPosition(), 1));
    EXPECT_EQ("abc", out);
}

// A kept view of the first buffer only shortcuts the read: with the blob's
// own view, or with one that covers nothing, every result is the one of
// the blob alone, for strings in the first buffer, across buffers, short
// and bad.
TEST(ContentTypeUtilTest, LoadStringThroughAKeptViewGivesTheSameResults)
{
    for (int size : {1, 3, 5, 8, 64}) {
        kuwb::PooledBlobBufferFactory f(size);
        const kuwb::Blob blob = chunkedOptions(
            &f, std::string("abcd\4\4\4\4" "xy\2\2" "q\x09\x09\x09", 16));
        for (int byte = 0; byte <= 12; byte += 4)
        for (int words = 0; words <= 4; ++words) {
            SCOPED_TRACE("buffers of " + std::to_string(size) + ", byte "
                         + std::to_string(byte) + ", words "
                         + std::to_string(words));
            moxu::BlobPosition at;
            ASSERT_EQ(0, moxu::BlobPositionUtil::checkedAdvance(
                             &at, blob, moxu::BlobPosition(), byte));
            char             buffer[16];
            std::string_view expected;
            const int rc = ContentTypeUtil::loadString(&expected, buffer, 16,
                                                       blob, at, words);
            const std::string expectedText(expected);
            for (const wybp::FlatView &view :
                 {wybp::FlatView(blob), wybp::FlatView()}) {
                char             other[16];
                std::string_view out;
                EXPECT_EQ(rc, ContentTypeUtil::loadString(&out, other, 16,
                                                          view, blob, at,
                                                          words));
                if (rc == 0) {
                    EXPECT_EQ(expectedText, out);
                }
            }
        }
    }
}

TEST(OptionsIteratorTest, KindsAndValues)
{
    const std::string userId20 = std::string("\0\0\0\1\0\0\0\2\0\0\0\3\0\0\0\4"
                                             "\0\0\0\5", 20);
    const std::string userId24 = userId20 + std::string("AB\0\0", 4);
    const std::string userId28 =
        userId20 + std::string("WXYZ\0\0\1\0", 8);
    const std::string options =
        option(33, userId20) + option(33, userId24) + option(33, userId28)
        + typedOption("system/timeout", std::string("\0\0\0\x1e", 4))
        + option(37, std::string("\0\0\0\0", 4))
        + option(36, std::string("\xff\xff\x01\x02", 4))
        + typedOption("text/plain", "hello") + option(7, "x")
        + option(39, "reason") + option(35, "\1\2\3\4");

    for (int size : {1, 2, 5, 4096}) {
        kuwb::PooledBlobBufferFactory f(size);
        kuwb::Blob      m = chunkedOptions(&f, message(options, ""));
        OptionsIterator it;
        ASSERT_EQ(0, it.init(m));
        int kind = 0;

        ASSERT_TRUE(it.hasCurrent());
        ASSERT_EQ(0, it.type(&kind));
        EXPECT_EQ(33, kind);
        it.loadValue();
        EXPECT_EQ(1u, it.uuid());
        EXPECT_EQ(5u, it.tuid());
        EXPECT_EQ("", it.department());
        EXPECT_EQ(0u, it.terminalCustomer());

        ASSERT_TRUE(it.next());
        it.loadValue();
        EXPECT_EQ("AB", it.department());
        EXPECT_EQ(0u, it.terminalCustomer());

        ASSERT_TRUE(it.next());
        it.loadValue();
        EXPECT_EQ(2u, it.sn());
        EXPECT_EQ(3u, it.customer());
        EXPECT_EQ(4u, it.firm());
        EXPECT_EQ("WXYZ", it.department());
        EXPECT_EQ(256u, it.terminalCustomer());

        ASSERT_TRUE(it.next());
        ASSERT_EQ(0, it.type(&kind));
        EXPECT_EQ(37, kind);
        it.loadValue();
        EXPECT_EQ(30, it.timeoutSeconds());

        ASSERT_TRUE(it.next());
        it.loadValue();
        EXPECT_EQ(0, it.timeoutSeconds());

        ASSERT_TRUE(it.next());
        ASSERT_EQ(0, it.type(&kind));
        EXPECT_EQ(36, kind);
        it.loadValue();
        EXPECT_EQ(0x0102, it.luw());

        ASSERT_TRUE(it.next());
        EXPECT_EQ(-13, it.type(&kind));
        char             buffer[64];
        std::string_view name;
        ASSERT_EQ(0, it.contentType(&name, buffer, sizeof buffer));
        EXPECT_EQ("text/plain", name);
        EXPECT_EQ(5, it.contentLength());

        ASSERT_TRUE(it.next());
        EXPECT_EQ(-4, it.type(&kind));

        ASSERT_TRUE(it.next());
        ASSERT_EQ(0, it.type(&kind));
        EXPECT_EQ(39, kind);
        EXPECT_EQ(6, it.contentLength());
        it.loadValue();
        EXPECT_TRUE(it.isValueLoaded());
        // It has no value: nothing of the Luw option read before it shows.
        EXPECT_EQ(0, it.luw());
        EXPECT_EQ(0, it.timeoutSeconds());
        EXPECT_EQ(0u, it.tolmOverrides());
        EXPECT_EQ(0, it.requestGroupIdWords());

        ASSERT_TRUE(it.next());
        it.loadValue();
        EXPECT_EQ(0x01020304u, it.tolmOverrides());
        EXPECT_FALSE(it.next());
        EXPECT_FALSE(it.hasCurrent());
    }
}

TEST(OptionsIteratorTest, RequestGroupIdMustLieInItsOption)
{
    // Descriptor: id at word 1, 2 words long; the id "group" padded.
    const std::string inside = std::string("\1\2\0\0group\3\3\3", 12);
    // Claims 3 words: the third would be the next option's header.
    const std::string outside = std::string("\1\3\0\0group\3\3\3", 12);
    const std::string options = option(34, inside) + option(34, outside)
                                + option(38, "");
    for (int size : {3, 4096}) {
        kuwb::PooledBlobBufferFactory f(size);
        kuwb::Blob      m = chunkedOptions(&f, message(options, ""));
        OptionsIterator it;
        ASSERT_EQ(0, it.init(m));
        char             buffer[64];
        std::string_view id;
        EXPECT_EQ(0, it.requestGroupId(&id, buffer, sizeof buffer));
        EXPECT_EQ("group", id);
        EXPECT_EQ(1, it.requestGroupIdOffset());
        EXPECT_EQ(2, it.requestGroupIdWords());
        ASSERT_TRUE(it.next());
        EXPECT_EQ(-312, it.requestGroupId(&id, buffer, sizeof buffer));
        ASSERT_TRUE(it.next());
        int kind;
        EXPECT_EQ(0, it.type(&kind));
        EXPECT_EQ(38, kind);
    }
}

TEST(OptionsIteratorTest, BadElementsEndTheIterationWithALog)
{
    Logs &logs = theLogs();
    struct Case {
        const char *what;
        std::string options;
        int         elements;   // seen before the iteration ends
        const char *text;       // logged, or null
    } cases[] = {
        {"no options", "", 0, nullptr},
        {"zero words", std::string("\0\0\1\x27", 4) + option(39, "a"), 0,
         "Message is shorter than expected."},
        {"words below header and name",
         std::string("\0\1\1\x81", 4) + std::string("abc\1", 4), 0,
         "Message is shorter than expected."},
        {"element past the data", std::string("\0\x40\1\x27", 4), 0,
         "Encountered message with bad options.  Message is shorter than "
         "expected.  Ret: -3, MessageSize: 28, OptionNumWords: 64, "
         "MessageHeader:\n"},
        {"name past the data", std::string("\0\x01\1\xA0", 4), 0,
         "Encountered message with bad options.  Message is shorter than "
         "option header.  Ret: -3, ContentStart: 156, MessageSize: 28"},
        {"pad beyond content", std::string("\0\2\1\x27zzz\x09", 8), 0,
         "Message is shorter than expected."},
    };
    for (const Case &c : cases) {
        const int before = logs.observer.numPublications();
        kuwb::PooledBlobBufferFactory f(64);
        kuwb::Blob      m = chunkedOptions(&f, message(c.options, ""));
        OptionsIterator it;
        ASSERT_EQ(0, it.init(m)) << c.what;
        int seen = 0;
        for (bool more = it.hasCurrent(); more; more = it.next()) {
            ++seen;
        }
        EXPECT_EQ(c.elements, seen) << c.what;
        if (c.text) {
            ASSERT_EQ(before + 1, logs.observer.numPublications()) << c.what;
            const kivl_TestObserver::Publication p =
                logs.observer.publication(before);
            EXPECT_EQ("WYB.P.OPTIONSITERATOR", p.category);
            EXPECT_EQ(kivl_Severity::e_WARN, p.severity);
            EXPECT_NE(std::string::npos, p.message.find(c.text))
                << c.what << ": " << p.message;
        }
        else {
            EXPECT_EQ(before, logs.observer.numPublications()) << c.what;
        }
    }
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob                    shortBlob = chunkedOptions(&f, "abc");
    OptionsIterator               it;
    EXPECT_EQ(-11, it.init(shortBlob));
    std::string lying = message("", "");
    lying[5]          = 9;  // options would start past the end
    kuwb::Blob l      = chunkedOptions(&f, lying);
    EXPECT_EQ(-11, it.init(l));  // the header itself is refused first
}

TEST(PayloadIteratorTest, ElementsAndBadElements)
{
    Logs                         &logs = theLogs();
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob area(&f), empty, body = chunkedOptions(&f, "body");
    MessageUtil::appendPayload(&area, 2, body);
    MessageUtil::appendTypedPayload(&area, "text/xml", empty);
    MessageUtil::appendPayload(&area, 0, empty);
    const std::string payloads = optionBytesOf(area);
    const int quiet = logs.observer.numPublications();
    for (int size : {1, 3, 4096}) {
        kuwb::PooledBlobBufferFactory chunks(size);
        kuwb::Blob      m = chunkedOptions(&chunks, message(option(38, ""), payloads));
        PayloadIterator it;
        ASSERT_EQ(0, it.init(m));
        ASSERT_TRUE(it.hasCurrent());
        EXPECT_EQ(2, it.typeByte());
        EXPECT_EQ(4, it.contentLength());
        ASSERT_TRUE(it.next());
        char             buffer[32];
        std::string_view name;
        ASSERT_EQ(0, it.contentType(&name, buffer, sizeof buffer));
        EXPECT_EQ("text/xml", name);
        EXPECT_EQ(0, it.contentLength());
        ASSERT_TRUE(it.next());
        EXPECT_EQ(0, it.contentLength());
        EXPECT_FALSE(it.next());
    }
    EXPECT_EQ(quiet, logs.observer.numPublications());

    struct Case {
        std::string payloads;
        const char *text;
    } cases[] = {
        {std::string("\0\0\0\0\0\2\0\0", 8), "indicates message is enormous."
                                             "  MessageSize: 32, "
                                             "PayloadNumWords: 0"},
        {std::string("\x20\0\0\0\0\2\0\0", 8), "enormous"},
        {std::string("\0\0\0\x09\0\2\0\0", 8), "shorter than expected."},
        {std::string("\0\0\0\x01\0\2\0\x90", 8), "shorter than payload header"},
    };
    for (const Case &c : cases) {
        const int  before = logs.observer.numPublications();
        kuwb::Blob m      = chunkedOptions(&f, message("", c.payloads));
        PayloadIterator it;
        ASSERT_EQ(0, it.init(m));
        EXPECT_FALSE(it.hasCurrent());
        ASSERT_EQ(before + 1, logs.observer.numPublications());
        const kivl_TestObserver::Publication p =
            logs.observer.publication(before);
        EXPECT_EQ("WYB.P.PAYLOADITERATOR", p.category);
        EXPECT_NE(std::string::npos, p.message.find(c.text)) << p.message;
    }
}

TEST(MessagePrintTest, VerboseListsOptionsAndPayloads)
{
    theLogs();  // iterator warnings go to the test observer
    const std::string userId =
        std::string("\0\0\0\1\0\0\0\2\0\0\0\3\0\0\0\4\0\0\0\5AB\0\0", 24);
    const std::string options =
        option(33, userId) + option(37, std::string("\0\0\0\x1e", 4))
        + option(36, std::string("\0\0\0\x07", 4))
        + typedOption("x/y", "q") + option(7, "") + option(39, "why");
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob area(&f), body = chunkedOptions(&f, "data");
    MessageUtil::appendPayload(&area, 0, body);
    kuwb::Blob m = chunkedOptions(&f, message(options, optionBytesOf(area)));

    std::ostringstream out;
    MessageUtil::print(out, m, 1);
    const std::string s = out.str();
    for (const char *expected :
         {"Request for: svc.  SessionId: 1, RequestId: 2\n",
          "Option (type: 33 UserId:  UUID: 1, SN: 2, customer: 3, firm: 4, "
          "tuid: 5, department: AB, terminalCustomer: 0):\n",
          "Option (type: 37 Timeout: Seconds: 30):\n",
          "Option (type: 36 Luw: 7):\n", "Option (type: -1 x/y):\n",
          "Option (type: 7 UNKNOWN):\n", "Option (type: 39 Cancel Reason):\n",
          "|why", "Payload:\n", "|data"}) {
        EXPECT_NE(std::string::npos, s.find(expected)) << expected << "\n"
                                                       << s;
    }
    std::ostringstream brief;
    MessageUtil::print(brief, m);
    EXPECT_NE(std::string::npos, brief.str().find(", Options length: 84, "
                                                  "Payload length: 16"))
        << brief.str();
}

// Everything the iterators tell of `m`, walked with every accessor, and the
// warnings they log, with positions as data offsets: equal for the same
// bytes in one buffer (walked by offset arithmetic) and in many.  With
// `loaded`, the iterators are given the header loaded first (when it loads).
// With `idFirst`, a request-group id is read as a reader reads it, before
// the value is loaded, and its descriptor then.
std::string layoutTrace(const kuwb::Blob &m,
                        int               step,
                        bool              loaded  = false,
                        bool              idFirst = false)
{
    wybp::MessageHeader header;
    loaded = loaded && MessageUtil::loadHeader(&header, m) == 0;
    Logs             &logs  = theLogs();
    const int         first = logs.observer.numPublications();
    std::ostringstream t;
    const auto at = [&m](moxu::BlobPosition p) {
        int offset = -1;
        moxu::BlobPositionUtil::offset(&offset, m, p);
        return offset;
    };
    OptionsIterator o;
    t << "options " << (loaded ? o.init(m, header) : o.init(m));
    for (bool more = o.hasCurrent(); more;
         more = step ? o.advance(step) : o.next()) {
        t << "\n  w" << o.words() << " h" << o.headerWords() << " t"
          << o.typeByte() << " len" << o.contentLength() << " at "
          << at(o.position()) << "/" << at(o.contentPosition());
        char             buffer[1024];
        std::string_view text;
        int              kind = -1;
        const int        rc   = o.type(&kind);
        t << " type " << rc << "," << kind;
        t << " ct " << o.contentType(&text, buffer, sizeof buffer) << ","
          << text;
        if (idFirst && rc == 0 && kind == 34) {
            t << " id " << o.requestGroupId(&text, buffer, sizeof buffer)
              << "," << text << " at " << o.requestGroupIdOffset() << ","
              << o.requestGroupIdWords() << " " << o.isValueLoaded();
        }
        if (rc == 0 && ((kind >= 33 && kind <= 37) || kind == 39)) {
            o.loadValue();
            t << " v " << o.uuid() << "," << o.sn() << "," << o.customer()
              << "," << o.firm() << "," << o.tuid() << ","
              << o.terminalCustomer() << "," << o.department() << ","
              << o.luw() << "," << o.tolmOverrides();
        }
        if (!idFirst && rc == 0 && kind == 34) {
            t << " id " << o.requestGroupId(&text, buffer, sizeof buffer)
              << "," << text;
        }
    }
    // Where the walk stands once it ended (a bad element, a step out of
    // the area or the last element left behind): the places of the last
    // element loaded stay readable as they were.
    t << "\n  end " << at(o.position()) << "/" << at(o.contentPosition())
      << " len" << o.contentLength();
    PayloadIterator p;
    t << "\npayloads " << (loaded ? p.init(m, header) : p.init(m));
    for (bool more = p.hasCurrent(); more;
         more = step ? p.advance(step) : p.next()) {
        char             buffer[1024];
        std::string_view text;
        t << "\n  w" << p.words() << " h" << p.headerWords() << " t"
          << p.typeByte() << " len" << p.contentLength() << " at "
          << at(p.position()) << "/" << at(p.contentPosition()) << " ct "
          << p.contentType(&text, buffer, sizeof buffer) << "," << text;
    }
    t << "\n  end " << at(p.position()) << "/" << at(p.contentPosition())
      << " len" << p.contentLength();
    // Bound again to the same message (the header loaded or read again):
    // the first element's places as a fresh walk reads them.
    t << "\nagain " << (loaded ? o.init(m, header) : o.init(m)) << ","
      << (loaded ? p.init(m, header) : p.init(m)) << " " << o.hasCurrent()
      << p.hasCurrent() << " " << at(o.position()) << "/"
      << at(o.contentPosition()) << " " << at(p.position()) << "/"
      << at(p.contentPosition());
    for (int i = first; i < logs.observer.numPublications(); ++i) {
        t << "\nlog " << logs.observer.publication(i).message;
    }
    return t.str();
}

// Well-formed and broken messages, each byte then set to a few values, in
// one 4096-byte buffer and cut into 1-, 3- and 8-byte buffers: the walks
// (by next() and by fixed advances) agree, and so do the walks of
// iterators given the header.
TEST(OptionsIteratorTest, OneBufferAndSplitMessagesWalkAlike)
{
    const std::string userId =
        std::string("\0\0\0\1\0\0\0\2\0\0\0\3\0\0\0\4\0\0\0\5AB\0\0", 24);
    const std::string group = std::string("\1\2\0\0group\3\3\3", 12);
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob area(&f), empty, body = chunkedOptions(&f, "body!");
    MessageUtil::appendPayload(&area, 2, body);
    MessageUtil::appendTypedPayload(&area, "text/xml", body);
    MessageUtil::appendPayload(&area, 0, empty);
    const std::string payloads = optionBytesOf(area);
    const std::string options =
        option(33, userId) + option(34, group)
        + option(34, std::string("\1\3\0\0group\3\3\3", 12))
        + typedOption("system/timeout", std::string("\0\0\0\x1e", 4))
        + option(36, std::string("\0\0\0\7", 4)) + option(35, "\1\2\3\4")
        + typedOption("text/plain", "hi") + option(7, "x") + option(39, "why");
    std::string response = message("", payloads);
    response[4] = 2;
    response[17] = 0;
    response.erase(20, 4);
    response[3] = char(response.size());
    const std::string bases[] = {
        message(options, payloads),
        message(option(37, std::string("\0\0\0\x1e", 4)), payloads),
        response,
        message(std::string("\0\0\1\x27", 4) + option(39, "a"), payloads),
        message(std::string("\0\x01\1\xA0", 4), ""),
        message("", std::string("\0\0\0\x09\0\2\0\0", 8)),
        message("", std::string("\x20\0\0\0\0\2\0\0", 8)),
    };
    std::vector<std::string> messages;
    for (const std::string &base : bases) {
        messages.push_back(base);
        for (std::size_t i = 4; i < base.size(); ++i) {
            for (char value : {'\0', '\1', '\x7f', '\x80', '\xff'}) {
                std::string broken = base;
                broken[i]          = value;
                messages.push_back(broken);
            }
        }
    }
    kuwb::PooledBlobBufferFactory one(4096);
    for (const std::string &bytes : messages) {
        kuwb::Blob flat = chunkedOptions(&one, bytes);
        ASSERT_EQ(1, flat.numDataBuffers());
        // A header loaded by the caller walks as one read by the iterator.
        ASSERT_EQ(layoutTrace(flat, 0), layoutTrace(flat, 0, true));
        for (int step : {0, 4, 1, 3}) {
            const std::string expected = layoutTrace(flat, step);
            for (int size : {1, 3, 8}) {
                kuwb::PooledBlobBufferFactory chunks(size);
                kuwb::Blob split = chunkedOptions(&chunks, bytes);
                ASSERT_EQ(expected, layoutTrace(split, step))
                    << "buffers of " << size << ", step " << step;
            }
        }
    }
}

// Random messages whose last payload runs past the first buffer (the
// header, options and the payload's own header in it, or not), some bytes
// then broken: cut into buffers of every size from the header's to the
// whole message's, each walks as the same bytes in one buffer.
TEST(OptionsIteratorTest, ElementsRunningPastTheFirstBufferWalkAsInOne)
{
    std::mt19937                  random(20261231);
    kuwb::PooledBlobBufferFactory f(64), one(1 << 16);
    const auto                    pick = [&random](int n) {
        return int(std::uniform_int_distribution<int>(0, n - 1)(random));
    };
    for (int round = 0; round < 300; ++round) {
        std::string options;
        for (int i = pick(3); i > 0; --i) {
            options += pick(2) ? option(37, std::string("\0\0\0\x1e", 4))
                               : option(34, std::string("\1\2\0\0group\3\3\3", 12));
        }
        kuwb::Blob area(&f), empty;
        for (int i = pick(3); i > 0; --i) {
            const std::string content(std::size_t(pick(40)), 'q');
            MessageUtil::appendPayload(&area, std::uint8_t(pick(3)),
                                       chunkedOptions(&f, content));
        }
        const std::string last(std::size_t(pick(300)), 'z');
        if (pick(2)) {
            MessageUtil::appendTypedPayload(&area, "text/xml",
                                            chunkedOptions(&f, last));
        }
        else {
            MessageUtil::appendPayload(&area, 0, chunkedOptions(&f, last));
        }
        std::string bytes = message(options, optionBytesOf(area));
        // Broken bytes past the fixed header: word counts, header words,
        // type bytes and pad counts among them.
        for (int i = pick(3); i > 0; --i) {
            const int at = 20 + pick(int(bytes.size()) - 20);
            bytes[std::size_t(at)] = char(pick(256));
        }
        kuwb::Blob flat = chunkedOptions(&one, bytes);
        for (int step : {0, 4}) {
            const std::string expected = layoutTrace(flat, step);
            for (int size = 20; size < int(bytes.size()); size += 1 + pick(7)) {
                kuwb::PooledBlobBufferFactory chunks(size);
                kuwb::Blob split = chunkedOptions(&chunks, bytes);
                ASSERT_EQ(expected, layoutTrace(split, step))
                    << "round " << round << ", buffers of " << size
                    << ", step " << step;
            }
        }
    }
}

// `bytes` in buffers of the given sizes, in order (the last one holding
// what is left): cuts anywhere, unlike a factory's buffers of one size.
kuwb::Blob cutInto(const std::string &bytes, const std::vector<int> &sizes)
{
    kuwb::Blob  blob;
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t n =
            i + 1 < sizes.size()
                ? std::min(std::size_t(sizes[i]), bytes.size() - at)
                : bytes.size() - at;
        std::shared_ptr<char> data(new char[n], std::default_delete<char[]>());
        std::memcpy(data.get(), bytes.data() + at, n);
        blob.appendDataBuffer(kuwb::BlobBuffer(data, int(n)));
        at += n;
    }
    return blob;
}

// Random requests (every kind of option, typed ones among them, and
// payloads of random sizes), most with a few bytes then broken, cut at
// random places: each walks, with every accessor and in both reading
// orders, as the same bytes in 1-byte buffers, where no element lies whole
// in one buffer and every step takes the general path, and as in one
// buffer.
TEST(OptionsIteratorTest, RandomlyCutMessagesWalkAsByteByByte)
{
    std::mt19937                  random(20270101);
    kuwb::PooledBlobBufferFactory f(64), one(1 << 16), bytewise(1);
    const auto                    pick = [&random](int n) {
        return int(std::uniform_int_distribution<int>(0, n - 1)(random));
    };
    const auto bytesOf = [&pick](int n) {
        std::string s(std::size_t(n), '\0');
        for (char &c : s) {
            c = char(pick(4) == 0 ? pick(256) : 'a' + pick(26));
        }
        return s;
    };
    // A RequestGroup content: a descriptor (mostly pointing at the id that
    // follows it) and the padded id.
    const auto group = [&](void) {
        const int   words = 1 + pick(5);
        std::string id    = bytesOf(words * 4 - 1);
        id += char(pick(4));
        std::string descriptor(4, '\0');
        descriptor[0] = char(pick(5) ? 1 : pick(4));
        descriptor[1] = char(pick(5) ? words : pick(8));
        return descriptor + id;
    };
    for (int round = 0; round < 400; ++round) {
        std::string options;
        for (int i = pick(5); i > 0; --i) {
            switch (pick(9)) {
              case 0: options += option(37, bytesOf(4)); break;
              case 1: options += option(34, group()); break;
              case 2: options += option(36, bytesOf(pick(2) ? 4 : pick(6))); break;
              case 3: options += option(35, bytesOf(4)); break;
              case 4: options += option(33, bytesOf(pick(2) ? 28 : 24)); break;
              case 5:
                options += typedOption("system/timeout", bytesOf(4));
                break;
              case 6: options += typedOption("text/plain", bytesOf(pick(9))); break;
              case 7: options += option(39, bytesOf(pick(12))); break;
              default: options += option(pick(6), bytesOf(pick(9))); break;
            }
        }
        kuwb::Blob area(&f);
        for (int i = pick(4); i > 0; --i) {
            const kuwb::Blob content = chunkedOptions(&f, bytesOf(pick(i == 1 ? 300 : 40)));
            if (pick(3) == 0) {
                MessageUtil::appendTypedPayload(&area, "text/xml", content);
            }
            else {
                MessageUtil::appendPayload(&area, std::uint8_t(pick(3)), content);
            }
        }
        std::string bytes = message(options, optionBytesOf(area));
        // Broken bytes past the fixed header: word counts, header words,
        // type bytes, descriptors and pad counts among them.
        for (int i = pick(4); i > 0; --i) {
            const int at = 20 + pick(int(bytes.size()) - 20);
            bytes[std::size_t(at)] = char(pick(256));
        }
        const kuwb::Blob byByte = chunkedOptions(&bytewise, bytes);
        const kuwb::Blob flat   = chunkedOptions(&one, bytes);
        for (bool idFirst : {false, true}) {
            for (bool loaded : {false, true}) {
                const std::string expected =
                    layoutTrace(byByte, 0, loaded, idFirst);
                ASSERT_EQ(expected, layoutTrace(flat, 0, loaded, idFirst))
                    << "round " << round;
                for (int cut = 0; cut < 6; ++cut) {
                    std::vector<int> sizes;
                    for (int i = 0; i < 40; ++i) {
                        sizes.push_back(pick(4) == 0 ? 1 + pick(4) : 1 + pick(48));
                    }
                    ASSERT_EQ(expected,
                              layoutTrace(cutInto(bytes, sizes), 0, loaded,
                                          idFirst))
                        << "round " << round << ", cut " << cut;
                }
            }
        }
    }
}

// A last payload in a later buffer whose word count reaches past the
// message's end by exactly the bytes before its buffer, or ends with it:
// the element is measured against the whole message, as in one buffer.
TEST(OptionsIteratorTest, ElementsInLaterBuffersAreMeasuredAgainstTheMessage)
{
    kuwb::PooledBlobBufferFactory f(64), one(4096);
    kuwb::Blob                    area(&f);
    MessageUtil::appendPayload(&area, 0, chunkedOptions(&f, std::string(20, 'a')));
    MessageUtil::appendPayload(&area, 0, chunkedOptions(&f, std::string(40, 'b')));
    const std::string good =
        message(option(37, std::string("\0\0\0\x1e", 4)), optionBytesOf(area));
    const std::size_t last = good.size() - 52;  // 8 header + 44 padded bytes
    for (int grow : {0, 1}) {
        for (std::size_t before = 4; before <= last; before += 4) {
            std::string bytes = good;
            // The word count is big-endian in the header's first 4 bytes.
            const std::uint32_t words = 13 + std::uint32_t(grow * before / 4);
            for (int i = 0; i < 4; ++i) {
                bytes[last + std::size_t(i)] = char(words >> (24 - 8 * i));
            }
            const std::string expected =
                layoutTrace(chunkedOptions(&one, bytes), 0);
            EXPECT_EQ(grow == 0,
                      expected.find("len40 at " + std::to_string(last))
                          != std::string::npos)
                << expected;
            // The bytes before the payload's buffer in one buffer or two.
            std::vector<std::vector<int>> cuts = {{int(before), 1 << 20}};
            if (before > 4) {
                cuts.push_back({int(before) - 4, 4, 1 << 20});
            }
            for (const std::vector<int> &sizes : cuts) {
                EXPECT_EQ(expected, layoutTrace(cutInto(bytes, sizes), 0))
                    << "before " << before << " in " << sizes.size() - 1
                    << ", grow " << grow;
            }
        }
    }
}

}  // namespace

namespace {

// A RequestGroup and a Timeout option, with no payload after them (the
// last option then ends with the message) and with one, the message cut
// in two at every byte: each walks, in both reading orders, as in one
// buffer, whether an option lies whole in the first buffer, runs past it
// with its value's first bytes before the cut, or lies in the second.
TEST(OptionsIteratorTest, ValuesOfOptionsCutAtEveryByteReadAsInOne)
{
    kuwb::PooledBlobBufferFactory f(64), one(4096);
    std::string group(4, '\0');
    group[0] = 1;
    group[1] = 5;
    group += "request-group-0001";
    group.append(2, '\2');
    const std::string options =
        option(34, group) + option(37, std::string("\0\0\0\x1e", 4));
    kuwb::Blob area(&f);
    MessageUtil::appendPayload(&area, 0, chunkedOptions(&f, "body"));
    for (const std::string &payloads : {std::string(), optionBytesOf(area)}) {
        const std::string bytes = message(options, payloads);
        for (bool idFirst : {false, true}) {
            const std::string expected =
                layoutTrace(chunkedOptions(&one, bytes), 0, true, idFirst);
            EXPECT_NE(std::string::npos,
                      expected.find(",request-group-0001"))
                << expected;
            for (int before = 1; before < int(bytes.size()); ++before) {
                EXPECT_EQ(expected,
                          layoutTrace(cutInto(bytes, {before, 1 << 20}), 0,
                                      true, idFirst))
                    << "cut at " << before << ", payloads "
                    << payloads.size() << ", id first " << idFirst;
            }
        }
    }
}

}  // namespace

namespace {

// Where each walk of `m` stands when it ends (by next() or by steps of
// `step` bytes), and where it still stands after the iterators are bound
// to `other` without an element: positions as offsets into `m`, equal for
// the same bytes in one buffer (whose elements lie whole in the view and
// keep no content position) and in many.
std::string endTrace(const kuwb::Blob &m, const kuwb::Blob &other, int step)
{
    std::ostringstream t;
    const auto at = [&m](moxu::BlobPosition p) {
        int offset = -1;
        moxu::BlobPositionUtil::offset(&offset, m, p);
        return offset;
    };
    OptionsIterator o;
    PayloadIterator p;
    o.init(m);
    p.init(m);
    int elements = 0;
    for (bool more = o.hasCurrent(); more;
         more = step ? o.advance(step) : o.next()) {
        ++elements;
    }
    for (bool more = p.hasCurrent(); more;
         more = step ? p.advance(step) : p.next()) {
        ++elements;
    }
    t << elements << " options " << at(o.position()) << "/"
      << at(o.contentPosition()) << " payloads " << at(p.position()) << "/"
      << at(p.contentPosition());
    // No header: bound, no element loaded.
    t << " again " << o.init(other) << "," << p.init(other) << " options "
      << at(o.position()) << "/" << at(o.contentPosition()) << " payloads "
      << at(p.position()) << "/" << at(p.contentPosition());
    return t.str();
}

// Random requests, some bytes then broken, in one buffer, byte by byte and
// cut at random places: every walk ends where it ends in the others, and
// binding the iterators to another message keeps that.
TEST(OptionsIteratorTest, WalksEndWhereTheyEndInAnyBuffers)
{
    std::mt19937                  random(20270102);
    kuwb::PooledBlobBufferFactory f(64), one(1 << 16), bytewise(1);
    const auto                    pick = [&random](int n) {
        return int(std::uniform_int_distribution<int>(0, n - 1)(random));
    };
    const std::string group = std::string("\1\2\0\0group\3\3\3", 12);
    const kuwb::Blob  none  = chunkedOptions(&one, "no header");
    for (int round = 0; round < 300; ++round) {
        std::string options;
        for (int i = pick(4); i > 0; --i) {
            switch (pick(4)) {
              case 0: options += option(37, std::string("\0\0\0\x1e", 4)); break;
              case 1: options += option(34, group); break;
              case 2: options += typedOption("text/plain", std::string(std::size_t(pick(9)), 't')); break;
              default: options += option(39, std::string(std::size_t(pick(12)), 'w')); break;
            }
        }
        kuwb::Blob area(&f);
        for (int i = pick(3); i > 0; --i) {
            MessageUtil::appendPayload(
                &area, std::uint8_t(pick(3)),
                chunkedOptions(&f, std::string(std::size_t(pick(300)), 'z')));
        }
        std::string bytes = message(options, optionBytesOf(area));
        for (int i = pick(3); i > 0; --i) {
            const int at = 20 + pick(int(bytes.size()) - 20);
            bytes[std::size_t(at)] = char(pick(256));
        }
        for (int step : {0, 4, 1}) {
            const std::string expected =
                endTrace(chunkedOptions(&bytewise, bytes), none, step);
            ASSERT_EQ(expected,
                      endTrace(chunkedOptions(&one, bytes), none, step))
                << "round " << round << ", step " << step;
            std::vector<int> sizes;
            for (int i = 0; i < 40; ++i) {
                sizes.push_back(1 + pick(pick(3) ? 64 : 8));
            }
            ASSERT_EQ(expected, endTrace(cutInto(bytes, sizes), none, step))
                << "round " << round << ", step " << step;
        }
    }
    // Two options ending the message, cut in two at every byte, walked by
    // next() and by a step from the first option to 2 bytes before the
    // end: the walk leaves the buffer the first option may lie whole in
    // and ends where no option header fits.
    const std::string bytes =
        message(option(37, std::string("\0\0\0\x1e", 4)) + option(34, group),
                "");
    const int toTheEnd = int(bytes.size()) - 24 - 2;  // header and "svc"
    for (int step : {0, toTheEnd}) {
        const std::string expected =
            endTrace(chunkedOptions(&bytewise, bytes), none, step);
        for (int before = 1; before < int(bytes.size()); ++before) {
            ASSERT_EQ(expected,
                      endTrace(cutInto(bytes, {before, 1 << 20}), none, step))
                << "cut at " << before << ", step " << step;
        }
    }
}

}  // namespace

// A step by `advance` reads the option it reaches for itself, as `next`
// does: nothing of the option left behind (its kind, its loaded value)
// survives the step, whatever was read of it and however the message lies
// in buffers.
TEST(OptionsIteratorTest, AStepByAdvanceForgetsTheOptionLeftBehind)
{
    const std::string userId = std::string("\0\0\0\1\0\0\0\2\0\0\0\3\0\0\0\4"
                                           "\0\0\0\5WXYZ\0\0\1\0", 28);
    const std::string options =
        option(37, std::string("\0\0\0\x1e", 4)) + option(33, userId)
        + option(36, std::string("\xff\xff\x01\x02", 4))
        + typedOption("text/plain", "hello") + option(35, "\1\2\3\4")
        + option(37, std::string("\0\0\0\x07", 4)) + option(7, "x")
        + option(39, "reason") + option(34, std::string("\1\1\0\0id\0\2", 8));
    // What a reader can see of the current option, read before and after
    // its value is loaded (a kind whose value loads is loaded).
    const auto seen = [](OptionsIterator *it) {
        std::ostringstream out;
        const auto         values = [&] {
            out << it->isValueLoaded() << ' ' << it->uuid() << ' ' << it->sn() << ' '
                << it->tuid() << ' ' << it->terminalCustomer() << ' '
                << it->department() << ' ' << it->luw() << ' '
                << it->tolmOverrides() << ' ' << it->requestGroupIdWords() << ';';
        };
        values();
        int       kind = 0;
        const int rc   = it->type(&kind);
        out << it->typeByte() << ' ' << rc << ' ' << (rc == 0 ? kind : 0) << ' '
            << it->contentLength() << ';';
        if (rc == 0) {
            it->loadValue();
        }
        values();
        return out.str();
    };
    for (int size : {1, 3, 4096}) {
        kuwb::PooledBlobBufferFactory f(size);
        const kuwb::Blob m = chunkedOptions(&f, message(options, ""));
        OptionsIterator  byNext, byAdvance;
        ASSERT_EQ(0, byNext.init(m));
        ASSERT_EQ(0, byAdvance.init(m));
        int steps = 0;
        while (byNext.hasCurrent()) {
            ASSERT_TRUE(byAdvance.hasCurrent()) << size << " step " << steps;
            ASSERT_EQ(seen(&byNext), seen(&byAdvance)) << size << " step " << steps;
            const int words = byAdvance.words();
            ASSERT_EQ(byNext.next(), byAdvance.advance(words * 4))
                << size << " step " << steps;
            ++steps;
        }
        EXPECT_FALSE(byAdvance.hasCurrent());
        EXPECT_EQ(9, steps) << size;
    }
}
