/*
 * Runs the version helpers over tables of texts and reads bundle versions through a bundle held in
 * memory. Outputs start at marker values such as -5 or "untouched", which tells a value written by
 * the call from one left alone. The compatibility table drives the strict check on every row and
 * the lenient one where the strict one succeeds; texts that fail are tried on the lenient one
 * separately. The descriptor test gives each row a fresh bundle, then covers broken JSON, a forced
 * load code and a large item.
 */
#include <hlzt_versionutil.h>

#include <hlzp_bundle.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Items from a map; `d_loadCode` answers every load instead when set.
class TextBundle : public hlzp::Bundle {
  public:
    int loadItem(kuwb::Blob *blob, std::string_view name) override
    {
        ++d_loads;
        // Tested before the lookup, so a bundle that does hold the item can still be made to fail.
        if (d_loadCode != 0) {
            return d_loadCode;
        }
        auto it = d_items.find(std::string(name));
        if (it == d_items.end()) {
            // readBundleVersion turns this into -1 * 10 - 1 = -11, the code expected for a missing
            // descriptor.
            return -1;
        }
        // Drops earlier content, so the blob ends up with exactly the bytes of this item.
        blob->removeAll();
        kuwb::BlobUtil::appendBytes(blob, it->second.data(),
                                    int(it->second.size()));
        return 0;
    }

    bool hasItem(std::string_view name) const override
    {
        return d_items.count(std::string(name)) != 0;
    }

    std::map<std::string, std::string> d_items;
    int                                d_loadCode = 0;
    int                                d_loads    = 0;
};

TEST(VersionUtilTest, Parse)
{
    struct Row {
        const char *text;
        int         rc;
        // Compared only in rows with rc 0; the zeros in failing rows are fillers.
        int         major, minor, patch, count;
    };
    // The two long numbers sit on either side of the limit: 2147483647 is the largest component
    // accepted, and one more fails. " 3.+4" covers a leading blank and a plus sign.
    const Row rows[] = {
        {"1", 0, 1, 0, 0, 1},
        {"1.2", 0, 1, 2, 0, 2},
        {"1.2.3", 0, 1, 2, 3, 3},
        {"2rc1", 0, 2, 0, 0, 1},
        {" 3.+4", 0, 3, 4, 0, 2},
        {"0.9", 0, 0, 9, 0, 2},
        {"2147483647", 0, 2147483647, 0, 0, 1},
        {"1.2.3.4", -1, 0, 0, 0, 0},
        {"", -1, 0, 0, 0, 0},
        {"1.", -1, 0, 0, 0, 0},
        {"1..2", -1, 0, 0, 0, 0},
        {"-1", -1, 0, 0, 0, 0},
        {"x", -1, 0, 0, 0, 0},
        {"1.-2", -1, 0, 0, 0, 0},
        {"2147483648", -1, 0, 0, 0, 0},
    };
    for (const Row &row : rows) {
        // No successful parse can produce -5, since components are not negative and count is 1 to
        // 3.
        int major = -5, minor = -5, patch = -5, count = -5;
        EXPECT_EQ(row.rc, hlzt::VersionUtil::parse(row.text, &major, &minor,
                                                   &patch, &count))
            << row.text;
        if (row.rc == 0) {
            EXPECT_EQ(row.major, major) << row.text;
            EXPECT_EQ(row.minor, minor) << row.text;
            EXPECT_EQ(row.patch, patch) << row.text;
            EXPECT_EQ(row.count, count) << row.text;
        }
        else {
            // Only count is checked here, because parse sets it last and on success alone; the
            // other outputs may already hold components read before the failure.
            EXPECT_EQ(-5, count) << row.text;
        }
    }
    // With every output null, parse still tells whether the text is valid.
    EXPECT_EQ(0, hlzt::VersionUtil::parse("4.5", nullptr));
}

TEST(VersionUtilTest, FailuresKeepWhatWasWritten)
{
    struct Row {
        const char *text;
        int         major, minor, patch;  // -5: not written
    };
    const Row rows[] = {
        {"1.", 1, -5, -5},
        {"1..2", 1, -5, -5},
        {"3.4.x", 3, 4, -5},
        {"1.2.3.4", 1, 2, 3},
        {"x.2", -5, -5, -5},
    };
    for (const Row &row : rows) {
        int major = -5, minor = -5, patch = -5, count = -5;
        EXPECT_EQ(-1, hlzt::VersionUtil::parse(row.text, &major, &minor,
                                               &patch, &count))
            << row.text;
        EXPECT_EQ(row.major, major) << row.text;
        EXPECT_EQ(row.minor, minor) << row.text;
        EXPECT_EQ(row.patch, patch) << row.text;
        EXPECT_EQ(-5, count) << row.text;
    }
}

TEST(VersionUtilTest, Compatibility)
{
    struct Row {
        const char *requested;
        const char *candidate;
        int         rc;        // of checkCompatible
        bool        compatible;
    };
    // The 2.1.5 rows show the pairwise comparison: 2.1 gives (1, 0), below (1, 5), and 2.2 gives
    // (2, 0), above it although its patch is lower.
    const Row rows[] = {
        {"2", "2.0", 0, true},
        {"2.0", "2", 0, true},
        {"2.3", "2.3", 0, true},
        {"2.3", "2.3.7", 0, true},
        {"2.3", "2.9.0", 0, true},
        {"2.3", "2.2.9", 0, false},
        {"2.3", "3.0", 0, false},
        {"2.0", "3.0", 0, false},
        {"2.1.5", "2.1", 0, false},
        {"2.1.5", "2.1.5", 0, true},
        {"2.1.5", "2.2", 0, true},
        {"3.1", "3.2.0", 0, true},
        {"4", "3.2.0", 0, false},
        {"2rc1", "2.0.1", 0, true},
        {"abc", "3.2.0", -1, false},
        {"2.1", "", -1, false},
        {"2.1", "2.1.", -1, false},
    };
    for (const Row &row : rows) {
        // Starts as the opposite of the expected answer, so a successful call that forgot to write
        // it would fail the row, and a failing call that did write it can be noticed.
        bool flag = !row.compatible;
        const int rc = hlzt::VersionUtil::checkCompatible(&flag, row.requested,
                                                          row.candidate);
        EXPECT_EQ(row.rc, rc) << row.requested << " / " << row.candidate;
        if (rc == 0) {
            EXPECT_EQ(row.compatible, flag)
                << row.requested << " / " << row.candidate;
            EXPECT_EQ(row.compatible, hlzt::VersionUtil::isCompatible(
                                          row.requested, row.candidate))
                << row.requested << " / " << row.candidate;
        }
        else {
            EXPECT_EQ(!row.compatible, flag) << "flag left alone";
        }
    }

    // A text that fails still compares with what its parse stored: "2.x"
    // counts as 2.0.0 and "x" as 0.0.0.
    EXPECT_TRUE(hlzt::VersionUtil::isCompatible("2.x", "2.0"));
    EXPECT_TRUE(hlzt::VersionUtil::isCompatible("x", "0"));
    // The failed "x" leaves a request of 0.0.0, and major 1 does not equal major 0.
    EXPECT_FALSE(hlzt::VersionUtil::isCompatible("x", "1"));
}

TEST(VersionUtilTest, ReadBundleVersion)
{
    struct Row {
        const char *json;      // null: no "bundle.json"
        int         rc;
        const char *version;
    };
    // The second row shows that the text is returned without being parsed as a version. The -3
    // rows cover a missing path, a number in place of a string, a content that is not an object,
    // and a document that is an array.
    const Row rows[] = {
        {R"({"content": {"version": "1.4.0"}, "name": "app"})", 0, "1.4.0"},
        {R"({"content": {"version": "not checked"}})", 0, "not checked"},
        {R"({"version": "1.4.0"})", -3, ""},
        {R"({"content": {"version": 14}})", -3, ""},
        {R"({"content": "1.4.0"})", -3, ""},
        {R"([1, 2])", -3, ""},
        {nullptr, -11, ""},
    };
    for (const Row &row : rows) {
        TextBundle bundle;
        // With no JSON the map stays empty and the load itself fails.
        if (row.json) {
            bundle.d_items["bundle.json"] = row.json;
        }
        std::string version = "untouched";
        EXPECT_EQ(row.rc,
                  hlzt::VersionUtil::readBundleVersion(&version, &bundle))
            << (row.json ? row.json : "(no item)");
        EXPECT_EQ(row.rc == 0 ? row.version : "untouched", version);
    }

    // Invalid JSON ends in -2, a failed read in -1, whatever the code.
    TextBundle bundle;
    bundle.d_items["bundle.json"] = "{ not json";
    std::pmr::string version;
    const int invalid = hlzt::VersionUtil::readBundleVersion(&version,
                                                             &bundle);
    EXPECT_LT(invalid, 0);
    // The reader's own code j is left open, as the result is j * 10 - 2. In C++ the remainder
    // takes the sign of the dividend, so j = -1 would give -12 and a remainder of -2.
    EXPECT_EQ(-2, invalid % 10);
    bundle.d_loadCode = 7;
    // 7 * 10 - 1 = 69. The item is still broken JSON, but the load fails first and the text is
    // never decoded.
    EXPECT_EQ(69, hlzt::VersionUtil::readBundleVersion(&version, &bundle));
    // Neither of the two failures wrote to version, which was empty from the start.
    EXPECT_TRUE(version.empty());

    // A descriptor larger than the scratch space still reads.
    TextBundle large;
    // The padding alone is more than twice the 4096 bytes of scratch, and the version comes after
    // it, so the right answer depends on reading to the end of the item.
    large.d_items["bundle.json"] = R"({"padding": ")" + std::string(9000, 'p')
                                   + R"(", "content": {"version": "7.0"}})";
    EXPECT_EQ(0, hlzt::VersionUtil::readBundleVersion(&version, &large));
    EXPECT_EQ("7.0", version);
}

}  // namespace
