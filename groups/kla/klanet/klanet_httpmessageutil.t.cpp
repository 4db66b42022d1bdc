#include <klanet_httpmessageutil.h>

#include <klanet_httprequest.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string text(const kuwb::Blob &blob)
{
    std::string s;
    kuwb::BlobUtil::copyToString(&s, blob);
    return s;
}

TEST(HttpMessageUtilTest, EncodesHeadAndBody)
{
    kuwb::PooledBlobBufferFactory factory(16);
    const std::string             letters = "abcdefghijklmnopqrstuvwxyz";
    const struct {
        int         line;
        bool        chunked;
        std::string body;
        std::string expected;
    } cases[] = {
        {__LINE__, false, "",
         "POST /p HTTP/1.1\r\nHost: h\r\n\r\n"},
        {__LINE__, false, letters,
         "POST /p HTTP/1.1\r\nHost: h\r\n\r\n" + letters},
        {__LINE__, true, letters,
         "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\nHost: h\r\n\r\n"
         "1a\r\n" + letters + "\r\n0\r\n\r\n"},
        {__LINE__, true, "",
         "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\nHost: h\r\n\r\n"
         "0\r\n\r\n"},
    };
    for (const auto &c : cases) {
        klanet::HttpRequest request;
        request.requestLine.method     = kivnet_HttpRequestMethod::POST;
        request.requestLine.requestUri = "/p";
        ASSERT_EQ(0, request.header.addField("Host", "h", false));
        if (c.chunked) {
            ASSERT_EQ(0, request.header.addField("Transfer-Encoding",
                                                 "chunked", false));
        }
        kuwb::Blob body(&factory);
        kuwb::BlobUtil::appendBytes(&body, c.body.data(), int(c.body.size()));
        request.body = body;

        kuwb::Blob  wire(&factory);
        std::string error = "untouched";
        EXPECT_EQ(0, klanet::HttpMessageUtil::encodeRequest(&error, &wire,
                                                            request))
            << c.line;
        EXPECT_EQ("untouched", error) << c.line;
        EXPECT_EQ(c.expected, text(wire)) << c.line;
    }
}

TEST(HttpMessageUtilTest, RefusedHeadFailsTheRequest)
{
    kuwb::PooledBlobBufferFactory factory(16);
    const struct {
        int         line;
        const char *uri;
        const char *name;
        const char *value;
        int         expected;
    } cases[] = {
        {__LINE__, "/a\r\nHost: evil", "X-A", "v", -1},
        {__LINE__, "/a", "X-A", "v\r\n\r\nGET /second HTTP/1.1", -2},
        {__LINE__, "/a", "Bad Name", "v", -2},
    };
    for (const auto &c : cases) {
        klanet::HttpRequest request;
        request.requestLine.requestUri = c.uri;
        request.header.extendedFields()[c.name].emplace_back(c.value);
        kuwb::Blob  wire(&factory);
        std::string error;
        EXPECT_EQ(c.expected, klanet::HttpMessageUtil::encodeRequest(
                                  &error, &wire, request))
            << c.line;
        EXPECT_EQ("Failed to encode HTTP header", error) << c.line;
        EXPECT_EQ(std::string::npos, text(wire).find("second")) << c.line;
    }
}

}  // close unnamed namespace
