/*
 * Runs one stream through a sequence of seeks and reads, then checks that it refuses changes, what
 * `Stat` reports and which calls are not implemented. The steps share the stream's position, so
 * their order matters.
 */
#include <vusm_fixedistream.h>

#include <vibm_comptr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vusm_fixedistream_test {
namespace {

LARGE_INTEGER move(LONGLONG value)
{
    LARGE_INTEGER result;
    result.QuadPart = value;
    return result;
}

TEST(FixedIStreamTest, ReadsItsRangeAndNothingElse)
{
    // The range sits inside a larger buffer whose edges must stay untouched.
    const char            memory[] = "<0123456789abcde>";
    // Skips the "<" and stops before the ">", so a read that strays outside the range would bring
    // one of them back.
    vibm::ComPtr<IStream> stream(vibm::ComObjectUtil::create<vusm::FixedIStream>(nullptr, memory + 1, 15));
    struct Step {
        const char *what;
        LONGLONG    seek;      // from the start
        DWORD       origin;
        ULONG       count;
        ULONG       read;
        const char *bytes;
    } steps[] = {
        {"from the start", 0, STREAM_SEEK_SET, 4, 4, "0123"},
        {"end - 4, read 100", -4, STREAM_SEEK_END, 100, 4, "bcde"},
        {"at the end", 0, STREAM_SEEK_END, 1, 0, ""},
        {"before the start", -1, STREAM_SEEK_SET, 2, 0, ""},
        {"past the end", 16, STREAM_SEEK_SET, 2, 0, ""},
        {"2^32 + 5", (LONGLONG(1) << 32) + 5, STREAM_SEEK_SET, 3, 3, "567"},
        {"current + 2", 2, STREAM_SEEK_CUR, 2, 2, "ab"},
    };
    for (const auto &s : steps) {
        ASSERT_EQ(S_OK, stream->Seek(move(s.seek), s.origin, nullptr)) << s.what;
        char  buffer[32];
        ULONG n = 99;
        // The zeros end the string after the bytes read, and a step that copies nothing compares
        // equal to "".
        std::memset(buffer, 0, sizeof buffer);
        EXPECT_EQ(S_OK, stream->Read(buffer, s.count, &n)) << s.what;
        EXPECT_EQ(s.read, n) << s.what;
        EXPECT_EQ(std::string(s.bytes), std::string(buffer)) << s.what;
    }
    ULARGE_INTEGER position;
    EXPECT_EQ(S_OK, stream->Seek(move(-2), STREAM_SEEK_SET, &position));
    EXPECT_EQ(ULONGLONG(-2), position.QuadPart) << "sign-extended, not bounded";
    // 7 is not one of the three seek origins.
    EXPECT_EQ(E_FAIL, stream->Seek(move(0), 7, &position));

    ULONG          written = 99;
    ULARGE_INTEGER size;
    size.QuadPart = 3;
    EXPECT_EQ(E_FAIL, stream->Write("zz", 2, &written));
    EXPECT_EQ(E_FAIL, stream->SetSize(size));
    EXPECT_EQ(99u, written);
    EXPECT_STREQ("<0123456789abcde>", memory) << "the data is unchanged";

    STATSTG stat;
    // Filled with a nonzero pattern so that the zero type and null name below must come from
    // `Stat`.
    std::memset(static_cast<void *>(&stat), 0xCD, sizeof stat);
    EXPECT_EQ(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
    EXPECT_EQ(15u, stat.cbSize.QuadPart);
    EXPECT_EQ(0u, stat.type);
    EXPECT_EQ(nullptr, stat.pwcsName);

    ULARGE_INTEGER a;
    a.QuadPart     = 1;
    IStream *clone = nullptr;
    EXPECT_EQ(E_NOTIMPL, stream->CopyTo(nullptr, a, nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, stream->Commit(0));
    EXPECT_EQ(E_NOTIMPL, stream->Revert());
    EXPECT_EQ(E_NOTIMPL, stream->LockRegion(a, a, 0));
    EXPECT_EQ(E_NOTIMPL, stream->UnlockRegion(a, a, 0));
    EXPECT_EQ(E_NOTIMPL, stream->Clone(&clone));
    void *out = nullptr;
    // Refused even though `IStream` derives from this interface.
    EXPECT_EQ(E_NOINTERFACE, stream->QueryInterface(IID_ISequentialStream, &out));
}

}  // close unnamed namespace
}  // close namespace vusm_fixedistream_test
