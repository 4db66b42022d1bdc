#include <vusm_memoryistream.h>

#include <vibm_comptr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vusm_memoryistream_test {
namespace {

LARGE_INTEGER move(LONGLONG value)
{
    LARGE_INTEGER result;
    result.QuadPart = value;
    return result;
}

// A stream over one of two buffers, switched between calls as a growing
// buffer moves its bytes.
class TwoBufferStream : public vusm::MemoryIStream {
  public:
    explicit TwoBufferStream(std::shared_ptr<kyrma::Allocator> allocator)
    : MemoryIStream(std::move(allocator))
    {
    }

    void useSecond() { d_second = true; }

    HRESULT Write(const void *, ULONG, ULONG *) override { return E_FAIL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_FAIL; }
    HRESULT Stat(STATSTG *, DWORD) override { return E_FAIL; }

  private:
    const char *contentData() const override { return d_second ? "ABCDEFGH" : "abcd"; }
    std::size_t contentLength() const override { return d_second ? 8 : 4; }

    bool d_second = false;
};

std::string readAll(IStream *stream, ULONG count)
{
    char  buffer[16] = {};
    ULONG n          = 99;
    EXPECT_EQ(S_OK, stream->Read(buffer, count, &n));
    return std::string(buffer, n);
}

TEST(MemoryIStreamTest, ReadsAndSeeksInTheBytesTheStreamNamesAtEachCall)
{
    TwoBufferStream *raw = vibm::ComObjectUtil::create<TwoBufferStream>(nullptr);
    vibm::ComPtr<IStream> stream(raw);
    EXPECT_EQ("ab", readAll(stream.get(), 2));
    raw->useSecond();
    EXPECT_EQ("CDEFGH", readAll(stream.get(), 10)) << "the position stays, the bytes moved";

    ULARGE_INTEGER position;
    ASSERT_EQ(S_OK, stream->Seek(move(-3), STREAM_SEEK_END, &position));
    EXPECT_EQ(5u, position.QuadPart) << "the end of the bytes named now";
    EXPECT_EQ("FGH", readAll(stream.get(), 3));
    ASSERT_EQ(S_OK, stream->Seek(move(9), STREAM_SEEK_SET, nullptr));
    EXPECT_EQ("", readAll(stream.get(), 3)) << "past the end: nothing";
    EXPECT_EQ(E_FAIL, stream->Seek(move(0), 3, &position)) << "no such origin";
}

TEST(MemoryIStreamTest, LeavesCopiesTransactionsLocksAndClonesUnimplemented)
{
    vibm::ComPtr<IStream> stream(vibm::ComObjectUtil::create<TwoBufferStream>(nullptr));
    ULARGE_INTEGER        none{};
    IStream              *clone = nullptr;
    EXPECT_EQ(E_NOTIMPL, stream->CopyTo(nullptr, none, nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, stream->Commit(0));
    EXPECT_EQ(E_NOTIMPL, stream->Revert());
    EXPECT_EQ(E_NOTIMPL, stream->LockRegion(none, none, 0));
    EXPECT_EQ(E_NOTIMPL, stream->UnlockRegion(none, none, 0));
    EXPECT_EQ(E_NOTIMPL, stream->Clone(&clone));
    EXPECT_EQ(nullptr, clone);
}

}  // namespace
}  // namespace vusm_memoryistream_test
