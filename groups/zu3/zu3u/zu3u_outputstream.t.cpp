/*
 * Tests the V8 output adapter twice over: with hand-made chunks, where each answer can be checked,
 * and with a real heap snapshot. Both tests use a stream buffer of limited room to make the
 * underlying stream fail partway through.
 */
#include <zu3u_outputstream.h>

#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <gtest/gtest.h>
#include <v8-isolate.h>

#include <sstream>
#include <streambuf>
#include <string>

namespace {

// A stream buffer that takes `room` bytes, then refuses.
struct ShortBuffer : std::streambuf {
    // No put area is ever set, so each byte written reaches overflow() and is counted there.
    explicit ShortBuffer(int room) : d_room(room) {}
    int_type overflow(int_type c) override
    {
        if (d_room <= 0) {
            // Returning eof makes the ostream's write() set badbit, which the adapter then reports
            // as kAbort.
            return traits_type::eof();
        }
        --d_room;
        text += char(c);
        return c;
    }
    int         d_room;
    std::string text;
};

TEST(OutputStreamTest, WritesChunksAndAbortsOnAFailingStream)
{
    std::ostringstream out;
    zu3u::OutputStream stream(&out);
    char               chunk[] = "abc";
    EXPECT_EQ(v8::OutputStream::kContinue, stream.WriteAsciiChunk(chunk, 3));
    // The size decides how much is written, not the terminating NUL: 2 gives "ab".
    EXPECT_EQ(v8::OutputStream::kContinue, stream.WriteAsciiChunk(chunk, 2));
    stream.EndOfStream();
    EXPECT_EQ("abcab", out.str());
    EXPECT_EQ(1024, stream.GetChunkSize()) << "V8's default is kept";

    ShortBuffer  buffer(4);
    std::ostream shortStream(&buffer);
    zu3u::OutputStream failing(&shortStream);
    EXPECT_EQ(v8::OutputStream::kContinue, failing.WriteAsciiChunk(chunk, 3));
    // Three of the four bytes are used, so this chunk gets its "a" in before "b" is refused.
    EXPECT_EQ(v8::OutputStream::kAbort, failing.WriteAsciiChunk(chunk, 3));
    EXPECT_EQ("abca", buffer.text);
}

TEST(OutputStreamTest, AHeapSnapshotSerialisesIntoTheStream)
{
    zu3u::V8TestScope  scope;
    std::ostringstream out;
    zu3u::OutputStream stream(&out);
    const v8::HeapSnapshot *snapshot =
        scope.isolate()->GetHeapProfiler()->TakeHeapSnapshot();
    ASSERT_NE(nullptr, snapshot);
    snapshot->Serialize(&stream);
    // TakeHeapSnapshot() returns a pointer to const, while Delete() is not a const method, hence
    // the cast.
    const_cast<v8::HeapSnapshot *>(snapshot)->Delete();
    std::string text = out.str();
    EXPECT_EQ(0u, text.find("{\"snapshot\":")) << text.substr(0, 40);
    EXPECT_EQ('}', text.back());

    ShortBuffer  buffer(100);
    std::ostream shortStream(&buffer);
    zu3u::OutputStream failing(&shortStream);
    snapshot = scope.isolate()->GetHeapProfiler()->TakeHeapSnapshot();
    snapshot->Serialize(&failing);
    const_cast<v8::HeapSnapshot *>(snapshot)->Delete();
    EXPECT_EQ(100u, buffer.text.size()) << "V8 stopped after the abort";
}

}  // close unnamed namespace
