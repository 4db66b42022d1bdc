#include <vusm_urlloader.h>

#include <vusm_urlloaderregistry.h>

#include <vusp_urlloader.h>
#include <vusp_urlloadhandler.h>
#include <vusp_urlredirecthandler.h>
#include <vusp_urlredirector.h>
#include <vust_urlrequest.h>

#include <hlzi_memorybundle.h>
#include <kvovyt_control.h>
#include <lazp_filetransferreader.h>
#include <lazp_filetransferservice.h>
#include <lazp_kvoenv.h>

#include <vibm_comptr.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>
#include <mefp_eventdispatcher.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vusm_urlloader_test {
namespace {

kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

// The toolkit's client: every call as a line, the data bytes gathered.
struct RecordingClient : kitcom::IAsyncUrlLoaderClient {
    std::atomic<int>         count{1};   // the host thread drops its references too
    std::vector<std::string> calls;
    std::string              data;
    std::thread::id          scriptThread = std::this_thread::get_id();
    bool                     offThread    = false;

    void note(const std::string &line)
    {
        offThread = offThread || std::this_thread::get_id() != scriptThread;
        calls.push_back(line);
    }
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG   AddRef() override { return ULONG(++count); }

    // The host thread lets go of a finished transfer after it answered:
    // waits (at most 10 s) until only the test's own reference is left.
    bool settled() const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count.load() != 1 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return count.load() == 1;
    }
    ULONG   Release() override { return ULONG(--count); }
    HRESULT loadFailed(int id) override
    {
        note("failed " + std::to_string(id));
        return S_OK;
    }
    HRESULT responseStarted(int id, const char *mime, int, const KitUrlResponse *r) override
    {
        note("started " + std::to_string(id) + " " + (mime ? mime : "(null)") + " "
             + (r ? std::to_string(r->httpStatusCode) + " headers "
                        + std::to_string(r->headerCount)
                  : std::string("no record")));
        return S_OK;
    }
    HRESULT dataReceived(int id, const char *bytes, int length) override
    {
        data.append(bytes, std::size_t(length));
        offThread = offThread || std::this_thread::get_id() != scriptThread;
        (void)id;
        return S_OK;
    }
    HRESULT loadFinished(int id) override
    {
        note("finished " + std::to_string(id));
        return S_OK;
    }
};

// The script thread's queue: functors from any thread, run by the test.
struct QueueDispatcher : mefp::EventDispatcher {
    std::mutex              mutex;
    std::condition_variable ready;
    std::deque<Event>       events;

    void dispatch(const Event &event) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        ready.notify_all();
    }
    // Runs queued events until `done` or 10 s pass.
    bool runUntil(const std::function<bool()> &done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            std::unique_lock<std::mutex> lock(mutex);
            if (!ready.wait_until(lock, end, [this] { return !events.empty(); })) {
                return false;
            }
            Event event = std::move(events.front());
            events.pop_front();
            lock.unlock();
            event();
        }
        return true;
    }
};

// A host-link thread that runs reader deliveries in order.
struct HostThread {
    std::mutex                        mutex;
    std::condition_variable           ready;
    std::deque<std::function<void()>> tasks;
    bool                              stopping = false;
    std::thread                       thread{[this] { run(); }};

    ~HostThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        ready.notify_all();
        thread.join();
    }
    void post(std::function<void()> task)
    {
        std::lock_guard<std::mutex> lock(mutex);
        tasks.push_back(std::move(task));
        ready.notify_all();
    }
    void run()
    {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [this] { return stopping || !tasks.empty(); });
            if (tasks.empty()) {
                return;
            }
            auto task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
        }
    }
};

// Delivers scripted pieces, one per read, on the host thread.
struct PieceReader : lazp::FileTransferReader {
    HostThread              *host;
    kuwb::BlobBufferFactory *factory;   // outlives the delivered slices
    std::vector<std::string> pieces;
    std::vector<int>        *readSizes;
    int                      failStatus = 0;    // non-zero: the first read fails so
    bool                     refuse     = false;
    std::size_t              next       = 0;

    int read(int maxBytes, const ReadCallback &callback) override
    {
        if (refuse) {
            return -1;
        }
        readSizes->push_back(maxBytes);
        const std::size_t index = next++;
        host->post([this, callback, index] {
            kuwb::Blob         blob(factory);
            const std::string            &piece = pieces[index];
            kuwb::BlobUtil::appendBytes(&blob, piece.data(), int(piece.size()));
            callback(blob, index + 1 == pieces.size(), failStatus, "message");
        });
        return 0;
    }
    int         fileSize() override { return -1; }
    void        cancel() override {}
    std::string url() override { return ""; }
};

struct FakeTransfers : lazp::FileTransferService {
    kuwb::PooledBlobBufferFactory                factory{1000};
    HostThread                                   host;
    std::map<std::string, std::vector<std::string>> files;
    std::vector<std::string>                     asked;
    std::vector<int>                             readSizes;
    int                                          failStatus = 0;
    bool                                         refuseReads = false;

    int get(kyrma::ManagedPtr<lazp::FileTransferReader> *reader,
            std::string_view                             url,
            const lazp::TransferOptions &) override
    {
        asked.emplace_back(url);
        const auto it = files.find(std::string(url));
        if (it == files.end()) {
            return -1;
        }
        auto r        = kyrma::ManagedPtrUtil::make<PieceReader>(nullptr);
        r->host       = &host;
        r->factory    = &factory;
        r->pieces     = it->second;
        r->readSizes  = &readSizes;
        r->failStatus = failStatus;
        r->refuse     = refuseReads;
        *reader       = std::move(r);
        return 0;
    }
    int put(kyrma::ManagedPtr<lazp::FileTransferWriter> *, std::string_view,
            const lazp::TransferOptions &) override
    {
        return -1;
    }
    int transfer(std::string_view, std::string_view, const TransferCallback &,
                 const ProgressCallback &) override
    {
        return -1;
    }
};

struct FakeEnv : lazp::KvoEnv {
    lazp::FileTransferService *service = nullptr;

    hudp::Interface         *networkInterface() override { return nullptr; }
    lazp::Clock             *clock() override { return nullptr; }
    lazp::EnvInfo           *envInfo() override { return nullptr; }
    lazp::FileTransferService *fileTransferService() override { return service; }
    lazca::CacheManager     *cacheManager() override { return nullptr; }
    lazp::AlarmService      *alarmService() override { return nullptr; }
    lazp::BundleLoader      *preloadedBundleLoader() override { return nullptr; }
    lazp::BundleLoader      *bundleLoader() override { return nullptr; }
    lazp::OBundles          *oBundles() override { return nullptr; }
    lazp::ProcessLauncher   *processLauncher() override { return nullptr; }
    lazmo::TerminalStatus   *terminalStatus() override { return nullptr; }
    lazmo::PublisherManager *publisherManager() override { return nullptr; }
    lazp::RefData           *refData() override { return nullptr; }
    lazp::SubscriptionEnv   *subscriptionEnv() override { return nullptr; }
    std::shared_ptr<mefp::SubscriptionManager> createSubscriptionManager(std::string_view) override
    {
        return nullptr;
    }
};

// A script loader that answers at once with the request it saw.
struct EchoLoader : vusp::UrlLoader {
    std::string *seenBody;
    explicit EchoLoader(std::string *body) : seenBody(body) {}
    void load(kyrma::ManagedPtr<vusp::UrlLoadHandler> handler,
              const vust::URLRequest                 &request) override
    {
        kuwb::BlobUtil::copyToString(seenBody, request.body);
        handler->start("text/plain", 200, "OK", {});
        handler->complete();
    }
};

// A redirector that keeps its handler for the test to answer.
struct HoldingRedirector : vusp::UrlRedirector {
    kyrma::ManagedPtr<vusp::UrlRedirectHandler> *held;
    explicit HoldingRedirector(kyrma::ManagedPtr<vusp::UrlRedirectHandler> *h) : held(h) {}
    void redirect(kyrma::ManagedPtr<vusp::UrlRedirectHandler> handler, const std::string &) override
    {
        *held = std::move(handler);
    }
};

class UrlLoaderTest : public ::testing::Test {
  protected:
    kivl_TestObserver             d_observer;
    kivl_LoggerManager            d_manager{&d_observer, passEverything()};
    kyrma::TestAllocator          d_allocator;
    kuwb::PooledBlobBufferFactory d_factory{256};
    vusm::UrlLoaderRegistry       d_registry;
    QueueDispatcher               d_dispatcher;
    FakeTransfers                 d_transfers;
    FakeEnv                       d_env;
    RecordingClient               d_client;
    const int                     d_owner = 0;

    vibm::ComPtr<vusm::UrlLoader> makeLoader(bool withTransfers)
    {
        d_env.service = withTransfers ? &d_transfers : nullptr;
        return vibm::ComPtr<vusm::UrlLoader>(vibm::ComObjectUtil::create<vusm::UrlLoader>(
            &d_allocator, &d_env, &d_dispatcher, &d_registry, &d_factory));
    }

    void addBundle(const std::string &name, const std::string &file, const std::string &content)
    {
        auto       bundle = kyrma::ManagedPtrUtil::make<hlzi::MemoryBundle>(nullptr);
        kuwb::Blob data(&d_factory);
        kuwb::BlobUtil::appendBytes(&data, content.data(), int(content.size()));
        bundle->addItem(file, data);
        d_registry.registerBundle(name, "uri", std::move(bundle), &d_owner);
    }

    int load(vusm::UrlLoader *loader, const std::string &url, int id)
    {
        int started = -1;
        EXPECT_EQ(S_OK, loader->loadUrl(url.c_str(), &d_client, id, 0, &started));
        return started;
    }

    int count(const std::string &message)
    {
        int n = 0;
        for (const std::string &m : d_observer.messages()) {
            n += m == message;
        }
        return n;
    }
};

TEST_F(UrlLoaderTest, WhichUrlsTheHostHandles)
{
    auto loader = makeLoader(false);
    d_registry.addUrlRegexToWebWhitelist("web|sorvel");
    d_registry.addUrlRegexToFtsWhitelist("both");
    d_registry.registerScriptLoader(kyrma::ManagedPtrUtil::make<EchoLoader>(nullptr, nullptr),
                                    "scripted", &d_owner);
    struct Case {
        std::string url;
        int         handles;
    } cases[] = {
        {"https://web.example/", 0},                     // the web whitelist only
        {"https://web.example/both", 1},                 // both whitelists
        {"https://nothing.example/", 1},                 // nothing claims it: the loader fails it
        {"https://web.example/scripted", 1},             // a script loader
        {d_registry.bundlePrefix() + "app/x.js", 1},
        {d_registry.bundlePrefix(), 0},                  // the prefix alone is not a bundle URL
        {d_registry.blobPrefix() + "key", 1},
        {"http://image.sorvel.local/a.png", 1},          // claimed even without transfers
        {"http://vyt.sorvel.local/x.css", 1},
    };
    for (const Case &c : cases) {
        int handles = -1;
        EXPECT_EQ(S_OK, loader->handlesUrl(c.url.c_str(), &handles));
        EXPECT_EQ(c.handles, handles) << c.url;
    }
    // Only IUnknown and the loader interface answer.
    void *out = nullptr;
    EXPECT_EQ(S_OK, loader->QueryInterface(kitcom::IID_IAsyncUrlLoader3, &out));
    static_cast<IUnknown *>(out)->Release();
    EXPECT_EQ(E_NOINTERFACE, loader->QueryInterface(kitcom::IID_IAsyncUrlLoader, &out));
    EXPECT_EQ(E_NOTIMPL, loader->loadSynchronously("x", nullptr, nullptr));
}

TEST_F(UrlLoaderTest, BundlesBlobsAndFailures)
{
    auto loader = makeLoader(false);
    addBundle("app", "index.html", "<html/>");
    const std::string page = d_registry.bundlePrefix() + "app/index.html";
    EXPECT_EQ(1, load(loader.get(), page, 7));
    EXPECT_EQ((std::vector<std::string>{"started 7 text/html 200 headers 3", "finished 7"}),
              d_client.calls);
    EXPECT_EQ("<html/>", d_client.data);

    // The MIME type comes from the whole URL: a query makes it unknown.
    addBundle("q", "page.html?v=1", "<p/>");
    d_client.calls.clear();
    EXPECT_EQ(1, load(loader.get(), d_registry.bundlePrefix() + "q/page.html?v=1", 8));
    EXPECT_EQ("started 8 unknown 200 headers 3", d_client.calls.at(0));

    // A transient blob is served once, without cache headers.
    kuwb::Blob data(&d_factory);
    kuwb::BlobUtil::appendBytes(&data, "{}", 2);
    const std::string blobUrl = d_registry.registerBlob(data, "application/json", true);
    d_client.calls.clear();
    EXPECT_EQ(1, load(loader.get(), blobUrl, 9));
    EXPECT_EQ("started 9 application/json 200 headers 0", d_client.calls.at(0));
    d_client.calls.clear();
    EXPECT_EQ(0, load(loader.get(), blobUrl, 10));
    EXPECT_EQ(std::vector<std::string>{"failed 10"}, d_client.calls);

    // Without transfers an image URL is claimed but fails.
    d_client.calls.clear();
    EXPECT_EQ(0, load(loader.get(), "http://image.sorvel.local/a.png", 11));
    EXPECT_EQ(std::vector<std::string>{"failed 11"}, d_client.calls);
    EXPECT_EQ(1, d_client.count.load());   // every reference given back
}

TEST_F(UrlLoaderTest, RedirectorsComeFirstAndRedirectsRunTheWholeOrder)
{
    auto                                        loader = makeLoader(false);
    kyrma::ManagedPtr<vusp::UrlRedirectHandler> pending;
    std::string                                 body;
    addBundle("app", "main.js", "code");
    d_registry.registerScriptRedirector(
        kyrma::ManagedPtrUtil::make<HoldingRedirector>(nullptr, &pending), "^http://old/", &d_owner);
    d_registry.registerScriptLoader(kyrma::ManagedPtrUtil::make<EchoLoader>(nullptr, &body),
                                    "^http://old/", &d_owner);
    EXPECT_EQ(1, load(loader.get(), "http://old/main.js", 3));
    ASSERT_TRUE(pending);
    EXPECT_TRUE(d_client.calls.empty());

    // The toolkit lets go of the loader before the redirector answers.
    loader.reset();
    pending->redirectTo(d_registry.bundlePrefix() + "app/main.js");
    EXPECT_EQ((std::vector<std::string>{"started 3 application/x-javascript 200 headers 3",
                                        "finished 3"}),
              d_client.calls);
    EXPECT_EQ("code", d_client.data);
    EXPECT_EQ(1, count("Redirect SUCCEEDED! " + d_registry.bundlePrefix() + "app/main.js"));
    pending.reset();   // the last reference to the loader goes with the handler
    EXPECT_EQ(0, d_allocator.numBlocksInUse());
    EXPECT_EQ(1, d_client.count.load());

    // A failing redirect answers loadFailed.
    loader = makeLoader(false);
    d_client.calls.clear();
    EXPECT_EQ(1, load(loader.get(), "http://old/x", 4));
    pending->fail();
    EXPECT_EQ(std::vector<std::string>{"failed 4"}, d_client.calls);
    pending.reset();
}

TEST_F(UrlLoaderTest, ScriptLoaderGetsTheWholeRequest)
{
    auto        loader = makeLoader(false);
    std::string body;
    d_registry.registerScriptLoader(kyrma::ManagedPtrUtil::make<EchoLoader>(nullptr, &body),
                                    "/api/", &d_owner);
    const KitUrlBodyPiece pieces[] = {{"first,", 6}, {"second", 6}};
    KitUrlRequest         record{};
    record.url            = "http://host/api/post";
    record.httpMethod     = "POST";
    record.bodyPieces     = pieces;
    record.bodyPieceCount = 2;
    int started           = -1;
    EXPECT_EQ(S_OK, loader->loadRequest(&record, &d_client, 5, 0, &started));
    EXPECT_EQ(1, started);
    EXPECT_EQ("first,second", body);
    EXPECT_EQ("finished 5", d_client.calls.back());
}

TEST_F(UrlLoaderTest, ToolkitResources)
{
    auto loader = makeLoader(false);
    const std::string prefix = "http://vyt.sorvel.local/";
    EXPECT_EQ(1, load(loader.get(), prefix + kvovyt::k_RESOURCE_STYLE, 1));
    EXPECT_EQ((std::vector<std::string>{"started 1 (null) no record", "finished 1"}),
              d_client.calls);
    EXPECT_FALSE(d_client.data.empty());
    d_client.calls.clear();
    EXPECT_EQ(1, load(loader.get(), prefix + "no/such.css", 2));
    EXPECT_EQ(std::vector<std::string>{"failed 2"}, d_client.calls);
    EXPECT_EQ(1, count("Failed to load resource from kvovyt.dll: " + prefix + "no/such.css"));
}

TEST_F(UrlLoaderTest, TransfersArriveOnAnotherThreadAndAnswerOnTheScriptThread)
{
    auto loader = makeLoader(true);
    d_registry.addUrlRegexToFtsWhitelist("^https://files/");
    const std::string name = "https://files/report.html";
    d_transfers.files[name] = {std::string(4096, 'a'), std::string(4096, 'b'), std::string(100, 'c')};
    EXPECT_EQ(1, load(loader.get(), name, 21));
    ASSERT_TRUE(d_dispatcher.runUntil([&] { return !d_client.calls.empty(); }));
    EXPECT_EQ((std::vector<std::string>{"started 21 text/html 200 headers 3", "finished 21"}),
              d_client.calls);
    EXPECT_EQ(std::string(4096, 'a') + std::string(4096, 'b') + std::string(100, 'c'),
              d_client.data);
    EXPECT_EQ((std::vector<int>{4096, 4096, 4096}), d_transfers.readSizes);
    EXPECT_FALSE(d_client.offThread);

    // An image goes by its stream name; its MIME type comes from the image name.
    const std::string stream = "http://imagestream.sorvel.local:10799/32430806?v=1.6;"
                               "request=streamFromFile&appId=32430806&fileAlias=logo.png";
    d_transfers.files[stream] = {"PNG"};
    d_client.calls.clear();
    EXPECT_EQ(1, load(loader.get(), "http://image.sorvel.local/logo.png", 22));
    ASSERT_TRUE(d_dispatcher.runUntil([&] { return !d_client.calls.empty(); }));
    EXPECT_EQ("started 22 image/png 200 headers 3", d_client.calls.at(0));
    EXPECT_EQ(stream, d_transfers.asked.back());
    EXPECT_TRUE(d_client.settled());
}

TEST_F(UrlLoaderTest, TransferFailures)
{
    auto loader = makeLoader(true);
    d_registry.addUrlRegexToFtsWhitelist("^https://files/");
    // Cannot start: one ERROR record, loadFailed, started 1.
    EXPECT_EQ(1, load(loader.get(), "https://files/missing", 1));
    EXPECT_EQ(std::vector<std::string>{"failed 1"}, d_client.calls);
    EXPECT_EQ(1, count("Failed to initiate file transfer for 'https://files/missing'"));

    struct Case {
        int  status;
        bool refuse;
    } cases[] = {{5, false}, {0, true}};
    int id = 2;
    for (const Case &c : cases) {
        d_transfers.failStatus  = c.status;
        d_transfers.refuseReads = c.refuse;
        d_transfers.files["https://files/f"] = {"x", "y"};
        d_client.calls.clear();
        EXPECT_EQ(1, load(loader.get(), "https://files/f", id));
        ASSERT_TRUE(d_dispatcher.runUntil([&] { return !d_client.calls.empty(); }));
        EXPECT_EQ(std::vector<std::string>{"failed " + std::to_string(id)}, d_client.calls);
        ++id;
    }
    EXPECT_TRUE(d_client.settled());
}

}  // close unnamed namespace
}  // close namespace vusm_urlloader_test
