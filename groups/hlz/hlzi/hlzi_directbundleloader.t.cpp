/*
 * Loads small in-memory bundles through the loader and checks the status, message, descriptor and
 * content delivered. The first test sends a table of versions through the callback and the
 * synchronous entry points, which must agree. The others cover bundles without a readable version
 * and the lifetime of a delivered bundle. Two test allocators show where memory is taken and that
 * it is returned.
 */
#include <hlzi_directbundleloader.h>

#include <hlzi_memorybundle.h>

#include <hlzt_bundledescriptor.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// What one callback received.
struct Answer {
    int         calls  = 0;
    // No test expects 99, so a callback that never ran cannot pass for a success (0) or a refusal
    // (-2).
    int         status = 99;
    std::string message;
    std::string name, version, origin;
    kyrma::ManagedPtr<hlzp::Bundle> bundle;
};

// Holds a plain pointer, so `answer` must live until the callback has run. That is met here
// because the loader answers within the call.
hlzp::BundleLoader::LoadCallback recorder(Answer *answer)
{
    return [answer](int status, std::string_view message,
                    kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                    const hlzt::BundleDescriptor    &descriptor) {
        ++answer->calls;
        answer->status  = status;
        answer->message = message;
        answer->name    = descriptor.name();
        answer->version = descriptor.version();
        answer->origin  = descriptor.origin();
        // The bundle pointer must be null exactly when the status is not 0.
        EXPECT_EQ(status == 0, bundle != nullptr);
        // Moving the bundle into `answer` keeps it usable after the callback returns, which the
        // content and lifetime checks need.
        if (bundle) {
            answer->bundle = std::move(*bundle);
        }
    };
}

class DirectBundleLoaderTest : public ::testing::Test {
  protected:
    // A memory bundle with "bootstrap.js" and, unless `json` is null, the
    // descriptor `json`.
    kyrma::ManagedPtr<hlzp::Bundle> bundle(const char *json)
    {
        auto memory = kyrma::ManagedPtrUtil::make<hlzi::MemoryBundle>(&d_ta,
                                                                      &d_ta);
        add(memory.get(), "bootstrap.js", "main();");
        if (json) {
            add(memory.get(), "bundle.json", json);
        }
        return memory;
    }

    void add(hlzi::MemoryBundle *memory, const char *name, const char *text)
    {
        kuwb::Blob blob(&d_factory);
        kuwb::BlobUtil::appendBytes(&blob, text, int(std::strlen(text)));
        memory->addItem(name, blob);
    }

    std::string item(hlzp::Bundle *bundle, const char *name)
    {
        kuwb::Blob blob(&d_factory);
        EXPECT_EQ(0, bundle->loadItem(&blob, name));
        std::string result;
        kuwb::BlobUtil::copyToString(&result, blob);
        return result;
    }

    // The loaders and their bundles use `d_ta`, deliveries use `d_bundleTa`, so a block count
    // tells which side still holds memory.
    kyrma::TestAllocator          d_ta;
    kyrma::TestAllocator          d_bundleTa;
    kuwb::PooledBlobBufferFactory d_factory{64};
};

TEST_F(DirectBundleLoaderTest, DeclaredVersionDecides)
{
    hlzi::DirectBundleLoader loader(
        bundle(R"({"content": {"version": "3.2.0"}})"), "disk", &d_ta);
    EXPECT_EQ("3.2.0", loader.loadedVersion());

    struct Row {
        const char *requested;
        int         status;
        const char *message;
    };
    // Against the declared 3.2.0, requests for 3, 3.1 and 3.2.0 are served. A higher major (4),
    // minor (3.3) or patch (3.2.1) is refused as incompatible, while "abc" is refused with the
    // parse message.
    const Row rows[] = {
        {"3.1", 0, ""},
        {"3", 0, ""},
        {"3.2.0", 0, ""},
        {"3.3", -2, "Requested '3.3' is not compatible with loaded '3.2.0'"},
        {"4", -2, "Requested '4' is not compatible with loaded '3.2.0'"},
        {"3.2.1", -2,
         "Requested '3.2.1' is not compatible with loaded '3.2.0'"},
        {"abc", -2, "Failed to parse either requested 'abc' or loaded '3.2.0'"},
    };
    for (const Row &row : rows) {
        Answer answer;
        // An arbitrary marker: finding it unchanged after the call shows that no request id was
        // written.
        int    id = 12345;
        EXPECT_EQ(0, loader.loadBundle(&d_bundleTa, "any-name", row.requested,
                                       recorder(&answer), &id));
        EXPECT_EQ(12345, id) << "answered within the call";
        EXPECT_EQ(1, answer.calls) << row.requested;
        EXPECT_EQ(row.status, answer.status) << row.requested;
        EXPECT_EQ(row.message, answer.message) << row.requested;
        if (row.status == 0) {
            EXPECT_EQ("any-name", answer.name);
            EXPECT_EQ("3.2.0", answer.version);
            EXPECT_EQ("direct[disk]", answer.origin);
            ASSERT_TRUE(answer.bundle);
            EXPECT_EQ("main();", item(answer.bundle.get(), "bootstrap.js"));
        }
        else {
            // The joined string is empty only if name, version and origin are all empty.
            EXPECT_EQ("", answer.name + answer.version + answer.origin);
        }

        kyrma::ManagedPtr<hlzp::Bundle> out;
        // Filled with "n", "v" and "o" beforehand, so the check below can tell a descriptor left
        // alone on refusal from one that was reset.
        hlzt::BundleDescriptor          descriptor("n", "v", "o");
        EXPECT_EQ(row.status,
                  loader.loadBundleSync(&out, &descriptor, &d_bundleTa,
                                        "sync-name", row.requested))
            << row.requested;
        if (row.status == 0) {
            EXPECT_TRUE(out);
            EXPECT_EQ(hlzt::BundleDescriptor("sync-name", "3.2.0",
                                             "direct[disk]"),
                      descriptor);
        }
        else {
            EXPECT_FALSE(out);
            EXPECT_EQ(hlzt::BundleDescriptor("n", "v", "o"), descriptor);
        }
    }
    loader.cancelRequest(0);  // nothing outstanding: ignored
    // `answer` and `out` end with each row, so every delivery has been released by now although
    // the loader still exists.
    EXPECT_EQ(0, d_bundleTa.numBlocksInUse());
}

TEST_F(DirectBundleLoaderTest, NoReadableVersionServesTheRequestedOne)
{
    struct Row {
        const char *json;
    };
    // Three ways to have no readable version: no "bundle.json", text that is not JSON, and a
    // "version" at the top level instead of inside "content".
    const Row rows[] = {{nullptr}, {"{ not json"}, {R"({"version": "1.0"})"}};
    for (const Row &row : rows) {
        hlzi::DirectBundleLoader loader(bundle(row.json), "mem", &d_ta);
        EXPECT_EQ("", loader.loadedVersion());
        // Even "abc", refused when the declared version is known, is served here and reported back
        // as the version.
        for (const char *requested : {"1.0", "7.3.1", "abc"}) {
            Answer answer;
            // Null is passed for both the bundle allocator and the request id, so the loader has
            // to accept requests without either.
            loader.loadBundle(nullptr, "app", requested, recorder(&answer),
                              nullptr);
            EXPECT_EQ(0, answer.status) << requested;
            EXPECT_EQ(requested, answer.version);
            EXPECT_EQ("direct[mem]", answer.origin);
        }
    }
}

TEST_F(DirectBundleLoaderTest, DeliveredBundlesOutliveTheLoader)
{
    // Declared outside the inner scope so that the delivered bundle is still held when the loader
    // is destroyed.
    Answer answer;
    {
        hlzi::DirectBundleLoader loader(bundle(nullptr), "o", &d_ta);
        loader.loadBundle(&d_bundleTa, "app", "1", recorder(&answer),
                          nullptr);
        EXPECT_GT(d_bundleTa.numBlocksInUse(), 0)
            << "the delivery's share comes from the bundle allocator";
    }
    ASSERT_TRUE(answer.bundle);
    EXPECT_EQ("main();", item(answer.bundle.get(), "bootstrap.js"));
    // This is the last share: releasing it must free the delivery's memory in `d_bundleTa` and the
    // bundle itself in `d_ta`.
    answer.bundle.reset();
    EXPECT_EQ(0, d_bundleTa.numBlocksInUse());
    EXPECT_EQ(0, d_ta.numBlocksInUse());
}

}  // namespace
