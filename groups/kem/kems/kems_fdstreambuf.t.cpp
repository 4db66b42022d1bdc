/*
 * Exercises the stream buffer and its file handler on real files, a pipe and a device, mostly
 * through the public streambuf calls that lead to the protected overrides. A test typically writes
 * exact bytes to a file in its own temporary directory, opens a descriptor on it, reads or writes
 * through the buffer, and compares the characters delivered or the bytes on disk. Tiny
 * caller-supplied buffers push line ends onto read boundaries. Block scopes matter: leaving one
 * destroys the buffer, which flushes pending output and closes an owned descriptor before the file
 * is examined.
 */
#include <kems_fdstreambuf.h>

#include <kems_filesystemutil.h>

#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

typedef kems::FilesystemUtil          Fs;
typedef kems::FdStreamBuf             Buf;
typedef kems::FdStreamBuf_FileHandler Handler;

// An int, like the results of sgetc and sputc, so that end of input stays distinct from a 0xFF
// byte, which those calls return as 255.
const int EOF_ = std::char_traits<char>::eof();

// A fresh directory for each test, removed afterwards.
class FdStreamBufTest : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body but not TearDown; d_dir is then still empty, and
    // removing an empty path does nothing.
    void SetUp() override
    {
        // An empty TMPDIR counts as unset; otherwise the directory would be created under the
        // root.
        const char *tmp   = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp")
                          + "/kems_fdsb.XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
        // storage, and the final name is known only after the call.
        ASSERT_NE(nullptr, ::mkdtemp(templ.data())) << std::strerror(errno);
        d_dir = templ;
    }

    void TearDown() override
    {
        // The error_code overload does not throw, so a directory that cannot be removed does not
        // fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(d_dir, ignored);
    }

    // Writes `content` to a new file and returns its path.
    std::string file(const std::string &content, const char *name = "f")
    {
        const std::string path = d_dir + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out. Reusing a name truncates the earlier file, so a
        // test that needs two files at once passes a second name.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path;
    }

    static std::string read(const std::string &path)
    {
        std::ifstream      in(path, std::ios::binary);
        std::ostringstream text;
        // Inserting an empty file sets the failbit of the string stream, but str() still returns
        // the empty string that callers expect.
        text << in.rdbuf();
        return text.str();
    }

    static Fs::FileDescriptor open(const std::string  &path,
                                   Fs::FileIOPolicy    io = Fs::e_READ_ONLY)
    {
        // The caller receives ownership of the descriptor, normally passing it straight to a
        // buffer that closes it. Existing content is kept, which the tests that overwrite part of
        // a file rely on.
        return Fs::open(path, Fs::e_OPEN_OR_CREATE, io, Fs::e_KEEP);
    }

    // Everything the buffer still delivers.
    static std::string drain(std::streambuf *buffer)
    {
        // The iterators take one character at a time through sgetc and sbumpc, so this path
        // refills by underflow and not by the bulk xsgetn. Afterwards the buffer stands at the end
        // of its input.
        return std::string(std::istreambuf_iterator<char>(buffer),
                           std::istreambuf_iterator<char>());
    }

    std::string d_dir;
};

                            // ----------
                            // Text mode
                            // ----------

TEST_F(FdStreamBufTest, TextModeReadsTranslateLineEnds)
{
    // The line member lets a failure name its table row, since the expectations sit in a shared
    // loop. Literals are split after \x1A where a C follows, because C is a hex digit and would
    // otherwise become part of the escape.
    struct Case {
        int         line;
        std::string disk;
        std::string read;
    } cases[] = {
        {__LINE__, "",                       ""},
        {__LINE__, "A\r\nB",                 "A\nB"},
        {__LINE__, "A\r",                    "A\r"},
        {__LINE__, "A\rB",                   "A\rB"},
        {__LINE__, "A\n",                    "A\n"},
        {__LINE__, "A\r\n",                  "A\n"},
        {__LINE__, "\r\r\n",                 "\r\n"},
        {__LINE__, "\r\n\r\n",               "\n\n"},
        {__LINE__, "A\r\r\r\nB\r",           "A\r\r\nB\r"},
        {__LINE__, "AB\x1A" "C\r\nD",        "AB"},
        {__LINE__, "\r\x1A" "C",             "\r"},
        {__LINE__, "\x1A" "C",               ""},
        {__LINE__, "x\r\n\r\ny\rz\r\r",      "x\n\ny\rz\r\r"},
    };
    // Small buffers put a CR at the end of a read, where one more byte
    // decides.
    for (int size : {0, 1, 2, 3, 4, 5}) {
        // Size 0 keeps the default buffer. With size 2, "A\r\nB" ends its first read on the CR,
        // and only the next byte tells whether it becomes LF; in "A\rB" that byte is B, which must
        // be kept for the following read.
        for (const Case &c : cases) {
            const std::string path = file(c.disk);
            // Declared outside the inner blocks so that it outlives the buffers using it; the
            // caller keeps ownership of memory given to pubsetbuf. Eight bytes cover the largest
            // size tried, 5.
            char              storage[8];
            {
                Buf buffer(open(path), false, true, false);
                if (size) {
                    // This has to come before the first read, because setbuf returns null once a
                    // buffer is in use.
                    ASSERT_EQ(&buffer, buffer.pubsetbuf(storage, size));
                }
                EXPECT_EQ(c.read, drain(&buffer))
                    << "line " << c.line << ", buffer " << size;
            }
            {
                // The same through bulk reads.
                Buf buffer(open(path), false, true, false);
                if (size) {
                    buffer.pubsetbuf(storage, size);
                }
                char bulk[64];
                // The request for 64 characters exceeds what any row yields, so the call has to
                // refill repeatedly with small buffers and then return a short count at the end.
                const std::streamsize n = buffer.sgetn(bulk, sizeof bulk);
                EXPECT_EQ(c.read, std::string(bulk, std::size_t(n)))
                    << "line " << c.line << ", buffer " << size;
            }
        }
    }
}

TEST_F(FdStreamBufTest, CtrlZEndsTextInputForGood)
{
    Buf buffer(open(file("AB\x1A" "C\r\nD")), false, true, false);
    EXPECT_EQ("AB", drain(&buffer));
    EXPECT_EQ(EOF_, buffer.sgetc());
    char rest[8];
    EXPECT_EQ(0, buffer.sgetn(rest, sizeof rest));

    // The position is that of the Ctrl-Z; past it the text goes on.
    EXPECT_EQ(2, buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in));
    // The seek permits reading again, but offset 2 is still the Ctrl-Z itself, so the input ends
    // at once. Offset 3, the C behind it, is the first place from which text continues.
    EXPECT_EQ(EOF_, buffer.sgetc());
    EXPECT_EQ(3, buffer.pubseekpos(3, std::ios_base::in));
    EXPECT_EQ("C\nD", drain(&buffer));

    // Binary mode keeps every byte.
    Buf binary(open(file("A\x1A\r\nB", "g")), false, true, true);
    EXPECT_EQ("A\x1A\r\nB", drain(&binary));
}

TEST_F(FdStreamBufTest, TextModeWritesCrLf)
{
    const std::string path = file("");
    // These 10,000 LFs become 20,000 bytes on disk, so the flush has to pass through several of
    // the 4096-byte translation blocks.
    std::string       manyLines(10000, '\n');
    manyLines += "end\n";
    {
        Buf          buffer(open(path, Fs::e_WRITE_ONLY), true, true, false);
        std::ostream out(&buffer);
        out << "A\nB\n\n" << manyLines;
        // Formatted output, put and write reach the buffer by different calls but share one put
        // area, so their characters must keep their order.
        out.put('x');
        out.write("\n\n", 2);
        EXPECT_TRUE(out.flush());
    }
    std::string expected = "A\r\nB\r\n\r\n";
    for (int i = 0; i < 10000; ++i) {
        expected += "\r\n";
    }
    expected += "end\r\nx\r\n\r\n";
    EXPECT_EQ(expected, read(path));

    {
        Buf buffer(open(path, Fs::e_WRITE_ONLY), true, true, true);
        std::ostream(&buffer) << "A\nB\r\n" << std::flush;
    }
    // Only five bytes are compared because the longer text from the previous block still follows
    // them in the file. Binary mode must leave the lone LF alone and must not add a second CR.
    EXPECT_EQ("A\nB\r\n", read(path).substr(0, 5));
}

TEST_F(FdStreamBufTest, TextModePositionsCountCrLf)
{
    // Each tell is the file offset of the next character; seeking there and
    // reading gives the rest.
    const std::string path = file("A\r\nB\r\nC\rD");
    const std::string text = "A\nB\nC\rD";
    // On disk the first LF occupies bytes 1 and 2, so B is at 3; the second occupies 4 and 5, so C
    // is at 6. The lone CR counts as one byte, at 7. The last entry, 9, is the end of the file.
    const long        offsets[] = {0, 1, 3, 4, 6, 7, 8, 9};
    for (int size : {0, 2, 3, 8}) {
        char storage[8];
        Buf  buffer(open(path), false, true, false);
        if (size) {
            buffer.pubsetbuf(storage, size);
        }
        for (std::size_t i = 0; i <= text.size(); ++i) {
            // The tell subtracts unread bytes from the file position. With the default buffer,
            // after A the file is at 9 and six characters remain, two of them LF, which makes 8
            // bytes: 9 - 8 = 1. It must not disturb the unread input, since the loop reads on.
            const auto tell =
                buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
            EXPECT_EQ(offsets[i], tell) << "char " << i << ", buffer " << size;
            if (i < text.size()) {
                EXPECT_EQ(text[i], buffer.sbumpc())
                    << "char " << i << ", buffer " << size;
            }
        }
        // Each drain ends at the end of the input, so the next seek also has to make reading
        // possible again. The final round seeks to the end itself and expects nothing.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            EXPECT_EQ(offsets[i],
                      buffer.pubseekpos(offsets[i], std::ios_base::in));
            EXPECT_EQ(text.substr(i), drain(&buffer))
                << "from " << i << ", buffer " << size;
        }
    }
}

TEST_F(FdStreamBufTest, TellWhileWritingCountsPendingLineEndsTwice)
{
    for (bool binary : {false, true}) {
        const std::string path = file("", binary ? "b" : "t");
        Buf          buffer(open(path, Fs::e_READ_WRITE), true, true, binary);
        std::ostream out(&buffer);
        out << "ab\ncd\n";
        // The file position is still 0, so the answer consists of pending output alone: six
        // characters in binary mode, and two more bytes in text mode for the two LFs.
        EXPECT_EQ(binary ? 6 : 8, out.tellp());
        EXPECT_EQ(Buf::e_OUTPUT, buffer.state());
        EXPECT_EQ("", read(path));   // nothing flushed
        out << std::flush;
        // The flush moves those bytes from the pending count into the file position, so the result
        // must stay the same.
        EXPECT_EQ(binary ? 6 : 8, out.tellp());
        EXPECT_EQ(binary ? "ab\ncd\n" : "ab\r\ncd\r\n", read(path));
    }
}

                            // ----------
                            // Binary mode
                            // ----------

TEST_F(FdStreamBufTest, BinaryFilesAreReadThroughMappedWindows)
{
    const std::size_t MiB = 1048576;
    std::string       content(3 * MiB + 10, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // Without the quotient the bytes would repeat every 256, and a window mapped at a wrong
        // multiple of that distance would still compare equal.
        content[i] = char(i * 7 + i / 4099);
    }
    kyrma::TestAllocator ta;
    {
        Buf buffer(open(file(content)), false, true, true, &ta);
        std::string got;
        std::vector<std::streamsize> windows;
        while (buffer.sgetc() != EOF_) {
            // The preceding sgetc mapped a window without consuming anything, so in_avail gives
            // the whole window's length. Reading exactly that many characters empties it, and the
            // next sgetc has to map another.
            windows.push_back(buffer.in_avail());
            std::string part(std::size_t(windows.back()), '\0');
            EXPECT_EQ(windows.back(), buffer.sgetn(part.data(), windows.back()));
            got += part;
        }
        EXPECT_EQ((std::vector<std::streamsize>{1048576, 1048576, 1048576,
                                                10}),
                  windows);
        EXPECT_TRUE(got == content);

        // A window starts at the granule of the position.
        EXPECT_EQ(100000, buffer.pubseekpos(100000, std::ios_base::in));
        // sgetc returns the byte as a value from 0 to 255, so it is cast back to char to compare
        // with content, whose elements may be negative.
        EXPECT_EQ(content[100000], char(buffer.sgetc()));
        // The granule holding 100000 starts at 65536, so the position lies 34464 bytes into the
        // window and 1048576 - 34464 = 1014112 remain.
        EXPECT_EQ(std::streamsize(MiB - (100000 - 65536)), buffer.in_avail());
        EXPECT_EQ(100000, buffer.pubseekoff(0, std::ios_base::cur,
                                            std::ios_base::in));
        EXPECT_EQ(std::streamoff(100000 + 2 * MiB),
                  buffer.pubseekoff(2 * MiB, std::ios_base::cur,
                                    std::ios_base::in));
        EXPECT_EQ(content[100000 + 2 * MiB], char(buffer.sgetc()));
        // The position is now 2197152 and its window is cut short by the end of the file, leaving
        // 3145738 - 2197152 = 948586 bytes.
        EXPECT_EQ(std::streamsize(content.size() - (100000 + 2 * MiB)),
                  buffer.in_avail());
        EXPECT_EQ(1, ta.numBlocksInUse());   // the buffer, never filled
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST_F(FdStreamBufTest, RelativeSeeksInAWindow)
{
    std::string content(200000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = char('a' + i % 26);
    }
    Buf buffer(open(file(content)), false, true, true);
    EXPECT_EQ('a', buffer.sbumpc());
    EXPECT_EQ(1, buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in));
    // The move counts from the logical position 1, not from the file position, which mapping left
    // at the end of the window.
    EXPECT_EQ(150001,
              buffer.pubseekoff(150000, std::ios_base::cur, std::ios_base::in));
    EXPECT_EQ(content[150001], char(buffer.sbumpc()));
    EXPECT_EQ(199990,
              buffer.pubseekoff(-10, std::ios_base::end, std::ios_base::in));
    EXPECT_EQ(content.substr(199990), drain(&buffer));

    // A failed move leaves the reading as it was.
    EXPECT_EQ(0, buffer.pubseekpos(0, std::ios_base::in));
    EXPECT_EQ('a', buffer.sbumpc());
    // The target would be 1 - 5 = -4, and the next one 200000 - 300000. After the refusals the
    // next character is still b, so the get area survived them.
    EXPECT_EQ(-1, buffer.pubseekoff(-5, std::ios_base::cur, std::ios_base::in));
    EXPECT_EQ(-1, buffer.pubseekoff(-300000, std::ios_base::end,
                                    std::ios_base::in));
    EXPECT_EQ(-1, buffer.pubseekpos(-1, std::ios_base::in));
    EXPECT_EQ('b', buffer.sbumpc());
}

TEST_F(FdStreamBufTest, PipesAreReadThroughTheBuffer)
{
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    const std::string content(100000, 'p');
    const std::string head = content.substr(0, 100);
    // A hundred bytes fit in the pipe, so the write does not wait for a reader. The write end must
    // be closed afterwards, or the drain below would wait for more data and never see the end of
    // the input.
    ASSERT_EQ(100, ::write(ends[1], head.data(), 100));
    ::close(ends[1]);

    Buf buffer(ends[0], false, true, true);
    EXPECT_FALSE(buffer.fileHandler().isSeekable());
    EXPECT_EQ(0, buffer.in_avail());   // a pipe cannot tell its size
    EXPECT_EQ('p', buffer.sgetc());
    // Once something has been read, in_avail counts the characters left in the get area, so it can
    // answer even though the pipe has no size.
    EXPECT_EQ(100, buffer.in_avail());
    EXPECT_EQ(head, drain(&buffer));
    EXPECT_EQ(-1, buffer.pubseekoff(0, std::ios_base::beg, std::ios_base::in));
}

                            // ----------
                            // Put-back
                            // ----------

TEST_F(FdStreamBufTest, PutBackInTheBuffer)
{
    // Text mode reads through the buffer: any character can be put back
    // into it.
    Buf buffer(open(file("ABCD")), false, true, false);
    EXPECT_EQ('A', buffer.sbumpc());
    EXPECT_EQ('B', buffer.sbumpc());
    EXPECT_EQ('C', buffer.sbumpc());
    EXPECT_EQ('C', buffer.sungetc());
    // The position is before C, so this steps back over B and stores X in its place. Only the
    // buffer's memory changes; the descriptor is read-only.
    EXPECT_EQ('X', buffer.sputbackc('X'));
    EXPECT_EQ(Buf::e_INPUT, buffer.state());
    EXPECT_EQ("XCD", drain(&buffer));
    // Nothing has been read from this temporary buffer, so there is no read position to put a
    // character back before.
    EXPECT_EQ(EOF_, Buf(open(file("x", "g")), false).sputbackc('x'));
}

TEST_F(FdStreamBufTest, PutBackBeforeAWindowUsesThePutBackArea)
{
    Buf buffer(open(file("0123456789")), false, true, true);
    // The read comes first because put-back is refused until input is active.
    EXPECT_EQ('0', buffer.sgetc());   // at the start of a mapped window
    EXPECT_EQ(Buf::e_INPUT, buffer.state());
    const std::string putBack = "abcdefgh";
    for (char c : putBack) {
        EXPECT_EQ(c, buffer.sputbackc(c)) << c;
    }
    EXPECT_EQ(Buf::e_INPUT_PUTBACK, buffer.state());
    // The refusal must leave the eight earlier characters intact. They come back last in, first
    // out, and then reading resumes in the saved window at 0.
    EXPECT_EQ(EOF_, buffer.sputbackc('i'));   // the ninth
    EXPECT_EQ(8, buffer.in_avail());
    EXPECT_EQ("hgfedcba0123456789", drain(&buffer));
}

TEST_F(FdStreamBufTest, PutBackOfADifferentCharacterInAWindow)
{
    Buf buffer(open(file("0123456789")), false, true, true);
    EXPECT_EQ('0', buffer.sbumpc());
    EXPECT_EQ('1', buffer.sbumpc());
    EXPECT_EQ('1', buffer.sputbackc('1'));   // the same: just step back
    EXPECT_EQ(Buf::e_INPUT, buffer.state());
    // The position is 1 here, and the character before it is 0, not Z. Z goes into the put-back
    // area and stands for that 0, so the window continues with 1.
    EXPECT_EQ('Z', buffer.sputbackc('Z'));   // the window is read-only
    EXPECT_EQ(Buf::e_INPUT_PUTBACK, buffer.state());
    EXPECT_EQ("Z123456789", drain(&buffer));
}

TEST_F(FdStreamBufTest, PutBackAtTheStartOfTheBuffer)
{
    // Text mode reads through the buffer: a different character is stored
    // in it; before its start the put-back area takes over.
    Buf buffer(open(file("AB")), false, true, false);
    EXPECT_EQ('A', buffer.sbumpc());
    EXPECT_EQ('X', buffer.sputbackc('X'));
    EXPECT_EQ(Buf::e_INPUT, buffer.state());
    // X has already taken the place of A at the first byte of the buffer, so no room is left there
    // for Y.
    EXPECT_EQ('Y', buffer.sputbackc('Y'));
    EXPECT_EQ(Buf::e_INPUT_PUTBACK, buffer.state());
    EXPECT_EQ("YXB", drain(&buffer));
}

TEST_F(FdStreamBufTest, PositionsCountCharactersInThePutBackArea)
{
    // A put-back character is unread input: a "tell" counts it and keeps
    // it, and a relative seek starts before it.
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        Buf buffer(open(file("0123\r\n5")), false, true, binary);
        EXPECT_EQ("0123", drain(&buffer).substr(0, 4));   // to the end
        EXPECT_EQ('Z', buffer.sputbackc('Z'));
        EXPECT_EQ(Buf::e_INPUT_PUTBACK, buffer.state());
        EXPECT_EQ('Y', buffer.sputbackc('Y'));
        // The file position is 7 at the end, and the two put-back characters count one byte each:
        // 7 - 2 = 5.
        EXPECT_EQ(5, buffer.pubseekoff(0, std::ios_base::cur));
        EXPECT_EQ('Y', buffer.sgetc());
        EXPECT_EQ(Buf::e_INPUT_PUTBACK, buffer.state());
        // A real move, unlike the tell, drops the put-back characters: 5 - 2 = 3, and what follows
        // comes from the file, without Y or Z.
        EXPECT_EQ(3, buffer.pubseekoff(-2, std::ios_base::cur));
        EXPECT_EQ(binary ? "3\r\n5" : "3\n5", drain(&buffer));
    }
    {
        // Put back in the middle of a mapped window: the rest of the window
        // is unread as well.
        Buf buffer(open(file("0123456789")), false, true, true);
        EXPECT_EQ('0', buffer.sbumpc());
        EXPECT_EQ('1', buffer.sbumpc());
        EXPECT_EQ('Z', buffer.sputbackc('Z'));
        // Mapping left the file position at 10; eight unread window bytes and one put-back
        // character give 10 - 8 - 1 = 1.
        EXPECT_EQ(1, buffer.pubseekoff(0, std::ios_base::cur));
        EXPECT_EQ("Z23456789", drain(&buffer));
    }
    {
        // Before the start of the file there is no position.
        Buf buffer(open(file("AB")), false, true, false);
        EXPECT_EQ('A', buffer.sbumpc());
        EXPECT_EQ('X', buffer.sputbackc('X'));
        EXPECT_EQ('Y', buffer.sputbackc('Y'));
        // X brought the position back to 0, so Y would stand at -1. The tell fails, yet the
        // characters must remain readable.
        EXPECT_EQ(-1, buffer.pubseekoff(0, std::ios_base::cur));
        EXPECT_EQ("YXB", drain(&buffer));
    }
}

                            // ----------
                            // Reading and writing
                            // ----------

TEST_F(FdStreamBufTest, WritingAfterReadingGoesToTheLogicalPosition)
{
    const std::string binaryPath = file("0123456789");
    {
        Buf buffer(open(binaryPath, Fs::e_READ_WRITE), true, true, true);
        char three[3];
        EXPECT_EQ(3, buffer.sgetn(three, 3));
        // The file position is 10 after mapping, so the seven unread bytes must be given back
        // before writing, or xy would be appended instead of landing at 3.
        EXPECT_EQ(2, buffer.sputn("xy", 2));
        EXPECT_EQ(Buf::e_OUTPUT, buffer.state());
        EXPECT_EQ('5', buffer.sgetc());   // reading flushes first
    }
    EXPECT_EQ("012xy56789", read(binaryPath));

    const std::string textPath = file("A\r\nB\r\nC", "t");
    {
        Buf buffer(open(textPath, Fs::e_READ_WRITE), true, true, false);
        EXPECT_EQ('A', buffer.sbumpc());
        EXPECT_EQ('\n', buffer.sbumpc());
        // The file is at 7 and the unread characters B, LF and C stand for four bytes, so Z is
        // written at 3, over B.
        EXPECT_EQ('Z', buffer.sputc('Z'));
    }
    EXPECT_EQ("A\r\nZ\r\nC", read(textPath));

    // A CR read ahead is given back too.
    const std::string aheadPath = file("AB\rCD", "a");
    {
        char storage[3];
        Buf  buffer(open(aheadPath, Fs::e_READ_WRITE), true, true, false);
        buffer.pubsetbuf(storage, 3);
        // The first read fills the three bytes with A, B and CR, then takes C to decide about the
        // CR, leaving the file at 4. Giving back C and the two unread characters yields 4 - 1 - 2
        // = 1, where Z goes.
        EXPECT_EQ('A', buffer.sbumpc());
        EXPECT_TRUE(buffer.fileHandler().hasReadAhead());
        EXPECT_EQ('Z', buffer.sputc('Z'));
    }
    EXPECT_EQ("AZ\rCD", read(aheadPath));
}

TEST_F(FdStreamBufTest, ReadingAfterWriting)
{
    const std::string path = file("");
    Buf               buffer(open(path, Fs::e_READ_WRITE), true, true, true);
    std::iostream     stream(&buffer);
    stream << "hello world";
    // The seek writes the pending text out before moving, so the word at offset 6 can be read back
    // from the file.
    EXPECT_TRUE(stream.seekg(6));
    std::string word;
    stream >> word;
    EXPECT_EQ("world", word);
    EXPECT_EQ("hello world", read(path));
}

TEST_F(FdStreamBufTest, StreamsReadLinesAndSyncFlushes)
{
    const std::string path = file("");
    {
        Buf          buffer(open(path, Fs::e_WRITE_ONLY), true, true, false);
        std::ostream out(&buffer);
        out << "first\nsecond";
        EXPECT_EQ("", read(path));
        EXPECT_EQ(0, buffer.pubsync());
        EXPECT_EQ("first\r\nsecond", read(path));
        // This LF is still pending after the sync and reaches the file only when the buffer is
        // destroyed at the closing brace.
        out << "\n";
    }
    EXPECT_EQ("first\r\nsecond\r\n", read(path));

    Buf          buffer(open(path), false, true, false);
    std::istream in(&buffer);
    std::string  line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), lines);
}

TEST_F(FdStreamBufTest, ShowManyC)
{
    const std::string path = file("0123456789");
    Buf buffer(open(path, Fs::e_READ_WRITE), true, true, false);
    // Nothing has been read yet, so the count comes from the file size less the file position. It
    // counts bytes on disk, which equals characters here because the content has no line ends.
    EXPECT_EQ(10, buffer.in_avail());
    EXPECT_EQ("0123456789", drain(&buffer));
    EXPECT_EQ(0, buffer.in_avail());
    buffer.pubseekpos(0, std::ios_base::out);
    buffer.sputc('x');
    EXPECT_EQ(-1, buffer.in_avail());   // while writing

    Buf closed(Fs::k_INVALID_FD, true);
    EXPECT_EQ(-1, closed.in_avail());
}

                            // ----------
                            // Failures
                            // ----------

TEST_F(FdStreamBufTest, AFailedWriteIsAnErrorUntilASeek)
{
    // Writes to this device fail as if the disk were full, while opening it succeeds.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    Buf          buffer(fd, true, true, true);
    std::ostream out(&buffer);
    // The characters merely enter the put area, so the failure cannot show before the flush.
    out << "data";
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(Buf::e_ERROR, buffer.state());
    EXPECT_EQ(EOF_, buffer.sputc('x'));
    EXPECT_EQ(0, buffer.sputn("abc", 3));
    EXPECT_EQ(EOF_, buffer.sgetc());
    EXPECT_EQ(-1, buffer.in_avail());

    EXPECT_EQ(0, buffer.pubseekpos(0, std::ios_base::out));
    EXPECT_EQ(Buf::e_NULL, buffer.state());
    EXPECT_EQ(1, buffer.sputn("y", 1));   // accepted into the buffer again
    EXPECT_EQ(Buf::e_OUTPUT, buffer.state());
    EXPECT_EQ(-1, buffer.pubsync());
    EXPECT_EQ(Buf::e_ERROR, buffer.state());
    // The failed output was dropped when the error state was entered, so there is nothing left to
    // write and clearing succeeds.
    EXPECT_EQ(0, buffer.clearBuffers());
    EXPECT_EQ(Buf::e_NULL, buffer.state());
}

TEST_F(FdStreamBufTest, OutputNeedsAWritableFile)
{
    const std::string path = file("keep");
    {
        // The descriptor itself permits writing; the writable argument alone makes the buffer
        // refuse output. The refusals must not disturb reading, which starts at the first byte
        // below.
        Buf buffer(open(path, Fs::e_READ_WRITE), false, true, true);
        EXPECT_EQ(EOF_, buffer.sputc('x'));
        EXPECT_EQ(0, buffer.sputn("xyz", 3));
        EXPECT_EQ("keep", drain(&buffer));
    }
    EXPECT_EQ("keep", read(path));

    Buf none(Fs::k_INVALID_FD, true);
    EXPECT_FALSE(none.isOpened());
    EXPECT_EQ(EOF_, none.sputc('x'));
    EXPECT_EQ(EOF_, none.sgetc());
    EXPECT_EQ(-1, none.pubseekoff(0, std::ios_base::cur, std::ios_base::in));
    EXPECT_EQ(-1, none.pubseekpos(0, std::ios_base::in));
    EXPECT_EQ(0, none.release());
}

TEST_F(FdStreamBufTest, NegativeCountsAreContractViolations)
{
    kyrs::ViolationRecorder recorder;
    Handler                 handler;
    ASSERT_EQ(0, handler.reset(open(file("abc"), Fs::e_READ_WRITE), true,
                               true, true));
    char text[4];
    EXPECT_EQ(-1, handler.read(text, -1));
    EXPECT_EQ(-1, handler.write(text, -1));
    EXPECT_EQ((std::vector<std::string>{"0 <= numBytes", "0 <= numBytes"}),
              recorder.texts());
    // The file holds three bytes and three are returned, so the refused calls moved nothing and
    // wrote nothing.
    EXPECT_EQ(3, handler.read(text, 4));
}

TEST_F(FdStreamBufTest, HandlerSeeksRefuseBadPositions)
{
    Handler handler;
    ASSERT_EQ(0, handler.reset(open(file("0123456789")), false, true, true));
    EXPECT_TRUE(handler.isSeekable());
    EXPECT_EQ(Handler::k_READABLE | Handler::k_BINARY, handler.mode());
    EXPECT_EQ(10, handler.fileSize());
    EXPECT_EQ(-1, handler.seek(-1, Fs::e_SEEK_FROM_BEGINNING));
    // With a size of 10 this would land at -1, whereas -10 below lands exactly on 0 and is
    // accepted.
    EXPECT_EQ(-1, handler.seek(-11, Fs::e_SEEK_FROM_END));
    EXPECT_EQ(-1, handler.seek(0, 7));
    EXPECT_EQ(0, handler.seek(-10, Fs::e_SEEK_FROM_END));
    EXPECT_EQ(4, handler.seek(4, Fs::e_SEEK_FROM_CURRENT));
}

TEST_F(FdStreamBufTest, ImbueAcceptsOnlyTheGlobalLocale)
{
    kyrs::ViolationRecorder recorder;
    Buf                     buffer(Fs::k_INVALID_FD, false);
    buffer.pubimbue(std::locale());
    EXPECT_TRUE(recorder.texts().empty());
    // Adding a facet makes a locale that differs from the global one. The locale takes ownership
    // of the facet, so the new needs no matching delete.
    buffer.pubimbue(std::locale(std::locale(), new std::numpunct<char>()));
    EXPECT_EQ(std::vector<std::string>{"!\"Changing locales not supported\\n\""},
              recorder.texts());
}

                            // ----------
                            // Ownership and memory
                            // ----------

TEST_F(FdStreamBufTest, TheDescriptorIsClosedOnlyWhenOwned)
{
    const std::string path = file("x");
    int owned    = open(path);
    int borrowed = open(path);
    {
        Buf a(owned, false, true, true);
        Buf b(borrowed, false, false, true);
        EXPECT_EQ(owned, a.fileDescriptor());
        EXPECT_EQ('x', a.sgetc());
        EXPECT_EQ('x', b.sgetc());
    }
    // F_GETFD fails on a closed descriptor. The check works because no other file has been opened
    // since, so the number cannot have been reused.
    EXPECT_EQ(-1, ::fcntl(owned, F_GETFD));
    EXPECT_NE(-1, ::fcntl(borrowed, F_GETFD));

    // Release and reset; a descriptor closed behind the buffer's back is
    // tolerated.
    Buf buffer(borrowed, true, true, false);
    EXPECT_EQ(0, buffer.release());
    EXPECT_FALSE(buffer.isOpened());
    EXPECT_EQ(-1, ::fcntl(borrowed, F_GETFD));

    const int first  = open(path, Fs::e_READ_WRITE);
    // Both are opened before either is closed. Opened later, the second could receive the number
    // of the first, and the reset below would close the very descriptor it is about to take.
    const int second = open(path, Fs::e_READ_WRITE);
    EXPECT_EQ(0, buffer.reset(first, true, true, false));
    ::close(first);
    EXPECT_EQ(0, buffer.reset(second, true, true, true));
    EXPECT_EQ(second, buffer.fileDescriptor());
    EXPECT_TRUE(buffer.fileHandler().isBinary());
    EXPECT_EQ('y', buffer.sputc('y'));
    EXPECT_EQ(0, buffer.release());     // flushes
    EXPECT_EQ("y", read(path));
}

TEST_F(FdStreamBufTest, TheBufferComesFromTheAllocatorAtFirstUse)
{
    kyrma::TestAllocator ta;
    const std::string    path = file("text");
    {
        Buf buffer(open(path, Fs::e_READ_WRITE), true, true, false, &ta);
        EXPECT_EQ(&ta, buffer.allocator());
        EXPECT_EQ(0, ta.numBlocksInUse());
        EXPECT_EQ('t', buffer.sgetc());
        EXPECT_EQ(1, ta.numBlocksInUse());
        // The 4096-byte minimum is rounded up to one whole granule of 65536 bytes.
        EXPECT_EQ(65536u, ta.lastAllocatedSize());
        EXPECT_EQ(nullptr, buffer.pubsetbuf(nullptr, 100));   // too late
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
    {
        Buf buffer(open(path), false, true, false, &ta);
        EXPECT_EQ(&buffer, buffer.pubsetbuf(nullptr, 100));
        // With a null pointer, setbuf allocates immediately, so the size is visible before the
        // first read.
        EXPECT_EQ(100u, ta.lastAllocatedSize());
        EXPECT_EQ("text", drain(&buffer));
        EXPECT_EQ(1, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    {
        char storage[16];
        Buf  buffer(open(path), false, true, false, &ta);
        EXPECT_EQ(&buffer, buffer.pubsetbuf(storage, sizeof storage));
        EXPECT_EQ("text", drain(&buffer));
    }
    // The two allocations belong to the blocks above. The total shows that the last block
    // allocated nothing, which a count of blocks in use, zero after any proper release, could not.
    EXPECT_EQ(2, ta.numAllocations());   // the caller's buffer was used
}

}  // close unnamed namespace
