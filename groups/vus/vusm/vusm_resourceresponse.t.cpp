/*
 * Checks the MIME lookup against a table of names, and the sending of resources against a client
 * that writes each call down as text. Comparing the whole list of lines checks the order of the
 * calls, their arguments and that no extra call was made. The client also counts references, which
 * shows that sending uses up exactly the one handed over.
 */
#include <vusm_resourceresponse.h>

#include <kitcom_asyncurlloader.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records each call as text; the response record as the host filled it.
struct RecordingClient : kitcom::IAsyncUrlLoaderClient {
    // Starts at 1 for the test's own reference. Release only counts and deletes nothing, so the
    // client can live on the stack.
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
        // The MIME type is recorded twice, from the argument and from the record, since only the
        // argument is expected to be set. Null pointers are written as "(null)", because a string
        // cannot be built from null.
        std::string line = "started " + std::to_string(id) + " " + (mime ? mime : "(null)") + " "
                           + std::to_string(zero) + " record:"
                           + (r->mimeType ? r->mimeType : "(null)") + " "
                           + std::to_string(r->httpStatusCode) + " " + r->httpStatusText + " "
                           + std::to_string(r->flag);
        for (int i = 0; i < r->headerCount; ++i) {
            line += std::string(" [") + r->headers[i].name + ": " + r->headers[i].value + "]";
        }
        calls.push_back(line);
        return S_OK;
    }
    // Only the length is kept; the bytes themselves are not compared.
    HRESULT dataReceived(int id, const char *, int length) override
    {
        calls.push_back("data " + std::to_string(id) + " " + std::to_string(length));
        return S_OK;
    }
    HRESULT loadFinished(int id) override
    {
        calls.push_back("finished " + std::to_string(id));
        return S_OK;
    }
};

TEST(ResourceResponseTest, MimeTypesByName)
{
    struct Case {
        const char *name;
        const char *expected;
    } cases[] = {
        {"index.html", "text/html"},
        {"a.htm", "text/html"},
        {"s.css", "text/css"},
        {"app.js", "application/x-javascript"},
        {"i.png", "image/png"},
        {"i.jpeg", "image/jpeg"},
        {"m.swf", "image/swf"},
        {"v.svg", "image/svg+xml"},
        {"d.xml", "text/xml"},
        {"app.cache_manifest", "text/cache-manifest"},
        {"appcache_manifest", "text/cache-manifest"},
        {"cache_manifest.txt", "unknown"},
        {"cache_manifest", "unknown"},
        {"I.PNG", "unknown"},
        {"i.jpg", "unknown"},
        {"x.gif", "unknown"},
        {"x.json", "unknown"},
        {".css", "unknown"},
        {"", "unknown"},
        {"page.html.js", "application/x-javascript"},
    };
    // Only the end of the name counts: "page.html.js" is a script and "cache_manifest.txt" is
    // unknown. "appcache_manifest" matches because that suffix has no dot, while a name equal to a
    // suffix does not match.
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, vusm::mimeTypeForName(c.name)) << c.name;
    }
    // Compares addresses, not text: two names with the same suffix must yield the same string
    // object.
    EXPECT_EQ(&vusm::mimeTypeForName("a.css"), &vusm::mimeTypeForName("b.css")) << "static storage";
}

TEST(ResourceResponseTest, SendsWholeResources)
{
    kuwb::PooledBlobBufferFactory factory(4096);
    kuwb::Blob                    blob(&factory);
    // 10000 bytes fill two buffers of 4096 and leave 1808 in a third, which gives the three data
    // lines expected below.
    kuwb::BlobUtil::appendBytes(&blob, std::string(10000, 'x').data(), 10000);
    ASSERT_EQ(3, blob.numDataBuffers());

    RecordingClient client;
    client.AddRef();  // the reference sendResource takes over
    vusm::sendResource(&client, 9, true, blob, "text/css");
    const std::vector<std::string> cacheable = {
        "started 9 text/css 0 record:(null) 200 OK 0 [Cache-Control: max-age=360000000]"
        " [Last-Modified: Tue, 15 Nov 2020 12:45:26 GMT] [ETag: 737060cd8c284d8af7ad3082f209582d]",
        "data 9 4096", "data 9 4096", "data 9 1808", "finished 9"};
    EXPECT_EQ(cacheable, client.calls);
    // The count went from 1 to 2 before the call and is back at 1.
    EXPECT_EQ(1, client.count) << "the reference was released";

    client.calls.clear();
    client.AddRef();
    // An empty blob has no buffers, so the finish follows the start directly. The negative id
    // shows that ids are passed on unchanged.
    vusm::sendResource(&client, -4, false, kuwb::Blob(&factory), "unknown");
    const std::vector<std::string> empty = {"started -4 unknown 0 record:(null) 200 OK 0",
                                            "finished -4"};
    EXPECT_EQ(empty, client.calls) << "no headers, no data";
    EXPECT_EQ(1, client.count);
}

}  // close unnamed namespace
