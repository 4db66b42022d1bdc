/*
 * Exercises the message headers from received text to typed value and back out through printing
 * and the codec. Most cases build a header, feed it name and value pairs through addField, then
 * look at the typed sets and the extended map to see where each value landed. The remaining checks
 * go below that path, to field lookup by name, member access by id and the enumeration string
 * functions. The tests share no state apart from the small printing helper, so they can run in any
 * order. Literal texts and result codes here pin behaviour that callers can observe, so a change
 * to a label, an id or a return value shows up as a failure.
 */
#include <kivnet_httpheader.h>

#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>

#include <kemt_datetime.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Goes through operator<<, so T needs a stream operator; the tests use it for whole headers and
// for single enumerators.
template <class T>
std::string printed(const T &value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

TEST(HttpHeaderTest, FieldLookupByNameAnyCase)
{
    kivnet_HttpResponseHeader header;
    for (const char *name :
         {"Content-Length", "content-length", "CONTENT-LENGTH"}) {
        // Without the reset, a value left by the previous spelling would let the next pass succeed
        // even if its lookup had failed.
        header.basicFields().reset();
        ASSERT_EQ(0, header.addField(name, "42", false)) << name;
        EXPECT_EQ(std::optional<long long>(42),
                  header.basicFields().contentLength)
            << name;
    }
    EXPECT_TRUE(header.extendedFields().empty());
    // The underscore keeps the length at 14, the same as Content-Length, so a match by length
    // alone would wrongly take this name. It has to end up among the extended fields.
    ASSERT_EQ(0, header.addField("Content_Length", "7", false));
    EXPECT_EQ(1u, header.extendedFields().count("Content_Length"));

    const kofber::MemberInfo *info =
        kivnet_HttpBasicHeaderFields::lookupFieldInfo("content-md5");
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(14, info->id);
    // "Content" is a prefix of several names and has 7 characters, like Trailer, Upgrade, Warning
    // and Expires. Neither a shared prefix nor a shared length is enough for a match.
    EXPECT_EQ(nullptr,
              kivnet_HttpBasicHeaderFields::lookupFieldInfo("Content"));
    // The ids of this set run from 0 to 18, so 19 is the first one past the end.
    EXPECT_EQ(-1, header.basicFields().manipulateMember(
                      kivnet_HttpFieldParser{"x"}, 19));
}

TEST(HttpHeaderTest, FieldsOfTheOtherDirectionAreExtended)
{
    kivnet_HttpResponseHeader response;
    // A response consults the basic and the response set but not the request set, so Host is an
    // unknown name here and its value is stored unparsed with result 0.
    ASSERT_EQ(0, response.addField("Host", "example.com", false));
    ASSERT_EQ(0, response.addField("Age", "5", false));
    EXPECT_EQ(std::optional<int>(5), response.responseFields().age);
    ASSERT_EQ(1u, response.extendedFields().count("Host"));

    kivnet_HttpRequestHeader request;
    ASSERT_EQ(0, request.addField("Age", "5", false));
    // Lower case still reaches the typed member, and the port is split off as a number:
    // "example.com:81" gives 81.
    ASSERT_EQ(0, request.addField("host", "example.com:81", false));
    ASSERT_TRUE(request.requestFields().host.has_value());
    EXPECT_EQ(std::optional<int>(81), request.requestFields().host->port);
    EXPECT_EQ(1u, request.extendedFields().count("Age"));
}

TEST(HttpHeaderTest, UnparsedValues)
{
    kivnet_HttpResponseHeader header;
    // With keepUnparsed false a failed value leaves no trace in the extended fields; the same
    // value with true returns 0 and is stored under the name as it was passed in.
    EXPECT_EQ(-1, header.addField("Content-Length", "many", false));
    EXPECT_TRUE(header.extendedFields().empty());
    EXPECT_EQ(0, header.addField("Content-Length", "many", true));
    ASSERT_EQ(1u, header.extendedFields().count("Content-Length"));
    EXPECT_EQ("many", header.extendedFields().at("Content-Length").at(0));
    // The second result code differs from the first: a parameter without "=" gives -2, a bad
    // number -1. Callers should test for non-zero, not for -1.
    EXPECT_EQ(-2, header.addField("Content-Type", "text/html; x", false));

    // Same unknown name twice: one entry, values in order; another case is
    // another entry.
    header.addField("X-Trace", "1", false);
    header.addField("X-Trace", "2", false);
    header.addField("x-trace", "3", false);
    EXPECT_EQ((std::pmr::vector<std::pmr::string>{"1", "2"}),
              header.extendedFields().at("X-Trace"));
    EXPECT_EQ(1u, header.extendedFields().at("x-trace").size());
}

TEST(HttpHeaderTest, PrintForms)
{
    kivnet_HttpResponseHeader header;
    // Null optionals print as NULL and empty lists as "[ ]". Members appear in id order under the
    // names from k_LABELS, which have no hyphens, and not under the HTTP names of k_INFO.
    EXPECT_EQ("[ BasicFields = [ CacheControl = NULL Connection = NULL "
              "Date = NULL Pragma = NULL Trailer = NULL "
              "TransferEncoding = [ ] Upgrade = NULL Via = [ ] "
              "Warning = NULL Allow = [ ] ContentEncoding = [ ] "
              "ContentLanguage = [ ] ContentLength = NULL "
              "ContentLocation = NULL ContentMd5 = NULL ContentRange = NULL "
              "ContentType = NULL Expires = NULL LastModified = NULL ] "
              "ResponseFields = [ AcceptRanges = NULL Age = NULL "
              "ETag = NULL Location = NULL ProxyAuthenticate = NULL "
              "RetryAfter = NULL Server = NULL Vary = NULL "
              "WwwAuthenticate = NULL ] ExtendedFields = [ ] ]",
              printed(header));

    // The text is turned into an enumerator on the way in, so the received case is lost and the
    // lower-case name is printed.
    header.addField("Transfer-Encoding", "CHUNKED", false);
    header.addField("Content-Type", "text/plain; charset=utf-8", false);
    header.addField("X-A", "1", false);
    header.addField("X-A", "2", false);
    const std::string text = printed(header);
    EXPECT_NE(std::string::npos,
              text.find("TransferEncoding = [ chunked ] "));
    EXPECT_NE(std::string::npos,
              text.find("ContentType = [ Type = text SubType = plain "
                        "Charset = utf-8 Boundary = NULL Id = NULL "
                        "Name = NULL ] "));
    EXPECT_NE(std::string::npos,
              text.find("ExtendedFields = [ [ X-A [ 1 2 ] ] ] ]"));

    // The header class has no reset of its own, so its three parts are emptied one at a time. It
    // has no operator== either, which is why the printed forms are compared with those of a new
    // header.
    header.basicFields().reset();
    header.responseFields().reset();
    header.extendedFields().clear();
    EXPECT_EQ(printed(kivnet_HttpResponseHeader()), printed(header));

    kivnet_HttpRequestHeader request;
    request.addField("Date", "Sun, 06 Nov 1994 08:49:37 GMT", false);
    std::ostringstream date;
    // The expected text comes from the date's own stream operator, so this check does not depend
    // on how a date is formatted.
    date << *request.basicFields().date;
    EXPECT_NE(std::string::npos,
              printed(request).find("Date = " + date.str() + " "));
    EXPECT_NE(std::string::npos,
              printed(request).find("RequestFields = [ Accept = [ ] "));
}

TEST(HttpHeaderTest, Enumerations)
{
    kivnet_HttpRequestMethod::Value m;
    EXPECT_EQ(0, kivnet_HttpRequestMethod::fromString(&m, "PATCH", 5));
    EXPECT_EQ(kivnet_HttpRequestMethod::PATCH, m);
    // Method names are case-sensitive, so "get" fails although the length is right; transfer
    // encodings further down match in any case.
    EXPECT_EQ(-1, kivnet_HttpRequestMethod::fromString(&m, "get", 3));
    EXPECT_STREQ("DELETE", kivnet_HttpRequestMethod::toAscii(
                               kivnet_HttpRequestMethod::DELETE));
    // A value that is no enumerator yields a null pointer and not a placeholder text, so a caller
    // must check before printing it.
    EXPECT_EQ(nullptr, kivnet_HttpRequestMethod::toAscii(
                           kivnet_HttpRequestMethod::Value(9)));
    kivnet_HttpTransferEncoding::Value t;
    EXPECT_EQ(0, kivnet_HttpTransferEncoding::fromString(&t, "ChUnKeD", 7));
    EXPECT_EQ(kivnet_HttpTransferEncoding::CHUNKED, t);
    EXPECT_EQ(-1, kivnet_HttpTransferEncoding::fromString(&t, "gzip", 4));
    EXPECT_EQ("identity", printed(kivnet_HttpTransferEncoding::IDENTITY));
}

TEST(HttpHeaderTest, FieldSetsTravelThroughTheCodec)
{
    kivnet_HttpRequestHeader request;
    ASSERT_EQ(0, request.addField("Host", "example.com:8080", false));
    ASSERT_EQ(0, request.addField("Accept", "text/html, */*", false));
    ASSERT_EQ(0, request.addField("Via", "1.0 fred, HTTP/1.1 p (c)", false));
    ASSERT_EQ(0, request.addField("Allow", "GET, POST", false));
    // An offset of -0130 makes this 10:19:37 UTC. An offset with both hours and minutes shows
    // whether the zone survives encoding, not just the local time.
    ASSERT_EQ(0, request.addField("Date", "06 Nov 1994 08:49:37 -0130", false));
    ASSERT_EQ(0, request.addField("Content-Length", "12", false));
    ASSERT_EQ(0, request.addField("Transfer-Encoding", "chunked", false));

    // Dates are encoded once as text and once in binary form. The decoder is given no options, so
    // it has to recognise either form from the data itself.
    for (bool binary : {false, true}) {
        kofber::BerEncoderOptions options;
        options.setEncodeDateAndTimeTypesAsBinary(binary);
        kofber::BerEncoder encoder(&options);
        // Fresh buffers for each pass, and one for each field set, because the two sets are
        // encoded as separate values.
        std::stringbuf     basic, own;
        ASSERT_EQ(0, encoder.encode(&basic, request.basicFields()))
            << encoder.loggedMessages();
        ASSERT_EQ(0, encoder.encode(&own, request.requestFields()));

        kivnet_HttpBasicHeaderFields   basicBack;
        kivnet_HttpRequestHeaderFields ownBack;
        kofber::BerDecoder             decoder;
        ASSERT_EQ(0, decoder.decode(&basic, &basicBack))
            << decoder.loggedMessages();
        ASSERT_EQ(0, decoder.decode(&own, &ownBack))
            << decoder.loggedMessages();
        EXPECT_TRUE(basicBack == request.basicFields());
        EXPECT_TRUE(ownBack == request.requestFields());
    }
}

TEST(HttpHeaderTest, CopiesUseTheirAllocator)
{
    kyrma::TestAllocator     ta;
    kivnet_HttpRequestHeader original;
    original.addField("Accept", "a, b, c", false);
    // A hundred characters do not fit in a string's internal buffer, so the value must allocate.
    original.addField("X-Long", std::string(100, 'x'), false);
    {
        // The inner block destroys the copy before the count is checked again; blocks still in use
        // after it would be a leak.
        kivnet_HttpRequestHeader copy(original, &ta);
        EXPECT_EQ(printed(original), printed(copy));
        EXPECT_GT(ta.numBlocksInUse(), 0);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());

    // Text members filled by addField take the header's allocator too.
    {
        kivnet_HttpResponseHeader header(&ta);
        // Constructing the header may already allocate, depending on the library's map, so growth
        // is measured from here and not from zero.
        const auto before = ta.numBlocksInUse();
        header.addField("Server", std::string(100, 's'), false);
        EXPECT_GT(ta.numBlocksInUse(), before);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}
