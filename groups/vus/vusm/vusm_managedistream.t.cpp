#include <vusm_managedistream.h>

#include <vibm_comptr.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

LARGE_INTEGER move(LONGLONG value)
{
    LARGE_INTEGER result;
    result.QuadPart = value;
    return result;
}

// One operation on the stream and what it must give.
struct Step {
    const char *what;
    char        op;        // 'w' write, 'r' read, 's' seek, 'z' set size
    LONGLONG    argument;  // byte count, move or size
    DWORD       origin;
    HRESULT     result;
    ULONGLONG   reported;  // count written/read or new position
    std::size_t length;    // the data's length afterwards
};

TEST(ManagedIStreamTest, TableOfOperations)
{
    kyrma::TestAllocator   ta;
    vibm::ComPtr<IStream>  stream(vibm::ComObjectUtil::create<vusm::ManagedIStream>(&ta));
    auto                  *managed = static_cast<vusm::ManagedIStream *>(stream.get());
    const char             source[] = "0123456789abcdefghij";
    const Step steps[] = {
        {"write 10 to a new stream", 'w', 10, 0, S_OK, 10, 10},
        {"then 5 more", 'w', 5, 0, S_OK, 5, 15},
        {"position is 15", 's', 0, STREAM_SEEK_CUR, S_OK, 15, 15},
        {"seek to 8", 's', 8, STREAM_SEEK_SET, S_OK, 8, 15},
        {"a write from 8 writes 7", 'w', 10, 0, S_OK, 7, 15},
        {"end - 4", 's', -4, STREAM_SEEK_END, S_OK, 11, 15},
        {"read 100 at 11 gives 4", 'r', 100, 0, S_OK, 4, 15},
        {"read at the end gives 0", 'r', 10, 0, S_OK, 0, 15},
        {"origin 3 fails", 's', 1, 3, E_FAIL, 0, 15},
        {"position unchanged", 's', 0, STREAM_SEEK_CUR, S_OK, 15, 15},
        {"2^32 + 5 from the start is 5", 's', (LONGLONG(1) << 32) + 5, STREAM_SEEK_SET, S_OK, 5, 15},
        {"before the start: sign-extended", 's', -3, STREAM_SEEK_SET, S_OK, ULONGLONG(-3), 15},
        {"reading there gives nothing", 'r', 4, 0, S_OK, 0, 15},
        {"writing there writes nothing", 'w', 4, 0, S_OK, 0, 15},
        {"far beyond the end", 's', 100, STREAM_SEEK_SET, S_OK, 100, 15},
        {"reading there gives nothing", 'r', 4, 0, S_OK, 0, 15},
        {"writing there writes nothing", 'w', 4, 0, S_OK, 0, 15},
        {"seek to 12", 's', 12, STREAM_SEEK_SET, S_OK, 12, 15},
        {"shrink below the position", 'z', 10, 0, S_OK, 0, 10},
        {"position kept", 's', 0, STREAM_SEEK_CUR, S_OK, 12, 10},
        {"reading past the end gives nothing", 'r', 4, 0, S_OK, 0, 10},
        {"grow: new bytes are zero", 'z', (LONGLONG(1) << 32) + 20, 0, S_OK, 0, 20},
        {"read 8 at 12", 'r', 8, 0, S_OK, 8, 20},
    };
    for (const Step &s : steps) {
        HRESULT   hr       = E_UNEXPECTED;
        ULONGLONG reported = 0;
        char      buffer[128];
        std::memset(buffer, '#', sizeof buffer);
        switch (s.op) {
          case 'w': {
            ULONG n = 99;
            hr       = stream->Write(source, ULONG(s.argument), &n);
            reported = n;
          } break;
          case 'r': {
            ULONG n = 99;
            hr       = stream->Read(buffer, ULONG(s.argument), &n);
            reported = n;
            EXPECT_EQ('#', buffer[n]) << s.what << ": nothing copied beyond the count";
          } break;
          case 's': {
            ULARGE_INTEGER position;
            position.QuadPart = 0;
            hr                = stream->Seek(move(s.argument), s.origin, &position);
            reported          = position.QuadPart;
          } break;
          case 'z': {
            ULARGE_INTEGER size;
            size.QuadPart = ULONGLONG(s.argument);
            hr            = stream->SetSize(size);
          } break;
        }
        EXPECT_EQ(s.result, hr) << s.what;
        EXPECT_EQ(s.reported, reported) << s.what;
        EXPECT_EQ(s.length, managed->length()) << s.what;
    }
    EXPECT_EQ(std::string("0123456701") + std::string(10, '\0'), std::string(managed->data(), 20))
        << "the write from 8 overwrote bytes 8 and 9 ('01'); SetSize cut, then added zeros";

    STATSTG stat;
    std::memset(static_cast<void *>(&stat), 0xAB, sizeof stat);
    EXPECT_EQ(S_OK, stream->Stat(&stat, STATFLAG_DEFAULT));
    EXPECT_EQ(20u, stat.cbSize.QuadPart);
    EXPECT_EQ(0u, stat.type);
    EXPECT_EQ(nullptr, stat.pwcsName);
    EXPECT_EQ(0u, stat.grfMode);
    EXPECT_EQ(S_OK, stream->Stat(nullptr, 0));
}

TEST(ManagedIStreamTest, UnimplementedOperationsTouchNothing)
{
    vibm::ComPtr<IStream> stream(vibm::ComObjectUtil::create<vusm::ManagedIStream>(nullptr));
    ULARGE_INTEGER        a, b;
    a.QuadPart            = 7;
    b.QuadPart            = 9;
    IStream *clone        = reinterpret_cast<IStream *>(1);
    EXPECT_EQ(E_NOTIMPL, stream->CopyTo(nullptr, a, &a, &b));
    EXPECT_EQ(E_NOTIMPL, stream->Commit(0));
    EXPECT_EQ(E_NOTIMPL, stream->Revert());
    EXPECT_EQ(E_NOTIMPL, stream->LockRegion(a, b, 0));
    EXPECT_EQ(E_NOTIMPL, stream->UnlockRegion(a, b, 0));
    EXPECT_EQ(E_NOTIMPL, stream->Clone(&clone));
    EXPECT_EQ(7u, a.QuadPart);
    EXPECT_EQ(9u, b.QuadPart);
    EXPECT_EQ(reinterpret_cast<IStream *>(1), clone);

    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, stream->QueryInterface(IID_ISequentialStream, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(S_OK, stream->QueryInterface(IID_IStream, &out));
    EXPECT_EQ(stream.get(), out);
    stream->Release();
}

TEST(ManagedIStreamTest, DataComesFromTheObjectsAllocator)
{
    kyrma::TestAllocator ta;
    {
        vibm::ComPtr<IStream> stream(vibm::ComObjectUtil::create<vusm::ManagedIStream>(&ta));
        const int before = int(ta.numBlocksInUse());
        stream->Write("abc", 3, nullptr);
        EXPECT_LT(before, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
