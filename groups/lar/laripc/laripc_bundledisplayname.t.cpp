#include <laripc_bundledisplayname.h>

#include <lazt_bundle.h>

#include <gtest/gtest.h>

namespace {

TEST(LaripcBundleDisplayName, ShortensTheShaAndDropsLongVersions)
{
    struct Case {
        const char   *name;
        lazt::Version version;
        const char   *sha;
        const char   *expected;
    };
    const Case cases[] = {
        {"app", lazt::Version(1, 4, 1), "0123456789abcdef", "app___v1.4.1___sha=012345...abcdef"},
        {"app", lazt::Version(1, 4, 1), "abc", "app___v1.4.1___sha=abc...abc"},
        {"app", lazt::Version(1, 4, 1), "abcdef", "app___v1.4.1___sha=abcdef...abcdef"},
        {"app", lazt::Version(1000000000, 0, 0), "abcdefg", "app___v___sha=abcdef...bcdefg"},
        {"", lazt::Version(0, 0, 0), "", "___v0.0.0___sha=..."},
    };
    for (const Case &c : cases) {
        lazt::Bundle bundle;
        bundle.name    = c.name;
        bundle.version = c.version;
        bundle.sha     = c.sha;
        EXPECT_EQ(c.expected, laripc::BundleDisplayName::of(bundle)) << c.sha;
    }
}

}  // close unnamed namespace
