#include <hlzi_prefixedbundle.h>

#include <hlzi_memorybundle.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records the names asked and answers every load with `d_code`.
class NameRecorder : public hlzp::Bundle {
  public:
    int loadItem(kuwb::Blob *, std::string_view name) override
    {
        d_names.emplace_back(name);
        return d_code;
    }
    bool hasItem(std::string_view name) const override
    {
        d_names.emplace_back(name);
        return false;
    }

    mutable std::vector<std::string> d_names;
    int                              d_code = -7;
};

TEST(PrefixedBundleTest, JoinsThePrefixWithoutNormalising)
{
    kyrma::TestAllocator ta;
    NameRecorder         recorder;
    {
        hlzi::PrefixedBundle bundle(
            kyrma::ManagedPtr<hlzp::Bundle>(&recorder, nullptr, nullptr),
            "app/", &ta);
        EXPECT_EQ("app/", bundle.prefix());
        kuwb::Blob blob;
        EXPECT_EQ(-7, bundle.loadItem(&blob, "x.js")) << "code unchanged";
        EXPECT_FALSE(bundle.hasItem("/Y.js"));
        EXPECT_EQ(-7, bundle.loadItem(&blob, std::string(300, 'n')));
        recorder.d_code = 0;
        EXPECT_EQ(0, bundle.loadItem(&blob, ""));
    }
    const std::vector<std::string> expected = {
        "app/x.js", "app//Y.js", "app/" + std::string(300, 'n'), "app/"};
    EXPECT_EQ(expected, recorder.d_names);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(PrefixedBundleTest, ServesPartOfAnotherBundle)
{
    kuwb::PooledBlobBufferFactory factory(32);
    auto memory = kyrma::ManagedPtrUtil::make<hlzi::MemoryBundle>(nullptr);
    kuwb::Blob item(&factory);
    kuwb::BlobUtil::appendBytes(&item, "inside", 6);
    memory->addItem("app/lib/a.js", item);
    memory->addItem("other/lib/a.js", item);

    hlzi::PrefixedBundle app(std::move(memory), "app/");
    EXPECT_TRUE(app.hasItem("lib/a.js"));
    EXPECT_FALSE(app.hasItem("app/lib/a.js"));
    kuwb::Blob blob(&factory);
    ASSERT_EQ(0, app.loadItem(&blob, "lib/a.js"));
    std::string content;
    kuwb::BlobUtil::copyToString(&content, blob);
    EXPECT_EQ("inside", content);
    EXPECT_EQ(-1, app.loadItem(&blob, "../other/lib/a.js"))
        << "the memory bundle matches names exactly";
}

}  // namespace
