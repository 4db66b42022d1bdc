/*
 * Checks the byte and UTF-8 transfers directly from C++, then the script class over them by
 * evaluating JavaScript against a stream buffer bound to the global `s`. Small custom stream
 * buffers create the conditions: one refuses output or fails its syncs, one hands out its input in
 * short pieces, one cannot seek. The larger tables store `__LINE__` in their rows, so that a
 * failure message names the row. `Fixture` owns the stream buffer it is given, so a test that
 * keeps a raw pointer to inspect the output must do so while the fixture lives and before the
 * object is disposed.
 */
#include <gaxa_streambuffer.h>

#include <gaxa_blob.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_simpledisposablesregistry.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>

#include <kemma_localsequentialallocator.h>

#include <kems_fdstreambuf.h>
#include <kuwb_blobutil.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_newdeleteallocator.h>
#include <kyrma_managedptr.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace {

using gaxa::StreamBufferUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// What the outcome of a script that throws starts with; the expected message is appended to it.
const char k_ERROR[] = "error 1: Uncaught Error: ";

// Reads `data`, collects what is written, counts its syncs and can refuse
// output after `room` bytes (-1: never) or fail its syncs (room -2); no put
// area, so every byte reaches `overflow`.
class TestBuf : public std::streambuf {
  public:
    // The get area points into the member copy `d_in`, not into `data`, so callers may pass a
    // temporary string.
    explicit TestBuf(const std::string &data, long room = -1, int *syncs = 0)
    : d_in(data)
    , d_room(room)
    , d_syncs(syncs)
    {
        setg(d_in.data(), d_in.data(), d_in.data() + d_in.size());
    }

    std::string written() const { return d_out; }

  protected:
    int_type overflow(int_type c) override
    {
        // Only a room of exactly 0 refuses, so -1 and -2 both accept every byte. With a room of 2,
        // two bytes bring it down to 0 and the third gets eof, which `sputc` passes back to the
        // transfer as a refusal.
        if (d_room == 0 || traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::eof();
        }
        if (d_room > 0) {
            --d_room;
        }
        d_out.push_back(traits_type::to_char_type(c));
        return c;
    }

    int sync() override
    {
        // Counted before the result is chosen, so a failing sync counts as well.
        if (d_syncs) {
            ++*d_syncs;
        }
        return d_room == -2 ? -1 : 0;
    }

  private:
    std::string d_in;
    long        d_room;
    // The counter belongs to the test and may be null. It must outlive this buffer, because a
    // StreamBuffer destroyed while still live flushes once more.
    int        *d_syncs;
    std::string d_out;
};

// Delivers its bytes `piece` at a time, so that characters and lines
// straddle get areas.
class PieceBuf : public std::streambuf {
  public:
    // `piece` must be above 0 for a buffer that is read: with 0, `underflow` would set an empty
    // get area and never advance.
    PieceBuf(const std::string &data, std::size_t piece)
    : d_data(data), d_piece(piece), d_next(0)
    {
    }

  protected:
    int_type underflow() override
    {
        if (d_next >= d_data.size()) {
            return traits_type::eof();
        }
        // The last piece may be shorter: 5 bytes with a piece of 2 give get areas of 2, 2 and 1
        // bytes.
        const std::size_t n = std::min(d_piece, d_data.size() - d_next);
        setg(&d_data[d_next], &d_data[d_next], &d_data[d_next] + n);
        d_next += n;
        // `d_next` has already moved past this piece, so its first byte is at `d_next - n`.
        // `to_int_type` keeps a 0xFF byte distinct from eof, which a plain conversion from a
        // signed char would not.
        return traits_type::to_int_type(d_data[d_next - n]);
    }

  private:
    std::string d_data;
    std::size_t d_piece;
    // Index of the first byte that has not yet been placed in a get area.
    std::size_t d_next;
};

// The base class's answers throughout: no data, no seeking.
class NoSeekBuf : public std::streambuf {
};

// A StreamBuffer over `buffer` (owned) as the global "s" of a test
// environment.
struct Fixture {
    // A given `registry` must outlive the fixture, because the object removes itself from it when
    // destroyed.
    explicit Fixture(std::streambuf *buffer,
                     zukp::DisposablesRegistry *registry = nullptr)
    {
        kyrma::Allocator *a = kyrma::DefaultAllocator::singleton();
        d_object            = gaxa::StreamBuffer::create(
            &d_env.engine(), a, registry, &d_env.objectFactory(),
            kyrma::ManagedPtr<std::streambuf>(buffer, a));
        d_env.setGlobal("s", d_object.get());
    }

    // The adapter behind the script object, still owned by `d_object`. It stays reachable after a
    // script has disposed it, which lets tests check `native()` and `isDisposed()` afterwards.
    gaxa::StreamBuffer *adapter() const
    {
        return dynamic_cast<gaxa::StreamBuffer *>(d_object->hostedObject());
    }

    // The outcome's first line (an error's stack left out).
    std::string eval(const std::string &source)
    {
        const std::string text = d_env.evaluate(source);
        // Without a newline `find` gives npos and the whole text is kept. A result that itself
        // contains a newline would be cut too, so the scripts must not return one.
        return text.substr(0, text.find('\n'));
    }

    // Declared before `d_object` and therefore destroyed after it: the engine has to outlive the
    // script object created in it.
    gaxm::ScriptEnvironmentTestUtil d_env;
    ObjectPtr                       d_object;
};

std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string       out;
    // The loop variable is unsigned so that `c >> 4` stays within 0 to 15; a negative char would
    // index outside `digits`. The byte 0xC3 becomes "c3", which keeps broken UTF-8 readable in
    // failure messages.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// ---- the transfers

TEST(StreamBufferUtilTest, SequenceLengthsByLeadByte)
{
    // Both ends of each range of lead bytes, so that a boundary off by one shows up. 0xC0 and 0xF7
    // count as leads here, since the length follows from the high bits alone.
    const struct {
        int d_lead;
        int d_length;
    } cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2},
                 {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4},
                 {0xF8, 0}, {0xFF, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.d_length, StreamBufferUtil::sequenceLength(
                                  static_cast<unsigned char>(c.d_lead)))
            << c.d_lead;
    }
}

TEST(StreamBufferUtilTest, ReadUtf8Table)
{
    // Literals are split after a hex escape, as in "\xA9" "b", because a following hex digit would
    // otherwise become part of the escape. In "\xC3\n;x" with a newline delimiter, the newline is
    // taken as the second byte of the character that 0xC3 starts, so it does not end the line and
    // the count is 3. A 0xFF delimiter is matched before the byte is judged as a lead, so it gives
    // no error.
    const struct {
        int                          d_line;
        std::string                  d_input;
        std::optional<char>          d_delimiter;
        StreamBufferUtil::Limit      d_limit;
        std::int64_t                 d_count;
        std::string                  d_appended;
        std::string                  d_error;
        int                          d_next;  // next byte left, -1 at end
    } cases[] = {
        {__LINE__, "a\xC3\xA9" "b", {}, {}, 3, "a\xC3\xA9" "b", "", -1},
        {__LINE__, "\xC3" "A", {}, {}, 1, "\xC3" "A", "", -1},
        {__LINE__, "a\x80z", {}, {}, 1, "a", "Invalid UTF-8 character",
         0x80},
        {__LINE__, "\xE2\x82", {}, {}, 0, "\xE2\x82",
         "Invalid UTF-8 character: not enough bytes for sequence", -1},
        {__LINE__, "\xC3\n;x", '\n', {}, 3, "\xC3\n;x", "", -1},
        {__LINE__, "ab\ncd", '\n', {}, 2, "ab", "", 'c'},
        {__LINE__, "ab;cd", ';', 1, 1, "a", "", 'b'},
        {__LINE__, "abc", {}, 0, 0, "", "", 'a'},
        {__LINE__, "abc", {}, -3, 0, "", "", 'a'},
        {__LINE__, "h\xC3\xA9llo", {}, 2, 2, "h\xC3\xA9", "", 'l'},
        {__LINE__, "a\xFF" "b", '\xFF', {}, 1, "a", "", 'b'},
        {__LINE__, "", '\n', {}, 0, "", "", -1},
        {__LINE__, "0123456789abcdef\xC3\xA9ghijklmnop\nrest", '\n', {}, 27,
         "0123456789abcdef\xC3\xA9ghijklmnop", "", 'r'},
        {__LINE__, "abcdefghij\xC3\nklm\nz", '\n', {}, 14,
         "abcdefghij\xC3\nklm", "", 'z'},
        {__LINE__, "abcdefghijklmnopqrst", {}, 11, 11, "abcdefghijk", "", 'l'},
        {__LINE__, "abcdefghijklmnop\xF8", {}, {}, 16, "abcdefghijklmnop",
         "Invalid UTF-8 character", 0xF8},
    };
    // A piece of 0 selects the plain `stringbuf` with all the input in one get area. A piece of 1
    // makes every multi-byte character straddle get areas, and the others move the split around;
    // the results must be the same for each.
    for (std::size_t piece : {0, 1, 2, 3, 9}) {
        for (const auto &c : cases) {
            std::stringbuf    whole(c.d_input);
            PieceBuf          pieces(c.d_input, piece);
            std::streambuf   &in = piece ? static_cast<std::streambuf &>(pieces)
                                         : whole;
            // A fresh context for each case, since an error stored by one case would still be
            // pending in the next.
            kemma::LocalSequentialAllocator<1024> arena;
            zukt::CallContext context(&arena);
            std::pmr::string  target;
            EXPECT_EQ(c.d_count, StreamBufferUtil::readUtf8(&context, &target,
                                                            c.d_delimiter, &in,
                                                            c.d_limit))
                << c.d_line << " piece " << piece;
            EXPECT_EQ(hexOf(c.d_appended), hexOf(std::string(target)))
                << c.d_line << " piece " << piece;
            EXPECT_EQ(c.d_error, context.hasError()
                                     ? std::string(context.pendingError().message())
                                     : std::string())
                << c.d_line << " piece " << piece;
            // Peeks at the input to prove how far the read went: a delimiter has been taken, while
            // an invalid byte or the character after the limit is still there.
            EXPECT_EQ(c.d_next, in.sgetc()) << c.d_line << " piece " << piece;
        }
    }
}

TEST(StreamBufferUtilTest, InvalidByteStaysSoASecondReadFailsTheSameWay)
{
    std::stringbuf in("\x80");
    // The first failure must not consume 0x80. If it did, the second pass would find the end of
    // the input and report no error.
    for (int i = 0; i < 2; ++i) {
        kemma::LocalSequentialAllocator<1024> arena;
        zukt::CallContext context(&arena);
        std::pmr::string  target;
        EXPECT_EQ(0, StreamBufferUtil::readUtf8(&context, &target, {}, &in,
                                                {}));
        EXPECT_EQ("Invalid UTF-8 character",
                  std::string(context.pendingError().message()));
    }
}

TEST(StreamBufferUtilTest, WriteUtf8Table)
{
    // `d_count` and `d_written` can disagree on purpose: whole characters are counted, but the
    // bytes of a partial one have already been put. With a room of 3, "a", "b" and 0xC3 go out and
    // 0xA9 is refused, which leaves 4 - 1 = 3 bytes written and a count of 2.
    const struct {
        int                     d_line;
        std::string             d_text;
        StreamBufferUtil::Limit d_limit;
        long                    d_room;
        std::int64_t            d_count;
        std::string             d_written;
        std::string             d_error;
    } cases[] = {
        {__LINE__, "h\xC3\xA9llo", 2, -1, 2, "h\xC3\xA9", ""},
        {__LINE__, "h\xC3\xA9llo", {}, -1, 5, "h\xC3\xA9llo", ""},
        {__LINE__, "", {}, -1, 0, "", ""},
        {__LINE__, "abc", 0, -1, 0, "", ""},
        {__LINE__, "\xE2\x82", {}, -1, 0, "\xE2\x82",
         "Invalid UTF-8 character: not enough bytes for sequence"},
        {__LINE__, "a\x80" "b", {}, -1, 1, "a", "Invalid UTF-8 character"},
        // The output refuses the fourth byte: the call fails there.
        {__LINE__, "ab\xC3\xA9" "c", {}, 3, 2, "ab\xC3",
         "Failed to write to the stream buffer"},
    };
    for (const auto &c : cases) {
        TestBuf           out("", c.d_room);
        kemma::LocalSequentialAllocator<1024> arena;
        zukt::CallContext context(&arena);
        EXPECT_EQ(c.d_count, StreamBufferUtil::writeUtf8(&context, c.d_text,
                                                         c.d_limit, &out))
            << c.d_line;
        EXPECT_EQ(hexOf(c.d_written), hexOf(out.written())) << c.d_line;
        EXPECT_EQ(c.d_error, context.hasError()
                                 ? std::string(context.pendingError().message())
                                 : std::string())
            << c.d_line;
    }
    // A null output refuses the first byte, so nothing is counted and the call still has to report
    // an error.
    kemma::LocalSequentialAllocator<1024> arena;
    zukt::CallContext context(&arena);
    EXPECT_EQ(0, StreamBufferUtil::writeUtf8(&context, "a", {}, nullptr));
    EXPECT_TRUE(context.hasError());
}

TEST(StreamBufferUtilTest, CopyBytesLimitsAndRefusedOutput)
{
    {
        std::stringbuf in("12345");
        TestBuf        out("");
        // Starts as true to prove that a successful copy resets the flag rather than leaving it
        // alone.
        bool           failed = true;
        EXPECT_EQ(3, StreamBufferUtil::copyBytes(3, &in, &out, &failed));
        EXPECT_FALSE(failed);
        EXPECT_EQ("123", out.written());
        EXPECT_EQ('4', in.sgetc());
        // Continues from the byte the limit left behind: "45" remains, so the unlimited copy moves
        // 2 bytes. It also covers a call without the flag pointer.
        EXPECT_EQ(2, StreamBufferUtil::copyBytes({}, &in, &out));
        EXPECT_EQ(-1, in.sgetc());
    }
    {
        // A refused byte ends the copy and stays next in the input.
        std::stringbuf in("12345");
        TestBuf        out("", 2);
        bool           failed = false;
        EXPECT_EQ(2, StreamBufferUtil::copyBytes({}, &in, &out, &failed));
        EXPECT_TRUE(failed);
        // Two bytes use up the room and "3" is refused. It must remain in the input, so that the
        // caller can tell exactly which data was not written.
        EXPECT_EQ('3', in.sgetc());
    }
    {
        std::stringbuf in("12");
        bool           failed = false;
        EXPECT_EQ(0, StreamBufferUtil::copyBytes({}, &in, nullptr, &failed));
        EXPECT_TRUE(failed);
        // The flag is still true from the previous call. With no input there is no byte to refuse,
        // so it must become false even though the output is null.
        EXPECT_EQ(0, StreamBufferUtil::copyBytes({}, nullptr, nullptr,
                                                 &failed));
        EXPECT_FALSE(failed);
        // A limit of 0 or below stops the copy before the first byte, so the null output is never
        // asked to take one.
        EXPECT_EQ(0, StreamBufferUtil::copyBytes(0, &in, nullptr, &failed));
        EXPECT_EQ(0, StreamBufferUtil::copyBytes(-1, &in, nullptr, &failed));
    }
}

TEST(StreamBufferUtilTest, PipeReadsWaitForTheByteAfterTheLimit)
{
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    kems::FdStreamBuf in(fds[0], false, true, true);
    // "a" is in the pipe before the copy starts, so the limit of 1 can be met at once and whatever
    // the copy still waits for is the byte after it.
    ASSERT_EQ(1, ::write(fds[1], "a", 1));
    // The copy returns only once "b" is there: the writer says so just
    // before it writes, a while after the copy began to wait.
    std::atomic<bool> writing{false};
    // The flag is set before the write, so a copy that has seen "b" must also see `writing` as
    // true. The delay gives a copy that does not wait the time to return while the flag is still
    // false. Closing the write end afterwards provides the end of input that the later `readUtf8`
    // needs.
    std::thread       writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        writing = true;
        EXPECT_EQ(1, ::write(fds[1], "b", 1));
        ::close(fds[1]);
    });
    TestBuf out("");
    EXPECT_EQ(1, StreamBufferUtil::copyBytes(1, &in, &out));
    EXPECT_TRUE(writing) << "the copy returned before the byte after the limit came";
    kemma::LocalSequentialAllocator<1024> arena;
    zukt::CallContext context(&arena);
    std::pmr::string  line;
    // The pipe holds "b" and no newline, so this read ends only when the writer has closed its
    // end. The count of 1 also shows that the earlier copy peeked at "b" without taking it.
    EXPECT_EQ(1, StreamBufferUtil::readUtf8(&context, &line, '\n', &in, {}));
    EXPECT_EQ("b", std::string(line));
    // The thread uses `writing` and `fds` by reference, so it has to finish before they go out of
    // scope.
    writer.join();
}

// ---- the script class

TEST(StreamBufferTest, ClassMembers)
{
    Fixture f(new TestBuf(""));
    // The names are read from the prototype and sorted, so the order of registration does not
    // matter, but adding, renaming or removing a script member must be reflected here.
    EXPECT_EQ("dispose,disposed,eof,getReadPosition,getWritePosition,"
              "peekByte,readBytes,readLine,readString,seekForRead,"
              "seekForWrite,sync,writeBytes,writeString",
              f.eval("Object.getOwnPropertyNames(Object.getPrototypeOf(s))"
                     ".filter(n => n !== 'constructor').sort().join()"));
    EXPECT_EQ("-1", f.eval("s.eof()"));
    EXPECT_EQ("false", f.eval("s.disposed"));
}

TEST(StreamBufferTest, ReadingScripts)
{
    // At the end of the input `readLine` gives an empty string, just as for an empty line;
    // `peekByte` giving -1 is what tells them apart. Only the delimiter is dropped, so "a\r\n"
    // keeps its carriage return, shown as %0D. A delimiter of 128 is refused before anything is
    // read, so the next byte is still 120, the "x", while -1 is accepted and matches the byte
    // 0xFF.
    const struct {
        int         d_line;
        std::string d_data;
        std::string d_source;
        std::string d_expected;
    } cases[] = {
        {__LINE__, "ab\ncd",
         "[s.readLine(), s.readLine(), s.readLine(), s.peekByte()].join('|')",
         "ab|cd||-1"},
        {__LINE__, "a\r\n", "escape(s.readLine())", "a%0D"},
        {__LINE__, "x;y", "s.readLine(59) + s.readLine(null)", "xy"},
        {__LINE__, "x;y", "s.readLine(128)", std::string(k_ERROR)
                                                 + "Delimiting char out of "
                                                   "range"},
        {__LINE__, "x;y", "try { s.readLine(128) } catch (e) {} s.peekByte()",
         "120"},
        {__LINE__, "a\xFF" "b", "s.readLine(-1) + s.readLine()", "ab"},
        {__LINE__, "h\xC3\xA9llo",
         "[s.readString(2), s.readString(0), s.readString(-3), "
         "s.readString()].join('|')",
         "h\xC3\xA9|||llo"},
        {__LINE__, "ab", "[s.peekByte(), s.peekByte()].join()", "97,97"},
        {__LINE__, "", "s.peekByte()", "-1"},
        {__LINE__, "abcd",
         "[s.readBytes(0).numBytes(), s.readBytes(10).numBytes(), "
         "s.readBytes().numBytes()].join()",
         "0,4,0"},
        {__LINE__, "abcd", "s.readBytes(2).peekAllText() + s.readString()",
         "abcd"},
        {__LINE__, "a\x80", "s.readString()",
         std::string(k_ERROR) + "Invalid UTF-8 character"},
        {__LINE__, "ab", "s.readString('x')",
         "error 1: Uncaught Error: Type Error: expected 'int64', but "
         "received 'string' from arguments[0]"},
    };
    for (const auto &c : cases) {
        // A new stream for each row, because the scripts consume its input.
        Fixture f(new TestBuf(c.d_data));
        EXPECT_EQ(c.d_expected, f.eval(c.d_source)) << c.d_line;
    }
}

TEST(StreamBufferTest, WritingScripts)
{
    // A limit on `writeBytes` counts from the start of the blob, and writing does not use the blob
    // up: 2 bytes and then the whole blob give "ab" followed by "abcde". When the output refuses a
    // byte the script gets an error instead of a count, yet the bytes before it remain written.
    const struct {
        int         d_line;
        long        d_room;
        std::string d_source;
        std::string d_expected;
        std::string d_written;
    } cases[] = {
        {__LINE__, -1, "s.writeString('h\xC3\xA9llo', 2)", "2", "h\xC3\xA9"},
        {__LINE__, -1, "s.writeString('')", "0", ""},
        {__LINE__, -1,
         "const b = kernel.Blob(); b.setFromText('abcde');"
         "[s.writeBytes(b, 2), s.writeBytes(b), s.writeBytes(b, 0), "
         "s.writeBytes(b, -1)].join()",
         "2,5,0,0", "ababcde"},
        {__LINE__, 3,
         "const b = kernel.Blob(); b.setFromText('abcde'); s.writeBytes(b)",
         std::string(k_ERROR) + "Failed to write to the stream buffer",
         "abc"},
        {__LINE__, 1, "s.writeString('xyz')",
         std::string(k_ERROR) + "Failed to write to the stream buffer", "x"},
        {__LINE__, -1, "s.writeBytes({})",
         "error 1: Uncaught Error: Type Error: expected "
         "'gaxa::Blob', but received 'aggregate' from arguments[0]",
         ""},
    };
    for (const auto &c : cases) {
        // Kept as a raw pointer to read the output after the script has run; the fixture owns the
        // buffer and deletes it.
        TestBuf *buffer = new TestBuf("", c.d_room);
        Fixture  f(buffer);
        EXPECT_EQ(c.d_expected, f.eval(c.d_source)) << c.d_line;
        EXPECT_EQ(hexOf(c.d_written), hexOf(buffer->written())) << c.d_line;
    }
}

TEST(StreamBufferTest, SeekingAndPositions)
{
    // One stream serves all the rows, so their order matters: the first seeks to 3, where the byte
    // is 51, the "3", and the second moves 2 further, to 5. Reordering the rows changes what the
    // relative seek gives.
    Fixture f(new std::stringbuf("0123456789"));
    // The direction is matched without regard to case, as "BEGINNING" and "End" show, but "begin"
    // and an empty string are refused.
    const struct {
        int         d_line;
        std::string d_source;
        std::string d_expected;
    } cases[] = {
        {__LINE__, "s.seekForRead(3, 'BEGINNING'); s.peekByte()", "51"},
        {__LINE__, "s.seekForRead(2, 'current'); s.getReadPosition()", "5"},
        {__LINE__, "s.seekForRead(-1, 'End'); s.readString()", "9"},
        {__LINE__, "s.seekForRead(0, 'begin')",
         std::string(k_ERROR) + "Unexpected seekdir 'begin'.  Expected one "
                                "of: 'beginning', 'current', 'end'."},
        {__LINE__, "s.seekForRead(0, '')",
         std::string(k_ERROR) + "Unexpected seekdir ''.  Expected one of: "
                                "'beginning', 'current', 'end'."},
        {__LINE__, "s.seekForRead(-5, 'beginning')",
         std::string(k_ERROR) + "Failed to seek to position '-5'"},
        {__LINE__, "s.seekForRead(0)",
         "error 1: Uncaught Error: Type Error: expected 'string', but "
         "received 'undefined' from arguments[1]"},
        {__LINE__, "s.seekForWrite(4, 'beginning'); s.getWritePosition()",
         "4"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.d_expected, f.eval(c.d_source)) << c.d_line;
    }
    // A stream buffer that cannot seek answers -1 without an error.
    Fixture unseekable(new NoSeekBuf);
    // The base class's `seekoff` answers -1 by default, and the script sees that value as the
    // position.
    EXPECT_EQ("-1,-1", unseekable.eval(
                           "s.getReadPosition() + ',' + s.getWritePosition()"));
}

TEST(StreamBufferTest, SyncAndDispose)
{
    int      syncs  = 0;
    TestBuf *buffer = new TestBuf("", -1, &syncs);
    Fixture  f(buffer);
    EXPECT_EQ("null", f.eval("String(s.sync())"));
    EXPECT_EQ(1, syncs);
    EXPECT_EQ("[nil]", f.eval("s.dispose()"));
    // The second sync is the flush that disposal makes before it destroys the stream buffer.
    // `buffer` must not be used from here on.
    EXPECT_EQ(2, syncs);
    EXPECT_EQ(nullptr, f.adapter()->native());
    // Even `dispose` and `disposed` fail through the script object now, so a script cannot use
    // `disposed` to find out that the object is gone. `eof` still answers, because it needs no
    // stream buffer.
    const char *members[] = {"s.dispose()",    "s.disposed",
                             "s.peekByte()",   "s.readLine()",
                             "s.sync()",       "s.getReadPosition()",
                             "s.writeString('a')"};
    for (const char *m : members) {
        EXPECT_EQ("error 1: Uncaught Error: The object has already been "
                  "garbage collected.",
                  f.eval(m))
            << m;
    }
    EXPECT_EQ("-1", f.eval("s.eof()"));

    // A room of -2 accepts output but fails every sync. The script call reports this failure,
    // whereas the flush made when the fixture is destroyed ignores it.
    TestBuf *failing = new TestBuf("", -2);
    Fixture  g(failing);
    EXPECT_EQ(std::string(k_ERROR) + "Failed to synchronize",
              g.eval("s.sync()"));
}

TEST(StreamBufferTest, RegistryAndDestructionFlushAndRelease)
{
    int syncs = 0;
    {
        // Declared before the fixture so that it is destroyed last, since a StreamBuffer still
        // live at its end has to leave the registry.
        zuki::SimpleDisposablesRegistry registry;
        Fixture f(new TestBuf("", -1, &syncs), &registry);
        EXPECT_EQ(1, registry.numRegistered());
        // Disposing the registry disposes the object it holds: one flush, and the object takes
        // itself off the list.
        registry.dispose();
        EXPECT_EQ(1, syncs);
        EXPECT_TRUE(f.adapter()->isDisposed());
        EXPECT_EQ(0, registry.numRegistered());
    }
    syncs = 0;
    {
        // The second way to release: nothing calls `dispose`, and the end of the inner scope
        // destroys the object. The registry lives outside that scope so that it can be inspected
        // afterwards.
        zuki::SimpleDisposablesRegistry registry;
        {
            gaxm::ScriptEnvironmentTestUtil env;
            kyrma::Allocator *a = kyrma::DefaultAllocator::singleton();
            ObjectPtr         o = gaxa::StreamBuffer::create(
                &env.engine(), a, &registry, &env.objectFactory(),
                kyrma::ManagedPtr<std::streambuf>(
                    new TestBuf("", -1, &syncs), a));
            EXPECT_EQ(1, registry.numRegistered());
        }
        // Exactly one flush: the destructor disposes a live object once and does not repeat it.
        EXPECT_EQ(1, syncs);
        EXPECT_EQ(0, registry.numRegistered());
    }
}

TEST(StreamBufferTest, BadThisIsRefused)
{
    Fixture f(new TestBuf("ab"));
    // Calls a StreamBuffer method with a Blob as `this`, which has to end in a type error rather
    // than treat the Blob as a stream. The message is read inside the script, so it comes without
    // the "Uncaught" prefix.
    EXPECT_EQ("Type Error: expected 'gaxa::StreamBuffer', but received 'bad "
              "'this' argument' from thisArgument",
              f.eval("const p = Object.getPrototypeOf(s);"
                     "let r; try { p.peekByte.call(kernel.Blob()) } catch (e) "
                     "{ r = e.message } r"));
    // The refused call has taken nothing from the real stream: the next byte is still 97, the "a".
    EXPECT_EQ("97", f.eval("s.peekByte()"));
}

}  // namespace
