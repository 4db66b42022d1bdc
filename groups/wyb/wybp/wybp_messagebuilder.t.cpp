/*
 * Checks that messages written straight onto a blob by the builder hold the same bytes as those
 * put together by MessageUtil's element writers and buildMessage. Each Shape goes down both paths:
 * referenceMessage gathers options and payloads in two areas and joins them, while buildShape
 * makes one pass of start, add calls and finish on the output blob. Both use the same session id,
 * flags and content pattern, so the results can be compared byte for byte. The remaining tests pin
 * down which contents are shared, what refused calls leave behind and what stays after a message
 * is given up.
 */
#include <wybp_messagebuilder.h>

#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using wybp::MessageBuilder;
using wybp::MessageHeader;
using wybp::MessageUtil;

std::string builtBytes(const kuwb::Blob &blob)
{
    std::string s;
    kuwb::BlobUtil::copyToString(&s, blob);
    return s;
}

kuwb::Blob builderBlob(kuwb::BlobBufferFactory *factory, const std::string &bytes)
{
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
    return blob;
}

// `n` bytes that repeat every 19. As 19 has no common factor with 4 or with a power of two, a
// piece put a word or a buffer too early or late shows up as different bytes. No byte is 0, so the
// text also serves as a URL, which loadHeader refuses with a 0 byte in it.
std::string pattern(int n)
{
    std::string s(std::size_t(n), '\0');
    for (int i = 0; i < n; ++i) {
        s[std::size_t(i)] = char('a' + i % 19);
    }
    return s;
}

// One element: an option (`payload` false) or a payload, typed when
// `contentType` is set, or a cancel reason.
struct Element {
    bool        payload;
    // Read only when `contentType` is empty and `cancelReason` is false: a typed element gets its
    // type byte from the length of its content type, and a cancel reason is always option 39.
    int         type;
    std::string contentType;
    int         size;
    // Tested before the other fields, so it wins over a content type set in the same element.
    bool        cancelReason = false;
};

// The options must come before the payloads in `elements`: the builder refuses an option after a
// payload, while referenceMessage would quietly sort it into its own area.
struct Shape {
    std::uint8_t         opcode;
    std::string          url;
    // Shares byte 17 of the header with the URL's word count, so it is written only when `url` is
    // empty.
    std::uint8_t         status;
    std::vector<Element> elements;
};

// The message through the element writers and buildMessage.
std::string referenceMessage(const Shape &shape, std::uint32_t id)
{
    // Buffers of 32 bytes are enough here, as only the bytes of the result are compared, not how
    // they are spread over buffers.
    kuwb::PooledBlobBufferFactory f(32);
    kuwb::Blob options(&f), payloads(&f), message(&f);
    for (const Element &e : shape.elements) {
        const std::string bytes   = pattern(e.size);
        const kuwb::Blob  content = builderBlob(&f, bytes);
        kuwb::Blob       *area    = e.payload ? &payloads : &options;
        int               rc;
        if (e.cancelReason) {
            rc = MessageUtil::appendCancelReasonOption(area, bytes.data(),
                                                       e.size);
        }
        else if (!e.contentType.empty()) {
            rc = e.payload ? MessageUtil::appendTypedPayload(area,
                                                             e.contentType,
                                                             content)
                           : MessageUtil::appendTypedOption(area,
                                                            e.contentType,
                                                            content);
        }
        else {
            rc = e.payload ? MessageUtil::appendPayload(
                                 area, std::uint8_t(e.type), content)
                           : MessageUtil::appendOption(area,
                                                       std::uint8_t(e.type),
                                                       bytes.data(), e.size);
        }
        // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_EQ(0, rc);
    }
    // Session 7 and flags 0x15 must stay equal to those buildShape gives to start, or every
    // comparison fails.
    EXPECT_EQ(0, MessageUtil::buildMessage(&message, shape.opcode, 7, id,
                                           shape.url, shape.status, 0x15,
                                           options, payloads));
    return builtBytes(message);
}

// The message through the builder, contents from `factory`.
int buildShape(MessageBuilder          *builder,
               const Shape             &shape,
               std::uint32_t            id,
               kuwb::BlobBufferFactory *factory)
{
    // The first code that is not 0 ends the attempt and is returned as it is, with neither finish
    // nor abandon called on the message.
    if (int rc = builder->start(shape.opcode, 7, id, shape.url, shape.status,
                                0x15)) {
        return rc;
    }
    for (const Element &e : shape.elements) {
        const std::string bytes   = pattern(e.size);
        // The text and the content blob die at the end of each pass, before finish, so the builder
        // cannot rely on either one outliving its add call.
        const kuwb::Blob  content = builderBlob(factory, bytes);
        int               rc;
        if (e.cancelReason) {
            rc = builder->addCancelReasonOption(bytes.data(), e.size);
        }
        else if (!e.contentType.empty()) {
            rc = e.payload ? builder->addTypedPayload(e.contentType, content)
                           : builder->addTypedOption(e.contentType, content);
        }
        else {
            rc = e.payload
                     ? builder->addPayload(std::uint8_t(e.type), content)
                     : builder->addOption(std::uint8_t(e.type), bytes.data(),
                                          e.size);
        }
        if (rc != 0) {
            return rc;
        }
    }
    return builder->finish();
}

std::vector<Shape> shapes()
{
    // The sizes sit on the edges of the format. Padding takes 1 to 4 bytes, the last of them
    // holding the count: "abc" fills one word, "abcd" two. A URL of 1019 bytes takes 1020, or 255
    // words, the most one byte can count. A content type of 507 bytes takes 127 words, giving the
    // type byte 128 + 127 = 255. Contents of 1023, 1024 and 1025 bytes lie around the limit
    // between copying and sharing. An empty plain payload still gets 4 pad bytes, an empty typed
    // one none.
    std::vector<Shape> s = {
        {MessageHeader::e_REQUEST, pattern(30), 0,
         {{false, 34, "", 24}, {false, 37, "", 4}, {true, 0, "", 256}}},
        {MessageHeader::e_REQUEST, "", 0, {}},
        {MessageHeader::e_CANCEL_REQUEST, "", 0, {}},
        {MessageHeader::e_REQUEST, "abc", 0, {{true, 3, "", 0}}},
        {MessageHeader::e_REQUEST, "abcd", 0,
         {{false, 0, "", 0, true}, {true, 0, "text/xml", 0}}},
        {MessageHeader::e_REQUEST, pattern(1019), 0,
         {{false, 0, "system/timeout", 4}, {true, 1, "", 16384}}},
        {MessageHeader::e_RESPONSE, "", 2,
         {{false, 36, "", 1024}, {false, 38, "", 1025},
          {true, 0, "application/json", 1023}, {true, 0, "", 1024},
          {true, 4, "", 1025}, {true, 0, pattern(507), 5000}}},
        {MessageHeader::e_CANCEL_RESPONSE, "", 6,
         {{false, 0, "x/y", 2049}, {false, 39, "", 3000, true}}},
    };
    return s;
}

// Several messages in a row, after bytes already in the blob (so that the
// header falls at every place of a buffer, across buffers too), equal the
// messages of the element writers and buildMessage.
TEST(MessageBuilderTest, MatchesBuildMessageByteForByte)
{
    const std::vector<Shape> all = shapes();
    // In buffers of 7 bytes the 20-byte header is spread over at least three, and no buffer ends
    // on a word for long; 4096 gives the case where most items fit in one piece.
    for (int size : {7, 64, 4096}) {
        // 21 fills three buffers of 7 exactly, leaving no room, and 63 leaves a single byte in a
        // buffer of 64.
        for (int prefix : {0, 1, 5, 17, 21, 63}) {
            SCOPED_TRACE(::testing::Message() << "buffers of " << size
                                              << ", prefix " << prefix);
            kuwb::PooledBlobBufferFactory f(size);
            kuwb::Blob  out      = builderBlob(&f, pattern(prefix));
            std::string expected = pattern(prefix);
            {
                MessageBuilder builder(&out);
                for (std::size_t i = 0; i < all.size(); ++i) {
                    ASSERT_EQ(0, buildShape(&builder, all[i],
                                            std::uint32_t(i), &f))
                        << i;
                    expected += referenceMessage(all[i], std::uint32_t(i));
                    // Compared after each message and without a flush, so finish alone must leave
                    // the blob complete, and a failure names the first message that differs.
                    ASSERT_EQ(expected, builtBytes(out)) << i;
                }
            }
            // Checked again once the builder is gone: its destructor must neither add nor remove
            // bytes after a finished message.
            EXPECT_EQ(expected, builtBytes(out));
            // The stream frames back into the same messages.
            kuwb::BlobUtil::erase(&out, 0, prefix);
            for (std::size_t i = 0; i < all.size(); ++i) {
                kuwb::Blob    message(&f);
                int           needed = 0;
                MessageHeader header;
                // True alone does not prove that a message was cut out: extractMessage also
                // returns true, with an empty message, when the input is too short. The header
                // checks that follow tell the two apart.
                ASSERT_TRUE(MessageUtil::extractMessage(&message, &needed,
                                                        &out));
                EXPECT_EQ(0, MessageUtil::loadHeader(&header, message)) << i;
                EXPECT_EQ(i, header.requestId);
            }
            // Nothing may be left over, so the length words of the messages add up to exactly the
            // bytes written.
            EXPECT_EQ(0, out.length());
        }
    }
}

// Random messages of small parts, written one after another onto blobs of
// small buffers (after a random prefix, so that every step of the builder
// meets a full room, a part room or none) from contents that themselves
// lie in one buffer or across several, equal those of the element writers
// and buildMessage: the writes that fit the room take the short way, the
// others the general one, and both give the same bytes.
TEST(MessageBuilderTest, RandomMessagesMatchBuildMessage)
{
    // The fixed seed makes a failing round come back on the next run with the same standard
    // library.
    std::mt19937 random(20261231);
    // A number from 0 to n - 1; `n` must be at least 1, or the range would be empty.
    const auto   pick = [&random](int n) {
        return int(std::uniform_int_distribution<int>(0, n - 1)(random));
    };
    for (int round = 0; round < 40; ++round) {
        const int size        = 4 + pick(200);
        const int contentSize = 4 + pick(300);
        // From 0 up to and including `size`: the top value fills the first buffer to its end, so
        // the first header finds no room there.
        const int prefix      = pick(size + 1);
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << ", buffers of " << size
                     << ", contents in " << contentSize << ", prefix "
                     << prefix);
        kuwb::PooledBlobBufferFactory f(size), contents(contentSize);
        kuwb::Blob  out      = builderBlob(&f, pattern(prefix));
        std::string expected = pattern(prefix);
        // One builder serves all 12 messages of a round, so whatever it keeps from one message is
        // put to the test by the next.
        MessageBuilder builder(&out);
        for (int i = 0; i < 12; ++i) {
            const std::uint8_t opcodes[] = {
                MessageHeader::e_REQUEST, MessageHeader::e_RESPONSE,
                MessageHeader::e_CANCEL_REQUEST,
                MessageHeader::e_CANCEL_RESPONSE};
            Shape shape{opcodes[pick(4)], "", std::uint8_t(pick(7)), {}};
            if (shape.opcode == MessageHeader::e_REQUEST) {
                shape.url = pattern(pick(3) == 0 ? 0 : pick(70));
            }
            for (int o = pick(4); o > 0; --o) {
                const int  kinds[] = {0, 33, 34, 36, 37, 39};
                const bool cancel  = pick(6) == 0;
                // The calls of `pick` in a braced list run from left to right by the language's
                // rules, which keeps the sequence of shapes repeatable.
                shape.elements.push_back(
                    {false, kinds[pick(6)], pick(5) == 0 ? "x/y" : "",
                     pick(3) == 0 ? 0 : pick(60), cancel});
            }
            for (int n = pick(3); n > 0; --n) {
                // Sizes reach 1099, so a few payloads pass 1024 bytes and are shared between
                // copied ones; one in four is under 8 bytes, which covers every pad length.
                shape.elements.push_back(
                    {true, pick(5), pick(5) == 0 ? "text/xml" : "",
                     pick(4) == 0 ? pick(8) : pick(1100)});
            }
            ASSERT_EQ(0, buildShape(&builder, shape, std::uint32_t(i),
                                    &contents))
                << i;
            expected += referenceMessage(shape, std::uint32_t(i));
            ASSERT_EQ(expected, builtBytes(out)) << i;
        }
    }
}

TEST(MessageBuilderTest, LargeContentsAreSharedSmallOnesCopied)
{
    // Buffers of 4096 hold either content whole, so looking at the content's first buffer is
    // enough.
    kuwb::PooledBlobBufferFactory f(4096);
    for (int n : {1024, 1025}) {
        kuwb::Blob     out(&f), content = builderBlob(&f, pattern(n));
        MessageBuilder builder(&out);
        ASSERT_EQ(0, builder.start(MessageHeader::e_REQUEST, 1, 2, "u", 0, 0));
        ASSERT_EQ(0, builder.addPayload(0, content));
        ASSERT_EQ(0, builder.finish());
        bool shared = false;
        for (int i = 0; i < out.numBuffers(); ++i) {
            // Compares the storage itself and not the bytes, which are equal whether the content
            // was copied or shared.
            shared |= out.buffer(i).buffer() == content.buffer(0).buffer();
        }
        EXPECT_EQ(n > 1024, shared) << n;
    }
}

TEST(MessageBuilderTest, RefusalsLeaveTheBlobAndMessageAsTheyWere)
{
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob     out = builderBlob(&f, "prev"), none, content(&f);
    MessageBuilder builder(&out);
    EXPECT_EQ(MessageBuilder::k_NOT_STARTED, builder.finish());
    // 1020 bytes and their padding need 256 words, one more than the header's single byte can
    // count.
    EXPECT_EQ(MessageUtil::k_URL_TOO_LONG,
              builder.start(1, 0, 0, std::string(1020, 'u'), 0, 0));
    EXPECT_FALSE(builder.isBuilding());

    ASSERT_EQ(0, builder.start(1, 0, 9, "u", 0, 0));
    // The refused start must not touch the open message: the comparison at the end still expects
    // request 9 and the URL "u".
    EXPECT_EQ(MessageBuilder::k_ALREADY_STARTED,
              builder.start(1, 0, 0, "v", 0, 0));
    EXPECT_EQ(MessageUtil::k_BAD_LENGTH, builder.addOption(9, "x", -1));
    // Type bytes from 128 up mark elements whose type is a text, so a plain option may not use
    // them.
    EXPECT_EQ(MessageUtil::k_BAD_LENGTH, builder.addOption(128, "x", 1));
    // 508 bytes pad to 128 words, and 128 + 128 no longer fits the type byte.
    EXPECT_EQ(MessageUtil::k_CONTENT_TYPE_TOO_LONG,
              builder.addTypedOption(std::string(508, 't'), none));
    EXPECT_EQ(MessageUtil::k_CONTENT_TYPE_TOO_LONG,
              builder.addTypedPayload(std::string(508, 't'), none));
    // One header word and one pad word come on top of the 65533 words of content, giving 65535,
    // the largest count the header's 16-bit field holds.
    const std::string big(65533 * 4, 'b');  // a 65535-word option
    const std::string bigger(65534 * 4, 'b');  // 65536 words
    EXPECT_EQ(MessageUtil::k_OPTIONS_TOO_LARGE,
              builder.addOption(9, bigger.data(), int(bigger.size())));
    ASSERT_EQ(0, builder.addOption(9, big.data(), int(big.size())));
    // The message's whole options area is bounded too.
    EXPECT_EQ(MessageUtil::k_OPTIONS_TOO_LARGE, builder.addOption(9, "", 0));
    // Even the smallest typed option needs 2 words, one for its header and one for "a" with its
    // padding, and the area is already full.
    EXPECT_EQ(MessageUtil::k_OPTIONS_TOO_LARGE,
              builder.addTypedOption("a", none));
    ASSERT_EQ(0, builder.addPayload(0, none));
    EXPECT_EQ(MessageBuilder::k_OPTION_AFTER_PAYLOAD,
              builder.addOption(9, "x", 1));
    EXPECT_EQ(MessageBuilder::k_OPTION_AFTER_PAYLOAD,
              builder.addTypedOption("a/b", none));
    ASSERT_EQ(0, builder.finish());

    // The expected message is made from the accepted calls alone, so equality shows that no
    // refused call left a trace.
    kuwb::Blob options(&f), payloads(&f), message(&f);
    MessageUtil::appendOption(&options, 9, big.data(), int(big.size()));
    MessageUtil::appendPayload(&payloads, 0, none);
    MessageUtil::buildMessage(&message, 1, 0, 9, "u", 0, 0, options,
                              payloads);
    EXPECT_EQ("prev" + builtBytes(message), builtBytes(out));
}

TEST(MessageBuilderTest, AbandonedMessagesLeaveNoBytes)
{
    for (int size : {8, 4096}) {
        kuwb::PooledBlobBufferFactory f(size);
        // 3000 bytes are above the copy limit, so this content goes out by sharing its buffers.
        kuwb::Blob out = builderBlob(&f, "prev"),
                   big = builderBlob(&f, pattern(3000));
        {
            MessageBuilder builder(&out);
            builder.abandon();  // nothing begun: nothing happens
            ASSERT_EQ(0, builder.start(1, 0, 1, "u", 0, 0));
            builder.addOption(9, "abc", 3);
            builder.abandon();
            EXPECT_FALSE(builder.isBuilding());
            builder.flush();
            EXPECT_EQ("prev", builtBytes(out));

            // Once a shared content has gone out, the bytes are taken back.
            ASSERT_EQ(0, builder.start(1, 0, 2, "u", 0, 0));
            ASSERT_EQ(0, builder.addPayload(0, big));
            builder.abandon();
            builder.flush();
            EXPECT_EQ("prev", builtBytes(out)) << size;

            // Message 3 is finished and message 4 left open with a shared content: the destructor
            // must take back the second and keep the first.
            ASSERT_EQ(0, builder.start(1, 0, 3, "u", 0, 0));
            ASSERT_EQ(0, builder.finish());
            ASSERT_EQ(0, builder.start(1, 0, 4, "u", 0, 0));
            ASSERT_EQ(0, builder.addPayload(0, big));
        }  // destroyed unfinished
        kuwb::Blob none, message(&f);
        MessageUtil::buildMessage(&message, 1, 0, 3, "u", 0, 0, none, none);
        EXPECT_EQ("prev" + builtBytes(message), builtBytes(out)) << size;
        // New bytes after the taken-back ones land in the blob's own
        // buffers, not in the shared content.
        kuwb::BlobUtil::appendBytes(&out, "tail", 4);
        // `out` held these very buffers for a while, so a "tail" written into one of them would
        // show up here as changed content.
        EXPECT_EQ(pattern(3000), builtBytes(big));
    }
}

}  // namespace
