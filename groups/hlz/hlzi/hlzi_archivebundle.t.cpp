/*
 * Tests the archive bundle against an in-memory reader and against a real `.btar` file. The
 * fixture hands a `FakeReader` to the bundle and watches it from outside: a flag tells when it is
 * destroyed, a counter how often it is read, and a log observer what was published. The last test
 * writes an archive byte by byte with `btar`, opens it with the real reader and goes through a
 * `DirectBundleLoader`, so the whole chain from file to item content is covered.
 */
#include <hlzi_archivebundle.h>

#include <hlzi_directbundleloader.h>

#include <hlzt_bundledescriptor.h>

#include <kems_fdstreambuf.h>
#include <kems_filesystemutil.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>
#include <mefbt_btarstreambufreader.h>
#include <mefp_archivereader.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace hlzi_archivebundle_test {
namespace {

// Item names with their contents, in archive order; the position in the vector is the item index
// the reader is asked for.
typedef std::vector<std::pair<std::string, std::string> > Items;

// An archive in memory; reading `d_failIndex` fails with `d_failText`.
class FakeReader : public mefp::ArchiveReader {
  public:
    FakeReader(Items items, bool *destroyed)
    : d_items(std::move(items))
    , d_destroyed(destroyed)
    {
    }

    // Lets a test see when the bundle lets go of its reader, so the flag must outlive the reader.
    ~FakeReader() override { *d_destroyed = true; }

    int numItems() const override { return int(d_items.size()); }

    void itemInfo(ItemInfo *info, int index) const override
    {
        info->name = d_items[index].first;
        info->size = std::uint32_t(d_items[index].second.size());
    }

    int openItem(kyrma::ManagedPtr<std::streambuf> *, int, kyrma::Allocator *,
                 std::pmr::string *errorMessage) override
    {
        *errorMessage = "not used";
        // The bundle reads through `readItem` only; a call that arrives here fails visibly.
        return -1;
    }

    int readItem(kuwb::Blob *blob, int index,
                 std::pmr::string *errorMessage) override
    {
        // Counted before the failure check, so that failed reads are included.
        ++d_reads;
        if (index == d_failIndex) {
            *errorMessage = d_failText;
            return -1;
        }
        // The content replaces what the blob held, as `loadItem` promises; without this the "old"
        // bytes of the name test would stay in front.
        blob->removeAll();
        kuwb::BlobUtil::appendBytes(blob, d_items[index].second.data(),
                                    int(d_items[index].second.size()));
        return 0;
    }

    Items       d_items;
    bool       *d_destroyed;
    // No item has index -1, so reads succeed until a test sets another value.
    int         d_failIndex = -1;
    std::string d_failText;
    int         d_reads = 0;
};

kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    // With TRACE as the threshold, a test that expects no publications really shows that nothing
    // was logged, not that a record was filtered out.
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

std::string text(const kuwb::Blob &blob)
{
    std::string result;
    kuwb::BlobUtil::copyToString(&result, blob);
    return result;
}

class ArchiveBundleTest : public ::testing::Test {
  protected:
    ArchiveBundleTest()
    : d_manager(&d_observer, everyRecord())
    {
    }

    kyrma::ManagedPtr<mefp::ArchiveReader> reader(Items items,
                                                  FakeReader **raw = nullptr)
    {
        auto made = kyrma::ManagedPtrUtil::make<FakeReader>(
            &d_ta, std::move(items), &d_destroyed);
        // `raw` lets a test reach the reader after giving it away; it is good only while the
        // bundle that took the reader lives.
        if (raw) {
            *raw = made.get();
        }
        return made;
    }

    // The manager is given the address of the observer, so the observer is declared first and
    // destroyed last. In the same way `d_ta` comes before the members and bundles that draw on it.
    kivl_TestObserver             d_observer;
    kivl_LoggerManager            d_manager;
    kyrma::TestAllocator          d_ta;
    kuwb::PooledBlobBufferFactory d_factory{64};
    bool                          d_destroyed = false;
};

TEST_F(ArchiveBundleTest, NamesAreFoldedAndSlashesDropped)
{
    hlzi::ArchiveBundle bundle(reader({{"App/Main.js", "main"},
                                       {"lib/Util.js", "util"},
                                       {"/x.js", "unreachable"},
                                       {"Dup.js", "first"},
                                       {"DUP.JS", "second"},
                                       {"Ünï/B.js", "bytes"}}),
                               &d_ta);
    // Six items give five entries, because "Dup.js" and "DUP.JS" both fold to "dup.js".
    EXPECT_EQ(5, bundle.numItems());

    struct Row {
        const char *name;
        const char *content;  // null: not found
    };
    // The misses show the limits of the folding. "ünï/b.js" fails because the bytes of "Ü" are not
    // folded, and "/x.js" because the request becomes "x.js" while the index holds "/x.js".
    // "app/main.js/" keeps its last slash, and "app" is only a folder, not an item.
    const Row rows[] = {
        {"App/Main.js", "main"},     {"app/main.js", "main"},
        {"/app/main.js", "main"},    {"APP//MAIN.JS", "main"},
        {"//App///Main.js", "main"}, {"LIB/util.JS", "util"},
        {"dup.js", "second"},        {"Ünï/b.js", "bytes"},
        {"ünï/b.js", nullptr},       {"x.js", nullptr},
        {"/x.js", nullptr},          {"app/main.js/", nullptr},
        {"app", nullptr},            {"", nullptr},
    };
    for (const Row &row : rows) {
        kuwb::Blob blob(&d_factory);
        // Old content in the blob shows both rules at once: a hit must replace it and a miss must
        // leave it alone.
        kuwb::BlobUtil::appendBytes(&blob, "old", 3);
        EXPECT_EQ(row.content ? 0 : -1, bundle.loadItem(&blob, row.name))
            << row.name;
        EXPECT_EQ(row.content != nullptr, bundle.hasItem(row.name))
            << row.name;
        EXPECT_EQ(row.content ? row.content : "old", text(blob)) << row.name;
    }
    EXPECT_EQ(0, d_observer.numPublications()) << "misses are not logged";
}

TEST_F(ArchiveBundleTest, NormalizeName)
{
    struct Row {
        const char *name;
        const char *normalized;
    };
    // In ASCII '@' and '[' are the neighbours of 'A' and 'Z', and '`' comes just before 'a', so
    // "[@Z`]" checks the ends of the folded range. "./A" shows that dot segments are not resolved.
    const Row rows[] = {
        {"/Lib//Util.js", "lib/util.js"}, {"", ""},     {"///", ""},
        {"a/", "a/"},                     {"a//", "a/"}, {"A/B/C", "a/b/c"},
        {"[@Z`]", "[@z`]"},               {"./A", "./a"},
    };
    for (const Row &row : rows) {
        // Starting from a filled string proves that the result is replaced and not appended to.
        std::pmr::string result("previous");
        hlzi::ArchiveBundle::normalizeName(&result, row.name);
        EXPECT_EQ(row.normalized, result) << row.name;
    }
}

TEST_F(ArchiveBundleTest, ReadFailuresAreLoggedOncePerCall)
{
    FakeReader *raw = nullptr;
    hlzi::ArchiveBundle bundle(reader({{"ok.js", "fine"}, {"App/Main.js", ""}},
                                      &raw),
                               &d_ta);
    // Index 1 is "App/Main.js", the second item given to the reader.
    raw->d_failIndex = 1;
    raw->d_failText  = "corrupt item";
    // The message carries the name as requested, "APP//Main.js", and not the normalised key.
    const std::string expected =
        "Failed to load bundle item blob.  Location: APP//Main.js, Error: "
        "corrupt item";
    for (int call = 1; call <= 2; ++call) {
        kuwb::Blob blob(&d_factory);
        EXPECT_EQ(-1, bundle.loadItem(&blob, "APP//Main.js"));
        // An ASSERT, since `publication(call - 1)` below needs that record to exist.
        ASSERT_EQ(call, d_observer.numPublications());
        const auto record = d_observer.publication(call - 1);
        EXPECT_EQ("HLZI.ARCHIVEBUNDLE", record.category);
        EXPECT_EQ(kivl_Severity::e_ERROR, record.severity);
        EXPECT_EQ(expected, record.message);
    }
    EXPECT_TRUE(bundle.hasItem("app/main.js")) << "the archive is not read";
    // Each of the two loads reached the reader, so a failure is not remembered, and `hasItem`
    // added no read.
    EXPECT_EQ(2, raw->d_reads);
    kuwb::Blob blob(&d_factory);
    // Item 0 can still be read after the failures of item 1.
    EXPECT_EQ(0, bundle.loadItem(&blob, "OK.js"));
    EXPECT_EQ("fine", text(blob));
}

TEST_F(ArchiveBundleTest, EmptyArchivesAndTheReadersLifetime)
{
    {
        hlzi::ArchiveBundle bundle(reader({}), &d_ta);
        EXPECT_EQ(0, bundle.numItems());
        EXPECT_FALSE(bundle.hasItem("bundle.json"));
        EXPECT_FALSE(d_destroyed);
    }
    // Leaving the block destroyed the bundle and with it the reader it owned; the next line checks
    // that both gave back their memory, before another bundle is made.
    EXPECT_TRUE(d_destroyed);
    EXPECT_EQ(0, d_ta.numBlocksInUse());

    // A null reader is accepted and acts as an empty archive.
    hlzi::ArchiveBundle none(kyrma::ManagedPtr<mefp::ArchiveReader>(), &d_ta);
    EXPECT_EQ(0, none.numItems());
}

// The archive layout of `.btar` files, written as the archive writer does.
std::string btar(const Items &items)
{
    // Numbers are written high byte first: 0x1234 becomes 0x12, 0x34. The casts to `char` keep
    // only the low eight bits.
    auto put16 = [](std::string *out, std::uint32_t v) {
        out->push_back(char(v >> 8));
        out->push_back(char(v));
    };
    auto put32 = [&](std::string *out, std::uint32_t v) {
        put16(out, v >> 16);
        put16(out, v & 0xFFFF);
    };
    // The header takes 28 bytes, the size it states itself: 12 of text, two 2-byte numbers and 12
    // zero bytes.
    std::string bytes = "ZUR%7067829~";
    put16(&bytes, 28);
    put16(&bytes, 28);
    bytes += std::string(12, '\0');
    std::vector<std::uint32_t> positions;
    for (const auto &item : items) {
        // Taken before the item's own 4-byte header, so a position points at that header and not
        // at the content; the first item is at 28.
        positions.push_back(std::uint32_t(bytes.size()));
        put16(&bytes, 4);
        put16(&bytes, 4);
        bytes += item.second;
    }
    const std::uint32_t toc = std::uint32_t(bytes.size());
    // The table starts with its own header of three 2-byte numbers, hence 6.
    put16(&bytes, 6);
    put16(&bytes, 6);
    put16(&bytes, std::uint32_t(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        // An entry has 20 fixed bytes (2 + 2 + 4 + 4 + 4 + 4) followed by the name, so
        // "bundle.json" with its 11 characters takes 31.
        put16(&bytes, std::uint32_t(20 + items[i].first.size()));
        put16(&bytes, 20);
        put32(&bytes, positions[i]);
        put32(&bytes, std::uint32_t(items[i].second.size()));
        bytes += std::string(4, '\0');
        put32(&bytes, std::uint32_t(items[i].first.size()));
        bytes += items[i].first;
    }
    // The archive ends with 12 bytes, 4 + 4 + 2 + 2, of which the first four hold the offset of
    // the table.
    put32(&bytes, toc);
    put32(&bytes, std::uint32_t(bytes.size()) - toc);
    put16(&bytes, 12);
    put16(&bytes, 12);
    return bytes;
}

TEST_F(ArchiveBundleTest, BtarFileOnDisk)
{
    typedef kems::FilesystemUtil Fs;
    char        pattern[] = "/tmp/hlzi_archivebundle.XXXXXX";
    // `mkdtemp` writes the chosen name over the X's, so the pattern has to be a writable array.
    std::string folder    = mkdtemp(pattern);
    std::string path      = folder + "/app.btar";
    {
        // The block closes the stream, which flushes the file before it is opened for reading.
        std::ofstream out(path, std::ios::binary);
        out << btar({{"bundle.json", R"({"content": {"version": "2.3.0"}})"},
                     {"App/Bootstrap.js", "start();"},
                     {"lib/Large.js", std::string(5000, 'q')}});
    }
    const Fs::FileDescriptor fd = Fs::open(path, Fs::e_OPEN, Fs::e_READ_ONLY);
    ASSERT_NE(Fs::k_INVALID_FD, fd);
    auto file   = kyrma::ManagedPtrUtil::make<kems::FdStreamBuf>(
        &d_ta, fd, false, true, true);
    auto reader = kyrma::ManagedPtrUtil::make<mefbt::BtarStreamBufReader>(
        &d_ta, kyrma::ManagedPtr<std::streambuf>(std::move(file)), &d_factory,
        &d_ta);
    ASSERT_TRUE(reader->isValid()) << reader->errorMessage();

    {
        // Ownership is nested: the loader holds the bundle, the bundle the reader and the reader
        // the file buffer. Leaving the block must therefore free it all, as the block count below
        // checks.
        hlzi::DirectBundleLoader loader(
            kyrma::ManagedPtrUtil::make<hlzi::ArchiveBundle>(
                &d_ta, kyrma::ManagedPtr<mefp::ArchiveReader>(
                           std::move(reader)),
                &d_ta),
            "archive", &d_ta);
        // The version comes from "bundle.json" inside the archive.
        EXPECT_EQ("2.3.0", loader.loadedVersion());

        kyrma::ManagedPtr<hlzp::Bundle> bundle;
        hlzt::BundleDescriptor          descriptor;
        // Version "2.1" is asked for, and the archive's own 2.3.0 is what the descriptor reports.
        ASSERT_EQ(0, loader.loadBundleSync(&bundle, &descriptor, &d_ta, "app",
                                           "2.1"));
        EXPECT_EQ("2.3.0", descriptor.version());
        kuwb::Blob blob(&d_factory);
        ASSERT_EQ(0, bundle->loadItem(&blob, "app/bootstrap.js"));
        EXPECT_EQ("start();", text(blob));
        // The blob is used again on purpose: 5000 bytes must replace "start();", not follow it.
        ASSERT_EQ(0, bundle->loadItem(&blob, "/LIB/large.js"));
        EXPECT_EQ(std::string(5000, 'q'), text(blob));
        EXPECT_FALSE(bundle->hasItem("lib/missing.js"));
    }
    EXPECT_EQ(0, d_ta.numBlocksInUse());
    Fs::remove(folder, true);
}

}  // namespace
}  // close namespace hlzi_archivebundle_test
