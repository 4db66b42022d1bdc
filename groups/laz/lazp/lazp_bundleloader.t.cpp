#include <lazp_bundleloader.h>

#include <lazt_bundle.h>

#include <gtest/gtest.h>

#include <istream>
#include <string>

namespace {

// A loader that refuses every bundle with its name as the error text.
class RefusingLoader : public lazp::BundleLoader {
  public:
    int loadBundle(const lazt::Bundle &bundle,
                   const Callback     &callback) override
    {
        kyrma::ManagedPtr<std::istream> none;
        callback(&none, std::string(bundle.name));
        return 0;
    }
    int reservedOperation(const void *, const void *, const void *) override
    {
        return -1;
    }
};

TEST(BundleLoaderTest, CalledThroughTheProtocol)
{
    RefusingLoader      loader;
    lazp::BundleLoader &protocol = loader;
    lazt::Bundle        bundle;
    bundle.name = "app";
    std::string error;
    bool        empty = false;
    EXPECT_EQ(0, protocol.loadBundle(
                     bundle, [&](kyrma::ManagedPtr<std::istream> *stream,
                                 const std::string               &text) {
                         empty = !*stream;
                         error = text;
                     }));
    EXPECT_TRUE(empty);
    EXPECT_EQ("app", error);
    EXPECT_EQ(-1, protocol.reservedOperation(nullptr, nullptr, nullptr));
}

}  // namespace
