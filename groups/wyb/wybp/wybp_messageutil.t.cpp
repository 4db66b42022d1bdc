/*
 * Exercises the message builder, element writers, in-place setters, header parser, stream framing
 * and printer against bytes worked out by hand or spelled out by plain helper code. Small helpers
 * turn strings into blobs of a chosen buffer size and blobs back into strings, so one input can be
 * run over many buffer layouts and compared as hex. Fixed examples pin the wire bytes and result
 * codes. Randomized tests then compare whole messages, elements and frames with the plain
 * encodings, and often the buffer layout or sharing too. Several of them count how often a path
 * was taken and fail when it was taken too rarely, so a change of sizes or odds can break a test
 * without any byte being wrong.
 */
#include <wybp_messageutil.h>

#include <wybp_messageheader.h>
#include <wybp_payloaditerator.h>

#include <kuqso_socketutil.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using wybp::MessageHeader;
using wybp::MessageUtil;

// Flattens the blob, so a comparison of two results looks at their bytes only; tests that care how
// the bytes are split over buffers use `layoutOf` or `sharesBuffers` beside it.
std::string bytesOf(const kuwb::Blob &blob)
{
    std::string s;
    kuwb::BlobUtil::copyToString(&s, blob);
    return s;
}

// `bytes` in a blob of buffers of `size` bytes each.
kuwb::Blob chunked(kuwb::BlobBufferFactory *factory, const std::string &bytes)
{
    // The cut comes from the factory alone: "hello" over a factory of 3 gives buffers holding
    // "hel" and "lo". An empty string gives a blob without data, which the builders take as an
    // empty area.
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
    return blob;
}

// Bytes as two upper-case digits with a blank between them, so that a failed comparison shows
// which byte differs: "abc" gives "61 62 63".
std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned because a plain char may be signed: a byte such as 0xFF would
    // then shift to a negative index into `digits`.
    for (unsigned char c : s) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Bytes of a REQUEST with session id 7, request id 9, status 0 and no flags, the raw material that
// the parsing tests damage. The URL area starts at byte 20 and byte 17 holds its words. `options`
// and `payloads` have to be multiples of 4 bytes, or the builder refuses them and the expectation
// below fails.
std::string request(const std::string &url, const std::string &options = "",
                    const std::string &payloads = "")
{
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob o = chunked(&f, options), p = chunked(&f, payloads), m(&f);
    // EXPECT and not ASSERT: a fatal assertion returns from the function without a value, which
    // compiles only in functions returning void.
    EXPECT_EQ(0, MessageUtil::buildMessage(&m, MessageHeader::e_REQUEST, 7, 9,
                                           url, 0, 0, o, p));
    return bytesOf(m);
}

// Fixes the place of every header field. The 20 bytes read: length 0x14, opcode 4, 5 header words,
// 0 option words, session id 1, request id 2, the reserved byte, status 6 and flags 1. With
// buffers of 16 bytes the last word, which holds status and flags, lies in a second buffer.
TEST(MessageUtilTest, CancelResponseIsByteExact)
{
    kuwb::PooledBlobBufferFactory f(16);
    kuwb::Blob                    m(&f);
    ASSERT_EQ(0, MessageUtil::buildCancelResponse(&m, 1, 2, 6, 1));
    EXPECT_EQ("00 00 00 14 04 05 00 00 00 00 00 01 00 00 00 02 00 06 00 01",
              hex(bytesOf(m)));
    // Built into the blob that still holds the cancel response: the new message has to replace the
    // old one, not follow it.
    ASSERT_EQ(0, MessageUtil::buildCancelRequest(&m, 3, 4));
    EXPECT_EQ("00 00 00 14 03 05 00 00 00 00 00 03 00 00 00 04 00 00 00 00",
              hex(bytesOf(m)));
}

// A URL of n bytes takes n / 4 + 1 words, since at least one pad byte is written: 3 bytes take 1
// word with a single pad byte, 4 bytes take 2 words with four, 5 bytes take 2 words with three.
TEST(MessageUtilTest, UrlPaddingAndEmptyUrl)
{
    struct Case {
        std::string url;
        int         words;
        const char *tail;
    } cases[] = {
        {"abc", 1, "61 62 63 01"},
        {"abcd", 2, "61 62 63 64 04 04 04 04"},
        {"abcde", 2, "61 62 63 64 65 03 03 03"},
    };
    for (const Case &c : cases) {
        const std::string m = request(c.url);
        ASSERT_EQ(size_t(20 + c.words * 4), m.size()) << c.url;
        // Byte 17 counts the URL words of a REQUEST. The two checks on single bytes work because
        // the values are small: the messages are 24 or 28 bytes long, so the length word's low
        // byte is the whole length.
        EXPECT_EQ(c.words, m[17]);
        EXPECT_EQ(c.tail, hex(m.substr(20)));
        EXPECT_EQ(char(m.size()), m[3]);
    }
    // An empty URL: no word, byte 17 is the status argument.
    kuwb::PooledBlobBufferFactory f(64);
    // `none` has no factory at all, which is enough for an area that stays empty.
    kuwb::Blob                    none, m(&f);
    MessageUtil::buildMessage(&m, MessageHeader::e_REQUEST, 1, 2, "", 9, 0,
                              none, none);
    EXPECT_EQ(20, m.length());
    EXPECT_EQ(9, bytesOf(m)[17]);
    MessageHeader h;
    // The code unfolds step by step: -215 is -21 * 10 - 5, the URL cannot be read, and -21 is -2 *
    // 10 - 1, its area runs past the data. Nine words are 36 bytes from byte 20 on, in a message
    // that ends at byte 20.
    EXPECT_EQ(-215, MessageUtil::loadHeader(&h, m));  // 9 read as URL words
    // With status 0 the same byte reads as no URL words, so a REQUEST with an empty URL parses. A
    // caller that builds one has to pass 0 as the status.
    MessageUtil::buildMessage(&m, MessageHeader::e_REQUEST, 1, 2, "", 0, 0,
                              none, none);
    ASSERT_EQ(0, MessageUtil::loadHeader(&h, m));
    EXPECT_TRUE(h.url.empty());
    EXPECT_EQ(0, h.payloadWords);
}

// One hand-computed element per writer, in buffers of 8 bytes so that the longer elements span
// several. The area is emptied between the cases, as the writers append and never clear.
TEST(MessageUtilTest, ElementWritersPadAsTheFormatSays)
{
    kuwb::PooledBlobBufferFactory f(8);
    kuwb::Blob                    area(&f), empty;
    ASSERT_EQ(0, MessageUtil::appendCancelReasonOption(&area, "abc", 3));
    // Two words in all: one header word (length 2, the byte 1, kind 0x27, which is 39) and "abc"
    // with its one pad byte.
    EXPECT_EQ("00 02 01 27 61 62 63 01", hex(bytesOf(area)));

    area.removeAll();
    MessageUtil::appendPayload(&area, 5, empty);
    // An empty untyped content still gets a word of four pad bytes, so the element has 3 words:
    // two of header and one of padding.
    EXPECT_EQ("00 00 00 03 00 02 00 05 04 04 04 04", hex(bytesOf(area)));

    area.removeAll();
    MessageUtil::appendTypedPayload(&area, "", empty);
    // Without a content-type string and without content nothing follows the two header words. The
    // type byte is 0x80, that is 128 plus 0 words of string.
    EXPECT_EQ("00 00 00 02 00 02 00 80", hex(bytesOf(area)));

    area.removeAll();
    kuwb::Blob content = chunked(&f, "xy");
    MessageUtil::appendTypedOption(&area, "abcd", content);
    // The type byte 0x82 is 128 plus the 2 words that "abcd" takes with its four pad bytes. The
    // length is 4 words: the header, those 2, and one for "xy" with two pad bytes.
    EXPECT_EQ("00 04 01 82 61 62 63 64 04 04 04 04 78 79 02 02",
              hex(bytesOf(area)));
}

// True when some buffer of `a` holds bytes of one of `b`'s buffers.
bool sharesBuffers(const kuwb::Blob &a, const kuwb::Blob &b)
{
    // Compares the storage behind the buffers and not their data pointers, so two slices of one
    // buffer at different offsets count as shared. The loops run over `numBuffers()`, so a buffer
    // held only as spare room past the data counts as well.
    for (int i = 0; i < a.numBuffers(); ++i) {
        for (int j = 0; j < b.numBuffers(); ++j) {
            if (a.buffer(i).buffer() == b.buffer(j).buffer()) {
                return true;
            }
        }
    }
    return false;
}

// The wire padding in its plainest form, the reference for the writers.
std::string padded(const std::string &bytes)
{
    // Between 1 and 4, never 0: 5 bytes get three bytes of value 3, while 8 bytes, already whole
    // words, get four bytes of value 4. An empty string becomes four bytes of value 4, so callers
    // for whom an empty item takes no word have to leave this function out.
    const std::size_t pad = 4 - bytes.size() % 4;
    return bytes + std::string(pad, char(pad));
}

// Each writer is run with every content length over three area buffer sizes. For each the bytes
// are compared with the plain encoding and, where a content blob is passed, sharing is expected
// exactly above 1024 bytes. The area is rebuilt with "prev" before each writer, so one element
// cannot hide a mistake in the next.
TEST(MessageUtilTest, SmallContentsAreCopiedLargeOnesSharedSameBytes)
{
    // Around the sizes where the writers switch from copying to sharing,
    // with contents cut into 7-byte buffers and areas already holding data,
    // in buffers the element crosses (written through the stack) or fits
    // (written in place).
    kuwb::PooledBlobBufferFactory f(7);
    for (int size : {7, 64, 4096})
    for (int n : {1, 5, 1023, 1024, 1025, 1030, 2047, 2048, 2049, 5000}) {
        SCOPED_TRACE("content " + std::to_string(n) + ", area buffers "
                     + std::to_string(size));
        kuwb::PooledBlobBufferFactory af(size);
        std::string bytes(std::size_t(n), '\0');
        for (int i = 0; i < n; ++i) {
            bytes[std::size_t(i)] = char('a' + i % 23);
        }
        kuwb::Blob content = chunked(&f, bytes);
        // The copy limit of one element counts content bytes without header or padding: 1024 are
        // copied and 1025 are shared.
        const bool shared  = n > 1024;

        kuwb::Blob area = chunked(&af, "prev");
        ASSERT_EQ(0, MessageUtil::appendPayload(&area, 3, content));
        // Two header words plus n / 4 + 1 words of padded content, in one division: n = 5 gives 17
        // / 4 = 4 words, which are 8 header bytes and 8 bytes of content and padding. The longest
        // content, 5000 bytes, gives 1253 words, so the two low bytes of the length are enough
        // below.
        const std::uint32_t words = std::uint32_t(n + 12) / 4;
        std::string header = {0, 0, char(words >> 8), char(words), 0, 2, 0, 3};
        EXPECT_EQ(hex("prev" + header + padded(bytes)), hex(bytesOf(area)));
        EXPECT_EQ(shared, sharesBuffers(area, content));

        area = chunked(&af, "prev");
        ASSERT_EQ(0, MessageUtil::appendTypedPayload(&area, "ab", content));
        // Two header words, one word for "ab" with its two pad bytes, then the padded content.
        // That one string word is what makes the type byte 0x81.
        const int typed = 2 + 1 + (n + 4) / 4;
        header = {0, 0, char(typed >> 8), char(typed), 0, 2, 0, char(0x81)};
        EXPECT_EQ(hex("prev" + header + padded("ab") + padded(bytes)),
                  hex(bytesOf(area)));
        EXPECT_EQ(shared, sharesBuffers(area, content));

        area = chunked(&af, "prev");
        ASSERT_EQ(0, MessageUtil::appendTypedOption(&area, "ab", content));
        // The same element as an option has one header word where the payload has two, hence one
        // word less.
        header = {char((typed - 1) >> 8), char(typed - 1), 1, char(0x81)};
        EXPECT_EQ(hex("prev" + header + padded("ab") + padded(bytes)),
                  hex(bytesOf(area)));
        EXPECT_EQ(shared, sharesBuffers(area, content));

        area = chunked(&af, "prev");
        // This writer takes a plain pointer, not a blob, so there is no buffer it could share and
        // only the bytes are compared.
        ASSERT_EQ(0, MessageUtil::appendOption(&area, 9, bytes.data(), n));
        const int option = (n + 8) / 4;
        header = {char(option >> 8), char(option), 1, 9};
        EXPECT_EQ(hex("prev" + header + padded(bytes)), hex(bytesOf(area)));

        // Whole messages: areas together up to 2 KiB are copied.
        const std::string options = padded(bytes.substr(0, std::size_t(n / 2)));
        // The options take half of the content and the payloads all of it, each padded to whole
        // words as an encoded area has to be. For n = 1030 that is 516 + 1032 = 1548 bytes, still
        // copied; for n = 2047 it is 1024 + 2048 = 3072, which is shared.
        const std::string payloads = padded(bytes);
        kuwb::Blob o = chunked(&f, options), p = chunked(&f, payloads), m(&af);
        ASSERT_EQ(0, MessageUtil::buildMessage(&m, MessageHeader::e_REQUEST, 7,
                                               9, "u/v", 0, 0, o, p));
        // 24 is the 20-byte header and the one word that "u/v" takes with its pad byte.
        const std::size_t total = 24 + options.size() + payloads.size();
        const std::size_t optionWords = options.size() / 4;
        const std::string fixed = {char(total >> 24), char(total >> 16),
                                   char(total >> 8),  char(total),
                                   char(MessageHeader::e_REQUEST), 5,
                                   char(optionWords >> 8), char(optionWords),
                                   0, 0, 0, 7, 0, 0, 0, 9, 0, 1, 0, 0};
        EXPECT_EQ(hex(fixed + padded("u/v") + options + payloads),
                  hex(bytesOf(m)));
        const bool copied = options.size() + payloads.size() <= 2048;
        // A different limit from the elements': here the two areas count together, so payloads
        // above 1024 bytes are still copied as long as the sum stays within 2048.
        EXPECT_EQ(!copied, sharesBuffers(m, p));
        // The longest copied message here is 24 + 1548 = 1572 bytes, so with buffers of 4096 it
        // has to lie in a single one.
        if (copied && size == 4096) {
            EXPECT_EQ(1, m.numBuffers());
        }
        MessageHeader loaded;
        ASSERT_EQ(0, MessageUtil::loadHeader(&loaded, m));
        EXPECT_EQ("u/v", loaded.url);
        EXPECT_EQ(int(payloads.size()) / 4, loaded.payloadWords);
    }
}

// The limits follow from the widths of the header fields. Each refusal is checked for its code and
// for an output left as it was, since a caller may go on using that blob after a failure.
TEST(MessageUtilTest, OversizedInputIsRefusedAndOutputKept)
{
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob                    m(&f), none;
    MessageUtil::buildCancelRequest(&m, 1, 1);
    const std::string before = bytesOf(m);
    // 1020 bytes would need 1020 / 4 + 1 = 256 words, one more than byte 17 can hold; 1019 bytes
    // need 255 and are accepted below.
    EXPECT_EQ(MessageUtil::k_URL_TOO_LONG,
              MessageUtil::buildMessage(&m, 1, 0, 0, std::string(1020, 'u'),
                                        0, 0, none, none));
    EXPECT_EQ(before, bytesOf(m));
    EXPECT_EQ(0, MessageUtil::buildMessage(&m, 1, 0, 0,
                                           std::string(1019, 'u'), 0, 0,
                                           none, none));
    // The cast keeps 255 from reading as -1 where char is signed.
    EXPECT_EQ(255, (unsigned char)bytesOf(m)[17]);

    kuwb::Blob area(&f);
    // 508 bytes of string take 128 words, and 128 + 128 no longer fits the type byte; 507 bytes
    // take 127 words and give 255.
    EXPECT_EQ(MessageUtil::k_CONTENT_TYPE_TOO_LONG,
              MessageUtil::appendTypedOption(&area, std::string(508, 't'),
                                             none));
    EXPECT_EQ(MessageUtil::k_CONTENT_TYPE_TOO_LONG,
              MessageUtil::appendTypedPayload(&area, std::string(508, 't'),
                                              none));
    // As content these bytes take 65536 words with their four pad bytes, and the header word makes
    // 65537, above the 65535 an option's length field can hold.
    std::string big(65535 * 4, 'b');
    EXPECT_EQ(MessageUtil::k_OPTIONS_TOO_LARGE,
              MessageUtil::appendCancelReasonOption(&area, big.data(),
                                                    int(big.size())));
    EXPECT_EQ(MessageUtil::k_BAD_LENGTH,
              MessageUtil::appendCancelReasonOption(&area, "x", -1));
    // One check after four refused appends: had any of them written its header before testing its
    // input, the area would hold bytes now.
    EXPECT_EQ(0, area.length());

    // 65536 whole words, one above the limit. The length is a multiple of 4, so the code expected
    // is the one for size and not `k_BAD_LENGTH`.
    kuwb::Blob options = chunked(&f, std::string(65536 * 4, '\0'));
    EXPECT_EQ(MessageUtil::k_OPTIONS_TOO_LARGE,
              MessageUtil::buildMessage(&m, 1, 0, 0, "u", 0, 0, options,
                                        none));
    // A sound message with a short URL comes first, so that the refused `setUrl` has something to
    // leave unchanged.
    MessageUtil::buildMessage(&m, 1, 0, 0, "u", 0, 0, none, none);
    const std::string request = bytesOf(m);
    EXPECT_EQ(MessageUtil::k_URL_TOO_LONG,
              MessageUtil::setUrl(&m, std::string(1020, 'u'), &f));
    EXPECT_EQ(request, bytesOf(m));
}

// One damaged message for each kind of failure, each parsed over buffers of 1, 3, 7 and 64 bytes:
// the code must not depend on where the buffers are cut. Each case breaks as little as it can, so
// that the check it is meant for is the one that answers.
TEST(MessageUtilTest, LoadHeaderResultCodes)
{
    kuwb::PooledBlobBufferFactory f(64);
    // 24 bytes: the header and "abc" with one pad byte. Byte 3 is the low byte of the length, 4
    // the opcode, 5 the header words, 17 the URL words and 23 the pad count.
    std::string good = request("abc");

    std::string twentyTwo = good;
    // 22 differs from the real 24 bytes as well, so the expected -2 also fixes the order: the
    // multiple-of-4 test answers before the comparison with the blob's length.
    twentyTwo[3]          = 22;
    // The length word says 28, a multiple of 4, while the blob holds 24 bytes, so only the
    // comparison of the two can fail. The URL words are set to 0 to keep the URL out of it.
    std::string says28(24, '\0');
    says28.replace(0, 20, good.substr(0, 20));
    says28[3] = 28;
    says28[17] = 0;
    std::string opcode5 = good;
    opcode5[4]          = 5;
    // Built with a 1 in the middle and changed afterwards: a "\0" in the literal would end the
    // string there, and the URL would be one byte long.
    std::string zero    = request("a\1c");
    zero[21]            = 0;
    std::string padTooBig = good;
    padTooBig[23]         = 9;  // pad count 9 in a 4-byte area
    std::string urlPastEnd = good;
    urlPastEnd[17]         = 2;  // 8 URL bytes in a 24-byte message
    std::string headerWordsPast = good;
    headerWordsPast[5]          = 7;  // URL would start at 28

    // The nested codes, worked out: a pad count beyond the area is -3, so -3 * 10 - 5 = -35. An
    // area running past the data gives -3 * 10 - 1 = -31 and then -315. A URL that would start at
    // byte 28 of 24 cannot be positioned, -3 * 10 - 4 = -34.
    struct Case {
        const char  *what;
        std::string  bytes;
        int          rc;
    } cases[] = {
        {"19 bytes", good.substr(0, 19), -1},
        {"length 22", twentyTwo, -2},
        {"24 bytes saying 28", says28, -3},
        {"opcode 5", opcode5, -7},
        {"0 byte in URL", zero, -6},
        {"pad beyond area", padTooBig, -35},
        {"URL past the end", urlPastEnd, -315},
        {"header words past the end", headerWordsPast, -34},
        {"good", good, 0},
    };
    for (const Case &c : cases) {
        for (int size : {1, 3, 7, 64}) {
            kuwb::PooledBlobBufferFactory chunks(size);
            kuwb::Blob    m = chunked(&chunks, c.bytes);
            MessageHeader h;
            EXPECT_EQ(c.rc, MessageUtil::loadHeader(&h, m))
                << c.what << ", buffers of " << size;
        }
    }
}

// A message of 56 bytes (header 20, URL area 20, payload 16) is parsed from one buffer and then
// over every buffer size from 1 to 24, so that the cuts fall inside the fields and inside the URL.
// The session id has its top bit set to catch a sign slip.
TEST(MessageUtilTest, HeaderAndUrlAcrossBuffersParseTheSame)
{
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob payloads(&f), body = chunked(&f, "hello");
    MessageUtil::appendPayload(&payloads, 0, body);
    kuwb::Blob m(&f), none;
    const std::string url = "svc/some/longer/url";
    MessageUtil::buildMessage(&m, 1, 0xFFFFFFFE, 77, url, 0, 5, none,
                              payloads);
    const std::string bytes = bytesOf(m);

    MessageHeader expected;
    ASSERT_EQ(0, MessageUtil::loadHeader(&expected, m));
    EXPECT_EQ(url, expected.url);
    EXPECT_EQ(0xFFFFFFFEu, expected.sessionId);
    EXPECT_EQ(77u, expected.requestId);
    EXPECT_EQ(5, expected.flags);
    // "hello" takes 8 bytes with padding and the element header another 8, together 4 words.
    EXPECT_EQ(4, expected.payloadWords);

    for (int size = 1; size <= 24; ++size) {
        kuwb::PooledBlobBufferFactory chunks(size);
        MessageHeader                 h;
        {
            // The blob lives in this inner scope only. After it `h.url`, a view, stays readable
            // just because `h.urlBuffer` shares ownership of the bytes.
            kuwb::Blob c = chunked(&chunks, bytes);
            ASSERT_EQ(0, MessageUtil::loadHeader(&h, c)) << size;
        }
        // The URL outlives the blob through urlBuffer.
        MessageHeader copy = h;
        // Resetting one header must not take the URL from its copy: each holds a share of its own,
        // so `copy` can still be read while `h` is back to its empty state.
        h.reset();
        EXPECT_EQ(url, copy.url) << size;
        EXPECT_EQ(expected.payloadWords, copy.payloadWords);
        EXPECT_EQ(1, copy.opcode);
        EXPECT_TRUE(h.url.empty());
        EXPECT_EQ(0, h.opcode);
    }
}

// Runs the setters over messages cut into small buffers, where the header does not lie in one
// piece and changes have to reach every buffer that holds part of it. The message is 44 bytes:
// header 20, "a/b" with its pad byte 4, payload 20. The option is 8 bytes, that is 2 words.
TEST(MessageUtilTest, SettersWriteCopiedHeadersBack)
{
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob                    none, m(&f);
    kuwb::Blob payloads(&f), body = chunked(&f, "payload!");
    MessageUtil::appendPayload(&payloads, 0, body);
    MessageUtil::buildMessage(&m, 1, 1, 2, "a/b", 0, 0, none, payloads);
    const std::string original = bytesOf(m);

    kuwb::Blob option(&f);
    MessageUtil::appendCancelReasonOption(&option, "why", 3);

    for (int size : {1, 3, 5, 64}) {
        kuwb::PooledBlobBufferFactory chunks(size);
        kuwb::Blob                    c = chunked(&chunks, original);
        ASSERT_EQ(0, MessageUtil::setIds(&c, 0x01020304, 0x0A0B0C0D));
        ASSERT_EQ(0, MessageUtil::addOption(&c, option));
        kuwb::Blob empty;
        // An empty option succeeds and changes nothing; the 2 option words expected below come
        // from the first call alone.
        ASSERT_EQ(0, MessageUtil::addOption(&c, empty));
        MessageHeader h;
        ASSERT_EQ(0, MessageUtil::loadHeader(&h, c)) << size;
        EXPECT_EQ(0x01020304u, h.sessionId);
        EXPECT_EQ(0x0A0B0C0Du, h.requestId);
        EXPECT_EQ(2, h.optionWords);
        EXPECT_EQ(5, h.payloadWords);
        const std::string after = bytesOf(c);
        // The options area starts at byte 24, after the header and the URL word. The option lands
        // there, and the payload that used to start at 24 has moved on by the option's 8 bytes to
        // 32.
        EXPECT_EQ(hex(bytesOf(option)), hex(after.substr(24, 8)));
        EXPECT_EQ(original.substr(24), after.substr(32));

        // The new URL has 15 bytes and takes 16 with its pad byte, against 4 before. Everything
        // after the URL area, which began at byte 24, is therefore expected unchanged from byte
        // 36.
        ASSERT_EQ(0, MessageUtil::setUrl(&c, "longer/url/here", &chunks));
        ASSERT_EQ(0, MessageUtil::loadHeader(&h, c)) << size;
        EXPECT_EQ("longer/url/here", h.url);
        EXPECT_EQ(2, h.optionWords);
        EXPECT_EQ(5, h.payloadWords);
        EXPECT_EQ(after.substr(24), bytesOf(c).substr(20 + 16));
        // Walking the payloads shows that the rewritten header still leads to the element, not
        // only that its bytes are there.
        wybp::PayloadIterator it;
        ASSERT_EQ(0, it.init(c));
        ASSERT_TRUE(it.hasCurrent());
        EXPECT_EQ(8, it.contentLength());
        // An empty URL removes the URL area altogether, so the options start right after the
        // 20-byte header.
        ASSERT_EQ(0, MessageUtil::setUrl(&c, "", &chunks));
        ASSERT_EQ(0, MessageUtil::loadHeader(&h, c));
        EXPECT_EQ("", h.url);
        EXPECT_EQ(5, h.payloadWords);
    }

    // Contiguous but not 4-aligned: the header is copied and written back.
    {
        kuwb::Blob shifted = chunked(&f, "X" + original);
        // Dropping one byte from the front leaves the header in one buffer but at an odd address,
        // which word-sized access in place may not assume.
        kuwb::BlobUtil::erase(&shifted, 0, 1);
        ASSERT_EQ(0, MessageUtil::setIds(&shifted, 11, 12));
        ASSERT_EQ(0, MessageUtil::addOption(&shifted, option));
        MessageHeader h;
        ASSERT_EQ(0, MessageUtil::loadHeader(&h, shifted));
        EXPECT_EQ(11u, h.sessionId);
        EXPECT_EQ(12u, h.requestId);
        EXPECT_EQ(2, h.optionWords);
        EXPECT_EQ("a/b", h.url);
    }

    // From here on come the refusals. `m` itself is sound, so -1 can only come from the option's 6
    // bytes, which are no whole number of words; the 5-byte blob has no full header for any of the
    // three setters.
    kuwb::Blob odd = chunked(&f, "123456");
    EXPECT_EQ(-1, MessageUtil::addOption(&m, odd));
    kuwb::Blob shortBlob = chunked(&f, "short");
    EXPECT_EQ(-2, MessageUtil::addOption(&shortBlob, option));
    EXPECT_EQ(-1, MessageUtil::setIds(&shortBlob, 1, 1));
    EXPECT_EQ(-1, MessageUtil::setUrl(&shortBlob, "x", &f));
    kuwb::Blob response(&f);
    MessageUtil::buildResponse(&response, 1, 1, 0, none, none);
    EXPECT_EQ(-2, MessageUtil::setUrl(&response, "x", &f));
    std::string lying = original;
    // Byte 7 is the low byte of the option words. 100 words would be 400 bytes in a message of 44.
    lying[7]          = 100;  // options would end beyond the message
    kuwb::Blob l      = chunked(&f, lying);
    EXPECT_EQ(-3, MessageUtil::addOption(&l, option));

    // Header words below 5 would put the option inside the fixed header; a
    // copied header written back there would overwrite the option's shared
    // bytes.  Refused, and the option stays as it was.
    const std::string optionBytes = bytesOf(option);
    for (int headerWords : {0, 1, 4}) {
        std::string short5 = original;
        short5[5]          = char(headerWords);
        kuwb::PooledBlobBufferFactory chunks(3);
        kuwb::Blob                    s = chunked(&chunks, short5);
        // Each refusal is followed by two comparisons, one of the message and one of the option,
        // since the option's buffers can be shared and damage could show up on either side.
        EXPECT_EQ(-3, MessageUtil::addOption(&s, option)) << headerWords;
        EXPECT_EQ(short5, bytesOf(s)) << headerWords;
        EXPECT_EQ(optionBytes, bytesOf(option)) << headerWords;
    }
}

// Steps through the outcomes of framing one at a time: too few bytes for a length word, a corrupt
// length, a message still incomplete, and a whole one with more behind it.
TEST(MessageUtilTest, ExtractMessageFramesAStream)
{
    kuwb::PooledBlobBufferFactory f(16);
    kuwb::Blob                    message(&f), input(&f);
    int                           needed = 0;

    kuwb::Blob three = chunked(&f, std::string(3, '\0'));
    EXPECT_TRUE(MessageUtil::extractMessage(&message, &needed, &three));
    EXPECT_EQ(4, needed);

    // The lengths are given to the string constructor because the words hold 0 bytes. The three
    // values are 2, below the word itself; 0x80000000, negative as a signed int; and 0x10000001,
    // one above the 256 MiB limit.
    for (std::string word : {std::string("\0\0\0\2", 4),
                             std::string("\x80\0\0\0", 4),
                             std::string("\x10\0\0\x01", 4)}) {
        kuwb::Blob bad = chunked(&f, word + std::string(40, '\0'));
        EXPECT_FALSE(MessageUtil::extractMessage(&message, &needed, &bad));
    }
    std::string forty(40, 'x');
    // 0x28 is 40: the length word counts itself, so the message is these 40 bytes and not 44.
    forty.replace(0, 4, std::string("\0\0\0\x28", 4));
    kuwb::Blob partial = chunked(&f, forty.substr(0, 30));
    EXPECT_TRUE(MessageUtil::extractMessage(&message, &needed, &partial));
    EXPECT_EQ(40, needed);
    EXPECT_EQ(0, message.length());

    kuwb::Blob hundred = chunked(&f, forty + forty + forty.substr(0, 20));
    EXPECT_TRUE(MessageUtil::extractMessage(&message, &needed, &hundred));
    // After a message is cut out, the bytes needed go back to 4 although 60 bytes are still
    // buffered, a whole message among them. A reader therefore calls again while the input holds
    // at least that many.
    EXPECT_EQ(4, needed);
    EXPECT_EQ(forty, bytesOf(message));
    EXPECT_EQ(60, hundred.length());
}

// Requests with random URLs, some holding a 0 byte anywhere, framed out of
// streams of small buffers (the URL in one buffer or across several) into
// a blob still holding the message before: loadHeader and checkHeader
// refuse exactly the URLs that hold a 0 byte (as a plain search finds
// them) with -6, and give every other URL as it was written.
TEST(MessageUtilTest, RandomUrlsParseAsAPlainSearchSays)
{
    // A fixed seed makes a failure come back on the next run. `pick(n)` gives 0 to n - 1, so n has
    // to be at least 1.
    std::mt19937 random(20261231);
    const auto   pick = [&random](int n) {
        return int(std::uniform_int_distribution<int>(0, n - 1)(random));
    };
    for (int round = 0; round < 60; ++round) {
        std::vector<std::string> urls;
        std::string              stream;
        for (int i = 0; i < 8; ++i) {
            std::string url(std::size_t(pick(90)), '\0');
            for (char &c : url) {
                // Bytes from 1 to 255, so the only 0 bytes in a URL are the ones placed on purpose
                // below, in about one URL of three.
                c = char(1 + pick(255));
            }
            // An empty URL is left out because `pick` has no value to give for a size of 0.
            if (!url.empty() && pick(3) == 0) {
                url[std::size_t(pick(int(url.size())))] = '\0';
            }
            urls.push_back(url);
            stream += request(url);
        }
        const int size = 1 + pick(100);
        SCOPED_TRACE(::testing::Message() << "round " << round
                                          << ", buffers of " << size);
        kuwb::PooledBlobBufferFactory chunks(size);
        kuwb::Blob input = chunked(&chunks, stream);
        // Holds text before the first extraction, and the previous message before each later one:
        // what is left over must not show up in the next message.
        kuwb::Blob message = chunked(&chunks, "left from before");
        for (const std::string &url : urls) {
            int needed = 0;
            ASSERT_TRUE(
                MessageUtil::extractMessage(&message, &needed, &input));
            ASSERT_EQ(int(request(url).size()), message.length());
            // The reference is a search of the string itself. A refused URL does not disturb the
            // framing, which goes by the length word alone, so the loop carries on with the next
            // message.
            const int     rc = url.find('\0') == std::string::npos ? 0 : -6;
            MessageHeader loaded, checked;
            EXPECT_EQ(rc, MessageUtil::loadHeader(&loaded, message))
                << url.size();
            EXPECT_EQ(rc, MessageUtil::checkHeader(&checked, message));
            if (rc == 0) {
                EXPECT_EQ(url, loaded.url);
                EXPECT_EQ(9u, loaded.requestId);
            }
        }
        // All eight messages are out, so one more call has to report an empty message and ask for
        // the 4 bytes of a length word.
        int needed = 0;
        EXPECT_TRUE(MessageUtil::extractMessage(&message, &needed, &input));
        EXPECT_EQ(0, message.length());
        EXPECT_EQ(4, needed);
    }
}

// Random headers, sound and damaged (any of the bytes that steer the
// parse changed, the message cut short or grown), load alike whether the
// header and URL lie in one buffer or are read across buffers of random
// sizes down to one byte: the same result and, into a header holding an
// earlier message's fields, the same fields after it, failures included.
TEST(MessageUtilTest, RandomHeadersLoadAlikeInOneBufferAndAcrossBuffers)
{
    std::mt19937 random(20270102);
    const auto   pick = [&random](int n) {
        return int(std::uniform_int_distribution<int>(0, n - 1)(random));
    };
    const std::string earlierUrl = "earlier/url";
    // A header as an earlier message would have left it, with values the new message is unlikely
    // to repeat, so a field the parser forgets to set or clear shows. The share uses the aliasing
    // constructor: it owns a string of its own but points at `earlierUrl`, which outlives every
    // header made here.
    const auto        earlier    = [&earlierUrl] {
        MessageHeader h;
        h.opcode       = 9;
        h.sessionId    = 1234;
        h.requestId    = 5678;
        h.flags        = 3;
        h.status       = 2;
        h.optionWords  = 11;
        h.payloadWords = 13;
        h.url          = earlierUrl;
        h.urlBuffer    = std::shared_ptr<const char>(
            std::make_shared<std::string>(earlierUrl), earlierUrl.data());
        return h;
    };
    // All fields in one line of text, so that one comparison covers them. Of the share it records
    // only whether there is one, because its address differs between the layouts compared. The URL
    // goes through `hex`, as its random bytes may not be printable.
    const auto fields = [](const MessageHeader &h) {
        std::ostringstream s;
        s << int(h.opcode) << ' ' << h.sessionId << ' ' << h.requestId << ' '
          << h.flags << ' ' << int(h.status) << ' ' << h.optionWords << ' '
          << h.payloadWords << " url '" << hex(std::string(h.url)) << "' "
          << (h.urlBuffer ? "kept" : "none");
        return s.str();
    };
    int sound = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string url(std::size_t(pick(40)), '\0');
        for (char &c : url) {
            c = char(1 + pick(255));
        }
        std::string bytes = request(url, std::string(4 * pick(3), '\0'),
                                    std::string(8 * pick(3), '\0'));
        // Five of the eight values do damage; 5, 6 and 7 leave the message sound. The first three
        // cases aim at the bytes that steer the parse, since a change at a random place rarely
        // hits one of them.
        switch (pick(8)) {
          case 0:
            bytes[std::size_t(4 + pick(2))] = char(pick(8));  // opcode, words
            break;
          case 1:
            bytes[17] = char(pick(12));  // URL words
            break;
          case 2:
            bytes[std::size_t(pick(4))] = char(pick(256));  // length word
            break;
          case 3:
            bytes[std::size_t(pick(int(bytes.size())))] = char(pick(256));
            break;
          case 4:
            // Removes at most size - 1 bytes, so at least one byte is left; it can also remove
            // none.
            bytes.resize(bytes.size() - std::size_t(pick(int(bytes.size()))));
            break;
          case 5:
            bytes.append(std::size_t(1 + pick(8)), '\0');
            break;
          default:
            break;
        }
        SCOPED_TRACE(::testing::Message() << "round " << round << ": "
                                          << hex(bytes.substr(0, 40)));
        // The longest input is 20 + 40 + 8 + 16 bytes plus 8 appended ones, 92 in all, so buffers
        // of 256 keep it in one piece.
        kuwb::PooledBlobBufferFactory whole(256), bytewise(1);
        MessageHeader                 expected = earlier();
        kuwb::Blob                    one = chunked(&whole, bytes);
        const int rc = MessageUtil::loadHeader(&expected, one);
        // Counts the rounds in which a request with a URL was parsed successfully. Without the
        // count the test would still pass if every round failed alike.
        sound += rc == 0 && expected.opcode == MessageHeader::e_REQUEST
                 && !expected.url.empty();
        for (int size : {1, 1 + pick(30), 1 + pick(64)}) {
            kuwb::PooledBlobBufferFactory chunks(size);
            kuwb::Blob                    split = chunked(&chunks, bytes);
            MessageHeader                 loaded = earlier();
            // The outcome in one buffer is the reference, failures included: after an error the
            // other layouts must leave the same fields in `loaded`, which started from the same
            // earlier values.
            ASSERT_EQ(rc, MessageUtil::loadHeader(&loaded, split)) << size;
            ASSERT_EQ(fields(expected), fields(loaded)) << size;
        }
        // Loaded again into the header it filled.
        MessageHeader again = expected;
        ASSERT_EQ(rc, MessageUtil::loadHeader(&again, one));
        ASSERT_EQ(fields(expected), fields(again));
    }
    // Most rounds keep a sound request, whose header is read in place.
    EXPECT_LT(1000, sound);
}

// Random answers (responses and cancel responses, whole or broken) load
// in one buffer, where the header is read in place, as across buffers of
// one byte, where every header is parsed step by step, into a header that
// held a request's URL and share: the same result, the same fields, and
// no URL nor share left.
TEST(MessageUtilTest, RandomAnswersLoadAlikeInOneBufferAndAcrossBuffers)
{
    // The same scheme as for the requests, with messages that have no URL. The earlier header is a
    // REQUEST with a URL and a share, so the comparison of the fields shows whether either one
    // stays behind.
    std::mt19937 random(20270103);
    const auto   pick = [&random](int n) {
        return int(std::uniform_int_distribution<int>(0, n - 1)(random));
    };
    const std::string earlierUrl = "earlier/url";
    const auto        earlier    = [&earlierUrl] {
        MessageHeader h;
        h.opcode       = MessageHeader::e_REQUEST;
        h.sessionId    = 1234;
        h.requestId    = 5678;
        h.flags        = 3;
        h.status       = 2;
        h.optionWords  = 11;
        h.payloadWords = 13;
        h.url          = earlierUrl;
        h.urlBuffer    = std::shared_ptr<const char>(
            std::make_shared<std::string>(earlierUrl), earlierUrl.data());
        return h;
    };
    const auto fields = [](const MessageHeader &h) {
        std::ostringstream s;
        s << int(h.opcode) << ' ' << h.sessionId << ' ' << h.requestId << ' '
          << h.flags << ' ' << int(h.status) << ' ' << h.optionWords << ' '
          << h.payloadWords << " url '" << hex(std::string(h.url)) << "' "
          << (h.urlBuffer ? "kept" : "none");
        return s.str();
    };
    int sound = 0;
    for (int round = 0; round < 3000; ++round) {
        kuwb::PooledBlobBufferFactory f(64);
        // The two areas are filled with different bytes, 0x11 and 0x22, and their length is a
        // multiple of 4, as the builder demands.
        kuwb::Blob options  = chunked(&f, std::string(4 * pick(3), '\x11'));
        kuwb::Blob payloads = chunked(&f, std::string(8 * pick(3), '\x22'));
        kuwb::Blob built(&f);
        const std::uint8_t opcode = pick(2) ? MessageHeader::e_RESPONSE
                                            : MessageHeader::e_CANCEL_RESPONSE;
        // For these opcodes byte 17 is the status and any value is allowed there. Read as URL
        // words it would break most of these messages, so the test also shows that the parser
        // looks at the opcode first.
        ASSERT_EQ(0, MessageUtil::buildMessage(
                         &built, opcode, std::uint32_t(random()), std::uint32_t(random()),
                         "", std::uint8_t(pick(256)), std::uint16_t(pick(65536)), options,
                         payloads));
        std::string bytes = bytesOf(built);
        switch (pick(8)) {
          case 0:
            bytes[std::size_t(4 + pick(2))] = char(pick(8));  // opcode, words
            break;
          case 1:
            bytes[std::size_t(pick(4))] = char(pick(256));  // length word
            break;
          case 2:
            bytes[std::size_t(pick(int(bytes.size())))] = char(pick(256));
            break;
          case 3:
            bytes.resize(bytes.size() - std::size_t(pick(int(bytes.size()))));
            break;
          case 4:
            bytes.append(std::size_t(1 + pick(8)), '\0');
            break;
          default:
            break;
        }
        SCOPED_TRACE(::testing::Message() << "round " << round << ": "
                                          << hex(bytes.substr(0, 24)));
        kuwb::PooledBlobBufferFactory whole(256), bytewise(1);
        MessageHeader                 inPlace = earlier();
        const kuwb::Blob              one     = chunked(&whole, bytes);
        const int                     rc      = MessageUtil::loadHeader(&inPlace, one);
        MessageHeader                 stepwise = earlier();
        // One byte per buffer means that no header field of more than one byte is ever in one
        // piece.
        ASSERT_EQ(rc, MessageUtil::loadHeader(&stepwise, chunked(&bytewise, bytes)));
        ASSERT_EQ(fields(stepwise), fields(inPlace));
        sound += rc == 0 && inPlace.opcode == opcode;
    }
    // Most rounds keep a sound answer, whose header is read in place.
    EXPECT_LT(1500, sound);
}

// A 0 byte at either end of the URL, or where the scan's steps meet,
// refuses the URL; none accepts it, for the lengths around each step of
// the scan (in one buffer, so read in place).
TEST(MessageUtilTest, UrlsWithA0ByteAtTheScansEdgesAreRefused)
{
    // Large enough to keep every request in one buffer, which the check on `numDataBuffers()`
    // below confirms; were it split, the test would pass through another path.
    kuwb::PooledBlobBufferFactory f(4096);
    for (int length : {7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 48, 63, 64, 65}) {
        // -1 stands for no 0 byte, the control case. The others are the first, the last and the
        // middle byte.
        std::vector<int> zeroAt = {-1, 0, length - 1, length / 2};
        // Offsets on both sides of 8, 16, 32 and 48 bytes, each counted from the front and from
        // the back, as a scan may finish with a step that ends at the last byte. For length 33 the
        // edge 31 gives the places 31 and 1. Some places come up twice, which does no harm.
        for (int edge : {7, 8, 15, 16, 17, 31, 32, 47, 48}) {
            if (edge < length) {
                zeroAt.push_back(edge);
                zeroAt.push_back(length - 1 - edge);
            }
        }
        for (int at : zeroAt) {
            SCOPED_TRACE(::testing::Message()
                         << length << " bytes, 0 at " << at);
            std::string url(std::size_t(length), 'u');
            if (at >= 0) {
                url[std::size_t(at)] = '\0';
            }
            const kuwb::Blob message = chunked(&f, request(url));
            ASSERT_EQ(1, message.numDataBuffers());
            MessageHeader loaded;
            EXPECT_EQ(at >= 0 ? -6 : 0,
                      MessageUtil::loadHeader(&loaded, message));
            if (at < 0) {
                EXPECT_EQ(url, loaded.url);
            }
        }
    }
}

// Every outcome of the framing but a message cut out leaves the message
// blob empty, whatever it held before.
TEST(MessageUtilTest, ExtractMessageEmptiesTheMessageOnEveryOutcome)
{
    // Each case starts with a message blob that holds text, and `needed` starts at -1: the corrupt
    // streams expect it still to be -1, so the test also fixes that a failure leaves the count
    // alone.
    kuwb::PooledBlobBufferFactory f(16);
    std::string forty(40, 'x');
    forty.replace(0, 4, std::string("\0\0\0\x28", 4));
    struct Case {
        const char *what;
        std::string input;
        bool        result;
        int         needed;
        int         length;
    } cases[] = {
        {"3 bytes", std::string(3, '\0'), true, 4, 0},
        {"length 2", std::string("\0\0\0\2", 4) + forty, false, -1, 0},
        {"too long", std::string("\x10\0\0\x01", 4) + forty, false, -1, 0},
        {"partial", forty.substr(0, 30), true, 40, 0},
        {"whole", forty + "rest", true, 4, 40},
    };
    for (const Case &c : cases) {
        kuwb::Blob message = chunked(&f, "left from before");
        kuwb::Blob input   = chunked(&f, c.input);
        int        needed  = -1;
        EXPECT_EQ(c.result, MessageUtil::extractMessage(&message, &needed,
                                                        &input))
            << c.what;
        EXPECT_EQ(c.needed, needed) << c.what;
        EXPECT_EQ(c.length, message.length()) << c.what;
    }
}

// Messages cut off a stream stay what they were while the stream takes in
// more bytes behind them (written into the room of the buffer a cut
// shared), for buffers of every size from one byte up.
// Random streams of frames (sound length words, words below 4 or above
// the largest message, a stream cut short) are framed alike whether their
// bytes lie in buffers of one byte, of random sizes or in one buffer: the
// same outcome, bytes needed, message bytes and rest at every step.
TEST(MessageUtilTest, RandomStreamsFrameAlikeOverAnyBuffers)
{
    std::mt19937 random(20270102);
    const auto   pick = [&random](int n) {
        return int(std::uniform_int_distribution<int>(0, n - 1)(random));
    };
    // The value as four big-endian bytes: i = 0 takes the top byte with a shift of 24, i = 3 the
    // lowest with a shift of 0.
    const auto word = [](std::uint32_t v) {
        std::string w(4, '\0');
        for (int i = 0; i < 4; ++i) {
            w[std::size_t(i)] = char(v >> (24 - 8 * i));
        }
        return w;
    };
    // Frames `bytes` over buffers of `size`: one line per step.
    const auto frame = [](const std::string &bytes, int size) {
        // The message blob gets a factory of its own with buffers of 16 bytes, so only the input's
        // layout varies between the runs that are compared.
        kuwb::PooledBlobBufferFactory chunks(size), other(16);
        kuwb::Blob input   = chunked(&chunks, bytes);
        kuwb::Blob message = chunked(&other, "left from before");
        std::string steps;
        // 100 steps are more than any stream here can need: it has at most 5 frames of 63 bytes,
        // 315 in all, and each message cut out takes at least 4 of them, which allows 78. The
        // bound only stops a framing that no longer makes progress.
        for (int step = 0; step < 100; ++step) {
            int        needed = -1;
            const bool more =
                MessageUtil::extractMessage(&message, &needed, &input);
            steps += std::to_string(more) + " " + std::to_string(needed)
                     + " " + hex(bytesOf(message)) + " | "
                     + std::to_string(input.length()) + "\n";
            // The framing ends at a corrupt length or at an empty message. What was reported at
            // that last step is in the text already, so the final outcome is compared too.
            if (!more || message.length() == 0) {
                break;
            }
        }
        return steps;
    };
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        for (int frames = pick(6); frames > 0; --frames) {
            const int body = pick(60);
            // Three values of ten write a special length word: below 4, above the limit, or
            // exactly at the limit. The last is legal, so the framing has to wait for 256 MiB
            // instead of failing.
            switch (pick(10)) {
              case 0:
                bytes += word(std::uint32_t(pick(4)));
                break;
              case 1:
                bytes += word(MessageUtil::k_MAX_MESSAGE_LENGTH + 1
                              + std::uint32_t(pick(1000)));
                break;
              case 2:
                bytes += word(MessageUtil::k_MAX_MESSAGE_LENGTH);
                break;
              default:
                // The length word counts its own 4 bytes, so the `body` bytes appended below
                // complete the frame exactly.
                bytes += word(std::uint32_t(4 + body));
            }
            for (int i = 0; i < body; ++i) {
                bytes += char(pick(256));
            }
        }
        // Cuts up to 7 bytes off the end in about a third of the rounds. The remainder binds
        // tighter than the minus and keeps the cut within the size: 7 bytes off a stream of 3
        // become 7 % 4 = 3 and leave it empty, where a plain subtraction would wrap around.
        bytes.resize(bytes.size() - std::size_t(pick(3) == 0 ? pick(8) : 0)
                                        % (bytes.size() + 1));
        SCOPED_TRACE(::testing::Message() << "round " << round << ": "
                                          << hex(bytes.substr(0, 24)));
        // One byte per buffer is the reference. The random size cuts anywhere, and 4096 holds the
        // longest stream in one buffer.
        const std::string expected = frame(bytes, 1);
        ASSERT_EQ(expected, frame(bytes, 1 + pick(64)));
        ASSERT_EQ(expected, frame(bytes, 4096));
    }
}

TEST(MessageUtilTest, ExtractedMessagesSurviveTheStreamGrowing)
{
    // Four messages of 12, 16, 20 and 24 bytes, each filled with a letter of its own so that bytes
    // written over by a later message can be told apart.
    std::vector<std::string> sent;
    for (int i = 0; i < 4; ++i) {
        std::string m(12 + 4 * i, char('a' + i));
        m.replace(0, 4, std::string("\0\0\0", 3) + char(m.size()));
        sent.push_back(m);
    }
    for (int size = 1; size <= 24; ++size) {
        kuwb::PooledBlobBufferFactory f(size);
        kuwb::Blob                    input(&f);
        std::vector<kuwb::Blob>       kept;
        for (const std::string &m : sent) {
            // Half of the message, an extraction attempt, then the rest.
            const int half = int(m.size()) / 2;
            kuwb::BlobUtil::appendBytes(&input, m.data(), half);
            kuwb::Blob message(&f);
            int        needed = 0;
            ASSERT_TRUE(MessageUtil::extractMessage(&message, &needed, &input));
            EXPECT_EQ(0, message.length());
            kuwb::BlobUtil::appendBytes(&input, m.data() + half,
                                        int(m.size()) - half);
            ASSERT_TRUE(MessageUtil::extractMessage(&message, &needed, &input));
            EXPECT_EQ(4, needed);
            EXPECT_EQ(0, input.length());
            // Keeps a copy of the blob while the input goes on growing. The comparison waits until
            // all four messages have gone through the input, as only then could a later append
            // have written over an earlier message.
            kept.push_back(message);
        }
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i], bytesOf(kept[i])) << "buffers of " << size;
        }
    }
}

// Messages written to one end of a loopback socket pair, read from the
// other in reads of every size, come out whole and in order.
TEST(MessageUtilTest, FramingOverALoopbackSocket)
{
    // Six requests with bodies of 0 to 35 bytes and URLs of 0 to 5 bytes, 328 bytes in all. They
    // are sent in pieces of a fixed size and reassembled the way a reader on a link would do it.
    kuwb::PooledBlobBufferFactory f(32);
    std::vector<std::string>      sent;
    std::string                   stream;
    for (int i = 0; i < 6; ++i) {
        kuwb::Blob none, payloads(&f), m(&f);
        kuwb::Blob body = chunked(&f, std::string(i * 7, char('a' + i)));
        MessageUtil::appendPayload(&payloads, 0, body);
        MessageUtil::buildMessage(&m, 1, i, i + 1, std::string(i, 'u'), 0, 0,
                                  none, payloads);
        sent.push_back(bytesOf(m));
        stream += sent.back();
    }
    // Piece sizes 1 to 8 one by one, then in steps of 13 up to the whole stream, which keeps the
    // number of socket pairs small.
    for (int chunk = 1; chunk <= int(stream.size()); chunk += chunk < 8 ? 1 : 13) {
        kuqso_SocketUtil::Handle pair[2];
        ASSERT_EQ(0, kuqso_SocketUtil::socketPair(pair));
        kuwb::Blob               input(&f), message(&f);
        std::vector<std::string> received;
        size_t                   written = 0;
        int                      needed  = 4;
        while (received.size() < sent.size()) {
            // Each pass writes one piece and then reads once, so a read has bytes waiting for it
            // as long as the stream lasts. The whole stream is far below the 4096 bytes of the
            // read buffer.
            if (written < stream.size()) {
                const int n = std::min<int>(chunk, int(stream.size() - written));
                ASSERT_EQ(n, kuqso_SocketUtil::write(pair[0],
                                                     stream.data() + written, n));
                written += n;
            }
            char      buffer[4096];
            const int n = kuqso_SocketUtil::read(pair[1], buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            kuwb::BlobUtil::appendBytes(&input, buffer, n);
            // The reader's loop: it calls only when the input holds what the last call asked for.
            // After a whole message `needed` is 4 again; for a message still incomplete it is that
            // message's length, and the empty result ends the loop until more is read.
            while (input.length() >= needed) {
                ASSERT_TRUE(MessageUtil::extractMessage(&message, &needed,
                                                        &input));
                if (message.length() == 0) {
                    break;
                }
                received.push_back(bytesOf(message));
                MessageHeader h;
                EXPECT_EQ(0, MessageUtil::loadHeader(&h, message));
            }
        }
        EXPECT_EQ(sent, received) << "chunk " << chunk;
        EXPECT_EQ(0, input.length());
        kuqso_SocketUtil::close(pair[0]);
        kuqso_SocketUtil::close(pair[1]);
    }
}

// The whole text is compared, so any change in the wording, the blanks or the line breaks of the
// printer shows up here.
TEST(MessageUtilTest, PrintHeaderLines)
{
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob                    m(&f), none;
    MessageUtil::buildCancelResponse(&m, 1, 2, 6, 1);
    std::ostringstream out;
    MessageUtil::print(out, m);
    EXPECT_EQ("Cancel response with status: TIMEOUT and flags: RETRYABLE.  "
              "SessionId: 1, RequestId: 2, Options length: 0, Payload "
              "length: 0",
              out.str());

    // 0x15 sets the bits 0, 2 and 4. A request has three flag names, so bits 0 and 2 print by name
    // and bit 4, beyond the table, prints as a bad flag.
    MessageUtil::buildMessage(&m, 1, 3, 4, "svc/x", 0, 0x15, none, none);
    // Empties the stream, so that the next comparison sees one message only.
    out.str("");
    MessageUtil::print(out, m);
    EXPECT_EQ("Request for: svc/x with flags: "
              "NEW_SESSION|RETRYABLE|BadFlag(Bit 4).  SessionId: 3, "
              "RequestId: 4, Options length: 0, Payload length: 0",
              out.str());

    MessageUtil::buildResponse(&m, 5, 6, 2, none, none);
    out.str("");
    MessageUtil::print(out, m);
    EXPECT_EQ("Response with status: SUCCESS and flags: CLOSE_SESSION.  "
              "SessionId: 5, RequestId: 6, Options length: 0, Payload "
              "length: 0",
              out.str());

    // Ten bytes are no header, so the parser gives -1. The printer then shows that code and dumps
    // the bytes instead of the header line.
    kuwb::Blob ten = chunked(&f, "0123456789");
    out.str("");
    MessageUtil::print(out, ten);
    EXPECT_EQ(0u, out.str().find("Bad header(-1)\n"));
    EXPECT_NE(std::string::npos, out.str().find("|0123456789"));

    kuwb::Blob big = chunked(&f, std::string(2000, 'z'));
    out.str("");
    MessageUtil::print(out, big);
    // The dump of a blob without a sound header stops after 1024 bytes: 2000 - 1024 leaves the 976
    // reported.
    EXPECT_NE(std::string::npos,
              out.str().find("\t+ 976 more bytes. (2000 total)"));

    // One number has different names in the two tables, 0 being a success for a response and a
    // closed session for a cancel response. 6 is known only for a cancel response and 7 for
    // neither, which covers the fallback texts.
    struct Status {
        int         value;
        const char *response;
        const char *cancel;
    } statuses[] = {{0, "SUCCESS", "SESSION_CLOSED"},
                    {2, "SERVICE_UNRESPONSIVE", "INVALID_SESSION"},
                    {6, "UNKNOWN RESPONSE STATUS", "TIMEOUT"},
                    {7, "UNKNOWN RESPONSE STATUS",
                     "UNKNOWN CANCEL RESPONSE STATUS"}};
    for (const Status &s : statuses) {
        std::ostringstream r, c;
        MessageUtil::printResponseStatus(r, s.value);
        MessageUtil::printCancelResponseStatus(c, s.value);
        EXPECT_EQ(s.response, r.str());
        EXPECT_EQ(s.cancel, c.str());
    }
    std::ostringstream o;
    MessageUtil::printOpcode(o, 3);
    MessageUtil::printOpcode(o << ' ', 0);
    EXPECT_EQ("CANCEL_REQUEST UNKNOWN OPCODE", o.str());
}

// checkHeader gives loadHeader's code for every byte of a message set to a
// few values, with the bytes in one buffer or cut small, and the same
// fields, but holds no URL and shares no buffer.
TEST(MessageUtilTest, CheckHeaderMatchesLoadHeaderWithoutTheUrl)
{
    // The message has 44 bytes. Each byte is set in turn to six values, which makes 264 variants
    // beside the sound message and one cut to 19 bytes, and each of them is parsed over four
    // buffer sizes.
    kuwb::PooledBlobBufferFactory f(64);
    kuwb::Blob payloads(&f), body = chunked(&f, "hello");
    MessageUtil::appendPayload(&payloads, 0, body);
    kuwb::Blob m(&f), none;
    MessageUtil::buildMessage(&m, MessageHeader::e_REQUEST, 3, 4, "svc/url",
                              0, 5, none, payloads);
    const std::string good = bytesOf(m);
    std::vector<std::string> messages = {good, good.substr(0, 19)};
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (char value : {'\0', '\1', '\2', '\4', '\x7f', '\xff'}) {
            std::string broken = good;
            broken[i]          = value;
            messages.push_back(broken);
        }
    }
    int failures = 0;
    for (const std::string &bytes : messages) {
        for (int size : {1, 3, 7, 4096}) {
            kuwb::PooledBlobBufferFactory chunks(size);
            const kuwb::Blob message = chunked(&chunks, bytes);
            MessageHeader loaded, checked;
            const int rc = MessageUtil::loadHeader(&loaded, message);
            // The two functions have to agree on failures as well, so a caller can use the one
            // without the URL and still refuse exactly the same messages.
            ASSERT_EQ(rc, MessageUtil::checkHeader(&checked, message))
                << hex(bytes) << ", buffers of " << size;
            // Checked for failed messages too: no outcome may leave a URL or a share in the
            // header.
            EXPECT_TRUE(checked.url.empty());
            EXPECT_FALSE(checked.urlBuffer);
            failures += rc != 0;
            if (rc == 0) {
                EXPECT_EQ(loaded.opcode, checked.opcode);
                EXPECT_EQ(loaded.sessionId, checked.sessionId);
                EXPECT_EQ(loaded.requestId, checked.requestId);
                EXPECT_EQ(loaded.flags, checked.flags);
                EXPECT_EQ(loaded.status, checked.status);
                EXPECT_EQ(loaded.optionWords, checked.optionWords);
                EXPECT_EQ(loaded.payloadWords, checked.payloadWords);
            }
        }
    }
    EXPECT_LT(0, failures);  // the set holds broken headers
}

// The length word is read in place when the first buffer holds it and
// copied when it crosses buffers; both give the same framing, corrupt
// lengths included.
TEST(MessageUtilTest, ExtractMessageLengthWordInPlaceOrAcross)
{
    // The corrupt rows expect a refusal. The row with the largest length shows that the limit
    // itself is accepted and waited for, and the row with length 4 is a message made of nothing
    // but its length word.
    struct Case {
        std::uint32_t length;  // the first word
        int           bytes;   // buffered
        bool          ok;
        int           needed;
        int           extracted;
    } cases[] = {
        {2, 8, false, 0, 0},
        {3, 8, false, 0, 0},
        {0x80000000u, 8, false, 0, 0},
        {MessageUtil::k_MAX_MESSAGE_LENGTH + 1u, 8, false, 0, 0},
        {MessageUtil::k_MAX_MESSAGE_LENGTH, 8, true,
         MessageUtil::k_MAX_MESSAGE_LENGTH, 0},
        {4, 4, true, 4, 4},
        {40, 30, true, 40, 0},
        {40, 44, true, 4, 40},
    };
    for (const Case &c : cases) {
        std::string bytes(std::size_t(c.bytes), 'z');
        bytes[0] = char(c.length >> 24);
        bytes[1] = char(c.length >> 16);
        bytes[2] = char(c.length >> 8);
        bytes[3] = char(c.length);
        // Sizes 1, 2 and 3 split the length word over buffers, 4 holds exactly the word, and 5 and
        // 4096 hold it with bytes behind it.
        for (int size : {1, 2, 3, 4, 5, 4096}) {
            SCOPED_TRACE(::testing::Message() << c.length << " in " << c.bytes
                                              << ", buffers of " << size);
            kuwb::PooledBlobBufferFactory chunks(size);
            kuwb::Blob input = chunked(&chunks, bytes), message(&chunks);
            int        needed = 0;
            ASSERT_EQ(c.ok,
                      MessageUtil::extractMessage(&message, &needed, &input));
            // A refused stream keeps all its bytes; nothing is taken from the input before the
            // length has been found good.
            if (!c.ok) {
                EXPECT_EQ(c.bytes, input.length());
                continue;
            }
            EXPECT_EQ(c.needed, needed);
            EXPECT_EQ(bytes.substr(0, std::size_t(c.extracted)),
                      bytesOf(message));
            EXPECT_EQ(c.bytes - c.extracted, input.length());
        }
    }
}

}  // namespace

namespace {

// The element bytes as the format spells them, written plainly: a header
// (an option's one word of length, 1 and type; a payload's two words of
// length, 0, 2, 0 and type), the padded content-type string of a typed
// element, then the padded content (an untyped empty payload keeps its 4
// pad bytes, an empty typed content has none).
std::string plainElement(bool               option,
                         int                type,
                         const std::string *contentType,
                         const std::string &content)
{
    // An empty string either takes no bytes or, with `padEmpty`, the four pad bytes that `padded`
    // gives it. Only the content of an untyped element asks for the latter.
    const auto pad = [](const std::string &s, bool padEmpty) {
        return s.empty() && !padEmpty ? s : padded(s);
    };
    const std::string body =
        (contentType ? pad(*contentType, false) : "")
        + pad(content, !contentType);
    // The length counts the header as well: one word for an option, two for a payload. An option
    // of "abc" has a body of 4 bytes and so the length 2.
    const std::uint32_t words = std::uint32_t(body.size()) / 4
                                + (option ? 1 : 2);
    // A typed element has no kind of its own; `type` is ignored and the byte is 128 plus the words
    // of the string. "abcd" takes 8 bytes with padding, so the byte is 130.
    const int typeByte = contentType
                             ? 128 + int(pad(*contentType, false).size() / 4)
                             : type;
    std::string header;
    if (option) {
        header = {char(words >> 8), char(words), 1, char(typeByte)};
    }
    else {
        header = {char(words >> 24), char(words >> 16), char(words >> 8),
                  char(words),       0,                 2,
                  0,                 char(typeByte)};
    }
    return header + body;
}

// The buffer sizes of `blob`, its data length and total size, in a line.
std::string layoutOf(const kuwb::Blob &blob)
{
    // 12 bytes in two buffers of 8 read "12/16: 8 8". All buffers are listed, those without data
    // too, so two blobs with equal bytes still differ here when one holds more spare room.
    std::string s = std::to_string(blob.length()) + "/"
                    + std::to_string(blob.totalSize()) + ":";
    for (int i = 0; i < blob.numBuffers(); ++i) {
        s += " " + std::to_string(blob.buffer(i).size());
    }
    return s;
}

}  // namespace

// The option writer's bounds, each side of each: a type at or above 128 or
// a negative length is refused whatever the length, an option above 65535
// words whatever the type; a refusal leaves the area as it was.
TEST(MessageUtilTest, AppendOptionRefusesBadTypesAndLengths)
{
    // Rows where both arguments are bad fix which refusal wins: type 130 with a length that is too
    // large gives the code for the type.
    struct Case {
        int type;
        int length;
        int rc;
    };
    // The longest content: 65535 words less the header word, less the 4 bytes of padding that a
    // whole number of words needs. One byte more still fits, because the padding shrinks to 3
    // bytes; 4 more make 65536 words.
    const int  longest = 65535 * 4 - 8;
    const Case cases[] = {
        {127, 0, 0},
        {127, 24, 0},
        {128, 24, MessageUtil::k_BAD_LENGTH},
        {255, 0, MessageUtil::k_BAD_LENGTH},
        {200, 2000, MessageUtil::k_BAD_LENGTH},
        {0, -1, MessageUtil::k_BAD_LENGTH},
        {0, 1024, 0},
        {0, 1025, 0},
        {5, longest, 0},
        {5, longest + 1, 0},
        {5, longest + 4, MessageUtil::k_OPTIONS_TOO_LARGE},
        {130, longest + 4, MessageUtil::k_BAD_LENGTH},
    };
    const std::string bytes(std::size_t(longest + 4), 'b');
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ", length " << c.length);
        kuwb::PooledBlobBufferFactory f(4096);
        kuwb::Blob                    area = chunked(&f, "prefix..");
        ASSERT_EQ(c.rc, MessageUtil::appendOption(&area, std::uint8_t(c.type), bytes.data(),
                                                  c.length));
        // For a refused option only the text that was there before is expected, so a partly
        // written element fails the comparison.
        const std::string expected =
            c.rc != 0 ? std::string("prefix..")
                      : "prefix.." + plainElement(true, std::uint8_t(c.type), nullptr,
                                                  bytes.substr(0, std::size_t(c.length)));
        EXPECT_EQ(expected, bytesOf(area));
    }
}

TEST(MessageUtilTest, RandomElementsMatchThePlainEncodingAndLayout)
{
    // Areas of random buffer sizes already holding random data, so that an
    // element fits the room after the data, crosses into a new buffer or
    // starts one; contents in one buffer or cut into several.  A copied
    // element must leave the area exactly as appending its plain bytes
    // does (same buffers, same sizes), a shared one the same bytes.
    std::mt19937 rng(20270101);
    // Here and in the tests below `pick` takes both ends of the range and includes them, unlike
    // the `pick(n)` of the tests above.
    const auto   pick = [&rng](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    for (int round = 0; round < 1500; ++round) {
        const std::vector<int> areaBuffers = {8, 13, 64, 256, 4096};
        const std::vector<int> contentBuffers = {5, 64, 4096};
        const int areaBuffer    = areaBuffers[std::size_t(pick(0, 4))];
        const int contentBuffer = contentBuffers[std::size_t(pick(0, 2))];
        kuwb::PooledBlobBufferFactory af(areaBuffer), cf(contentBuffer);
        const int  kind  = pick(0, 4);
        // One content in four has 1000 to 1100 bytes, on both sides of the copy limit of 1024; the
        // others are short, so that many elements fit the room left in the area.
        const int  n     = pick(0, 3) == 0 ? pick(1000, 1100) : pick(0, 80);
        std::string bytes(std::size_t(n), '\0');
        for (char &c : bytes) {
            c = char(pick(0, 255));
        }
        const std::string contentType(std::size_t(pick(0, 9)), 't');
        // Whole words, so that the area stays one a message can carry.
        std::string prefix(std::size_t(pick(0, 3) == 0 ? 0 : 4 * pick(1, 75)),
                           'p');
        // Some areas start with a slice shared from another blob, so that
        // their buffers differ in size and the data's end is no multiple
        // of the buffer size.
        const int  sliced = prefix.empty() || pick(0, 2) != 0
                                ? 0
                                : pick(1, int(prefix.size()));
        SCOPED_TRACE("round " + std::to_string(round) + " kind "
                     + std::to_string(kind) + " n " + std::to_string(n)
                     + " prefix " + std::to_string(prefix.size()) + " sliced "
                     + std::to_string(sliced)
                     + " buffers " + std::to_string(areaBuffer) + "/"
                     + std::to_string(contentBuffer));
        // Called twice, for the area under test and for the reference: both go through the same
        // steps, so their layouts are equal before the element is appended. The slice keeps the
        // size it had in a content buffer and lies in front of buffers of the area's own size.
        const auto makeArea = [&] {
            kuwb::Blob made(&af);
            if (sliced > 0) {
                const kuwb::Blob source = chunked(&cf, prefix);
                kuwb::BlobUtil::append(&made, source, 0, sliced);
            }
            kuwb::BlobUtil::appendBytes(&made, prefix.data() + sliced,
                                        int(prefix.size()) - sliced);
            return made;
        };
        kuwb::Blob area = makeArea(), expected = makeArea();
        if (pick(0, 3) == 0) {
            // A scratch area emptied for reuse, its buffer kept.
            area.removeAllKeepingUnsharedBuffers();
            // The reference is emptied in the same way, so that both keep the same buffers;
            // `prefix` is cleared because its bytes are gone from the expected result.
            expected.removeAllKeepingUnsharedBuffers();
            prefix.clear();
        }
        const kuwb::Blob content = chunked(&cf, bytes);
        std::string      plain;
        int              rc = -1;
        switch (kind) {
          case 0:
            rc    = MessageUtil::appendOption(&area, 33, bytes.data(), n);
            plain = plainElement(true, 33, nullptr, bytes);
            break;
          case 1:
            rc    = MessageUtil::appendPayload(&area, 7, content);
            plain = plainElement(false, 7, nullptr, bytes);
            break;
          case 2:
            rc = MessageUtil::appendTypedPayload(&area, contentType,
                                                 content);
            plain = plainElement(false, 0, &contentType, bytes);
            break;
          case 3:
            rc    = MessageUtil::appendTypedOption(&area, contentType, content);
            plain = plainElement(true, 0, &contentType, bytes);
            break;
          default:
            rc = MessageUtil::appendCancelReasonOption(&area, bytes.data(),
                                                       n);
            plain = plainElement(true, 39, nullptr, bytes);
            break;
        }
        ASSERT_EQ(0, rc);
        ASSERT_EQ(hex(prefix + plain), hex(bytesOf(area)));
        // The layout is compared only where the element was copied: contents up to 1024 bytes, and
        // the two writers that take a plain pointer and so have nothing to share. A shared content
        // brings its own buffers, and its layout differs by design.
        if (n <= 1024 || kind == 0 || kind == 4) {
            kuwb::BlobUtil::appendBytes(&expected, plain.data(),
                                        int(plain.size()));
            EXPECT_EQ(layoutOf(expected), layoutOf(area));
        }

        // The area as a whole message's payloads beside one option area.
        kuwb::Blob options(&cf), message(&af);
        MessageUtil::appendOption(&options, 37, "\0\0\0\x1e", 4);
        const std::string url(std::size_t(pick(0, 40)), 'u');
        ASSERT_EQ(0, MessageUtil::buildMessage(&message,
                                               MessageHeader::e_REQUEST, 3,
                                               std::uint32_t(round), url, 0, 1,
                                               options, area));
        MessageHeader header;
        ASSERT_EQ(0, MessageUtil::loadHeader(&header, message));
        EXPECT_EQ(url, header.url);
        EXPECT_EQ(std::uint32_t(round), header.requestId);
        EXPECT_EQ(int(area.length()) / 4, header.payloadWords);
        EXPECT_EQ(hex(bytesOf(options) + bytesOf(area)),
                  hex(bytesOf(message).substr(
                      20 + (url.empty() ? 0 : padded(url).size()))));
        // The two areas together within 2048 bytes, the limit up to which a message copies them.
        if (options.length() + area.length() <= 2048) {
            // Copied whole: laid out as its bytes appended to a new blob.
            kuwb::Blob flat(&af);
            const std::string all = bytesOf(message);
            kuwb::BlobUtil::appendBytes(&flat, all.data(), int(all.size()));
            EXPECT_EQ(layoutOf(flat), layoutOf(message));
        }
    }
}

// Elements that fill the room after the data exactly, or miss it by one
// word, after data of every kind of ending (none, an emptied area keeping
// its buffers, the middle or the end of a buffer, a later buffer): each
// leaves the area as appending its plain bytes does.
TEST(MessageUtilTest, ElementsAtTheEdgeOfTheRoomMatchThePlainEncoding)
{
    struct Case {
        int  buffer;   // the area's buffer size
        int  data;     // bytes in the area before the element
        bool emptied;  // the data then removed, its buffers kept
        int  room;     // the element's bytes minus the room left
    };
    const Case cases[] = {
        {16, 0, false, 0},   {16, 0, false, 4},   {16, 0, true, 0},
        {16, 0, true, 4},    {64, 8, false, 0},   {64, 8, false, 4},
        {64, 8, true, 0},    {64, 24, true, 4},   {16, 16, false, 0},
        {16, 40, false, 0},  {16, 40, false, 4},  {16, 48, false, -4},
        {12, 36, true, 0},   {12, 36, true, 4},   {4096, 4084, false, 0},
        // Buffers of 20 bytes lie 24 apart: bytes written past one are
        // not those of the next.
        {20, 8, false, 0},   {20, 8, false, 4},   {20, 28, false, 4},
    };
    for (const Case &c : cases) {
        for (const bool option : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "buffers of " << c.buffer << ", data " << c.data
                         << (c.emptied ? " emptied" : "") << ", room "
                         << c.room << (option ? ", option" : ", payload"));
            kuwb::PooledBlobBufferFactory af(c.buffer), cf(4096);
            const std::string             prefix(std::size_t(c.data), 'd');
            kuwb::Blob area = chunked(&af, prefix);
            kuwb::Blob expected = chunked(&af, prefix);
            // Room left in the last buffer, by arithmetic. Where the data ends exactly at a
            // buffer's end, or there is none, this gives a whole new buffer: 40 bytes in buffers
            // of 16 leave 16 - 8 = 8, while 16 bytes leave 16.
            int        left = c.buffer - c.data % c.buffer;
            if (c.emptied) {
                area.removeAllKeepingUnsharedBuffers();
                expected.removeAllKeepingUnsharedBuffers();
                // An emptied area starts again at the front of its first buffer and so has the
                // whole of it. One that never held data has no buffer to keep, and the element
                // then gets its smallest size.
                left = c.data == 0 ? 0 : c.buffer;
            }
            // An element of `left + room` bytes, at least its header.
            const int header = option ? 4 : 8;
            // Header and one word of padding are the least an untyped element can have: 8 bytes
            // for an option, 12 for a payload.
            const int total  = std::max(header + 4, left + c.room);
            // The content is a whole number of words and so gets four pad bytes, which together
            // with the header bring the element to exactly `total`. With buffers of 64 and 8 bytes
            // of data, an option has 56 - 4 - 4 = 48 content bytes and ends where the buffer ends.
            std::string bytes(std::size_t(total - header - 4), '\0');
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = char(i * 7 + 1);
            }
            const kuwb::Blob content = chunked(&cf, bytes);
            const int rc = option ? MessageUtil::appendOption(
                                        &area, 33, bytes.data(),
                                        int(bytes.size()))
                                  : MessageUtil::appendPayload(&area, 5,
                                                               content);
            ASSERT_EQ(0, rc);
            const std::string plain =
                plainElement(option, option ? 33 : 5, nullptr, bytes);
            // Guards the test's own arithmetic: if the element missed this size, it would no
            // longer meet the edge the row is about.
            ASSERT_EQ(std::size_t(total), plain.size());
            kuwb::BlobUtil::appendBytes(&expected, plain.data(),
                                        int(plain.size()));
            EXPECT_EQ(hex(bytesOf(expected)), hex(bytesOf(area)));
            EXPECT_EQ(layoutOf(expected), layoutOf(area));
        }
    }
}

namespace {

// A message as the plain sequence of steps writes it: the header and the
// padded URL appended, then both areas shared whole.
std::string plainMessage(std::uint8_t      opcode,
                         std::uint32_t     sessionId,
                         std::uint32_t     requestId,
                         const std::string &url,
                         std::uint8_t      status,
                         std::uint16_t     flags,
                         const kuwb::Blob &options,
                         const kuwb::Blob &payloads)
{
    // The same count as for any padded item, except that an empty URL takes no word. In that case
    // byte 17 of the header carries `status`, whatever the opcode.
    const int urlWords = url.empty() ? 0 : int(url.size()) / 4 + 1;
    const std::uint32_t length = std::uint32_t(20 + urlWords * 4
                                               + options.length()
                                               + payloads.length());
    // The areas are taken as they are and only measured; neither their elements nor any limit is
    // checked, so callers keep the options within the 65535 words of the field.
    const int optionWords = options.length() / 4;
    std::string m = {char(length >> 24),    char(length >> 16),
                     char(length >> 8),     char(length),
                     char(opcode),          5,
                     char(optionWords >> 8), char(optionWords),
                     char(sessionId >> 24), char(sessionId >> 16),
                     char(sessionId >> 8),  char(sessionId),
                     char(requestId >> 24), char(requestId >> 16),
                     char(requestId >> 8),  char(requestId),
                     0,
                     char(urlWords > 0 ? urlWords : status),
                     char(flags >> 8),      char(flags)};
    if (urlWords > 0) {
        m += url;
        m.append(std::size_t(urlWords * 4) - url.size(),
                 char(std::size_t(urlWords * 4) - url.size()));
    }
    // Joins the areas in wire order, options before payloads, whatever buffers they lie in.
    kuwb::Blob plain;
    kuwb::BlobUtil::append(&plain, options);
    kuwb::BlobUtil::append(&plain, payloads);
    return m + bytesOf(plain);
}

}  // namespace

TEST(MessageUtilTest, RandomLargeMessagesMatchThePlainStepsAndKeepSmallAreas)
{
    // Options and payload areas made by the element writers, of random
    // contents (small ones copied, large ones shared) in buffers of random
    // sizes: every message is the plain steps' bytes and parses back; a
    // large message leaves a small options area and a small first payload
    // buffer unshared (so that a writer reusing them writes there again),
    // and shares every large content.
    std::mt19937 rng(20270102);
    // The bounds of this `pick` are both included.
    const auto   pick = [&rng](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const auto randomBytes = [&](int n) {
        std::string s(std::size_t(n), '\0');
        for (char &c : s) {
            c = char(pick(0, 255));
        }
        return s;
    };
    for (int round = 0; round < 400; ++round) {
        const std::vector<int> sizes = {8, 64, 256, 4096};
        kuwb::PooledBlobBufferFactory af(sizes[std::size_t(pick(0, 3))]);
        kuwb::PooledBlobBufferFactory cf(sizes[std::size_t(pick(0, 3))]);
        kuwb::Blob options(&af), payloads(&af), message(&af);
        // Up to three options, one in five around the copy limit. Together they can exceed 1024
        // bytes, so an options area on either side of the message's own limit for copying occurs.
        for (int i = pick(0, 3); i > 0; --i) {
            const int         n     = pick(0, 4) == 0 ? pick(1000, 1300)
                                                      : pick(0, 40);
            const std::string bytes = randomBytes(n);
            ASSERT_EQ(0, MessageUtil::appendOption(&options,
                                                   std::uint8_t(pick(0, 127)),
                                                   bytes.data(), n));
        }
        // The contents are kept after they were appended, so that the end of the round can ask
        // whether the message still uses their buffers.
        std::vector<kuwb::Blob> contents;
        for (int i = pick(0, 3); i > 0; --i) {
            const int n = pick(0, 2) == 0 ? pick(0, 60) : pick(1000, 9000);
            contents.push_back(chunked(&cf, randomBytes(n)));
            ASSERT_EQ(0, MessageUtil::appendPayload(
                             &payloads, std::uint8_t(pick(0, 255)),
                             contents.back()));
        }
        const std::string url = randomBytes(pick(0, 3) == 0 ? 0 : pick(1, 80));
        std::string       clean = url;
        // The parser refuses a 0 byte in a URL, and this test needs every message to parse back.
        // The other byte values stay as they were drawn.
        std::replace(clean.begin(), clean.end(), '\0', 'z');
        const std::uint32_t session = std::uint32_t(rng());
        const std::uint32_t request = std::uint32_t(rng());
        const std::uint16_t flags   = std::uint16_t(pick(0, 7));
        const std::string   plain   = plainMessage(
            MessageHeader::e_REQUEST, session, request, clean, 0, flags,
            options, payloads);
        ASSERT_EQ(0, MessageUtil::buildMessage(&message,
                                               MessageHeader::e_REQUEST,
                                               session, request, clean, 0,
                                               flags, options, payloads));
        ASSERT_EQ(hex(plain), hex(bytesOf(message))) << "round " << round;
        MessageHeader header;
        ASSERT_EQ(0, MessageUtil::loadHeader(&header, message));
        EXPECT_EQ(clean, header.url);
        EXPECT_EQ(request, header.requestId);
        EXPECT_EQ(payloads.length() / 4, header.payloadWords);

        // Only above 2048 bytes does a message share its areas at all; below that everything is
        // copied and there is nothing to tell apart.
        const bool large = options.length() + payloads.length() > 2048;
        if (large && options.length() <= 1024) {
            EXPECT_FALSE(sharesBuffers(message, options)) << round;
            if (payloads.numDataBuffers() > 1
                && payloads.buffer(0).size() <= 1024) {
                // A blob of the first payload buffer alone, since `sharesBuffers` compares whole
                // blobs and the later payload buffers are expected to be shared.
                kuwb::Blob first(&af);
                first.appendDataBuffer(payloads.buffer(0));
                EXPECT_FALSE(sharesBuffers(message, first)) << round;
            }
        }
        for (const kuwb::Blob &content : contents) {
            // A content above 1024 bytes was shared into the payload area and from there into the
            // message: its buffers have come through two steps without a copy.
            if (large && content.length() > 1024) {
                EXPECT_TRUE(sharesBuffers(message, content)) << round;
            }
        }
    }
}

namespace {

TEST(MessageUtilTest, AMessageBlobFilledAgainLeavesEveryEarlierMessageAsItWas)
{
    // One writer's message blob built again and again, each message shared
    // onto a chain and some also copied (a copy later grown, as a holder
    // may): a small message may go into the room the blob kept after its
    // last one, and every message, the chain and every copy hold exactly
    // the plain steps' bytes, whatever was built after them.
    std::mt19937 rng(20270104);
    const auto   pick = [&rng](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const auto randomBytes = [&](int n) {
        std::string s(std::size_t(n), '\0');
        for (char &c : s) {
            c = char(pick(0, 255));
        }
        return s;
    };
    int intoRoom = 0;
    for (int round = 0; round < 60; ++round) {
        const std::vector<int> sizes = {64, 512, 4096};
        kuwb::PooledBlobBufferFactory f(sizes[std::size_t(pick(0, 2))]);
        kuwb::Blob options(&f), payloads(&f), message(&f), chain(&f);
        std::string                          expectedChain;
        std::vector<std::pair<kuwb::Blob, std::string>> copies;
        for (int i = 0; i < 40; ++i) {
            // The writer's way of reusing its areas: the data goes, and buffers nobody else holds
            // stay for the next message. Where a message still shares an area's buffer, writing
            // into it again would change that message.
            options.removeAllKeepingUnsharedBuffers();
            payloads.removeAllKeepingUnsharedBuffers();
            for (int k = pick(0, 2); k > 0; --k) {
                const std::string bytes = randomBytes(pick(0, 30));
                ASSERT_EQ(0, MessageUtil::appendOption(&options, std::uint8_t(pick(0, 127)),
                                                       bytes.data(), int(bytes.size())));
            }
            for (int k = pick(0, 2); k > 0; --k) {
                const int n = pick(0, 6) == 0 ? pick(1000, 3000) : pick(0, 300);
                ASSERT_EQ(0, MessageUtil::appendPayload(&payloads, std::uint8_t(pick(0, 255)),
                                                        chunked(&f, randomBytes(n))));
            }
            const std::string url = std::string(std::size_t(pick(0, 40)), 'u');
            const std::string plain = plainMessage(MessageHeader::e_REQUEST, 1, std::uint32_t(i),
                                                   url, 0, 0, options, payloads);
            // Where the data of the last message ended, when it lay in one buffer. If the next
            // message starts at this very address, it was written into the room behind the last
            // one and not into a new buffer.
            const char *lastEnd = message.numDataBuffers() == 1
                                      ? message.buffer(0).data() + message.length()
                                      : nullptr;
            ASSERT_EQ(0, MessageUtil::buildMessage(&message, MessageHeader::e_REQUEST, 1,
                                                   std::uint32_t(i), url, 0, 0, options,
                                                   payloads));
            ASSERT_EQ(hex(plain), hex(bytesOf(message))) << round << " " << i;
            if (lastEnd && message.buffer(0).data() == lastEnd) {
                ++intoRoom;
            }
            // The chain shares the message's buffers, so a later message that wrote over earlier
            // bytes would change the chain as well.
            kuwb::BlobUtil::append(&chain, message);
            expectedChain += plain;
            if (pick(0, 3) == 0) {
                // The copy gets the factory too, since growing may need a new buffer. What it
                // appends must not land in the room that `message` kept, as the next message is
                // going to be written there.
                kuwb::Blob  held(message, &f);
                std::string bytes = plain;
                if (pick(0, 1) == 0) {
                    kuwb::BlobUtil::appendBytes(&held, "grown", 5);
                    bytes += "grown";
                }
                copies.emplace_back(held, bytes);
            }
        }
        // Compared once all 40 messages of the round are built, so that damage done by any later
        // one is still seen.
        EXPECT_EQ(hex(expectedChain), hex(bytesOf(chain))) << round;
        for (const auto &copy : copies) {
            EXPECT_EQ(hex(copy.second), hex(bytesOf(copy.first))) << round;
        }
    }
    EXPECT_GT(intoRoom, 200) << "small messages go into the kept room";
}

TEST(MessageUtilTest, AMessagePastTheKeptRoomStartsAFreshBufferThatKeepsItsRest)
{
    // A writer's message blob filled message after message over buffers
    // that hold a few messages each, the messages shared onto a chain or
    // not, and some copied: a message goes into the room the blob kept
    // when it fits; else it starts a buffer of the factory's, of which it
    // holds its own bytes and keeps the rest as room.  Every message, the
    // chain and every copy hold the plain steps' bytes.
    std::mt19937 rng(20270105);
    const auto   pick = [&rng](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const auto randomBytes = [&](int n) {
        std::string s(std::size_t(n), '\0');
        for (char &c : s) {
            c = char(pick(0, 255));
        }
        return s;
    };
    int intoRoom = 0, fresh = 0, freshAfterShared = 0;
    for (int round = 0; round < 150; ++round) {
        // The smallest buffer is 512 bytes and the longest message has 276: header 20, URL 32, two
        // options of 32 each, and a payload of 160. So every message fits one buffer, which the
        // assertions below rely on.
        const std::vector<int> sizes = {512, 1024, 4096};
        const int size = sizes[std::size_t(pick(0, 2))];
        kuwb::PooledBlobBufferFactory f(size), af(4096);
        kuwb::Blob options(&af), payloads(&af), message(&f), chain(&f);
        std::string expectedChain;
        std::vector<std::pair<kuwb::Blob, std::string>> copies;
        bool lastShared = false;
        for (int i = 0; i < 30; ++i) {
            options.removeAllKeepingUnsharedBuffers();
            payloads.removeAllKeepingUnsharedBuffers();
            for (int k = pick(0, 2); k > 0; --k) {
                const std::string bytes = randomBytes(pick(0, 24));
                ASSERT_EQ(0, MessageUtil::appendOption(&options, std::uint8_t(pick(0, 127)),
                                                       bytes.data(), int(bytes.size())));
            }
            for (int k = pick(0, 1); k > 0; --k) {
                ASSERT_EQ(0, MessageUtil::appendPayload(&payloads, std::uint8_t(pick(0, 255)),
                                                        chunked(&af, randomBytes(pick(0, 150)))));
            }
            const std::string url(std::size_t(pick(0, 30)), 'u');
            const std::string plain = plainMessage(MessageHeader::e_REQUEST, 2, std::uint32_t(i),
                                                   url, 0, 0, options, payloads);
            const int length = int(plain.size());
            // The state before the call decides which of the three branches is expected. It has to
            // be read here, because the call replaces the buffer it describes.
            const bool  hadOne  = message.numBuffers() == 1;
            const char *lastEnd = hadOne ? message.buffer(0).data() + message.length() : nullptr;
            const int   room    = hadOne ? message.buffer(0).room() : 0;
            ASSERT_EQ(0, MessageUtil::buildMessage(&message, MessageHeader::e_REQUEST, 2,
                                                   std::uint32_t(i), url, 0, 0, options,
                                                   payloads));
            ASSERT_EQ(hex(plain), hex(bytesOf(message))) << round << " " << i;
            ASSERT_LE(length, size) << "every message fits a buffer";
            ASSERT_EQ(1, message.numBuffers()) << round << " " << i;
            if (!hadOne) {
                // A blob filled for the first time takes a whole buffer.
                EXPECT_EQ(size, message.buffer(0).size()) << round;
                // The first message leaves the rest of its buffer inside the blob and reports no
                // room, so the second one starts a new buffer even if the first was short. With
                // buffers of 512 and messages of 100 bytes the second leaves a room of 412, and
                // the third goes into that and leaves 312.
                EXPECT_EQ(0, message.buffer(0).room()) << round;
            }
            else if (length <= room) {
                // The buffer is cut to the message and so is the blob's total size: the room
                // behind it does not count as the blob's own capacity, and a copy or a share sees
                // none of it.
                ASSERT_EQ(length, message.buffer(0).size()) << round << " " << i;
                ASSERT_EQ(length, message.totalSize()) << round << " " << i;
                EXPECT_EQ(lastEnd, message.buffer(0).data()) << round << " " << i;
                EXPECT_EQ(room - length, message.buffer(0).room()) << round << " " << i;
                ++intoRoom;
            }
            else {
                ASSERT_EQ(length, message.buffer(0).size()) << round << " " << i;
                ASSERT_EQ(length, message.totalSize()) << round << " " << i;
                EXPECT_EQ(size - length, message.buffer(0).room()) << round << " " << i;
                ++fresh;
                // Counts the new buffers begun after a message that had been put on the chain; the
                // old buffer is then still in use elsewhere and must stay as it is.
                freshAfterShared += lastShared;
            }
            lastShared = pick(0, 3) != 0;
            if (lastShared) {
                kuwb::BlobUtil::append(&chain, message);
                expectedChain += plain;
            }
            if (pick(0, 4) == 0) {
                copies.emplace_back(kuwb::Blob(message, &f), plain);
            }
        }
        EXPECT_EQ(hex(expectedChain), hex(bytesOf(chain))) << round;
        for (const auto &copy : copies) {
            EXPECT_EQ(hex(copy.second), hex(bytesOf(copy.first))) << round;
        }
    }
    // The three counts keep the branches above from going unused: a change that sent every message
    // through one of them would pass all the comparisons and fail here.
    EXPECT_GT(intoRoom, 2500);
    EXPECT_GT(fresh, 400);
    EXPECT_GT(freshAfterShared, 300);
}

TEST(MessageUtilTest, RandomSmallMessagesOfEveryFieldMatchThePlainSteps)
{
    // Every header field over its whole range (any opcode, status, flags
    // and ids; URLs up to the longest; areas of one buffer or of several,
    // empty or up to the copy limits) into fresh blobs and into blobs
    // filled again, over factories whose buffers hold the message or are
    // smaller than it: the bytes are the plain steps', a message that fits
    // one buffer lies in one, and every case is made to occur.
    std::mt19937 rng(20270103);
    const auto   pick = [&rng](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const auto randomBytes = [&](int n) {
        std::string s(std::size_t(n), '\0');
        for (char &c : s) {
            c = char(pick(0, 255));
        }
        return s;
    };
    int intoRoom = 0, gathered = 0, severalBuffers = 0;
    for (int round = 0; round < 300; ++round) {
        const std::vector<int> sizes = {16, 64, 512, 4096};
        kuwb::PooledBlobBufferFactory f(sizes[std::size_t(pick(0, 3))]);
        kuwb::PooledBlobBufferFactory af(sizes[std::size_t(pick(0, 3))]);
        kuwb::Blob message(&f), chain(&f);
        std::string expectedChain;
        for (int i = pick(1, 12); i > 0; --i) {
            // Up to 64 bytes in half of the cases and up to 1024 in the others. Two areas together
            // therefore stay within 2048 bytes, the limit for copying, so size alone never makes
            // these messages share.
            const auto areaLength = [&] {
                return 4 * (pick(0, 1) == 0 ? pick(0, 16) : pick(0, 256));
            };
            // Random bytes and not encoded elements: the builder has to carry over any whole words
            // it is given, without relying on what they say.
            const std::string optionBytes  = randomBytes(areaLength());
            const std::string payloadBytes = randomBytes(areaLength());
            kuwb::Blob options = chunked(&af, optionBytes);
            kuwb::Blob payloads = chunked(&af, payloadBytes);
            severalBuffers += options.numDataBuffers() > 1 || payloads.numDataBuffers() > 1;
            const int urlLength = pick(0, 3) == 0 ? 0 : pick(0, 1) == 0 ? pick(1, 40) : pick(1, 1019);
            const std::string   url(std::size_t(urlLength), char(pick('a', 'z')));
            // Any opcode, known or not, and any status, so the results are compared as bytes and
            // not parsed back.
            const std::uint8_t  opcode  = std::uint8_t(pick(0, 255));
            const std::uint8_t  status  = std::uint8_t(pick(0, 255));
            const std::uint16_t flags   = std::uint16_t(pick(0, 65535));
            const std::uint32_t session = std::uint32_t(rng());
            const std::uint32_t request = std::uint32_t(rng());
            const std::string plain = plainMessage(opcode, session, request, url, status, flags,
                                                   options, payloads);
            if (pick(0, 2) == 0) {
                // A blob without buffers takes the way of a first message again, so both ways
                // occur within one round.
                message.removeAll();  // filled once, as a fresh blob is
            }
            const char *lastEnd = message.numDataBuffers() == 1
                                      ? message.buffer(0).data() + message.length()
                                      : nullptr;
            ASSERT_EQ(0, MessageUtil::buildMessage(&message, opcode, session, request, url,
                                                   status, flags, options, payloads));
            ASSERT_EQ(hex(plain), hex(bytesOf(message))) << round << " " << i;
            ASSERT_EQ(int(plain.size()), message.length());
            // The longest message, 20 + 1020 + 2048 = 3088 bytes, fits the largest buffers; with
            // the smaller ones the same input has to be spread over several, which the other
            // branch counts.
            if (f.bufferSize() >= int(plain.size())) {
                EXPECT_EQ(1, message.numBuffers()) << round << " " << i;
                intoRoom += lastEnd && message.buffer(0).data() == lastEnd;
            }
            else {
                ++gathered;
            }
            kuwb::BlobUtil::append(&chain, message);
            expectedChain += plain;
        }
        EXPECT_EQ(hex(expectedChain), hex(bytesOf(chain))) << round;
    }
    EXPECT_GT(intoRoom, 100);
    EXPECT_GT(gathered, 100);
    EXPECT_GT(severalBuffers, 100);
}

TEST(MessageUtilTest, RandomWrittenAreasAndDamagedOnesCopyAsThePlainStepsDo)
{
    // Areas as the element writers leave them (options and payloads of
    // random kinds and lengths, so that every copy width occurs), and the
    // same areas with a byte that steers an element walk changed (a word
    // count, a pad byte) or any byte changed: whatever the areas say, a
    // message holds their bytes as the plain steps write them, in the
    // kept room, in a fresh buffer or gathered.
    std::mt19937 rng(20270104);
    const auto   pick = [&rng](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const auto randomBytes = [&](int n) {
        std::string s(std::size_t(n), '\0');
        for (char &c : s) {
            c = char(pick(0, 255));
        }
        return s;
    };
    kuwb::PooledBlobBufferFactory af(4096), cf(64);
    // A copy of `area` with one steering byte, or any byte, changed.
    const auto damaged = [&](const kuwb::Blob &area, int headBytes) {
        std::string bytes = bytesOf(area);
        std::vector<int> places;
        for (std::size_t at = 0; at + 4 <= bytes.size();) {
            // For each element two places are noted: one of the four bytes of its first word and,
            // after the step, its last byte, which is the pad count. An option of "abc" at byte 0
            // gives one place from 0 to 3 and the place 7.
            places.push_back(int(at) + pick(0, 3));
            const unsigned char *w = reinterpret_cast<const unsigned char *>(&bytes[at]);
            const unsigned words = headBytes == 4 ? unsigned(w[0]) << 8 | w[1]
                                                  : unsigned(w[0]) << 24 | unsigned(w[1]) << 16
                                                        | unsigned(w[2]) << 8 | w[3];
            // A length of 0 would keep the walk on the spot, and one beyond the area would take it
            // outside; either ends it.
            if (words == 0 || at + words * 4 > bytes.size()) {
                break;
            }
            at += words * 4;
            places.push_back(int(at) - 1);
        }
        const int at = pick(0, 3) == 0 || places.empty()
                           ? pick(0, int(bytes.size()) - 1)
                           : places[std::size_t(pick(0, int(places.size()) - 1))];
        // A 0, a small number that can pass for a pad count, the old value plus 1 or 2, which
        // moves an element's end by a little, or any byte at all.
        const int choice = pick(0, 3);
        bytes[std::size_t(at)] = choice == 0   ? char(0)
                                 : choice == 1 ? char(pick(1, 5))
                                 : choice == 2 ? char(bytes[std::size_t(at)] + pick(1, 2))
                                               : char(pick(0, 255));
        return chunked(&af, bytes);
    };
    int written = 0, damagedAreas = 0, intoRoom = 0;
    for (int round = 0; round < 200; ++round) {
        const std::vector<int> sizes = {64, 512, 4096};
        kuwb::PooledBlobBufferFactory f(sizes[std::size_t(pick(0, 2))]);
        kuwb::Blob message(&f), chain(&f);
        std::string expectedChain;
        for (int i = pick(1, 12); i > 0; --i) {
            kuwb::Blob options(&af), payloads(&af);
            for (int n = pick(0, 4); n > 0; --n) {
                // Lengths on both sides of 64 bytes, short ones more often, so that contents of
                // very different sizes follow one another in an area.
                const std::string bytes = randomBytes(pick(0, 3) == 0 ? pick(65, 200) : pick(0, 64));
                ASSERT_EQ(0, MessageUtil::appendOption(&options, std::uint8_t(pick(0, 127)),
                                                       bytes.data(), int(bytes.size())));
            }
            for (int n = pick(0, 3); n > 0; --n) {
                const std::string bytes = randomBytes(pick(0, 2) == 0 ? pick(0, 64) : pick(65, 300));
                const kuwb::Blob  content = chunked(pick(0, 3) == 0 ? &cf : &af, bytes);
                ASSERT_EQ(0, MessageUtil::appendPayload(&payloads, std::uint8_t(pick(0, 255)),
                                                        content));
            }
            // Counted before the damage, as it is about areas the writers made: rounds in which
            // both of them hold something.
            written += options.length() > 0 && payloads.length() > 0;
            if (options.length() > 0 && pick(0, 2) == 0) {
                options = damaged(options, 4);
                ++damagedAreas;
            }
            if (payloads.length() > 0 && pick(0, 2) == 0) {
                payloads = damaged(payloads, 8);
                ++damagedAreas;
            }
            const std::string url(std::size_t(pick(0, 40)), 'u');
            const std::uint32_t request = std::uint32_t(rng());
            // Taken after the damage, so the reference holds the changed bytes. The message has to
            // match them as they are, even where a length or a pad count in them no longer makes
            // sense.
            const std::string plain = plainMessage(MessageHeader::e_REQUEST, 3, request, url, 0,
                                                   1, options, payloads);
            const char *lastEnd = message.numDataBuffers() == 1
                                      ? message.buffer(0).data() + message.length()
                                      : nullptr;
            ASSERT_EQ(0, MessageUtil::buildMessage(&message, MessageHeader::e_REQUEST, 3,
                                                   request, url, 0, 1, options, payloads));
            ASSERT_EQ(hex(plain), hex(bytesOf(message))) << round << " " << i;
            intoRoom += lastEnd && message.buffer(0).data() == lastEnd;
            kuwb::BlobUtil::append(&chain, message);
            expectedChain += plain;
        }
        EXPECT_EQ(hex(expectedChain), hex(bytesOf(chain))) << round;
    }
    // The bounds make sure that the cases named above did occur: both areas filled, areas damaged,
    // and messages written into the room kept by the one before.
    EXPECT_GT(written, 300);
    EXPECT_GT(damagedAreas, 300);
    EXPECT_GT(intoRoom, 100);
}

}  // close unnamed namespace
