/*
 * Writes archives through the opener, looks at the raw file bytes, and reads the items back
 * through the opener. Further tests feed it bad names, damaged marks and plain XML text. They
 * separate two kinds of failure: a name or mark that gives no reader, and a text that gives a
 * reader whose `read` finds no item.
 */
#include <mejarc_archiveopener.h>

#include <tucp_archivereader.h>
#include <tucp_archivewriter.h>

#include <nyqt_archiveitem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace archiveopener_test {

// Gives the tests one temporary path and removes the file afterwards. The process id in the name
// keeps test processes that run at the same time from overwriting each other's file.
class ArchiveOpenerTest : public ::testing::Test {
  protected:
    ArchiveOpenerTest()
    : d_path(std::string(::testing::TempDir()) + "mejarc_opener_"
             + std::to_string(::getpid()) + ".merecord")
    {
    }
    ~ArchiveOpenerTest() override { std::remove(d_path.c_str()); }

    std::string fileBytes() const
    {
        // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as
        // an empty string.
        std::ifstream in(d_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void writeFile(const std::string &bytes) const
    {
        // Replaces the former contents. The temporary stream is flushed and closed at the end of
        // the statement, so a reader opened next sees all the bytes.
        std::ofstream(d_path, std::ios::binary) << bytes;
    }

    std::string d_path;
};

// Makes the smallest item the tests write: `makeArchiveHeader` selects the header alternative, and
// the next line then fills in the same header.
nyqt::ArchiveItem header(const char *version)
{
    nyqt::ArchiveItem item;
    item.makeArchiveHeader().version() = version;
    item.archiveHeader().timestampFrequency() = 1000;
    return item;
}

TEST_F(ArchiveOpenerTest, EachEncodingWritesItsMagicAndReadsBack)
{
    const struct {
        const char *prefix;
        const char *magic;
    } k_CASES[] = {{"tla:", "TUCTLA1#"},
                   {"konx:", "TUCKONX1#"},
                   {"ber:", "TUCBER1#"}};
    for (const auto &c : k_CASES) {
        SCOPED_TRACE(c.prefix);
        {
            // The inner block destroys the writer, and with it the stream buffer it owns, before
            // the file is read. Without it, `fileBytes` could miss buffered output.
            auto writer = mejarc::openArchiveWriter(c.prefix + d_path);
            ASSERT_TRUE(writer);
            ASSERT_EQ(0, writer->write(header("MEJ.1.1")));
        }
        const std::string bytes = fileBytes();
        EXPECT_EQ(c.magic, bytes.substr(0, std::string(c.magic).size()));

        auto reader = mejarc::openArchiveReader("file:" + d_path);
        ASSERT_TRUE(reader);
        // Seeking to the end gives the size of the items without the magic: with "TUCTLA1#", a
        // file of N bytes gives N - 8.
        const std::int64_t end = reader->seek(0, tucp::ArchiveReader::e_END);
        EXPECT_EQ(std::int64_t(bytes.size() - std::string(c.magic).size()),
                  end) << "positions count from the first item";
        EXPECT_EQ(0, reader->seek(0, tucp::ArchiveReader::e_BEGINNING));
        nyqt::ArchiveItem item;
        // `read` returns the position after the item. Being equal to the end, it shows that the
        // single header fills the rest of the file.
        EXPECT_EQ(end, reader->read(&item));
        ASSERT_EQ(nyqt::ArchiveItem::e_SELECTION_ID_ARCHIVE_HEADER,
                  item.selectionId());
        EXPECT_EQ("MEJ.1.1", item.archiveHeader().version());
    }
}

TEST_F(ArchiveOpenerTest, AKonxFileBeginsWithItsMagicBytes)
{
    // The writer is a temporary, destroyed at the end of this statement without an item written,
    // so the file must hold the magic and nothing more.
    ASSERT_TRUE(mejarc::openArchiveWriter("konx:" + d_path));
    const unsigned char k_MAGIC[] = {0x54, 0x55, 0x43, 0x4B, 0x4F,
                                     0x4E, 0x58, 0x31, 0x23};
    EXPECT_EQ(std::string(k_MAGIC, k_MAGIC + sizeof k_MAGIC), fileBytes());
}

TEST_F(ArchiveOpenerTest, WriterNamesWithoutAPathOrKnownPrefixFail)
{
    // Covers the empty name, each known prefix without a path, a prefix in the wrong case, an
    // unknown prefix, and the prefix that is valid for readers only.
    for (const char *name : {"", "tla:", "konx:", "ber:", "TLA:x", "xml:x",
                             "file:x"}) {
        EXPECT_FALSE(mejarc::openArchiveWriter(name)) << name;
    }
    // The prefix and path are well formed here; opening the file is what fails.
    EXPECT_FALSE(mejarc::openArchiveWriter("tla:/no/such/directory/a.mearch"));
}

TEST_F(ArchiveOpenerTest, FilesWithAWrongMarkOrTagGiveNoReader)
{
    // "TUCTLAX1#" has a tag of exactly 6 bytes, "TLAX1#", so it passes the length limit and is
    // refused as unknown. "TUCABCDEFGH#" already fails on the length.
    const char *const k_REFUSED[] = {
        "",                // no mark
        "TU",              // short mark
        "TUXTLA1#",        // wrong mark
        "TUCTLAX1#",       // one more character before '#'
        "TUCTLA1",         // ends inside the tag
        "TUCABCDEFGH#",    // no '#' within 6 bytes
        "TUCTLA2#",        // unknown tag
    };
    for (const char *bytes : k_REFUSED) {
        writeFile(bytes);
        EXPECT_FALSE(mejarc::openArchiveReader("file:" + d_path)) << bytes;
    }
    EXPECT_FALSE(mejarc::openArchiveReader("file:/no/such/file.merecord"));
    EXPECT_FALSE(mejarc::openArchiveReader(""));
}

TEST_F(ArchiveOpenerTest, OtherReaderNamesAreXmlText)
{
    // "file:" alone and a bare path are texts, which do not decode.
    for (const char *text : {"file:", "/tmp/a.merecord"}) {
        auto reader = mejarc::openArchiveReader(text);
        // Opening succeeds because the text is not decoded yet; the failure shows up below as a
        // `read` result of 0.
        ASSERT_TRUE(reader) << text;
        nyqt::ArchiveItem item;
        reader->seek(0, tucp::ArchiveReader::e_BEGINNING);
        EXPECT_EQ(0, reader->read(&item)) << text;
    }
    auto reader = mejarc::openArchiveReader(
        "<archiveItem><functionReturn><finishTimestamp>12</finishTimestamp>"
        "</functionReturn></archiveItem>");
    ASSERT_TRUE(reader);
    // Takes the end position first and then goes back, since reading starts at the current
    // position. The comparison below shows that the one item uses up the whole text.
    const std::int64_t end = reader->seek(0, tucp::ArchiveReader::e_END);
    reader->seek(0, tucp::ArchiveReader::e_BEGINNING);
    nyqt::ArchiveItem item;
    EXPECT_EQ(end, reader->read(&item));
    ASSERT_EQ(nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_RETURN,
              item.selectionId());
    EXPECT_EQ(12, item.functionReturn().finishTimestamp());
}

}  // namespace archiveopener_test
