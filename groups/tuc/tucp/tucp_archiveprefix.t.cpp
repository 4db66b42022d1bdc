/*
 * Tests how archive encodings are named, both in writer and reader specifications and in the
 * prefix at the head of a stream. Table-driven cases feed strings to the static parsers and check
 * the return code, the outputs and, for streams, the position left behind. The last test closes
 * the loop by writing each encoding's prefix and reading it back.
 */
#include <tucp_archiveprefix.h>

#include <kemsb_fixedmeminstreambuf.h>
#include <kemsb_fixedmemoutstreambuf.h>

#include <gtest/gtest.h>

#include <string>

namespace tucp_archiveprefix_t {
namespace {

typedef tucp::ArchivePrefix Prefix;

// A match is case-sensitive and needs at least one character after the colon, so "tla:a.mearch"
// gives e_TLA with path "a.mearch", while "tla:" and "TLA:a" are both refused.
TEST(ArchivePrefixTest, WriterSpecificationsNeedALowerCasePrefixAndAPath)
{
    struct Case {
        const char *specification;
        int         encoding;   // -1: no writer
        const char *path;
    };
    const Case cases[] = {
        {"tla:a.mearch", Prefix::e_TLA, "a.mearch"},
        {"konx:/tmp/b", Prefix::e_KONX, "/tmp/b"},
        {"ber:c", Prefix::e_BER, "c"},
        {"tla:", -1, ""},
        {"konx:", -1, ""},
        {"ber:", -1, ""},
        {"TLA:a", -1, ""},
        {"Konx:a", -1, ""},
        {"BER:a", -1, ""},
        {"", -1, ""},
        {"file:a", -1, ""},
        {"kon:a", -1, ""},
        {"a.mearch", -1, ""},
    };
    for (const Case &c : cases) {
        // Both outputs start with values that no successful parse in the table yields, so the
        // failure branch can prove that a refused specification leaves them as they were.
        Prefix::Encoding encoding = Prefix::Encoding(-7);
        std::string_view path     = "untouched";
        const int rc = Prefix::parseWriterSpecification(&encoding, &path,
                                                        c.specification);
        if (c.encoding < 0) {
            EXPECT_NE(0, rc) << c.specification;
            EXPECT_EQ(-7, encoding) << c.specification;
            EXPECT_EQ("untouched", path) << c.specification;
        }
        else {
            EXPECT_EQ(0, rc) << c.specification;
            EXPECT_EQ(c.encoding, encoding) << c.specification;
            EXPECT_EQ(c.path, path) << c.specification;
        }
    }
}

// Whatever is neither empty nor "file:" followed by a name counts as XML text, with an empty path.
// Even a bare "file:" or "FILE:a" is classified that way rather than reported as an error.
TEST(ArchivePrefixTest, ReaderSpecificationsAreFilesOrXmlText)
{
    struct Case {
        const char           *specification;
        Prefix::ReaderSource source;
        const char           *path;
    };
    const Case cases[] = {
        {"", Prefix::e_NO_SOURCE, ""},
        {"file:a.merecord", Prefix::e_FILE, "a.merecord"},
        {"file:", Prefix::e_XML_TEXT, ""},
        {"FILE:a", Prefix::e_XML_TEXT, ""},
        {"a.merecord", Prefix::e_XML_TEXT, ""},
        {"<archiveItem/><!---->", Prefix::e_XML_TEXT, ""},
    };
    for (const Case &c : cases) {
        std::string_view path;
        EXPECT_EQ(c.source, Prefix::parseReaderSpecification(&path,
                                                             c.specification))
            << "'" << c.specification << "'";
        EXPECT_EQ(c.path, path) << c.specification;
    }
}

TEST(ArchivePrefixTest, FilePrefixesAreRecognisedExactly)
{
    struct Case {
        const char *head;
        int         encoding;   // -1: no reader
        char        next;       // the first item byte, after a match
    };
    const Case cases[] = {
        {"TUCTLA1#x", Prefix::e_TLA, 'x'},
        {"TUCKONX1#y", Prefix::e_KONX, 'y'},
        {"TUCBER1#z", Prefix::e_BER, 'z'},
        {"TUCTLA1#", Prefix::e_TLA, 0},       // an empty item area
        {"TUCXML1#x", -1, 0},                 // an unknown tag
        {"TUCKONXX1#", -1, 0},                // six characters, no '#'
        {"TUCTLA11#", -1, 0},                 // "TLA11#" is no tag
        {"TUCTLA1", -1, 0},                   // shorter than the prefix
        {"TUC", -1, 0},
        {"TU", -1, 0},
        {"", -1, 0},
        {"tucTLA1#x", -1, 0},
        {"XTUCTLA1#", -1, 0},
    };
    for (const Case &c : cases) {
        // The string supplies a size without the terminating NUL, so the stream for "TUCTLA1#"
        // ends right after its eight characters and the end-of-stream check below can hold.
        const std::string           head = c.head;
        kemsb::FixedMemInStreamBuf buffer(head.data(), head.size());
        Prefix::Encoding           encoding = Prefix::Encoding(-7);
        const int rc = Prefix::readFilePrefix(&encoding, &buffer);
        if (c.encoding < 0) {
            EXPECT_NE(0, rc) << "'" << c.head << "'";
            EXPECT_EQ(-7, encoding) << c.head;
            // After a refused prefix only the untouched encoding is checked; the stream position
            // is left unspecified.
            continue;
        }
        // A fatal assertion, because the position checks below mean nothing unless the prefix was
        // read.
        ASSERT_EQ(0, rc) << c.head;
        EXPECT_EQ(c.encoding, encoding) << c.head;
        // Peeks without consuming: for "TUCTLA1#x" exactly eight bytes must be gone, leaving 'x'.
        // A zero `next` stands for the end of the stream.
        if (c.next) {
            EXPECT_EQ(c.next, buffer.sgetc()) << "stands at the first item";
        }
        else {
            EXPECT_EQ(EOF, buffer.sgetc()) << c.head;
        }
    }
}

TEST(ArchivePrefixTest, WrittenPrefixesReadBackAndShortBuffersFail)
{
    // Casting the counter relies on the encodings being numbered from 0 without gaps up to
    // k_NUM_ENCODINGS.
    for (int e = 0; e < Prefix::k_NUM_ENCODINGS; ++e) {
        const Prefix::Encoding encoding = Prefix::Encoding(e);
        char                   bytes[16];
        kemsb::FixedMemOutStreamBuf out(bytes, sizeof bytes);
        ASSERT_EQ(0, Prefix::writeFilePrefix(&out, encoding));
        // The array is neither initialised nor terminated, so the text is cut by the length the
        // stream reports.
        const std::string written(bytes, std::size_t(out.length()));
        EXPECT_EQ(Prefix::filePrefix(encoding), written) << "no NUL, no padding";
        EXPECT_EQ(std::string(Prefix::k_MARK) + std::string(Prefix::tag(encoding)),
                  written);

        kemsb::FixedMemInStreamBuf in(bytes, std::size_t(out.length()));
        Prefix::Encoding           read;
        EXPECT_EQ(0, Prefix::readFilePrefix(&read, &in));
        EXPECT_EQ(encoding, read);

        // Five bytes cannot hold a prefix such as the eight of "TUCTLA1#", so the write must
        // report failure. Reusing `bytes` is fine here because the read-back is already done.
        kemsb::FixedMemOutStreamBuf tooSmall(bytes, 5);
        EXPECT_NE(0, Prefix::writeFilePrefix(&tooSmall, encoding));
    }
}

}  // namespace
}  // namespace tucp_archiveprefix_t
