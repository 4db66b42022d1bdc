#include <hlzi_downloadingbundleloader.h>

#include <hlzp_bundle.h>
#include <hlzt_bundledescriptor.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_testallocator.h>
#include <mefbt_btarwriter.h>

#include <gtest/gtest.h>

#include <istream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hlzi_downloadingbundleloader_test {
namespace {

kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// A `.btar` archive holding `items` (name, content).
std::string archive(const std::vector<std::pair<std::string, std::string>> &items)
{
    std::stringbuf buffer;
    {
        mefbt::BtarWriter writer(&buffer);
        for (const auto &item : items) {
            EXPECT_EQ(0, writer.beginItem(item.first));
            EXPECT_EQ(0, writer.write(item.second.data(), item.second.size()));
        }
        EXPECT_EQ(0, writer.finish());
    }
    return buffer.str();
}

// A downloader that records each request and answers only when the test
// says so, from a thread of its own, with a stream over the given bytes
// (or none).  It remembers whether the receiver took the stream.
class TestDownloader : public hlzp::BundleDownloader {
  public:
    struct Request {
        std::string      name, version, hash;
        DownloadCallback callback;
    };

    explicit TestDownloader(bool *destroyed = nullptr)
    : d_destroyed(destroyed)
    {
    }
    ~TestDownloader() override
    {
        if (d_destroyed) {
            *d_destroyed = true;
        }
    }

    void download(kyrma::Allocator *, std::string_view name,
                  std::string_view version, std::string_view hash,
                  const DownloadCallback &callback) override
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_requests.push_back({std::string(name), std::string(version),
                              std::string(hash), callback});
    }

    // Answers request `i` from another thread: a stream over `bytes`,
    // positioned at its end, or none when `bytes` is null.  Returns
    // whether the stream was left with the downloader.
    bool complete(std::size_t i, const std::string *bytes)
    {
        DownloadCallback callback;
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            callback = d_requests.at(i).callback;
        }
        bool left = false;
        std::thread worker([&] {
            kyrma::ManagedPtr<std::istream> stream;
            if (bytes) {
                stream = kyrma::ManagedPtrUtil::make<std::istringstream>(
                    nullptr, *bytes);
                stream->seekg(0, std::ios::end);  // the receiver rewinds
            }
            callback(bytes ? &stream : nullptr);
            left = bool(stream);
        });
        worker.join();
        return left;
    }

    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_requests;
    }

  private:
    std::mutex           d_mutex;
    std::vector<Request> d_requests;
    bool                *d_destroyed;
};

struct Answer {
    int         calls  = 0;
    int         status = 99;
    std::string message;
    std::string descriptor;
    std::string bootstrap;  // the item "bootstrap.js" of the bundle
};

hlzp::BundleLoader::LoadCallback recorder(const std::shared_ptr<Answer> &a)
{
    return [a](int status, std::string_view message,
               kyrma::ManagedPtr<hlzp::Bundle> *bundle,
               const hlzt::BundleDescriptor    &descriptor) {
        ++a->calls;
        a->status     = status;
        a->message    = message;
        a->descriptor = descriptor.name() + "/" + descriptor.version() + "/"
                        + descriptor.origin();
        if (bundle && *bundle) {
            kuwb::Blob blob;
            if (0 == (*bundle)->loadItem(&blob, "bootstrap.js")) {
                kuwb::BlobUtil::copyToString(&a->bootstrap, blob);
            }
        }
    };
}

hlzt::ResolvedBundle entry(const char *name, const char *rated,
                           const char *hash)
{
    hlzt::ResolvedBundle result;
    result.name         = name;
    result.ratedVersion = rated;
    result.hash         = hash;
    return result;
}

class DownloadingBundleLoaderTest : public ::testing::Test {
  protected:
    DownloadingBundleLoaderTest()
    : d_manager(&d_observer, everyRecord())
    , d_archive(archive({{"bootstrap.js", "run();"},
                         {"bundle.json", R"({"content":{"version":"2.3.0"}})"}}))
    {
        d_manifest.push_back(entry("a", "2.1.0", "h1"));
        d_manifest.push_back(entry("a", "2.3.0", "h2"));
        d_manifest.push_back(entry("b", "abc", "h3"));
        d_manifest.push_back(entry("c", "1.0.0", ""));
        d_manifest.push_back(entry("d", "1.4", "h4"));
    }

    // The records of the loader's category, as "SEVERITY message".
    std::vector<std::string> records()
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            if (p.category == "HLZI.DOWNLOADINGBUNDLELOADER") {
                result.push_back(
                    std::string(p.severity == kivl_Severity::e_WARN    ? "WARN "
                                : p.severity == kivl_Severity::e_ERROR ? "ERROR "
                                                                       : "OTHER ")
                    + p.message);
            }
        }
        d_observer.clear();
        return result;
    }

    kivl_TestObserver                                d_observer;
    kivl_LoggerManager                               d_manager;
    kyrma::TestAllocator                             d_ta;
    std::string                                      d_archive;
    hlzi::DownloadingBundleLoader::VersionsManifest d_manifest;
};

TEST_F(DownloadingBundleLoaderTest, ManifestAndRequests)
{
    {
        TestDownloader                downloader;  // holds the completions
        hlzi::DownloadingBundleLoader loader(&downloader, d_manifest, nullptr,
                                             &d_ta);
        // "b" is dropped for its rated version, "c" for its empty hash, and
        // the second "a" replaced the first.
        EXPECT_EQ(2, loader.numEntries());
        EXPECT_EQ(std::vector<std::string>{
                      "WARN failed to parse rated version for [ name = \"b\" "
                      "ratedVersion = \"abc\" minimumVersion = \"\" hash = "
                      "\"h3\" subtreeHash = \"\" ], dropping bundle from "
                      "manifest"},
                  records());

        struct Row {
            const char *name, *version;
            const char *message;  // "" : downloads
            const char *hash;
        };
        const Row rows[] = {
            {"a", "2.2", "", "h2"},
            {"a", "2", "", "h2"},
            {"d", "1.4.0", "", "h4"},
            {"a", "2.4", "Requested '2.4' is not compatible with rated '2.3.0'",
             ""},
            {"a", "3", "a was either not in the versions manifest, or had an "
                       "empty hash in the manifest", ""},
            {"b", "1", "b was either not in the versions manifest, or had an "
                       "empty hash in the manifest", ""},
            {"c", "1", "c was either not in the versions manifest, or had an "
                       "empty hash in the manifest", ""},
            {"a", "x", "Failed to parse requested version 'x'", ""},
            {"a", "", "Failed to parse requested version ''", ""},
        };
        for (const Row &row : rows) {
            const std::size_t before = downloader.requests().size();
            auto              answer = std::make_shared<Answer>();
            int               id     = -77;
            EXPECT_EQ(0, loader.loadBundle(&d_ta, row.name, row.version,
                                           recorder(answer), &id));
            if (*row.message) {
                EXPECT_EQ(1, answer->calls) << row.name << " " << row.version;
                EXPECT_EQ(-1, answer->status);
                EXPECT_EQ(row.message, answer->message);
                EXPECT_EQ("//", answer->descriptor);
                EXPECT_EQ(-77, id);
                EXPECT_EQ(before, downloader.requests().size());
                continue;
            }
            EXPECT_EQ(0, answer->calls) << row.name << " " << row.version;
            EXPECT_NE(-77, id);
            ASSERT_EQ(before + 1, downloader.requests().size());
            const TestDownloader::Request r = downloader.requests().back();
            EXPECT_EQ(row.name, r.name);
            EXPECT_EQ(row.hash, r.hash);
            EXPECT_FALSE(downloader.complete(before, &d_archive));
            EXPECT_EQ(1, answer->calls);
            EXPECT_EQ(0, answer->status) << answer->message;
            EXPECT_EQ(std::string(row.name) + "/" + r.version + "/remote",
                      answer->descriptor);
            EXPECT_EQ("run();", answer->bootstrap);
        }
        EXPECT_EQ("2.3.0", downloader.requests()[0].version);
        EXPECT_EQ("1.4", downloader.requests()[2].version);
        EXPECT_EQ(0, loader.numOutstandingRequests());

        kyrma::ManagedPtr<hlzp::Bundle> bundle;
        hlzt::BundleDescriptor          descriptor;
        EXPECT_EQ(-1, loader.loadBundleSync(&bundle, &descriptor, &d_ta, "a",
                                            "2.2"));
        EXPECT_FALSE(bundle);
        EXPECT_EQ(std::vector<std::string>{}, records());
    }
    EXPECT_EQ(0, d_ta.numBlocksInUse());
}

TEST_F(DownloadingBundleLoaderTest, FailedDownloads)
{
    TestDownloader                downloader;
    hlzi::DownloadingBundleLoader loader(&downloader, d_manifest, nullptr,
                                         &d_ta);
    records();
    const std::string garbage = "not an archive at all, not even close";
    struct Row {
        const std::string *bytes;
        const char        *message;
        const char        *logged;  // "" : nothing
    };
    const Row rows[] = {
        {nullptr, "download failed", ""},
        {&garbage, "btar reader status = -1 (", "ERROR handleDownloaded: btar "
                   "stream reader (a:2.3.0) failed, status = -1, reason = '"},
    };
    for (std::size_t i = 0; i < sizeof rows / sizeof *rows; ++i) {
        auto answer = std::make_shared<Answer>();
        int  id     = -1;
        ASSERT_EQ(0, loader.loadBundle(&d_ta, "a", "2.3", recorder(answer),
                                       &id));
        downloader.complete(i, rows[i].bytes);
        EXPECT_EQ(1, answer->calls);
        EXPECT_EQ(-2, answer->status);
        EXPECT_EQ(0u, answer->message.find(rows[i].message)) << answer->message;
        EXPECT_EQ("//", answer->descriptor);
        const std::vector<std::string> logged = records();
        if (*rows[i].logged) {
            ASSERT_EQ(1u, logged.size());
            EXPECT_EQ(0u, logged[0].find(rows[i].logged)) << logged[0];
            // The reason in the log is the one in the message.
            const std::string reason =
                answer->message.substr(answer->message.find('(') + 1);
            EXPECT_NE(std::string::npos,
                      logged[0].find(reason.substr(0, reason.size() - 1)));
        }
        else {
            EXPECT_TRUE(logged.empty());
        }
    }
}

TEST_F(DownloadingBundleLoaderTest, CancelAndDestroy)
{
    bool downloaderGone = false;
    auto first  = std::make_shared<Answer>();
    auto second = std::make_shared<Answer>();
    auto third  = std::make_shared<Answer>();
    auto owned  = kyrma::ManagedPtrUtil::make<TestDownloader>(&d_ta,
                                                              &downloaderGone);
    TestDownloader                  *downloader = owned.get();
    TestDownloader::DownloadCallback late;
    {
        hlzi::DownloadingBundleLoader loader(
            kyrma::ManagedPtr<hlzp::BundleDownloader>(std::move(owned)),
            d_manifest, nullptr, &d_ta);
        int ids[3] = {-1, -1, -1};
        ASSERT_EQ(0, loader.loadBundle(nullptr, "a", "2", recorder(first),
                                       &ids[0]));
        ASSERT_EQ(0, loader.loadBundle(nullptr, "a", "2", recorder(second),
                                       &ids[1]));
        ASSERT_EQ(0, loader.loadBundle(nullptr, "d", "1", recorder(third),
                                       &ids[2]));
        EXPECT_NE(ids[0], ids[1]);
        EXPECT_EQ(3, loader.numOutstandingRequests());

        // A cancelled download is dropped and its stream never opened.
        loader.cancelRequest(ids[0]);
        loader.cancelRequest(12345);  // not outstanding: ignored
        EXPECT_TRUE(downloader->complete(0, &d_archive));
        EXPECT_EQ(0, first->calls);

        EXPECT_FALSE(downloader->complete(1, &d_archive));
        EXPECT_EQ(1, second->calls);
        EXPECT_EQ(0, second->status);
        EXPECT_EQ(1, loader.numOutstandingRequests());

        // The third is still outstanding when the loader goes.
        late = downloader->requests()[2].callback;
        EXPECT_FALSE(downloaderGone);
    }
    EXPECT_TRUE(downloaderGone);  // owned: released with the loader

    // Its completion after the loader is gone does nothing.
    auto stream = kyrma::ManagedPtrUtil::make<std::istringstream>(nullptr,
                                                                  d_archive);
    kyrma::ManagedPtr<std::istream> archiveStream(std::move(stream));
    late(&archiveStream);
    EXPECT_TRUE(archiveStream);
    EXPECT_EQ(0, third->calls);
    late = nullptr;
    EXPECT_EQ(0, d_ta.numBlocksInUse());
}

}  // close unnamed namespace
}  // close namespace hlzi_downloadingbundleloader_test
