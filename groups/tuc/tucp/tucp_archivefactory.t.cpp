#include <tucp_archivefactory.h>

#include <tucp_archivereader.h>
#include <tucp_archivewriter.h>

#include <nyqt_archiveitem.h>

#include <kemsb_fixedmeminstreambuf.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tucp_archivefactory_t {
namespace {

typedef tucp::ArchiveFactory Factory;

// What the test makers saw last.
struct Seen {
    std::string maker;        // "writer N", "reader N", "xml"
    std::string text;         // xml: the text; reader: the rest of the file
};
// Global because the makers are plain function pointers and have no object to carry state in.
Seen s_seen;

// A writer that keeps its stream buffer and writes one byte per item.
class KeepingWriter : public tucp::ArchiveWriter {
  public:
    explicit KeepingWriter(Factory::StreamBufPtr buffer)
    : d_buffer(std::move(buffer))
    {
    }
    int write(const nyqt::ArchiveItem &) override
    {
        // `sputc` returns the character it stored, or end-of-file on failure. The single byte
        // shows in the file where the maker's output begins.
        return d_buffer->sputc('i') == 'i' ? 0 : -1;
    }

  private:
    Factory::StreamBufPtr d_buffer;
};

// The tests check only that a reader came back, so the returned values are never looked at.
class NothingReader : public tucp::ArchiveReader {
  public:
    std::int64_t seek(std::int64_t, int) override { return 0; }
    std::int64_t seekPosition(std::int64_t) override { return 0; }
    std::int64_t read(nyqt::ArchiveItem *) override { return 0; }
};

// The encoding is a template argument because `WriterMaker` has no parameter for it: each
// instantiation is a separate function with its own address.
template <int ENCODING>
kyrma::ManagedPtr<tucp::ArchiveWriter> makeWriter(Factory::StreamBufPtr buffer,
                                                  kyrma::Allocator     *allocator)
{
    s_seen.maker = "writer " + std::to_string(ENCODING);
    return kyrma::ManagedPtrUtil::make<KeepingWriter>(allocator,
                                                      std::move(buffer));
}

template <int ENCODING>
kyrma::ManagedPtr<tucp::ArchiveReader> makeReader(Factory::StreamBufPtr buffer,
                                                  kyrma::Allocator     *allocator)
{
    s_seen.maker = "reader " + std::to_string(ENCODING);
    s_seen.text.clear();
    // `c` is an int so that a byte 0xFF stays distinct from EOF. The buffer is drained here and
    // not passed on, so it is released with the parameter.
    for (int c; (c = buffer->sbumpc()) != EOF;) {
        s_seen.text += char(c);
    }
    return kyrma::ManagedPtrUtil::make<NothingReader>(allocator);
}

kyrma::ManagedPtr<tucp::ArchiveReader> makeXmlReader(std::string_view  text,
                                                     kyrma::Allocator *allocator)
{
    s_seen.maker = "xml";
    s_seen.text  = text;
    return kyrma::ManagedPtrUtil::make<NothingReader>(allocator);
}

// The indexes are the values of `ArchivePrefix::Encoding`, so "writer 1" in a test means e_KONX
// and "reader 2" means e_BER.
Factory::Encodings allEncodings()
{
    Factory::Encodings encodings;
    encodings.writers[0] = &makeWriter<0>;
    encodings.writers[1] = &makeWriter<1>;
    encodings.writers[2] = &makeWriter<2>;
    encodings.readers[0] = &makeReader<0>;
    encodings.readers[1] = &makeReader<1>;
    encodings.readers[2] = &makeReader<2>;
    encodings.xmlReader  = &makeXmlReader;
    return encodings;
}

class ArchiveFactoryTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tucp_factory.XXXXXX")
                .string();
        // `mkdtemp` overwrites the six X characters in place, so it needs a writable string, which
        // then holds the directory's real name.
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        d_dir   = pattern;
        s_seen = Seen();
    }
    void TearDown() override { std::filesystem::remove_all(d_dir); }

    std::string path(const char *name) const { return (d_dir / name).string(); }

    std::string contents(const char *name) const
    {
        // A missing file also reads as an empty string, so the tests check for absence with
        // `exists` instead.
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void put(const char *name, const std::string &bytes) const
    {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the factory opens it.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }

    std::filesystem::path d_dir;
};

TEST_F(ArchiveFactoryTest, WritersWriteThePrefixOfTheirEncodingFirst)
{
    kyrma::TestAllocator ta;
    const Factory        factory(allEncodings());
    const char *const    specifications[] = {"tla:", "konx:", "ber:"};
    const char *const    prefixes[]       = {"TUCTLA1#", "TUCKONX1#", "TUCBER1#"};
    for (int e = 0; e < 3; ++e) {
        // These 24 characters are longer than any expected result (at most ten), so a file that
        // was not truncated would show a leftover tail.
        put("archive", "older contents, replaced");
        {
            // The inner scope destroys the writer, and its buffer with it, before the contents are
            // read and the allocator's blocks are counted.
            kyrma::ManagedPtr<tucp::ArchiveWriter> writer =
                factory.openArchiveWriter(specifications[e] + path("archive"),
                                          &ta);
            ASSERT_TRUE(writer) << specifications[e];
            EXPECT_EQ("writer " + std::to_string(e), s_seen.maker);
            EXPECT_EQ(0, writer->write(nyqt::ArchiveItem()));
        }
        EXPECT_EQ(std::string(prefixes[e]) + "i", contents("archive"))
            << "the writer's buffer is flushed and closed with it";
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
}

TEST_F(ArchiveFactoryTest, NoWriterWithoutPathMakerOrFile)
{
    const Factory factory(allEncodings());
    for (const char *alone : {"tla:", "konx:", "ber:", ""}) {
        EXPECT_FALSE(factory.openArchiveWriter(alone)) << alone;
    }
    // Wrong case, the reader's prefix and a bare path: none matches a writer prefix, so parsing
    // fails before any file is touched.
    for (const std::string prefix : {"TLA:", "KONX:", "Ber:", "file:", ""}) {
        EXPECT_FALSE(factory.openArchiveWriter(prefix + path("x"))) << prefix;
    }
    EXPECT_FALSE(std::filesystem::exists(path("x")));
    EXPECT_FALSE(factory.openArchiveWriter("tla:" + path("missing/dir/x")));
    // This device opens normally but fails writes for lack of space, so the failure comes from
    // writing or syncing the prefix and not from the open.
    EXPECT_FALSE(factory.openArchiveWriter("konx:/dev/full"))
        << "a file that cannot take its prefix";
    EXPECT_EQ("", s_seen.maker) << "no writer made";

    Factory::Encodings encodings = allEncodings();
    encodings.writers[tucp::ArchivePrefix::e_KONX] = nullptr;
    EXPECT_FALSE(Factory(encodings).openArchiveWriter("konx:" + path("y")));
    EXPECT_FALSE(std::filesystem::exists(path("y")))
        << "an encoding without writer creates no file";
}

TEST_F(ArchiveFactoryTest, FileReadersAreChosenByTheFilePrefix)
{
    const Factory factory(allEncodings());
    struct Case {
        const char *bytes;
        const char *maker;   // "" for no reader
        const char *rest;
    };
    // The refused cases stop at different points: "TLA2#" is a complete but unknown tag, "KONXX1"
    // reaches six characters without '#', "TUCTLA" ends inside the tag, the empty file ends inside
    // the mark, and the XML text has another mark.
    const Case cases[] = {
        {"TUCTLA1#items", "reader 0", "items"},
        {"TUCKONX1#", "reader 1", ""},
        {"TUCBER1#\x01\x02", "reader 2", "\x01\x02"},
        {"TUCTLA2#items", "", ""},
        {"TUCKONXX1#", "", ""},
        {"TUCTLA", "", ""},
        {"", "", ""},
        {"<archiveItem/>", "", ""},
    };
    for (const Case &c : cases) {
        put("archive", c.bytes);
        // Without this reset a refused case would still show the maker of the case before it.
        s_seen = Seen();
        kyrma::ManagedPtr<tucp::ArchiveReader> reader =
                             factory.openArchiveReader("file:" + path("archive"));
        EXPECT_EQ(*c.maker != 0, bool(reader)) << "'" << c.bytes << "'";
        EXPECT_EQ(c.maker, s_seen.maker) << c.bytes;
        EXPECT_EQ(c.rest, s_seen.text) << "the reader starts at the first item";
    }
    EXPECT_FALSE(factory.openArchiveReader("file:" + path("missing")));

    Factory::Encodings encodings = allEncodings();
    encodings.readers[tucp::ArchivePrefix::e_BER] = nullptr;
    put("archive", "TUCBER1#");
    EXPECT_FALSE(Factory(encodings).openArchiveReader("file:" + path("archive")));
}

TEST_F(ArchiveFactoryTest, EverythingElseIsXmlText)
{
    const Factory factory(allEncodings());
    EXPECT_FALSE(factory.openArchiveReader(""));
    EXPECT_EQ("", s_seen.maker);
    // "file:" has no path after it, so it counts as text, as does a path without the prefix.
    for (const char *text : {"file:", "<a/><!---->", "/a/bare/path"}) {
        s_seen = Seen();
        EXPECT_TRUE(factory.openArchiveReader(text)) << text;
        EXPECT_EQ("xml", s_seen.maker) << text;
        EXPECT_EQ(text, s_seen.text);
    }
    EXPECT_FALSE(Factory(Factory::Encodings()).openArchiveReader("<a/>"))
        << "no XML reader without its maker";
}

Factory::StreamBufPtr memoryOpener(std::string_view  path,
                                   Factory::OpenMode mode,
                                   kyrma::Allocator *allocator)
{
    // Static, so that the bytes outlive this call for as long as the returned buffer is read.
    static const std::string k_FILE = "TUCKONX1#";
    s_seen.text = std::string(path) + (mode == Factory::e_READ ? " r" : " w");
    if (mode == Factory::e_WRITE) {
        return nullptr;
    }
    return kyrma::ManagedPtrUtil::make<kemsb::FixedMemInStreamBuf>(
        allocator, k_FILE.data(), k_FILE.size());
}

TEST_F(ArchiveFactoryTest, AnInstalledStreamOpenerIsAskedInsteadOfFiles)
{
    const Factory factory(allEncodings());
    EXPECT_EQ(nullptr, Factory::setStreamOpener(&memoryOpener));
    EXPECT_FALSE(factory.openArchiveWriter("tla:" + path("w")));
    // The opener receives the path with "tla:" already removed.
    EXPECT_EQ(path("w") + " w", s_seen.text);
    EXPECT_TRUE(factory.openArchiveReader("file:memory"));
    // The encoding comes from the "TUCKONX1#" served by the opener; "memory" names no file.
    EXPECT_EQ("reader 1", s_seen.maker);
    // Removing the opener also matters to later tests in the same process, which would otherwise
    // be served memory buffers.
    EXPECT_EQ(&memoryOpener, Factory::setStreamOpener(nullptr));
    EXPECT_FALSE(std::filesystem::exists(path("w")));
}

}  // namespace
}  // namespace tucp_archivefactory_t
