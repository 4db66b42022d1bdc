/*
 * Checks the static parsers of `kivnet_HttpParserUtil`, mostly by running tables of inputs against
 * expected return codes, results and cursor or stream positions. The stream parsers for field
 * names, field values and chunk headers read from a `std::stringbuf`; the others work on text
 * already in memory. Two helpers wrap the field parsers so that a table row can be compared as one
 * plain struct. Return codes are compared exactly, since the parsers tell an early end of input, a
 * malformed byte and an exceeded limit apart. Several tests reuse one result object across calls,
 * so values left from an earlier parse would show up.
 */
#include <kivnet_httpparserutil.h>

#include <kemma_countingallocator.h>
#include <kemma_sequentialallocator.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using U = kivnet_HttpParserUtil;

// Owns its text as a `std::string`, because the view filled by the parser refers to memory that
// goes away with the helper's local allocator.
struct StreamResult {
    int         rc;
    std::string text;
    int         count;
    int         left;  // bytes still in the stream
};

// Runs one `parseFieldName` on a fresh stream. The name is copied out for rc 0 alone, so every
// other row in the table expects empty text.
StreamResult fieldName(const std::string &input, int maxBytes = 1000)
{
    kemma::SequentialAllocator alloc;
    std::stringbuf             sb(input);
    std::string_view           name;
    int                        count = 0;
    const int rc = U::parseFieldName(&name, &count, &alloc, &sb, maxBytes);
    // The copy is made while `alloc` is still alive; returning the view itself would leave it
    // dangling.
    return {rc, std::string(rc == 0 ? name : std::string_view()), count,
            int(sb.in_avail())};
}

// Like `fieldName`, but the text is kept for rc 1 too: when the stream ends early, the bytes
// collected so far are part of the expected result, as in the "partial" row.
StreamResult fieldValue(const std::string &input, int maxBytes = 1000)
{
    kemma::SequentialAllocator alloc;
    std::stringbuf             sb(input);
    std::string_view           value;
    int                        count = 0;
    const int rc = U::parseFieldValue(&value, &count, &alloc, &sb, maxBytes);
    return {rc, std::string(rc == 0 || rc == 1 ? value : std::string_view()),
            count, int(sb.in_avail())};
}

}  // namespace

TEST(HttpParserUtilTest, CharacterClasses)
{
    // The counter is an `int` because an `unsigned char` would wrap from 255 to 0 and the loop
    // would not end.
    for (int c = 0; c < 256; ++c) {
        const bool white = c == ' ' || c == '\t';
        EXPECT_EQ(white, U::isWhiteSpace(static_cast<unsigned char>(c))) << c;
    }
    EXPECT_TRUE(U::isTokenByte('?'));
    EXPECT_TRUE(U::isTokenByte('{'));
    EXPECT_TRUE(U::isTokenByte('\\'));
    EXPECT_TRUE(U::isTokenByte(1));
    EXPECT_TRUE(U::isTokenByte(127));
    EXPECT_TRUE(U::isTokenByte(200));
    // Wrapping the literal in a `std::string` leaves out its terminating NUL, which a loop over
    // the bare array would test as one more byte.
    for (char c : std::string("\t\n\r \"(),/:;<>=@[]")) {
        EXPECT_FALSE(U::isTokenByte(static_cast<unsigned char>(c))) << c;
    }
    // The name class is wider than the token class: ')' is refused as a token byte above but
    // accepted in a name. '(' and ':' are refused by both.
    EXPECT_FALSE(U::isFieldNameByte('('));
    EXPECT_FALSE(U::isFieldNameByte(':'));
    EXPECT_TRUE(U::isFieldNameByte(')'));
    EXPECT_TRUE(U::isFieldNameByte(255));
}

TEST(HttpParserUtilTest, FieldNames)
{
    // The count covers the bytes consumed, including blanks before the colon and the colon itself:
    // "Host", three blanks and ':' make 8. A byte that causes an error is not counted, so "Host x"
    // stops at 5. Code 2 is the empty line that ends a header, 1 a stream that ran out, -1 a CR
    // without LF, and -2 a byte that cannot stand there.
    struct {
        const char *input;
        int         rc;
        const char *name;
        int         count;
    } cases[] = {
        {"\r\nrest", 2, "", 2},
        {"Content-Length: 5", 0, "Content-Length", 15},
        {"Host  \t: x", 0, "Host", 8},
        {"", 1, "", 0},
        {"\r", 1, "", 1},
        {"\rX", -1, "", 1},
        {": x", -2, "", 0},
        {" Host: x", -2, "", 0},
        {"Ho(st: x", -2, "", 2},  // cut at the parenthesis
        {"Host x", -2, "", 5},
        {"Host", 1, "", 4},
    };
    for (const auto &c : cases) {
        const StreamResult r = fieldName(c.input);
        EXPECT_EQ(c.rc, r.rc) << c.input;
        EXPECT_EQ(c.name, r.text) << c.input;
        EXPECT_EQ(c.count, r.count) << c.input;
    }
    // The colon would be byte 15, past the limit of 10, so the limit is reported before the name
    // is complete.
    EXPECT_EQ(3, fieldName("Content-Length: 5", 10).rc);
    // A long name grows the buffer.
    const std::string longName(5000, 'n');
    // Name and colon take 5001 bytes, so the helper's default limit of 1000 has to be raised or
    // this would end with rc 3.
    const StreamResult r = fieldName(longName + ":", 100000);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(longName, r.text);
}

TEST(HttpParserUtilTest, FieldValues)
{
    // `left` shows that the byte after CR LF, which decides whether the line is folded, stays in
    // the stream: "Next: 1" leaves all 7 bytes. In the tab row the 2 bytes left are the CR LF of
    // the empty line, which the next `parseFieldName` needs in order to report the end of the
    // header. A stream that ends right after CR LF still gives a complete value.
    struct {
        const char *input;
        int         rc;
        const char *value;
        int         left;
    } cases[] = {
        {" text/html\r\nNext: 1", 0, " text/html", 7},
        {"a\r\n b\r\nX", 0, "a\r\n b", 1},       // folded: CR LF kept
        {"a\r\n\tb\r\n\r\n", 0, "a\r\n\tb", 2},
        {"a\rb\r\n", 0, "a\rb", 0},               // a lone CR is stored
        {"partial", 1, "partial", 0},
        {"", 1, "", 0},
    };
    for (const auto &c : cases) {
        const StreamResult r = fieldValue(c.input);
        EXPECT_EQ(c.rc, r.rc) << c.input;
        EXPECT_EQ(c.value, r.text) << c.input;
        EXPECT_EQ(c.left, r.left) << c.input;
    }
    // Ten digits come before the CR LF, so a limit of 5 is hit inside the value.
    EXPECT_EQ(3, fieldValue("0123456789\r\n", 5).rc);
}

TEST(HttpParserUtilTest, ManyFieldsShareOneAllocatorInBoundedMemory)
{
    // Every field of a header is collected from the same allocator: the
    // memory must follow the bytes read, not double with each field.
    std::string header;
    for (int i = 0; i < 64; ++i) {
        header += "X-Field-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
    }
    header += "\r\n";
    // Declared before `alloc`, which is built on top of it, so that it is destroyed after it.
    kemma::CountingAllocator   backing;
    kemma::SequentialAllocator alloc(&backing);
    std::stringbuf             sb(header);
    int                        fields = 0;
    for (;;) {
        std::string_view name, value;
        int              count = 0;
        // Any nonzero code leaves the loop, not just the 2 expected at the empty line; the check
        // for 64 fields below catches a parse that stopped early.
        if (U::parseFieldName(&name, &count, &alloc, &sb, 1000) != 0) {
            break;
        }
        ASSERT_EQ(0, U::parseFieldValue(&value, &count, &alloc, &sb, 1000));
        // Checked after the value has been parsed, so it also proves that collecting the value did
        // not disturb the name taken from the same allocator.
        EXPECT_EQ("X-Field-" + std::to_string(fields), name);
        EXPECT_EQ(" value " + std::to_string(fields), value);
        ++fields;
    }
    EXPECT_EQ(64, fields);
    // The header is 1390 bytes long, so the bound leaves about 1 KiB per field for buffers, yet a
    // buffer that doubled with each of the 64 fields would pass it early on.
    EXPECT_LT(backing.numBytesTotal(), 64 * 1024);
}

TEST(HttpParserUtilTest, ChunkHeaders)
{
    // Sizes are hexadecimal in either case: 1a is 1 * 16 + 10 = 26. Sixteen digits fill 64 bits
    // exactly, while the 17-digit row is 2 to the power 64 and no longer fits. Input that ends
    // before the closing LF gives 1, even after the CR; a CR followed by another byte gives -1.
    struct {
        const char   *input;
        int           rc;
        std::uint64_t size;
    } cases[] = {
        {"1a\r\n", 0, 26},
        {"1A;name=value\r\n", 0, 26},
        {"\r\n1a\r\n", 0, 26},   // the end of the previous chunk first
        {"0\r\n", 0, 0},
        {"ffffffffffffffff\r\n", 0, 0xFFFFFFFFFFFFFFFFULL},
        {"10000000000000000\r\n", -1, 0},  // 17 digits
        {"1a\rx", -1, 0},
        {"\rx", -1, 0},
        {"g\r\n", -1, 0},
        {"", 1, 0},
        {"1a", 1, 0},
        {"1a\r", 1, 0},
    };
    for (const auto &c : cases) {
        std::stringbuf sb(c.input);
        // A start value that no row expects, so that the "0" row passes only if the parser really
        // stores 0.
        std::uint64_t  size  = 12345;
        int            count = 0;
        EXPECT_EQ(c.rc, U::parseChunkHeader(&size, &count, &sb)) << c.input;
        if (c.rc == 0) {
            EXPECT_EQ(c.size, size) << c.input;
            // Each accepted row is consumed whole, including a leading CR LF and any extension:
            // "1A;name=value" with its CR LF counts 15.
            EXPECT_EQ(int(std::string(c.input).size()), count) << c.input;
        }
    }
}

TEST(HttpParserUtilTest, StatusLine)
{
    kivnet_HttpStatusLine line;
    ASSERT_EQ(0, U::parseStatusLine(&line, "HTTP/1.1 404 Not Found"));
    EXPECT_EQ(1, line.majorVersion);
    EXPECT_EQ(1, line.minorVersion);
    EXPECT_EQ(404, line.statusCode);
    EXPECT_EQ("Not Found", line.reasonPhrase);
    // The protocol name matches in any case, and blanks may surround the slash and the dot. The
    // missing reason must also clear the "Not Found" left in `line` by the call before.
    ASSERT_EQ(0, U::parseStatusLine(&line, "http / 1 . 0 200"));
    EXPECT_EQ(200, line.statusCode);
    EXPECT_EQ("", line.reasonPhrase);
    // In turn: a wrong protocol name, no slash, no minor version, no numeric status, empty input,
    // and a status too large for an `int`.
    for (const char *bad : {"HTTPS/1.1 200 OK", "HTTP 1.1 200", "HTTP/1 200",
                            "HTTP/1.1 OK", "", "HTTP/1.1 99999999999 OK"}) {
        EXPECT_EQ(-1, U::parseStatusLine(&line, bad)) << bad;
    }
}

TEST(HttpParserUtilTest, WhiteSpaceTokensAndIntegers)
{
    // Comments in parentheses count as white space, and they nest. In the 18-byte row the
    // backslash keeps the inner ')' from closing the comment; if it did close there, the skip
    // would stop at the 'c' after 15 bytes. CR LF is skipped only when a blank follows it.
    struct {
        const char *input;
        int         stop;  // bytes skipped
    } skips[] = {
        {"  \t x", 4},
        {"(comment) x", 10},
        {"(a (nested) \\) c) x", 18},
        {"\r\n x", 3},    // a folded line
        {"\r\nx", 0},     // a line break stops
        {"\rx", 1},       // a lone CR is skipped
        {"\n x", 2},
        {") x", 0},
        {"\xC8x", 0},     // bytes above 127 are not white space
    };
    for (const auto &s : skips) {
        const char *p   = s.input;
        const char *end = p + std::strlen(p);
        U::skipWhiteSpace(&p, end);
        EXPECT_EQ(s.stop, p - s.input) << s.input;
    }

    std::string value;
    const char  q[] = "\"a\\\"b,c\" rest";
    const char *p   = q;
    // `sizeof q - 1` keeps the terminating NUL out of the range. The result has quotes and escapes
    // removed, and the cursor ends just past the closing quote.
    ASSERT_EQ(0, U::parseQuotedString(&value, &p, q + sizeof q - 1));
    EXPECT_EQ("a\"b,c", value);
    EXPECT_EQ(' ', *p);
    const char unclosed[] = "\"abc";
    p                     = unclosed;
    // A string that opens but does not close gives -1; starting on a byte other than a quote, as
    // in the next call, gives -2.
    EXPECT_EQ(-1, U::parseQuotedString(&value, &p, unclosed + 4));
    p = unclosed + 1;
    EXPECT_EQ(-2, U::parseQuotedString(&value, &p, unclosed + 4));

    // Parsing stops at the first non-digit, so "123x" succeeds. The rows at 2147483647 and
    // -2147483648 are the limits of a 32-bit `int`; one above the upper limit fails instead of
    // wrapping.
    struct {
        const char *input;
        int         rc;
        long long   value;
    } ints[] = {{"123x", 0, 123},   {"-5", 0, -5}, {"+7", 0, 7},
                {"-", -1, 0},       {"x1", -1, 0},
                {"2147483647", 0, 2147483647LL},
                {"-2147483648", 0, -2147483648LL},
                {"2147483648", -1, 0},
                {"999999999999999999999999999999", -1, 0}};
    for (const auto &c : ints) {
        int         v   = 0;
        const char *cur = c.input;
        const char *end = c.input + std::strlen(c.input);
        EXPECT_EQ(c.rc, U::parseInteger(&v, &cur, end)) << c.input;
        if (c.rc == 0) {
            EXPECT_EQ(c.value, v);
        }
    }
    // The same parser with a `long long` target, at its largest value and one above.
    long long   big = 0;
    const char  b[] = "9223372036854775807";
    const char *cur = b;
    EXPECT_EQ(0, U::parseInteger(&big, &cur, b + sizeof b - 1));
    EXPECT_EQ(9223372036854775807LL, big);
    const char  o[] = "9223372036854775808";
    cur             = o;
    EXPECT_EQ(-1, U::parseInteger(&big, &cur, o + sizeof o - 1));
}

TEST(HttpParserUtilTest, Dates)
{
    const kemt::DatetimeTz expected(kemt::Datetime(1994, 11, 6, 8, 49, 37), 0);
    // Offsets are in minutes: -0500 is -(5 * 60) = -300, "+05 30" is 5 * 60 + 30 = 330, CST is
    // -360 and PDT -420.
    struct {
        const char *input;
        int         rc;
        int         offset;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 0, 0},
        {"06 Nov 1994 08:49:37 GMT", 0, 0},
        {"sun , 06 nov 1994 08 : 49 : 37 ut", 0, 0},
        {"Sun, 06 Nov 1994 08:49:37 -0500", 0, -300},
        {"Sun, 06 Nov 1994 08:49:37 +05 30", 0, 330},
        {"Sun, 06 Nov 1994 08:49:37 CST", 0, -360},
        {"Sun, 06 Nov 1994 08:49:37 PDT", 0, -420},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", 0, 0},
        {"Sun 06 Nov 1994 08:49:37 GMT", -1, 0},     // weekday without comma
        {"Sun, 06 Nov 1994 08:49:37 Z", -1, 0},      // military zones fail
        {"Sun, 06 Nov 1994 08:49:37", -1, 0},        // the zone is required
        {"29 Feb 1995 00:00:00 GMT", -1, 0},
        {"0 Nov 1994 00:00:00 GMT", -1, 0},
        {"06 Nox 1994 00:00:00 GMT", -1, 0},
        {"06 Nov 1994 24:00:01 GMT", -1, 0},
        {"06 Nov 1994 08:60:00 GMT", -1, 0},
        {"06 Nov 1994 24:00:00 +0100", -1, 0},       // 24:00 only at 0
        {"06 Nov 1994 08:00:00 +2400", -1, 0},       // beyond 1439 minutes
        {"", -1, 0},
    };
    for (const auto &c : cases) {
        kemt::DatetimeTz value;
        EXPECT_EQ(c.rc, U::parseDate(&value, c.input)) << c.input;
        if (c.rc == 0) {
            // The same local time is expected whatever the zone: the parser stores the clock time
            // as written and puts the offset beside it, without converting to UTC.
            EXPECT_EQ(expected.localDatetime(), value.localDatetime())
                << c.input;
            EXPECT_EQ(c.offset, value.offset()) << c.input;
        }
    }
    kemt::DatetimeTz value;
    // 1996 is a leap year, unlike the 1995 row above. Hour 24 stays on 29 February, with the time
    // of a default-built `kemt::Time`, and does not move to 1 March.
    ASSERT_EQ(0, U::parseDate(&value, "29 Feb 1996 24:00:00 GMT"));
    EXPECT_EQ(kemt::Datetime(kemt::Date(1996, 2, 29), kemt::Time()),
              value.localDatetime());
    // Seconds may be left out and then read as 0.
    ASSERT_EQ(0, U::parseDate(&value, "06 Nov 1994 08:49 GMT"));
    EXPECT_EQ(0, value.localDatetime().second());
}

TEST(HttpParserUtilTest, ContentTypesHostsAndVia)
{
    kivnet_HttpContentType ct;
    // Parameter names match in any case, a ';' inside quotes does not end the parameter, and the
    // unknown "other" is passed over without an error.
    ASSERT_EQ(0, U::parseContentType(
                     &ct, "multipart/form-data; ChArSeT=utf-8; "
                          "boundary=\"a\\\"b;c\"; other=1; name=x"));
    EXPECT_EQ("multipart", ct.type);
    EXPECT_EQ("form-data", ct.subType);
    EXPECT_EQ(std::optional<std::pmr::string>("utf-8"), ct.charset);
    EXPECT_EQ(std::optional<std::pmr::string>("a\"b;c"), ct.boundary);
    EXPECT_EQ(std::optional<std::pmr::string>("x"), ct.name);
    EXPECT_FALSE(ct.id.has_value());
    // -2 marks text that breaks the syntax, here a parameter without '=' and a type not followed
    // by '/'. -1 marks input that ends before the '/'.
    EXPECT_EQ(-2, U::parseContentType(&ct, "text/html; charset"));
    EXPECT_EQ(-2, U::parseContentType(&ct, "text html"));
    EXPECT_EQ(-1, U::parseContentType(&ct, ""));
    EXPECT_EQ(-1, U::parseContentType(&ct, "text"));
    ASSERT_EQ(0, U::parseContentType(&ct, "/"));  // both parts may be empty
    EXPECT_EQ("", ct.type);

    kivnet_HttpHost host;
    // Text after a port is tolerated once a blank separates it, whereas "example.com x" below,
    // without a port, is refused.
    ASSERT_EQ(0, U::parseHost(&host, "example.com:8080 junk"));
    EXPECT_EQ("example.com", host.name);
    EXPECT_EQ(std::optional<int>(8080), host.port);
    ASSERT_EQ(0, U::parseHost(&host, "h\xC8st"));
    EXPECT_EQ("h\xC8st", host.name);
    // `host` still held 8080 from the first call, so the parser has to clear the port.
    EXPECT_FALSE(host.port.has_value());
    EXPECT_EQ(-1, U::parseHost(&host, "example.com:http"));
    EXPECT_EQ(-1, U::parseHost(&host, "example.com x"));

    kivnet_HttpViaRecord via;
    ASSERT_EQ(0, U::parseVia(&via, "HTTP/1.1 proxy.example:3128 (cache)"));
    EXPECT_EQ(std::optional<std::pmr::string>("HTTP"), via.protocolName);
    EXPECT_EQ("1.1", via.protocolVersion);
    EXPECT_EQ("proxy.example", via.viaHost.name);
    EXPECT_EQ(std::optional<int>(3128), via.viaHost.port);
    EXPECT_EQ(std::optional<std::pmr::string>("(cache)"), via.comment);
    // Without a slash the first token is the version, and the protocol name from the previous
    // record must become null again.
    ASSERT_EQ(0, U::parseVia(&via, "1.0 fred"));
    EXPECT_FALSE(via.protocolName.has_value());
    EXPECT_EQ("1.0", via.protocolVersion);
    EXPECT_EQ("fred", via.viaHost.name);
    EXPECT_EQ(-1, U::parseVia(&via, ""));
    EXPECT_EQ(-1, U::parseVia(&via, "1.0"));
    EXPECT_EQ(-1, U::parseVia(&via, "HTTP/"));
    // The version was read, but the host after it is malformed; that gives -2, while a record that
    // ends too soon gives -1.
    EXPECT_EQ(-2, U::parseVia(&via, "1.0 fred:port"));
}

TEST(HttpParserUtilTest, Lists)
{
    std::vector<std::string_view> parts;
    // Commas inside quotes, brackets or parentheses do not split. Blanks before a part are
    // dropped, and the final comma yields an empty fifth part.
    U::splitList(&parts, "a, \"b,c\" ,[d,e], f (g,h), ");
    ASSERT_EQ(5u, parts.size());
    EXPECT_EQ("a", parts[0]);
    EXPECT_EQ("\"b,c\" ", parts[1]);  // trailing blanks stay
    EXPECT_EQ("[d,e]", parts[2]);
    EXPECT_EQ("f (g,h)", parts[3]);
    EXPECT_EQ("", parts[4]);
    // Empty input is one empty part, not none. The size of 1 also shows that the five earlier
    // parts were replaced.
    U::splitList(&parts, "");
    EXPECT_EQ(1u, parts.size());
    // An open quote runs to the end of the input, so the comma after it does not split.
    U::splitList(&parts, "\"open, still");
    EXPECT_EQ(1u, parts.size());

    std::pmr::vector<kivnet_HttpTransferEncoding::Value> codings;
    EXPECT_EQ(0, U::parseValue(&codings, "Chunked, identity"));
    EXPECT_EQ((std::pmr::vector<kivnet_HttpTransferEncoding::Value>{
                  kivnet_HttpTransferEncoding::CHUNKED,
                  kivnet_HttpTransferEncoding::IDENTITY}),
              codings);
    codings.clear();
    // One unknown coding fails the whole list, even though "chunked" before it is valid.
    EXPECT_EQ(-1, U::parseValue(&codings, "chunked, gzip"));
    std::pmr::vector<kivnet_HttpRequestMethod::Value> methods;
    EXPECT_EQ(0, U::parseValue(&methods, "GET, PUT"));
    EXPECT_EQ(2u, methods.size());
    // Methods are case-sensitive, unlike the codings above, where "Chunked" was accepted.
    EXPECT_EQ(-1, U::parseValue(&methods, "get"));
    std::pmr::vector<kivnet_HttpViaRecord> vias;
    // The comma inside the comment does not start a third record.
    EXPECT_EQ(0, U::parseValue(&vias, "1.0 fred, 1.1 p.example (x, y)"));
    ASSERT_EQ(2u, vias.size());
    EXPECT_EQ(std::optional<std::pmr::string>("(x, y)"), vias[1].comment);

    std::optional<int> age;
    // A whole value may be followed by blanks and nothing else, and may not start with one. This
    // is stricter than `parseInteger`, which accepts "123x" and stops at the 'x'.
    EXPECT_EQ(0, U::parseValue(&age, "42 \t"));
    EXPECT_EQ(std::optional<int>(42), age);
    EXPECT_EQ(-1, U::parseValue(&age, " 42"));
    EXPECT_EQ(-1, U::parseValue(&age, "42x"));
    std::optional<long long> length;
    EXPECT_EQ(0, U::parseValue(&length, "-1"));  // the sign is kept
    EXPECT_EQ(std::optional<long long>(-1), length);
    EXPECT_EQ(-1, U::parseValue(&length, "99999999999999999999"));
}
