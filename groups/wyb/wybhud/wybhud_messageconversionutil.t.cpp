/*
 * Checks both directions of the conversion against hand-written wire bytes. The fixture turns byte
 * lists into blobs and wraps option and payload areas in a routing message, which `toMessage`
 * reads back. `toBlobs` is checked by its exact bytes and by round trips, and `buildMessage` by
 * comparing it with the two steps it combines. Malformed and oversized elements are covered too,
 * with both the return code and the elements that survive being checked.
 */
#include <wybhud_messageconversionutil.h>

#include <hudt_message.h>

#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using wybhud::MessageConversionUtil;
using wybp::MessageUtil;

// Googletest makes a new fixture object for each test, so no buffers are shared between tests. The
// blobs are locals of the test bodies and are gone before the factory that supplied their buffers.
struct Fixture {
    kuwb::PooledBlobBufferFactory factory{64};

    // An empty list passes length 0, which the cases with empty data rely on. The cast to int is
    // in range: the longest list here has 4 * 65535 = 262140 bytes.
    kuwb::Blob blob(const std::vector<unsigned char> &bytes)
    {
        kuwb::Blob b(&factory);
        kuwb::BlobUtil::appendBytes(&b, reinterpret_cast<const char *>(bytes.data()),
                                    int(bytes.size()));
        return b;
    }

    // The areas go in as given. The error tests depend on this, since the build is expected to
    // return 0 even around a malformed option or payload, leaving `toMessage` to find the damage.
    kuwb::Blob message(const kuwb::Blob &options, const kuwb::Blob &payloads)
    {
        kuwb::Blob out(&factory);
        EXPECT_EQ(0, MessageUtil::buildMessage(&out, wybp::MessageHeader::e_RESPONSE, 1, 2, "",
                                               0, 0, options, payloads));
        return out;
    }

    // Unsigned values matter here: type bytes such as 130 or 132 would come out negative where
    // plain `char` is signed, and would not equal the numbers in the tables.
    static std::vector<unsigned char> bytes(const kuwb::Blob &b)
    {
        std::string text;
        kuwb::BlobUtil::copyToString(&text, b);
        return std::vector<unsigned char>(text.begin(), text.end());
    }

    static std::string text(const kuwb::Blob &b)
    {
        std::string t;
        kuwb::BlobUtil::copyToString(&t, b);
        return t;
    }
};

struct MessageConversionUtilTest : Fixture, ::testing::Test {};

// The areas given to the builder are blobs without a factory, which is enough as nothing is
// written to them. On the way back, no elements must mean no bytes, not even padding.
TEST_F(MessageConversionUtilTest, EmptyMessageBothWays)
{
    hudt::Message converted;
    EXPECT_EQ(0, MessageConversionUtil::toMessage(&converted, message(kuwb::Blob(), kuwb::Blob())));
    EXPECT_TRUE(converted.options().empty());
    EXPECT_TRUE(converted.payload().empty());

    kuwb::Blob options(&factory), payloads(&factory);
    EXPECT_EQ(0, MessageConversionUtil::toBlobs(&options, &payloads, converted));
    EXPECT_EQ(0, options.length());
    EXPECT_EQ(0, payloads.length());
}

TEST_F(MessageConversionUtilTest, WritesTheWireLayoutOfEachElement)
{
    typedef std::vector<unsigned char> Bytes;
    // Padding bytes hold their own count, and data that already fills its words gets a whole extra
    // word: 4 bytes of timeout give 4 + 4 + 4 = 12 bytes, 3 words. Empty data is padded in the
    // payload row but not in the option rows. A typed name is padded likewise: "system/timeout" is
    // 14 + 2 = 16 bytes, 4 words, so its type byte is 128 + 4 = 132. "Raw" travels typed because
    // names match by case.
    const struct Case {
        const char *type;
        bool        option;
        Bytes       data;
        Bytes       wire;
    } cases[] = {
        // A listed option: u16 words, header words 1, code; data; padding.
        {"application/json", true, {'h', 'i'}, {0, 2, 1, 5, 'h', 'i', 2, 2}},
        {"system/timeout", true, {0, 0, 0, 9}, {0, 3, 1, 37, 0, 0, 0, 9, 4, 4, 4, 4}},
        // A listed payload: u32 words, 0, 2, 0, code.
        {"raw", false, {}, {0, 0, 0, 3, 0, 2, 0, 0, 4, 4, 4, 4}},
        {"ber", false, {7}, {0, 0, 0, 3, 0, 2, 0, 2, 7, 3, 3, 3}},
        // Names without a code in their area travel typed (128 + name words).
        {"system/timeout", false, {1}, {0, 0, 0, 7, 0, 2, 0, 132, 's', 'y', 's', 't', 'e', 'm',
                                        '/', 't', 'i', 'm', 'e', 'o', 'u', 't', 2, 2, 1, 3, 3, 3}},
        {"unknown", true, {}, {0, 3, 1, 130, 'u', 'n', 'k', 'n', 'o', 'w', 'n', 1}},
        {"Raw", true, {}, {0, 2, 1, 129, 'R', 'a', 'w', 1}},
    };
    for (const Case &c : cases) {
        hudt::Message message;
        (c.option ? message.options() : message.payload()).emplace_back(c.type, blob(c.data));
        kuwb::Blob options(&factory), payloads(&factory);
        EXPECT_EQ(0, MessageConversionUtil::toBlobs(&options, &payloads, message));
        EXPECT_EQ(c.wire, bytes(c.option ? options : payloads)) << c.type;
        // The other area must stay untouched, even for a name listed only there.
        EXPECT_EQ(0, (c.option ? payloads : options).length()) << c.type;
    }
}

TEST_F(MessageConversionUtilTest, RoundTripKeepsTypesDataAndOrder)
{
    hudt::Message original;
    original.options().emplace_back("system/timeout", blob({0, 0, 0, 30}));
    original.options().emplace_back("application/bson", blob({1, 2, 3}));
    original.options().emplace_back("raw", blob({}));
    original.payload().emplace_back("application/json", blob({'{', '}'}));
    original.payload().emplace_back("text/plain", blob({'x', 'y', 'z', 'w', 'v'}));

    kuwb::Blob options(&factory), payloads(&factory);
    ASSERT_EQ(0, MessageConversionUtil::toBlobs(&options, &payloads, original));
    const kuwb::Blob wire = message(options, payloads);

    hudt::Message converted;
    ASSERT_EQ(0, MessageConversionUtil::toMessage(&converted, wire));
    // Asserted rather than expected, because the loops below index both lists by these counts.
    ASSERT_EQ(3u, converted.options().size());
    ASSERT_EQ(2u, converted.payload().size());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(original.options()[i].type(), converted.options()[i].type()) << i;
        EXPECT_EQ(text(original.options()[i].data()), text(converted.options()[i].data())) << i;
    }
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(original.payload()[i].type(), converted.payload()[i].type()) << i;
        EXPECT_EQ(text(original.payload()[i].data()), text(converted.payload()[i].data())) << i;
    }

    // The element data shares the message's buffers.
    const kuwb::Blob &data = converted.payload()[1].data();
    // Without a data buffer, `buffer(0)` below would have nothing to refer to.
    ASSERT_GT(data.numDataBuffers(), 0);
    // A copy would have its first byte at an address outside all buffers of `wire`; shared data
    // starts inside one of them.
    bool shared = false;
    for (int i = 0; i < wire.numBuffers(); ++i) {
        const char *begin = wire.buffer(i).data();
        shared = shared || (data.buffer(0).data() >= begin
                            && data.buffer(0).data() < begin + wire.buffer(i).size());
    }
    EXPECT_TRUE(shared);
}

// The numeric code does not survive the trip: 7 and 9 both come back as the name "unknown", 7
// characters and 1 pad byte, so 2 words and type byte 128 + 2 = 130.
TEST_F(MessageConversionUtilTest, UnlistedCodesReadAsUnknownAndGoBackTyped)
{
    // Option code 7 and payload code 9 are in no row of the table.
    const kuwb::Blob wire = message(blob({0, 2, 1, 7, 'a', 3, 3, 3}),
                                    blob({0, 0, 0, 3, 0, 2, 0, 9, 'b', 'c', 2, 2}));
    hudt::Message converted;
    ASSERT_EQ(0, MessageConversionUtil::toMessage(&converted, wire));
    ASSERT_EQ(1u, converted.options().size());
    ASSERT_EQ(1u, converted.payload().size());
    EXPECT_EQ("unknown", converted.options()[0].type());
    EXPECT_EQ("a", text(converted.options()[0].data()));
    EXPECT_EQ("unknown", converted.payload()[0].type());
    EXPECT_EQ("bc", text(converted.payload()[0].data()));

    kuwb::Blob options(&factory), payloads(&factory);
    ASSERT_EQ(0, MessageConversionUtil::toBlobs(&options, &payloads, converted));
    // The type byte is the fourth of an option's 4 header bytes and the last of a payload's 8,
    // hence the indexes 3 and 7.
    EXPECT_EQ(130, bytes(options)[3]) << "typed, with the name \"unknown\"";
    EXPECT_EQ(130, bytes(payloads)[7]);
}

TEST_F(MessageConversionUtilTest, ErrorsKeepWhatWasConverted)
{
    // A good option, then a typed option whose name's pad count (9) exceeds
    // the name: the name cannot be read.
    const kuwb::Blob badName = message(
        blob({0, 2, 1, 5, 'o', 'k', 2, 2, 0, 3, 1, 129, 'a', 'b', 9, 9, 'x', 3, 3, 3}),
        blob({0, 0, 0, 3, 0, 2, 0, 0, 'p', 3, 3, 3}));
    hudt::Message converted;
    // The name reader's code here is -22, giving -22 * 10 - 2 = -222; in the payload area below
    // the same failure gives -22 * 10 - 4 = -224.
    EXPECT_EQ(-222, MessageConversionUtil::toMessage(&converted, badName));
    ASSERT_EQ(1u, converted.options().size());
    EXPECT_EQ("application/json", converted.options()[0].type());
    EXPECT_TRUE(converted.payload().empty()) << "payloads are not read after the error";

    // The same in the payload area: c * 10 - 4.
    const kuwb::Blob badPayloadName = message(
        kuwb::Blob(), blob({0, 0, 0, 3, 0, 2, 0, 0, 'p', 3, 3, 3, 0, 0, 0, 4, 0, 2, 0, 129, 'a',
                            'b', 9, 9, 'x', 3, 3, 3}));
    hudt::Message payloadsOnly;
    EXPECT_EQ(-224, MessageConversionUtil::toMessage(&payloadsOnly, badPayloadName));
    ASSERT_EQ(1u, payloadsOnly.payload().size());
    EXPECT_EQ("p", text(payloadsOnly.payload()[0].data()));

    // No header at all.
    hudt::Message none;
    // Three bytes cannot hold a header, and this gives the same -1 as options that cannot be
    // iterated.
    EXPECT_EQ(-1, MessageConversionUtil::toMessage(&none, blob({1, 2, 3})));
    EXPECT_TRUE(none.options().empty());

    // A word count of 0 ends the area without an error.
    hudt::Message zero;
    EXPECT_EQ(0, MessageConversionUtil::toMessage(&zero, message(blob({0, 0, 1, 5}), kuwb::Blob())));
}

TEST_F(MessageConversionUtilTest, OversizedElementsAreRefusedAndTheRestWritten)
{
    // The data alone takes 65535 words, so the header word already puts the option over the limit.
    std::vector<unsigned char> big(4 * 65535, 'x');
    hudt::Message              message;
    message.options().emplace_back("raw", blob(big));
    message.options().emplace_back("raw", blob({'a'}));
    // The type byte leaves room for at most 127 name words, 508 bytes with at least one of
    // padding, hence 507 characters. This name would need 151 words.
    message.payload().emplace_back(std::string(600, 't'), blob({'b'}));
    message.payload().emplace_back("raw", blob({'c'}));
    kuwb::Blob options(&factory), payloads(&factory);
    // Both areas have a refused element; the option's code is returned because it came first.
    EXPECT_EQ(MessageUtil::k_OPTIONS_TOO_LARGE,
              MessageConversionUtil::toBlobs(&options, &payloads, message));
    // Header 4, data 1 and padding 3 make 8 bytes; the payload's longer header makes it 8 + 1 + 3
    // = 12.
    EXPECT_EQ(8, options.length()) << "only the small option";
    EXPECT_EQ(12, payloads.length()) << "only the payload with a short type";
}

TEST_F(MessageConversionUtilTest, BuildsWhatTheAreasAndTheBuilderMake)
{
    std::vector<unsigned char> big(4 * 65535, 'x');
    // The expected bytes are computed by the plain route instead of being listed, so a case needs
    // only its inputs.
    struct Case {
        const char                *name;
        std::vector<unsigned char> option;    // none when empty
        std::vector<unsigned char> payload;   // none when empty
        std::uint8_t               opcode;
        std::string_view           url;
    };
    const Case cases[] = {
        {"no elements, an answer", {}, {}, wybp::MessageHeader::e_RESPONSE, ""},
        {"no elements, a request", {}, {}, wybp::MessageHeader::e_REQUEST, "hv://svc/a"},
        {"an option", {'o', 'p', 't'}, {}, wybp::MessageHeader::e_RESPONSE, ""},
        {"a payload", {}, {'p', 'a', 'y', 'l', 'o', 'a', 'd'}, wybp::MessageHeader::e_REQUEST,
         "hv://svc/b"},
        {"both", {'o'}, {'p'}, wybp::MessageHeader::e_CANCEL_RESPONSE, ""},
        {"a refused option", big, {'p'}, wybp::MessageHeader::e_RESPONSE, ""},
    };
    for (const Case &c : cases) {
        hudt::Message message;
        if (!c.option.empty()) {
            message.options().emplace_back("raw", blob(c.option));
        }
        if (!c.payload.empty()) {
            message.payload().emplace_back("raw", blob(c.payload));
        }
        // The plain way: both areas written, then the message built.
        kuwb::Blob options(&factory), payloads(&factory), expected(&factory);
        // After a refusal `expected` stays empty, so the last comparison also checks that nothing
        // was built.
        int        expectedRc = MessageConversionUtil::toBlobs(&options, &payloads, message);
        if (expectedRc == 0) {
            expectedRc = MessageUtil::buildMessage(&expected, c.opcode, 3, 4, c.url, 1, 2,
                                                   options, payloads);
        }
        kuwb::Blob built(&factory);
        EXPECT_EQ(expectedRc, MessageConversionUtil::buildMessage(&built, c.opcode, 3, 4, c.url,
                                                                  1, 2, message, &factory))
            << c.name;
        EXPECT_EQ(text(expected), text(built)) << c.name;
    }
}

}  // namespace
