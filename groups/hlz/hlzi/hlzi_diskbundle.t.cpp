/*
 * Reads real files from a temporary folder that is created and removed for each test. A table of
 * names goes through both `loadItem` and `hasItem`, which must agree, followed by an absolute
 * path, a file larger than one read and a folder that does not exist.
 */
#include <hlzi_diskbundle.h>

#include <kems_filesystemutil.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

typedef kems::FilesystemUtil Fs;

// ASSERT_TRUE returns from this function only: a failed write marks the test as failed, but the
// fixture carries on.
void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

// A temporary folder holding the bundle folder "app" and, beside it, a
// file that no item may reach.
class DiskBundleTest : public ::testing::Test {
  protected:
    DiskBundleTest()
    {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/hlzi_diskbundle.XXXXXX";
        d_root         = mkdtemp(pattern);
        d_app          = d_root + "/app";
        EXPECT_EQ(0, Fs::createDirectories(d_app + "/lib/sub", true));
        writeFile(d_app + "/bootstrap.js", "main();");
        writeFile(d_app + "/lib/util.js", "util();");
        writeFile(d_app + "/empty.js", "");
        writeFile(d_root + "/secret.txt", "outside");
        d_large.assign(10000, 'x');
        // The letters repeat every 182 bytes, which does not divide the 4096-byte read chunk, so a
        // chunk lost or swapped would change the content. The 10000 bytes take three reads: 4096,
        // 4096 and 1808.
        for (std::size_t i = 0; i < d_large.size(); i += 7) {
            d_large[i] = char('a' + i % 26);
        }
        writeFile(d_app + "/large.bin", d_large);
    }

    ~DiskBundleTest() override { Fs::remove(d_root, true); }

    std::string                   d_root;
    std::string                   d_app;
    std::string                   d_large;
    kyrma::TestAllocator          d_ta;
    kuwb::PooledBlobBufferFactory d_factory{64};
};

TEST_F(DiskBundleTest, ItemsAreFilesBelowTheFolder)
{
    hlzi::DiskBundle bundle(d_app, &d_ta);
    EXPECT_EQ(d_app, std::string(bundle.path()));

    struct Row {
        std::string name;
        int         rc;
        const char *content;
    };
    // "lib/sub/../../../app/bootstrap.js" would end inside the folder but leaves it on the way, so
    // it is refused. The last name needs its explicit length of 17 (12 + 1 + 4), as a string built
    // from the literal alone would stop at the NUL.
    const Row rows[] = {
        {"bootstrap.js", 0, "main();"},
        {"/bootstrap.js", 0, "main();"},
        {"lib/util.js", 0, "util();"},
        {"lib//util.js", 0, "util();"},
        {"./lib/../bootstrap.js", 0, "main();"},
        {"lib/sub/../../bootstrap.js", 0, "main();"},
        {"empty.js", 0, ""},
        {"missing.js", -1, nullptr},
        {"lib", -1, nullptr},
        {"lib/sub/", -1, nullptr},
        {"", -1, nullptr},
        // Rooted once the one leading '/' is gone.
        {"//bootstrap.js", -1, nullptr},
        // Climbing out of the folder, or cut by a NUL byte.
        {"../secret.txt", -1, nullptr},
        {"lib/../../secret.txt", -1, nullptr},
        {"/../secret.txt", -1, nullptr},
        {"lib/sub/../../../app/bootstrap.js", -1, nullptr},
        {std::string("bootstrap.js\0.png", 17), -1, nullptr},
    };
    for (const Row &row : rows) {
        kuwb::Blob blob(&d_factory);
        // Gives the blob old data, so that a success must replace it and a failure must leave it;
        // a null `content` in the row stands for the latter.
        kuwb::BlobUtil::appendBytes(&blob, "previous content", 16);
        EXPECT_EQ(row.rc, bundle.loadItem(&blob, row.name)) << row.name;
        EXPECT_EQ(row.rc == 0, bundle.hasItem(row.name)) << row.name;
        std::string content;
        kuwb::BlobUtil::copyToString(&content, blob);
        EXPECT_EQ(row.content ? row.content : "previous content", content)
            << row.name;
    }

    // An absolute path is read below the folder, never as itself.
    const std::string absolute = d_root + "/secret.txt";
    // With its leading '/' dropped, the absolute path becomes a relative one below "app", where no
    // such file exists.
    kuwb::Blob        blob(&d_factory);
    EXPECT_EQ(-1, bundle.loadItem(&blob, absolute));
    EXPECT_FALSE(bundle.hasItem(absolute));
}

TEST_F(DiskBundleTest, LargeFilesSpanBuffersAndFolderNamesWork)
{
    // A trailing separator on the folder changes nothing.
    hlzi::DiskBundle bundle(d_app + "/", &d_ta);
    kuwb::Blob       blob(&d_factory);
    ASSERT_EQ(0, bundle.loadItem(&blob, "large.bin"));
    // Makes sure that the comparison below really covers data joined across buffers.
    EXPECT_GT(blob.numDataBuffers(), 1);
    std::string content;
    kuwb::BlobUtil::copyToString(&content, blob);
    EXPECT_EQ(d_large, content);
    EXPECT_TRUE(bundle.hasItem("large.bin"));

    // A bundle over a missing folder has nothing.
    hlzi::DiskBundle missing(d_root + "/none", &d_ta);
    // Constructing the bundle over a missing folder raised no error; the absence shows only when
    // an item is asked for.
    EXPECT_EQ(-1, missing.loadItem(&blob, "bootstrap.js"));
    EXPECT_FALSE(missing.hasItem("bootstrap.js"));
}

}  // namespace
