#include <vusm_kitasyncurlloadhandler.h>

#include <kitcom_asyncurlloader.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vusm_kitasyncurlloadhandler_test {
namespace {

struct RecordingClient : kitcom::IAsyncUrlLoaderClient {
    int                      count = 1;
    std::vector<std::string> calls;
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG   AddRef() override { return ULONG(++count); }
    ULONG   Release() override { return ULONG(--count); }
    HRESULT loadFailed(int id) override
    {
        calls.push_back("failed " + std::to_string(id));
        return S_OK;
    }
    HRESULT responseStarted(int id, const char *mime, int zero, const KitUrlResponse *r) override
    {
        std::string line = "started " + std::to_string(id) + " " + mime + " "
                           + std::to_string(zero) + " record:" + r->mimeType + " "
                           + std::to_string(r->httpStatusCode) + " " + r->httpStatusText + " "
                           + std::to_string(r->headerCount);
        for (int i = 0; i < r->headerCount && i < 3; ++i) {
            line += std::string(" [") + r->headers[i].name + ": " + r->headers[i].value + "]";
        }
        calls.push_back(line);
        return S_OK;
    }
    HRESULT dataReceived(int id, const char *data, int length) override
    {
        calls.push_back("data " + std::to_string(id) + " " + std::to_string(length) + " "
                        + std::string(data, 1));
        return S_OK;
    }
    HRESULT loadFinished(int id) override
    {
        calls.push_back("finished " + std::to_string(id));
        return S_OK;
    }
};

kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

class KitAsyncUrlLoadHandlerTest : public ::testing::Test {
  protected:
    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager{&d_observer, passEverything()};
    RecordingClient    d_client;
    kyrma::TestAllocator d_allocator;
};

TEST_F(KitAsyncUrlLoadHandlerTest, PassesTheAnswerOnAndHoldsTheClient)
{
    {
        kyrma::ManagedPtr<vusp::UrlLoadHandler> handler =
            vusm::KitAsyncUrlLoadHandler::create(&d_client, 5, &d_allocator);
        EXPECT_EQ(2, d_client.count);
        EXPECT_EQ(1, d_allocator.numBlocksInUse());

        handler->start("text/html", 201, "Created", {{"b", "2"}, {"a", "1"}});
        kuwb::PooledBlobBufferFactory factory(4096);
        kuwb::Blob                    blob(&factory);
        kuwb::BlobUtil::appendBytes(&blob, std::string(4096, 'p').data(), 4096);
        kuwb::BlobUtil::appendBytes(&blob, std::string(5904, 'q').data(), 5904);
        d_observer.clear();
        handler->addData(blob);
        EXPECT_EQ(std::vector<std::string>{"Received all data buffers."}, d_observer.messages());
        d_observer.clear();
        handler->addData(kuwb::Blob(&factory));
        EXPECT_EQ(0, d_observer.numPublications()) << "an empty blob: no call, no log";
        handler->complete();
        handler->failed();  // no state: passed on all the same
        handler->complete();
    }
    const std::vector<std::string> expected = {
        "started 5 text/html 0 record:text/html 201 Created 2 [a: 1] [b: 2]",
        "data 5 4096 p", "data 5 4096 q", "data 5 1808 q", "finished 5", "failed 5", "finished 5"};
    EXPECT_EQ(expected, d_client.calls);
    EXPECT_EQ(1, d_client.count) << "released with the handler";
    EXPECT_EQ(0, d_allocator.numBlocksInUse()) << "returned to its allocator";
    const std::vector<std::string> logged = {"Finished Loading resource.",
                                             "Encountered error when loading resource",
                                             "Finished Loading resource."};
    EXPECT_EQ(logged, d_observer.messages());
    ASSERT_FALSE(d_observer.publications().empty());
    EXPECT_EQ("VUSM.KITASYNCURLLOADHANDLER", d_observer.publications()[0].category);
}

TEST_F(KitAsyncUrlLoadHandlerTest, ListsEveryHeaderHoweverMany)
{
    vusp::UrlLoadHandler::Headers headers;
    for (int i = 0; i < 300; ++i) {
        char name[16];  // room for any int: the compiler cannot bound i
        std::snprintf(name, sizeof name, "h%03d", i);
        headers.emplace(name, std::to_string(i));
    }
    vusm::KitAsyncUrlLoadHandler handler(&d_client, 1, nullptr);
    handler.start("text/plain", 200, "OK", headers);
    ASSERT_EQ(1u, d_client.calls.size());
    EXPECT_EQ("started 1 text/plain 0 record:text/plain 200 OK 300 [h000: 0] [h001: 1] [h002: 2]",
              d_client.calls[0]);
}

}  // close unnamed namespace
}  // close namespace vusm_kitasyncurlloadhandler_test
