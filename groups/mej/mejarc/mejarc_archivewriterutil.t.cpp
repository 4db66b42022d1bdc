/*
 * Opens archives as real files in a temporary directory made for each test and checks what ends up
 * on disk. The makers are process-wide and outlive a test, so the fixture puts the system's own
 * back afterwards. Where a file is read, the writer lives in an inner block that ends first, so
 * that its buffered output is on disk by then.
 */
#include <mejarc_archivewriterutil.h>

#include <tuca_archiveencodings.h>
#include <tucp_archivewriter.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Keeps the buffer it is given but writes nothing to it, so the file holds just what was put there
// before the writer was made.
class CountingWriter : public tucp::ArchiveWriter {
  public:
    explicit CountingWriter(tucp::ArchiveFactory::StreamBufPtr buffer)
    : d_buffer(std::move(buffer))
    {}
    int write(const nyqt::ArchiveItem &) override { return 0; }

    tucp::ArchiveFactory::StreamBufPtr d_buffer;
};

kyrma::ManagedPtr<tucp::ArchiveWriter>
makeCounting(tucp::ArchiveFactory::StreamBufPtr buffer, kyrma::Allocator *a)
{
    return kyrma::ManagedPtrUtil::make<CountingWriter>(a, std::move(buffer));
}

std::string contents(const std::string &path)
{
    std::ifstream     in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ArchiveWriterUtilTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // `mkdtemp` replaces the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/mejarc_t.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        d_dir = pattern;
    }
    void TearDown() override
    {
        const tucp::ArchiveFactory::Encodings system =
                                               tuca::ArchiveEncodings::all();
        // Every slot is restored, not just the replaced ones, so a test may leave any of them
        // null.
        for (int e = 0; e < tucp::ArchivePrefix::k_NUM_ENCODINGS; ++e) {
            mejarc::ArchiveWriterUtil::setWriterMaker(e, system.writers[e]);
        }
        std::system(("rm -rf '" + d_dir + "'").c_str());
    }
    std::string d_dir;
};

TEST_F(ArchiveWriterUtilTest, TheSystemsEncodingsWriteFromTheStart)
{
    const struct {
        const char *tag;
        const char *prefix;
    } cases[] = {{"tla:", "TUCTLA1#"}, {"konx:", "TUCKONX1#"},
                 {"ber:", "TUCBER1#"}};
    // The tag is part of the file name too: "tla:" opens "tla:" + d_dir + "/system.tla:mearch", so
    // only the first colon may end the tag.
    for (const auto &c : cases) {
        const std::string path = d_dir + "/system." + c.tag + "mearch";
        {
            kyrma::ManagedPtr<tucp::ArchiveWriter> writer =
                           mejarc::ArchiveWriterUtil::openWriter(c.tag + path);
            ASSERT_TRUE(writer) << c.tag;
        }
        // `rfind` with position 0 matches at the very start only, and leaves room for anything the
        // writer adds after the prefix.
        EXPECT_EQ(0, contents(path).rfind(c.prefix, 0)) << c.tag;
    }
}

TEST_F(ArchiveWriterUtilTest, AnInstalledEncodingCreatesTheFileWithItsPrefix)
{
    EXPECT_EQ(tuca::ArchiveEncodings::all().writers[tucp::ArchivePrefix::e_KONX],
              mejarc::ArchiveWriterUtil::setWriterMaker(
                           tucp::ArchivePrefix::e_KONX, &makeCounting));
    const std::string path = d_dir + "/a.mearch";
    {
        kyrma::ManagedPtr<tucp::ArchiveWriter> writer =
                         mejarc::ArchiveWriterUtil::openWriter("konx:" + path);
        ASSERT_TRUE(writer);
    }
    // Equality with the whole file is possible because the stub adds nothing of its own.
    EXPECT_EQ("TUCKONX1#", contents(path));
    EXPECT_EQ(&makeCounting, mejarc::ArchiveWriterUtil::setWriterMaker(
                                 tucp::ArchivePrefix::e_KONX, nullptr));
}

TEST_F(ArchiveWriterUtilTest, EverythingElseGivesNoWriterAndNoFile)
{
    mejarc::ArchiveWriterUtil::setWriterMaker(tucp::ArchivePrefix::e_KONX,
                                              &makeCounting);
    mejarc::ArchiveWriterUtil::setWriterMaker(tucp::ArchivePrefix::e_TLA,
                                              nullptr);
    const std::string path = d_dir + "/b.mearch";
    // "konx:" has a maker but no path, and the last name has both but no directory to create the
    // file in.
    const std::string archiveNames[] = {
        "", "konx:", path, "xml:" + path, "tla:" + path,  // no TLA maker
        "konx:" + d_dir + "/missing/dir/c.mearch"};
    for (const std::string &archiveName : archiveNames) {
        EXPECT_FALSE(mejarc::ArchiveWriterUtil::openWriter(archiveName))
            << archiveName;
    }
    // Three of the names carry this path (bare, "xml:" and "tla:"), so a file created before the
    // tag and maker are checked would show up here.
    EXPECT_NE(0, ::access(path.c_str(), F_OK));
    EXPECT_EQ(nullptr, mejarc::ArchiveWriterUtil::setWriterMaker(7, &makeCounting));
}

}  // close unnamed namespace
