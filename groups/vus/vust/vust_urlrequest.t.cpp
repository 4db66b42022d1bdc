#include <vust_urlrequest.h>

#include <kitcom_asyncurlloader.h>

#include <kuwb_blobutil.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string bodyText(const kuwb::Blob &blob)
{
    std::string text(std::size_t(blob.length()), '\0');
    kuwb::BlobUtil::copyOut(text.data(), blob, blob.length());
    return text;
}

TEST(URLRequestTest, DefaultsAreEmpty)
{
    kyrma::TestAllocator ta;
    vust::URLRequest     request(&ta);
    EXPECT_EQ(&ta, request.allocator());
    EXPECT_TRUE(request.url.empty());
    EXPECT_TRUE(request.httpMethod.empty());
    EXPECT_TRUE(request.headers.empty());
    EXPECT_EQ(0, request.body.length());
    EXPECT_FALSE(request.allowCookies || request.downloadToFile || request.hasUserGesture);
    EXPECT_EQ(0, request.cachePolicy + request.priority + request.requestorID);
    EXPECT_EQ(1.0f, request.headers.max_load_factor());
}

TEST(URLRequestTest, FillsFromTheToolkitsRecord)
{
    kyrma::TestAllocator ta;
    const KitUrlHeader   headers[] = {{"Accept", "text/html"}, {"X-Id", "1"}, {"Accept", "*/*"},
                                      {nullptr, "v"}};
    const std::string       big(5000, 'b');
    const KitUrlBodyPiece   pieces[] = {{"abc", 3}, {nullptr, 4}, {big.data(), int(big.size())},
                                        {"z", 1}};
    KitUrlRequest record{};
    record.url                    = "http://x/y";
    record.firstPartyForCookies   = "http://x/";
    record.allowCookies           = true;
    record.allowStoredCredentials = true;
    record.cachePolicy            = 3;
    record.httpMethod             = "POST";
    record.headers                = headers;
    record.headerCount            = 4;
    record.bodyPieces             = pieces;
    record.bodyPieceCount         = 4;
    record.reportUploadProgress   = true;
    record.reportRawHeaders       = true;
    record.targetType             = 7;
    record.hasUserGesture         = true;
    record.requestorID            = 11;
    record.requestorProcessID     = 12;
    record.appCacheHostID         = 13;
    record.downloadToFile         = true;
    record.priority               = -2;

    vust::URLRequest request(&ta);
    request.assignFrom(record);
    EXPECT_EQ("http://x/y", request.url);
    EXPECT_EQ("http://x/", request.firstPartyForCookies);
    EXPECT_EQ("POST", request.httpMethod);
    EXPECT_TRUE(request.allowCookies && request.allowStoredCredentials);
    EXPECT_EQ(3, request.cachePolicy);
    ASSERT_EQ(3u, request.headers.size());
    EXPECT_EQ("*/*", request.headers.at(std::pmr::string("Accept"))) << "the later one wins";
    EXPECT_EQ("1", request.headers.at(std::pmr::string("X-Id")));
    EXPECT_EQ("v", request.headers.at(std::pmr::string(""))) << "a null name reads as empty";
    EXPECT_EQ("abc" + big + "z", bodyText(request.body)) << "pieces in order";
    EXPECT_EQ(4096, request.body.buffer(0).size()) << "the request's own 4096-byte pool";
    EXPECT_TRUE(request.reportUploadProgress && request.reportRawHeaders);
    EXPECT_FALSE(request.reportLoadTiming);
    EXPECT_EQ(7, request.targetType);
    EXPECT_TRUE(request.hasUserGesture && request.downloadToFile);
    EXPECT_EQ(11, request.requestorID);
    EXPECT_EQ(12, request.requestorProcessID);
    EXPECT_EQ(13, request.appCacheHostID);
    EXPECT_EQ(-2, request.priority);

    KitUrlRequest nulls{};
    nulls.headerCount    = 5;  // without an array: none
    nulls.bodyPieceCount = -1;
    vust::URLRequest empty(&ta);
    empty.assignFrom(nulls);
    EXPECT_TRUE(empty.url.empty() && empty.headers.empty());
    EXPECT_EQ(0, empty.body.length());
}

TEST(URLRequestTest, ACopySharesTheBodyAndOutlivesItsSource)
{
    kyrma::TestAllocator ta;
    kyrma::TestAllocator other;
    auto source = std::make_unique<vust::URLRequest>(&ta);
    source->url = "http://a/";
    source->headers.emplace("H", "1");
    source->priority = 5;
    kuwb::BlobUtil::appendBytes(&source->body, "hello", 5);

    vust::URLRequest copy(*source, &other);
    EXPECT_EQ(&other, copy.allocator());
    EXPECT_EQ("http://a/", copy.url);
    EXPECT_EQ(5, copy.priority);
    EXPECT_EQ("1", copy.headers.at(std::pmr::string("H")));
    EXPECT_EQ(source->body.buffer(0).data(), copy.body.buffer(0).data()) << "buffers are shared";
    EXPECT_NE(source->body.factory(), copy.body.factory()) << "grows from its own pool";

    source.reset();  // the shared buffers stay valid
    kuwb::BlobUtil::appendBytes(&copy.body, std::string(5000, 'x').data(), 5000);
    EXPECT_EQ("hello" + std::string(5000, 'x'), bodyText(copy.body));
}

}  // close unnamed namespace
