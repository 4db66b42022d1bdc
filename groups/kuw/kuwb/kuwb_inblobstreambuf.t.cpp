/*
 * Checks reading, seeking and put-back over blobs whose data is split into small buffers, so that
 * nearly every operation meets a buffer boundary. Most tests build a blob from string pieces, one
 * buffer per piece, and drive a Reader through the public std::streambuf calls, which reach the
 * protected overrides when the get area cannot answer alone. Two tests put a std::istream on top
 * to check the behaviour that formatted input and unget see.
 */
#include <kuwb_inblobstreambuf.h>

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::char_traits<char> Traits;

kuwb::BlobBuffer makeInBuffer(const std::string &bytes)
{
    // The array deleter is needed because a shared_ptr<char> would otherwise release the block
    // with plain delete. The spare byte is not counted in the size given to the BlobBuffer.
    std::shared_ptr<char> block(new char[bytes.size() + 1],
                                std::default_delete<char[]>());
    std::memcpy(block.get(), bytes.data(), bytes.size());
    return kuwb::BlobBuffer(std::move(block), static_cast<int>(bytes.size()));
}

// A blob whose data buffers hold `pieces` in turn.
void fillBlob(kuwb::Blob *blob, const std::vector<std::string> &pieces)
{
    for (const std::string &piece : pieces) {
        blob->appendDataBuffer(makeInBuffer(piece));
    }
}

// The stream buffer's protected operations, reachable from the tests.
struct Reader : kuwb::InBlobStreamBuf {
    using kuwb::InBlobStreamBuf::InBlobStreamBuf;
    using kuwb::InBlobStreamBuf::showmanyc;
};

// With length 0 the get area is three null pointers, so each read goes to underflow, which finds
// position 0 >= length 0. The put-back fails in pbackfail for the same position 0.
TEST(InBlobStreamBuf, AnEmptyBlobIsAtEndOfFileAtOnce)
{
    kuwb::Blob blob;
    Reader     reader(&blob);
    EXPECT_EQ(Traits::eof(), reader.sgetc());
    EXPECT_EQ(Traits::eof(), reader.sbumpc());
    EXPECT_EQ(0, reader.in_avail());
    EXPECT_EQ(0, reader.showmanyc());
    char buffer[4];
    EXPECT_EQ(0, reader.sgetn(buffer, 4));
    EXPECT_EQ(Traits::eof(), reader.sungetc()) << "nothing before the start";
}

TEST(InBlobStreamBuf, ReadingStopsAtTheDataLengthInsideABuffer)
{
    kuwb::PooledBlobBufferFactory factory(4);
    kuwb::Blob                    blob(&factory);
    blob.setLength(8);
    std::memcpy(blob.buffer(0).data(), "abcd", 4);
    std::memcpy(blob.buffer(1).data(), "efgh", 4);
    // Both buffers stay, but only 2 bytes of the second are data now, so "gh" must not be read.
    blob.setLength(6);   // the data ends inside the second buffer

    {
        Reader      reader(&blob);
        std::string read;
        // c is an int so that end-of-file stays distinct from every byte value.
        for (int c; (c = reader.sbumpc()) != Traits::eof();) {
            read += static_cast<char>(c);
        }
        EXPECT_EQ("abcdef", read);
        EXPECT_EQ(0, reader.showmanyc());
    }
    {
        // The same data again through sgetn, which copies in blocks: 4 bytes, then 2, then
        // end-of-file ends the loop short of the 100 asked for.
        Reader reader(&blob);
        char   buffer[100];
        EXPECT_EQ(6, reader.sgetn(buffer, 100));
        EXPECT_EQ("abcdef", std::string(buffer, 6));
    }
}

TEST(InBlobStreamBuf, ReadsAcrossBuffersOfAnySizeAndThroughAStream)
{
    kuwb::Blob blob;
    fillBlob(&blob, {"12 ", "3", "4 hello", " wor", "ld"});
    // The number 34 is now split over "3" and "4 hello", with the empty buffer just before it, so
    // extraction has to pass over the empty one and join the digits.
    blob.insertBuffer(1, kuwb::BlobBuffer());   // an empty data buffer
    Reader       reader(&blob);
    std::istream stream(&reader);
    int          a = 0, b = 0;
    std::string  word, rest;
    stream >> a >> b >> word;
    // Extracting the word stopped at the space that starts " wor", so the rest begins with that
    // space. No newline follows, so getline runs into end-of-file and sets eof.
    std::getline(stream, rest);
    EXPECT_EQ(12, a);
    EXPECT_EQ(34, b);
    EXPECT_EQ("hello", word);
    EXPECT_EQ(" world", rest);
    EXPECT_TRUE(stream.eof());
}

TEST(InBlobStreamBuf, ShowmanycCountsWhatIsLeft)
{
    kuwb::Blob blob;
    fillBlob(&blob, {"abc", "defgh"});
    Reader reader(&blob);
    EXPECT_EQ(8, reader.showmanyc());
    char buffer[3];
    reader.sgetn(buffer, 3);
    EXPECT_EQ(5, reader.showmanyc());
    // The get area is used up here, so in_avail asks showmanyc, which counts the 5 bytes of the
    // next buffer. With bytes left in the area, in_avail would report just those.
    EXPECT_EQ(5, reader.in_avail()) << "at the end of the first buffer";
    reader.sbumpc();
    EXPECT_EQ(4, reader.showmanyc());
}

TEST(InBlobStreamBuf, SeeksWithinTheDataOnlyAndInInputModeOnly)
{
    kuwb::Blob blob;
    fillBlob(&blob, {"abc", "defg", "hij"});   // 10 bytes
    Reader reader(&blob);
    const std::ios_base::openmode in = std::ios_base::in;
    const std::ios_base::seekdir  beg = std::ios_base::beg,
                                  cur = std::ios_base::cur,
                                  end = std::ios_base::end;
    // The cases run in order on one reader, and each starts where the one before ended: 5, then +2
    // gives 7, then -4 gives 3. A refused seek must leave the position alone, which is why the
    // refused cases all expect 'd', the byte at 3.
    struct Case {
        int                     line;
        std::streamoff          offset;
        std::ios_base::seekdir  direction;
        std::ios_base::openmode mode;
        std::streamoff          expected;   // -1: refused
        int                     next;       // byte then read, or eof
    } cases[] = {
        {__LINE__, 0, beg, in, 0, 'a'},
        {__LINE__, 5, beg, in, 5, 'f'},
        {__LINE__, 2, cur, in, 7, 'h'},
        {__LINE__, -4, cur, in, 3, 'd'},
        {__LINE__, -1, end, in, 9, 'j'},
        {__LINE__, 0, end, in, 10, Traits::eof()},
        {__LINE__, 3, beg, in, 3, 'd'},
        {__LINE__, 11, beg, in, -1, 'd'},
        {__LINE__, 1, end, in, -1, 'd'},
        {__LINE__, -4, cur, in, -1, 'd'},
        {__LINE__, 0, beg, std::ios_base::out, -1, 'd'},
        {__LINE__, 0, beg, in | std::ios_base::out, -1, 'd'},
        {__LINE__, 10, beg, in, 10, Traits::eof()},
        {__LINE__, 0, beg, in, 0, 'a'},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected,
                  std::streamoff(reader.pubseekoff(c.offset, c.direction,
                                                   c.mode)))
            << "line " << c.line;
        // sgetc does not consume the byte, so the next relative seek still counts from the
        // expected position.
        EXPECT_EQ(c.next, reader.sgetc()) << "line " << c.line;
    }
    EXPECT_EQ(std::streamoff(7), std::streamoff(reader.pubseekpos(7, in)));
    EXPECT_EQ('h', reader.sgetc());
}

TEST(InBlobStreamBuf, PutBackStepsIntoThePreviousBuffer)
{
    kuwb::Blob blob;
    fillBlob(&blob, {"abc", "def"});
    Reader reader(&blob);
    char   buffer[4];
    ASSERT_EQ(4, reader.sgetn(buffer, 4));   // position 4, in "def"
    EXPECT_EQ('d', reader.sungetc());
    // Position 3 is the start of "def", so this step goes through pbackfail. For a plain unget it
    // returns a value that is merely not end-of-file, so the byte itself is checked with sgetc.
    EXPECT_NE(Traits::eof(), reader.sungetc()) << "into the first buffer";
    EXPECT_EQ('c', reader.sgetc());
    EXPECT_EQ(0, reader.currentBufferIndex());
    // 'b' matches the byte before position 2 in the same buffer, so the base class steps back
    // without calling pbackfail.
    EXPECT_EQ('b', reader.sputbackc('b')) << "the byte already there";
    EXPECT_EQ('b', reader.sbumpc());
    EXPECT_EQ('c', reader.sbumpc());
    // This read crosses into the second buffer again, which shows that stepping back left index
    // and prefix consistent.
    EXPECT_EQ('d', reader.sbumpc());
}

TEST(InBlobStreamBuf, PutBackOfAnotherByteFailsAndChangesNoSharedBuffer)
{
    // The put-back must not write: the copy shares the buffers, and writing
    // through one would silently change the other message.
    kuwb::Blob blob;
    fillBlob(&blob, {"abc", "def"});
    const kuwb::Blob other(blob);
    Reader           reader(&blob);
    EXPECT_EQ(Traits::eof(), reader.sputbackc('X')) << "at the start";

    reader.sbumpc();
    reader.sbumpc();
    EXPECT_EQ(Traits::eof(), reader.sputbackc('X')) << "inside a buffer";
    EXPECT_EQ('c', reader.sgetc()) << "position unchanged";

    char buffer[2];
    reader.sgetn(buffer, 2);   // position 4
    reader.sungetc();          // position 3, start of "def"
    // The byte before position 3 is 'c' in the first buffer. The search reaches that buffer, finds
    // a mismatch and must leave the current index at 1.
    EXPECT_EQ(Traits::eof(), reader.sputbackc('X')) << "across buffers";
    EXPECT_EQ('d', reader.sgetc()) << "position unchanged";
    EXPECT_EQ(1, reader.currentBufferIndex());

    EXPECT_EQ(0, std::memcmp(other.buffer(0).data(), "abc", 3));
    EXPECT_EQ(0, std::memcmp(other.buffer(1).data(), "def", 3));
}

TEST(InBlobStreamBuf, AStreamUngetAtTheStartFails)
{
    kuwb::Blob blob;
    fillBlob(&blob, {"xy"});
    Reader       reader(&blob);
    std::istream stream(&reader);
    stream.unget();
    // unget reports the failed put-back by setting badbit, and fail() is true for badbit as well.
    EXPECT_TRUE(stream.bad() || stream.fail());
}

}  // namespace
