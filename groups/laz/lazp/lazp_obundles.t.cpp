#include <lazp_obundles.h>

#include <lazt_bundle.h>

#include <gtest/gtest.h>

namespace {

TEST(OBundlesTest, CalledThroughTheProtocol)
{
    struct Copies : lazp::OBundles {
        int getCopy(const lazt::Bundle &bundle,
                    const Callback     &callback) override
        {
            callback(true, std::string(bundle.sha));
            return 0;
        }
    } copies;
    lazp::OBundles &protocol = copies;
    lazt::Bundle    bundle;
    bundle.sha = "abc";
    std::string text;
    EXPECT_EQ(0, protocol.getCopy(bundle, [&](bool ok, const std::string &t) {
        EXPECT_TRUE(ok);
        text = t;
    }));
    EXPECT_EQ("abc", text);
}

}  // namespace
