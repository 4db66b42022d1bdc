/*
 * Exercises the request writer by comparing whole outputs byte for byte: heads through a string
 * buffer, bodies through blobs, dates through a string stream. Refused input and a buffer that
 * runs full are driven by tables of cases with the expected return code. The last test covers the
 * printed form and assignment of the line records, which the writer itself does not use.
 */
#include <kivnet_httpgeneratorutil.h>

#include <kivnet_httpheader.h>
#include <kivnet_httprecords.h>

#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace {

using G = kivnet_HttpGeneratorUtil;

// The version is fixed at 1.1, so expected texts below start with "<method> <uri> HTTP/1.1".
kivnet_HttpRequestLine requestLine(kivnet_HttpRequestMethod::Value method,
                                   const char                     *uri)
{
    kivnet_HttpRequestLine line;
    line.method       = method;
    line.requestUri   = uri;
    line.majorVersion = 1;
    line.minorVersion = 1;
    return line;
}

// Returns what reached the buffer even when *rc is an error, so that tests can inspect the partial
// output.
std::string head(const kivnet_HttpRequestLine   &line,
                 const kivnet_HttpRequestHeader &header,
                 int                            *rc)
{
    std::stringbuf out;
    *rc = G::generateHead(&out, line, header);
    return out.str();
}

std::string blobText(const kuwb::Blob &blob)
{
    std::string s;
    kuwb::BlobUtil::copyToString(&s, blob);
    return s;
}

// The odd fill character serves two checks: the zeros in the result must come from printDate
// itself, and the fill must be back to '*' afterwards, also on the early return for the default
// datetime.
std::string date(const kemt::Datetime &when, int offset)
{
    std::ostringstream s;
    s.fill('*');
    G::printDate(s, when, offset);
    EXPECT_EQ('*', s.fill());
    return s.str();
}

TEST(HttpGeneratorUtilTest, GetOfRootWithHostAndPort)
{
    kivnet_HttpRequestHeader header;
    ASSERT_EQ(0, header.addField("Host", "h:8080", false));
    // A value generateHead does not return, so a result that was never stored would show up.
    int rc = -9;
    EXPECT_EQ("GET / HTTP/1.1\r\nHost: h:8080\r\n\r\n",
              head(requestLine(kivnet_HttpRequestMethod::GET, "/"), header,
                   &rc));
    EXPECT_EQ(0, rc);
}

// Covers the field kinds with their optional parts both set and unset, and compares the complete
// head, so a moved, missing or extra line fails.
TEST(HttpGeneratorUtilTest, FieldsInTableOrderListsOnePerLine)
{
    kivnet_HttpRequestHeader header;
    kivnet_HttpRequestHeaderFields &r = header.requestFields();
    kivnet_HttpBasicHeaderFields   &b = header.basicFields();
    // Set in an order unlike the wire order.
    r.userAgent = "agent/1";
    r.accept.emplace_back("text/html");
    r.accept.emplace_back("application/json");
    // X-B is inserted before X-A, yet X-A must come out first; the two values of X-A keep the
    // order in which they were added.
    header.extendedFields()["X-B"].emplace_back("b1");
    header.extendedFields()["X-A"].emplace_back("a1");
    header.extendedFields()["X-A"].emplace_back("a2");
    r.host.emplace();
    // The port stays unset, so the line must be "Host: example.com" without a colon after the
    // name.
    r.host->name = "example.com";
    r.maxForwards  = 3;
    b.contentLength = 26;
    b.transferEncoding.push_back(kivnet_HttpTransferEncoding::CHUNKED);
    b.allow.push_back(kivnet_HttpRequestMethod::GET);
    b.allow.push_back(kivnet_HttpRequestMethod::PATCH);
    b.contentType.emplace();
    b.contentType->type     = "multipart";
    b.contentType->subType  = "form-data";
    // Boundary is set before charset, but the output puts charset first; id is left unset and must
    // leave no trace.
    b.contentType->boundary = "xyz";
    b.contentType->charset  = "utf-8";
    b.contentType->name     = "n";
    b.via.emplace_back();
    b.via.back().protocolName    = "HTTP";
    b.via.back().protocolVersion = "1.1";
    b.via.back().viaHost.name    = "proxy";
    b.via.back().viaHost.port    = 3128;
    b.via.back().comment         = "squid";
    // The second record has no protocol name, port or comment, so it shrinks to "1.0 gw".
    b.via.emplace_back();
    b.via.back().protocolVersion = "1.0";
    b.via.back().viaHost.name    = "gw";
    b.connection = "keep-alive";
    b.date.emplace(kemt::Datetime(1994, 11, 6, 8, 49, 37), 0);

    int rc = -9;
    const std::string text =
        head(requestLine(kivnet_HttpRequestMethod::POST, "/a?b=c"), header,
             &rc);
    EXPECT_EQ(0, rc);
    EXPECT_EQ("POST /a?b=c HTTP/1.1\r\n"
              "Connection: keep-alive\r\n"
              "Date: Sun, 06 Nov 1994 08:49:37+0000\r\n"
              "Transfer-Encoding: chunked\r\n"
              "Via: HTTP/1.1 proxy:3128 (squid)\r\n"
              "Via: 1.0 gw\r\n"
              "Allow: GET\r\n"
              "Allow: PATCH\r\n"
              "Content-Length: 26\r\n"
              "Content-Type: multipart/form-data; charset=utf-8; "
              "boundary=xyz; name=n\r\n"
              "Accept: text/html\r\n"
              "Accept: application/json\r\n"
              "Host: example.com\r\n"
              "Max-Forwards: 3\r\n"
              "User-Agent: agent/1\r\n"
              "X-A: a1\r\n"
              "X-A: a2\r\n"
              "X-B: b1\r\n"
              "\r\n",
              text);
}

// Cases with -1 are refused at the request line and those with -2 at a field. The two cases
// expecting 0 show that the same paths accept harmless text.
TEST(HttpGeneratorUtilTest, RefusesWhatWouldSplitTheHead)
{
    // Script-given text must never add a line or a request.
    const struct {
        // Reported on failure, since the table rows have no other label.
        int         line;
        const char *uri;
        const char *name;   // extension field, or null for a typed one
        // A std::string rather than a char pointer, so that the case with an embedded NUL keeps
        // its three bytes.
        std::string value;
        int         expected;
    } cases[] = {
        {__LINE__, "/ok", nullptr, "fine", 0},
        {__LINE__, "/a\r\nX: y", nullptr, "fine", -1},
        {__LINE__, "/a\nb", nullptr, "fine", -1},
        {__LINE__, "/a\rb", nullptr, "fine", -1},
        {__LINE__, "/ok", nullptr, "v\r\nX-Injected: 1", -2},
        {__LINE__, "/ok", nullptr, "v\nGET / HTTP/1.1", -2},
        {__LINE__, "/ok", nullptr, std::string("v\0w", 3), -2},
        {__LINE__, "/ok", "X-Good", "v\r\n", -2},
        {__LINE__, "/ok", "X Bad", "v", -2},
        {__LINE__, "/ok", "X:Bad", "v", -2},
        {__LINE__, "/ok", "X\r\nBad", "v", -2},
        {__LINE__, "/ok", "", "v", -2},
        {__LINE__, "/ok", "X-Good", "v", 0},
    };
    for (const auto &c : cases) {
        kivnet_HttpRequestHeader header;
        if (c.name) {
            // The name is stored directly in the map instead of through addField, so the writer's
            // own name check is what gets tested.
            header.extendedFields()[c.name].emplace_back(c.value);
        }
        else {
            header.requestFields().userAgent.emplace(c.value);
        }
        int               rc = -9;
        const std::string text =
            head(requestLine(kivnet_HttpRequestMethod::GET, c.uri), header,
                 &rc);
        EXPECT_EQ(c.expected, rc) << "line " << c.line;
        if (rc) {
            // Nothing of the refused part went out.
            EXPECT_EQ(std::string::npos, text.find("Injected")) << c.line;
            // The empty line that ends a head must be missing as well, or a refused request could
            // pass for a complete one.
            EXPECT_EQ(std::string::npos, text.find("\r\n\r\n")) << c.line;
        }
    }
}

TEST(HttpGeneratorUtilTest, FailedStreamGivesTheCodeOfItsPlace)
{
    // A stream buffer that accepts `room` bytes and then refuses.
    struct Limited : std::streambuf {
        int room;
        explicit Limited(int n) : room(n) {}
        // No put area is set, so each byte written arrives here, and returning eof makes the
        // stream record a failure. The inherited sync reports success, so the flush adds no
        // failure of its own.
        int overflow(int c) override
        {
            return room-- > 0 ? c : traits_type::eof();
        }
    };
    kivnet_HttpRequestHeader header;
    header.requestFields().userAgent = "u";
    const auto line = requestLine(kivnet_HttpRequestMethod::GET, "/");
    // "GET / HTTP/1.1\r\n" is 16 bytes, "User-Agent: u\r\n" 15, then 2.
    const struct {
        // The rooms sit on both sides of each boundary. With 15 the request line lacks its LF,
        // giving -1; with 16 it fits and the field fails, -2; with 31 (16 + 15) the field fits and
        // the closing CR fails, -3; 33 holds the whole head.
        int room;
        int expected;
    } cases[] = {{0, -1}, {15, -1}, {16, -2}, {30, -2}, {31, -3}, {32, -3},
                 {33, 0}};
    for (const auto &c : cases) {
        // A fresh buffer per case, because room is used up by writing.
        Limited out(c.room);
        EXPECT_EQ(c.expected, G::generateHead(&out, line, header))
            << "room " << c.room;
    }
}

TEST(HttpGeneratorUtilTest, Body)
{
    kuwb::PooledBlobBufferFactory factory(8);
    const std::string             letters = "abcdefghijklmnopqrstuvwxyz";
    kuwb::Blob                    body(&factory);
    kuwb::BlobUtil::appendBytes(&body, letters.data(), int(letters.size()));
    kuwb::Blob empty(&factory);

    kuwb::Blob out(&factory);
    EXPECT_EQ(0, G::generateBody(&out, body,
                                 kivnet_HttpTransferEncoding::CHUNKED));
    // 26 letters are 1a in hexadecimal; the size does not count the CR LF after the data.
    EXPECT_EQ("1a\r\n" + letters + "\r\n0\r\n\r\n", blobText(out));

    kuwb::Blob out2(&factory);
    EXPECT_EQ(0, G::generateBody(&out2, empty,
                                 kivnet_HttpTransferEncoding::CHUNKED));
    // Just the end marker, with no data chunk before it.
    EXPECT_EQ("0\r\n\r\n", blobText(out2));

    kuwb::Blob out3(&factory);
    // Existing content shows that the body is appended to the output and does not replace it.
    kuwb::BlobUtil::appendBytes(&out3, "H", 1);
    EXPECT_EQ(0, G::generateBody(&out3, body,
                                 kivnet_HttpTransferEncoding::IDENTITY));
    EXPECT_EQ("H" + letters, blobText(out3));
}

TEST(HttpGeneratorUtilTest, PrintDate)
{
    EXPECT_EQ("Sun, 06 Nov 1994 08:49:37+0000",
              date(kemt::Datetime(1994, 11, 6, 8, 49, 37), 0));
    // An offset of -300 minutes is 5 hours west. The time printed is the one passed in; the offset
    // is added as text and does not shift it.
    EXPECT_EQ("Sat, 01 Jan 2000 00:00:05-0500",
              date(kemt::Datetime(2000, 1, 1, 0, 0, 5), -300));
    // 330 minutes is 5 hours and 30 minutes, which tests the remainder as well as the quotient.
    EXPECT_EQ("Thu, 17 Dec 2026 23:59:59+0530",
              date(kemt::Datetime(2026, 12, 17, 23, 59, 59), 330));
    EXPECT_EQ("0", date(kemt::Datetime(), 0));
}

TEST(HttpGeneratorUtilTest, PrintedLines)
{
    kivnet_HttpStatusLine status;
    status.majorVersion = 1;
    status.minorVersion = 0;
    status.statusCode   = 404;
    status.reasonPhrase = "Not Found";
    std::ostringstream s1;
    // Level 0 with -1 spaces per level gives a single line without a newline, the same form as the
    // print call without these arguments further down.
    status.print(s1, 0, -1);
    EXPECT_EQ("[ MajorVersion = 1 MinorVersion = 0 StatusCode = 404 "
              "ReasonPhrase = Not Found ]",
              s1.str());
    std::ostringstream s2;
    // Level 1 at 2 spaces indents by two and, unlike the call above, ends with a newline.
    status.print(s2, 1, 2);
    EXPECT_EQ("  [ MajorVersion = 1 MinorVersion = 0 StatusCode = 404 "
              "ReasonPhrase = Not Found ]\n",
              s2.str());

    std::ostringstream s3;
    requestLine(kivnet_HttpRequestMethod::DELETE, "/x").print(s3);
    EXPECT_EQ("[ Method = DELETE RequestUri = /x MajorVersion = 1 "
              "MinorVersion = 1 ]",
              s3.str());

    // Assigns over a default-constructed record to show that assignment carries both the method
    // and the URI across.
    kivnet_HttpRequestLine copy;
    copy = requestLine(kivnet_HttpRequestMethod::PUT, "/y");
    EXPECT_EQ(kivnet_HttpRequestMethod::PUT, copy.method);
    EXPECT_EQ("/y", copy.requestUri);
}

}  // close unnamed namespace
