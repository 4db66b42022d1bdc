#include <kofjsn_outputbuffer.h>

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <sstream>
#include <string>

namespace {

using kofjsn::OutputBuffer;

// A target that records each call it receives, so that a test sees how the
// bytes were handed on as well as which.
class CallLog : public std::streambuf {
  public:
    std::string text;
    int         writes = 0;
    int         syncs  = 0;

  protected:
    int_type overflow(int_type c) override
    {
        ++writes;
        text += traits_type::to_char_type(c);
        return c;
    }
    std::streamsize xsputn(const char *bytes, std::streamsize n) override
    {
        ++writes;
        text.append(bytes, std::size_t(n));
        return n;
    }
    int sync() override
    {
        ++syncs;
        return 0;
    }
};

// Random pieces through every operation, into blocks of several sizes
// (none at all, smaller than a piece, larger than all): the target gets
// exactly the bytes in order, and a stream over the buffer interleaves
// with the direct writes in order.
TEST(KofjsnOutputBuffer, EveryByteArrivesInOrder)
{
    std::mt19937 random(41);
    for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(7),
                                   std::size_t(64), std::size_t(100000)}) {
        CallLog     target;
        std::string expected;
        {
            std::string  block(size, '\0');
            OutputBuffer out(&target, block.data(), size);
            std::ostream stream(&out);
            for (int i = 0; i < 2000; ++i) {
                const std::size_t n = random() % 90;
                std::string       piece;
                for (std::size_t k = 0; k < n; ++k) {
                    piece += char('a' + random() % 26);
                }
                switch (random() % 4) {
                  case 0:
                    out.write(piece.data(), piece.size());
                    break;
                  case 1:
                    if (!piece.empty()) {
                        piece.resize(1);
                        out.put(piece[0]);
                    }
                    break;
                  case 2:
                    if (char *room = out.room(piece.size() + 1)) {
                        std::copy(piece.begin(), piece.end(), room);
                        out.commit(room + piece.size());
                    }
                    else {
                        EXPECT_GT(piece.size() + 1, size) << "refused room only beyond the block";
                        piece.clear();
                    }
                    break;
                  case 3:
                    stream << piece;
                    break;
                }
                expected += piece;
            }
            EXPECT_EQ(expected.substr(0, target.text.size()), target.text) << size;
        }
        EXPECT_EQ(expected, target.text) << "all handed on at the end, block " << size;
    }
}

// Without a block each piece goes on as one call, as a writer over the
// target would make it; with one, many pieces share a call, and a sync
// hands everything on and then syncs the target.
TEST(KofjsnOutputBuffer, CallsAndSync)
{
    CallLog direct;
    {
        OutputBuffer out(&direct, nullptr, 0);
        out.write("ab", 2);
        out.put('c');
        out.write(nullptr, 0);
        EXPECT_EQ(nullptr, out.room(1));
        EXPECT_EQ("abc", direct.text) << "nothing held back";
    }
    EXPECT_EQ(2, direct.writes);

    CallLog gathered;
    char    block[16];
    {
        OutputBuffer out(&gathered, block, sizeof block);
        out.write("abcd", 4);
        out.put('e');
        EXPECT_EQ(0, gathered.writes);
        EXPECT_EQ(0, out.pubsync());
        EXPECT_EQ("abcde", gathered.text);
        EXPECT_EQ(1, gathered.syncs);
        out.write("0123456789abcdefXYZ", 19);  // longer than the block
        EXPECT_EQ("abcde0123456789abcdefXYZ", gathered.text);
    }
    EXPECT_EQ(2, gathered.writes);
}

}  // namespace
