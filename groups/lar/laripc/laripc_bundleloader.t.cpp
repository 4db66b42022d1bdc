#include <laripc_bundleloader.h>

#include <laripc_testlink.t.h>

#include <lavm_filemappedstreamfactory.h>

#include <a_hlzlaz_bundledownloader.h>
#include <mefm_simpleeventdispatcher.h>

#include <lazt_bundle.h>

#include <epht_encryptionscheme.h>
#include <nire_evpdecrypter.h>

#include <ostrel_document.h>

#include <gtest/gtest.h>

#include <istream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using laripc::BundleLoader;
using laripc::TestLink;
using laripc::TestLog;
using laripc::TestSignal;

const char k_URL[] = "local://bundleservice/a";

lazt::Bundle bundle(const char *name, const char *sha)
{
    lazt::Bundle b;
    b.name    = name;
    b.version = lazt::Version(1, 4, 1);
    b.sha     = sha;
    return b;
}

std::string readAll(std::istream &stream)
{
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// What one load delivered.
struct Result {
    TestSignal                      signal;
    int                             calls = 0;
    std::string                     error;
    kyrma::ManagedPtr<std::istream> stream;

    lazp::BundleLoader::Callback callback()
    {
        return [this](kyrma::ManagedPtr<std::istream> *s, const std::string &e) {
            signal.update([&] {
                ++calls;
                error  = e;
                stream = std::move(*s);
            });
        };
    }
    bool waitForCall() { return signal.waitFor([&] { return calls > 0; }); }
};

class LaripcBundleLoader : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(link.start());
        link.store().serveBundles(k_URL);
        loader.connect(link.interface());
    }

    // The number of messages the host received on sessions other than 0.
    std::size_t sessionMessages()
    {
        std::size_t n = 0;
        for (const ostrel::Message &m : link.host().received()) {
            n += m.sessionId != 0;
        }
        return n;
    }

    TestLog             log;
    TestLink            link;
    laripc::TestAlarms  alarms;
    BundleLoader        loader{k_URL, link.factory(), &alarms};
};

TEST_F(LaripcBundleLoader, LoadsADecryptedStreamAndClosesTheSessionWithIt)
{
    link.store().addBundle("app", "1.4.1", "0123456789abcdef", "bootstrap contents");
    Result result;
    ASSERT_EQ(0, loader.loadBundle(bundle("app", "0123456789abcdef"), result.callback()));
    ASSERT_TRUE(result.waitForCall());
    EXPECT_EQ("", result.error);
    ASSERT_TRUE(result.stream);
    EXPECT_EQ("bootstrap contents", readAll(*result.stream));
    EXPECT_EQ(1, log.count("OPENED: ", kivl_Severity::e_DEBUG));
    EXPECT_EQ(1, log.count("Will try to open: ", kivl_Severity::e_TRACE));
    EXPECT_TRUE(alarms.raised().empty());

    // One JSON request (it reads as JSON) on a new session.
    std::vector<ostrel::Message> received = link.host().received();
    const ostrel::Message       *request  = nullptr;
    for (const ostrel::Message &m : received) {
        if (m.url == k_URL) {
            request = &m;
        }
    }
    ASSERT_NE(nullptr, request);
    EXPECT_NE(0u, request->sessionId);
    ASSERT_EQ(1u, request->payloads.size());
    std::string field;
    ASSERT_TRUE(ostrel::Document::field(&field, request->firstPayload(), "version"));
    EXPECT_EQ("1.4.1", field);
    ASSERT_TRUE(ostrel::Document::field(&field, request->firstPayload(), "sha"));
    EXPECT_EQ("0123456789abcdef", field);

    // The session stays open while the stream is held; releasing the
    // stream closes it.
    const std::size_t before = sessionMessages();
    result.stream.reset();
    EXPECT_TRUE(link.host().waitUntil([&](const std::vector<ostrel::Message> &all) {
        std::size_t n = 0;
        for (const ostrel::Message &m : all) {
            n += m.sessionId == request->sessionId;
        }
        return n > 1;
    })) << "the session's close reached the host";
    EXPECT_GT(sessionMessages(), before);
}

TEST_F(LaripcBundleLoader, RefusesCallsItCannotServe)
{
    EXPECT_EQ(-1, loader.loadBundle(bundle("app", "abc"), nullptr));
    EXPECT_EQ(-2, loader.loadBundle(bundle("app", ""), [](auto *, const auto &) {}));
    EXPECT_EQ(1, log.count("Will not load a bundle without a sha", kivl_Severity::e_ERROR));
    EXPECT_EQ(-1, loader.reservedOperation(nullptr, nullptr, nullptr));
}

// The host's reply decides which factory serves, and every failing factory
// raises alarm 44 before the next one is tried.
TEST_F(LaripcBundleLoader, TriesTheFactoriesInOrder)
{
    const std::string file = link.store().addBundle("app", "1.4.1", "abcdefabcdef", "fm bytes");
    loader.addStreamFactory(&lavm::FileMappedStreamFactory::openStream);

    // No mapping: the mapping factory is not for it, nothing is raised.
    {
        Result result;
        ASSERT_EQ(0, loader.loadBundle(bundle("app", "abcdefabcdef"), result.callback()));
        ASSERT_TRUE(result.waitForCall());
        ASSERT_TRUE(result.stream);
        EXPECT_EQ("fm bytes", readAll(*result.stream));
        EXPECT_EQ(1, log.count("OPENED: ", kivl_Severity::e_DEBUG));
        EXPECT_TRUE(alarms.raised().empty());
    }
    // A mapping held by the host: served from it.
    link.store().setOfferMapping(true);
    {
        Result result;
        ASSERT_EQ(0, loader.loadBundle(bundle("app", "abcdefabcdef"), result.callback()));
        ASSERT_TRUE(result.waitForCall());
        ASSERT_TRUE(result.stream) << result.error;
        EXPECT_EQ("fm bytes", readAll(*result.stream));
        EXPECT_EQ(1, log.count("OPENED (FM): ", kivl_Severity::e_TRACE));
        EXPECT_EQ(1, link.store().numMappings());
        EXPECT_TRUE(alarms.raised().empty());
    }
    // A mapping that cannot be taken over: alarm, then the file serves.
    link.host().serve(k_URL, [&](ostrel::Exchange &e) {
        e.respond({ostrel::Element::typed(
            "application/bson", link.store().itemReply(file, link.store().key(), -1, 9999,
                                                       int(::getppid())))});
    });
    {
        Result result;
        ASSERT_EQ(0, loader.loadBundle(bundle("app", "abcdefabcdef"), result.callback()));
        ASSERT_TRUE(result.waitForCall());
        ASSERT_TRUE(result.stream);
        EXPECT_EQ("fm bytes", readAll(*result.stream));
        const auto raised = alarms.raised();
        ASSERT_EQ(1u, raised.size());
        EXPECT_EQ("FileMappedBundleFailed: duping handle", raised[0].first);
        EXPECT_EQ(44, raised[0].second);
        EXPECT_EQ(1, log.count("Failed to dupe handle", kivl_Severity::e_ERROR));
        EXPECT_EQ(1, log.count("stream factory 1 failed, bundle=app___v1.4.1___sha=abcdef...abcdef",
                               kivl_Severity::e_INFO));
    }
}

// Items the factories refuse: the caller gets "Failed to open bundle
// stream." and each refusal is raised.
TEST_F(LaripcBundleLoader, RefusedItemsReachTheCallerAsErrors)
{
    const std::string file = link.store().addBundle("app", "1.4.1", "fedcba", "contents");
    const std::string key  = link.store().key();
    // A wrong key whose last block does not decrypt (about one wrong key in
    // 256 happens to give valid padding).
    const std::string encrypted = link.store().encrypt("contents");
    std::string       wrongKey  = key;
    for (char c = 'A'; c <= 'Z'; ++c) {
        wrongKey[0] = c;
        std::pmr::vector<unsigned char> plain;
        const epht::EncryptionScheme    scheme(
            0, std::vector<unsigned char>(wrongKey.begin(), wrongKey.end()), {});
        if (wrongKey != key
            && nire::EvpDecrypter::decryptAll(
                   reinterpret_cast<const unsigned char *>(encrypted.data()), encrypted.size(),
                   &plain, scheme, 0) != 0) {
            break;
        }
    }
    struct Case {
        std::string  file;
        std::string  key;
        std::int64_t crc;
        std::string  alarm;
        std::string  logged;
    };
    const std::int64_t crc = link.store().crc32(
        link.store().encrypt("contents"));
    const Case cases[] = {
        {file, key, (crc + 1) & 0xffffffff, "OpenBundleFileFailed: crc check failed",
         "CRC doesn't match for item "},
        {file, key, crc | (std::int64_t(1) << 32), "OpenBundleFileFailed: crc check failed",
         "CRC doesn't match for item "},
        {link.folder() + "/missing", key, -1, "OpenBundleFileFailed: couldn't open file, errno=2",
         "error opening cache item file, error=2, filename="},
        {file, key.substr(0, 16), crc, "OpenBundleFileFailed: bad cipher key",
         "cipher key of 16 bytes refused"},
        {file, wrongKey, crc, "OpenBundleFileFailed: buffer not ok",
         "error opening encrypted cache item"},
    };
    int n = 0;
    for (const Case &c : cases) {
        link.host().serve(k_URL, [&](ostrel::Exchange &e) {
            e.respond({ostrel::Element::typed("application/bson",
                                              link.store().itemReply(c.file, c.key, c.crc))});
        });
        const int logged = log.count(c.logged, kivl_Severity::e_ERROR);
        Result    result;
        ASSERT_EQ(0, loader.loadBundle(bundle("app", "fedcba"), result.callback()));
        ASSERT_TRUE(result.waitForCall());
        ++n;
        EXPECT_FALSE(result.stream) << c.alarm;
        EXPECT_EQ("Failed to open bundle stream.", result.error) << c.alarm;
        const auto raised = alarms.raised();
        ASSERT_EQ(std::size_t(n), raised.size());
        EXPECT_EQ(c.alarm, raised.back().first);
        EXPECT_EQ(logged + 1, log.count(c.logged, kivl_Severity::e_ERROR)) << c.alarm;
        EXPECT_EQ(n, log.count("Unable to open bundle stream, bundle=app___v1.4.1___sha=fedcba",
                               kivl_Severity::e_FATAL));
    }
    // The key is never logged.
    for (const auto &p : log.observer.publications()) {
        EXPECT_EQ(std::string::npos, p.message.find(key)) << p.message;
    }
}

TEST_F(LaripcBundleLoader, HostRefusalsBadRepliesAndClosedSessions)
{
    // The host says no: no factory is tried.
    {
        Result result;
        ASSERT_EQ(0, loader.loadBundle(bundle("nobody", "abc"), result.callback()));
        ASSERT_TRUE(result.waitForCall());
        EXPECT_FALSE(result.stream);
        EXPECT_EQ("Failed to load bundle from remote service.", result.error);
        EXPECT_EQ(1, log.count("Failed to load bundle from remote service, bundle=nobody___v1.4.1___sha=abc...abc",
                               kivl_Severity::e_ERROR));
        EXPECT_TRUE(alarms.raised().empty());
    }
    // A reply that cannot be read leaves the caller waiting until the
    // session closes.
    link.host().serve(k_URL, [](ostrel::Exchange &e) {
        e.respond({ostrel::Element::typed("application/json", "[1]")}, false);
        e.closeSession();
    });
    {
        Result result;
        ASSERT_EQ(0, loader.loadBundle(bundle("app", "abc"), result.callback()));
        ASSERT_TRUE(result.waitForCall());
        EXPECT_EQ("session got closed abruptly", result.error);
        EXPECT_EQ(1, log.count("parse error", kivl_Severity::e_ERROR));
    }
    // Two replies: the second finds the callback used.
    link.store().addBundle("app", "1.4.1", "abc", "x");
    link.host().serve(k_URL, [&](ostrel::Exchange &e) {
        e.respond({ostrel::Element::typed("application/bson", "\x05\0\0\0\0")}, false);
        e.respond({ostrel::Element::typed("application/json", "{\"success\": false}")}, false);
        e.respond({ostrel::Element::typed("application/json", "{\"success\": false}")});
    });
    {
        Result result;
        ASSERT_EQ(0, loader.loadBundle(bundle("app", "abc"), result.callback()));
        ASSERT_TRUE(result.waitForCall());
        ASSERT_TRUE(TestSignal::poll([&] {
            return log.count("Callback is null. Got multiple responses??", kivl_Severity::e_ERROR) == 1;
        }));
        EXPECT_EQ(1, result.calls);
        EXPECT_EQ("Failed to load bundle from remote service.", result.error);
    }
}

// Releasing the stream while the host closes the session: the session is
// closed from here at most once, and nothing is called twice.
TEST_F(LaripcBundleLoader, ReleasingTheStreamRacesTheHostsClose)
{
    const std::string             file = link.store().addBundle("app", "1.4.1", "race", "raced");
    std::mutex                    mutex;
    std::vector<ostrel::Exchange> exchanges;
    link.host().serve(k_URL, [&](ostrel::Exchange &e) {
        // Kept before the answer: the loader's callback may run, and the
        // test looks for this exchange, before the handler returns.
        {
            std::lock_guard<std::mutex> guard(mutex);
            exchanges.push_back(e);
        }
        e.respond({ostrel::Element::typed(
            "application/bson", link.store().itemReply(file, link.store().key(), -1))});
    });
    for (int round = 0; round < 20; ++round) {
        Result result;
        ASSERT_EQ(0, loader.loadBundle(bundle("app", "race"), result.callback()));
        ASSERT_TRUE(result.waitForCall());
        ASSERT_TRUE(result.stream) << result.error;
        ostrel::Exchange exchange = [&] {
            std::lock_guard<std::mutex> guard(mutex);
            return exchanges.back();
        }();
        std::thread closer([&] { exchange.closeSession(); });
        result.stream.reset();
        closer.join();
        EXPECT_EQ(1, result.calls);
        const std::uint32_t session = exchange.request().sessionId;
        // What reached the host on the session after its request: at most
        // one close from here.
        std::size_t after = 0;
        for (const ostrel::Message &m : link.host().received()) {
            after += m.sessionId == session && m.url.empty();
        }
        EXPECT_LE(after, 1u) << "round " << round;
    }
    EXPECT_EQ(0, log.count("Callback is null", kivl_Severity::e_ERROR));
}

// The bundle downloader of the bundle-loading side, over this loader and
// the stand-in host: archives arrive decrypted, are kept by hash, and a
// bundle the host does not have arrives as nothing.
TEST_F(LaripcBundleLoader, FeedsTheBundleDownloader)
{
    link.store().addBundle("app", "2.3.0", "feedbeef", "archive of app");
    mefm::SimpleEventDispatcher now([](const mefp::EventDispatcher::Event &e) { e(); });
    {
        a_hlzlaz::BundleDownloader downloader(nullptr, &now, &loader);
        struct Download {
            TestSignal  signal;
            int         calls = 0;
            std::string bytes;
            bool        null = false;
        };
        auto fetch = [&](const char *name, const char *hash, Download *d) {
            downloader.download(nullptr, name, "2.3.0", hash,
                                [d](kyrma::ManagedPtr<std::istream> *archive) {
                                    d->signal.update([&] {
                                        ++d->calls;
                                        d->null = !archive || !*archive;
                                        if (!d->null) {
                                            (*archive)->seekg(0);
                                            d->bytes = readAll(**archive);
                                        }
                                    });
                                });
            return d->signal.waitFor([&] { return d->calls > 0; });
        };
        Download first, second, missing;
        ASSERT_TRUE(fetch("app", "feedbeef", &first));
        EXPECT_EQ("archive of app", first.bytes);
        const std::size_t asked = link.host().received().size();
        ASSERT_TRUE(fetch("app", "feedbeef", &second));
        EXPECT_EQ("archive of app", second.bytes) << "kept by hash";
        EXPECT_EQ(asked, link.host().received().size()) << "the host is not asked again";
        ASSERT_TRUE(fetch("other", "0000", &missing));
        EXPECT_TRUE(missing.null);
        EXPECT_EQ(1, downloader.numStoredStreams());
    }
}

// A stream may outlive its loader: it still reads, and releasing it
// afterwards closes nothing.
TEST_F(LaripcBundleLoader, StreamsOutliveTheLoader)
{
    link.store().addBundle("app", "1.4.1", "outlive", "still here");
    Result result;
    {
        BundleLoader own(k_URL, link.factory(), &alarms);
        own.connect(link.interface());
        ASSERT_EQ(0, own.loadBundle(bundle("app", "outlive"), result.callback()));
        ASSERT_TRUE(result.waitForCall());
        ASSERT_TRUE(result.stream);
    }
    EXPECT_EQ("still here", readAll(*result.stream));
    result.stream.reset();
}

}  // close unnamed namespace
