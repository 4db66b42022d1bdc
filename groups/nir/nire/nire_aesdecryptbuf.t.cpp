/*
 * Runs the shared decryption checks against real files, and tests descriptor ownership separately.
 * Each shared check receives a `FileOpener`, which writes the given ciphertext to a new file in
 * the fixture's directory and returns a buffer reading it. The opener only points to the fixture's
 * directory and counter, so it must not outlive the test.
 */
#include <nire_aesdecryptbuf.h>

#include <nire_testcipher.t.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>

namespace {

using namespace nire_test;

// Opens a real file holding `cipher` and reads it through a buffer that
// owns the descriptor.
struct FileOpener {
    TempDir *dir;
    int     *counter;

    std::unique_ptr<nire::AesDecryptBuf>
    operator()(const Bytes &cipher, const epht::EncryptionScheme &scheme) const
    {
        // Counting up gives each ciphertext its own file, so a later one does not overwrite a file
        // that is still being read.
        const std::string path = dir->file(std::to_string(++*counter));
        writeFile(path, cipher);
        return std::make_unique<nire::AesDecryptBuf>(
            ::open(path.c_str(), O_RDONLY), scheme, true);
    }
};

class AesDecryptBufTest : public ::testing::Test {
  protected:
    TempDir    d_dir;
    int        d_counter = 0;
    FileOpener open() { return FileOpener{&d_dir, &d_counter}; }
};

TEST_F(AesDecryptBufTest, ReadsEveryKindAndSize)
{
    checkReadsEveryKindAndSize(open());
}

TEST_F(AesDecryptBufTest, UndecryptableTailGivesSizeMinusOneAndNoContent)
{
    checkUndecryptableTails(open());
}

TEST_F(AesDecryptBufTest, ShortKeyReadsNothing)
{
    checkShortKeysReadNothing(open());
}

TEST_F(AesDecryptBufTest, SeeksBlockWiseInTheEcbKinds)
{
    checkSeeking(open());
}

TEST_F(AesDecryptBufTest, OtherKindsAnswerEverySeekWithMinusOne)
{
    checkOnlyEcbSeeks(open());
}

TEST_F(AesDecryptBufTest, ClosesTheDescriptorOnlyWhenItOwnsIt)
{
    const auto        scheme = randomScheme(kinds()[0]);
    const Bytes       plain  = randomBytes(40);
    const std::string path   = d_dir.file("owned");
    writeFile(path, referenceFile(scheme, plain));
    for (bool owns : {false, true}) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        {
            nire::AesDecryptBuf buffer(fd, scheme, owns);
            EXPECT_EQ(plain, drain(&buffer));
        }
        // `fcntl` fails on a closed descriptor; its non-negative flags are folded to 0 for the
        // comparison.
        EXPECT_EQ(owns ? -1 : 0, ::fcntl(fd, F_GETFD) < 0 ? -1 : 0) << owns;
        if (!owns) {
            ::close(fd);
        }
    }
    // With no descriptor the read fails and shows up as the end of data, and the destructor has
    // nothing to close although it owns the handle.
    nire::AesDecryptBuf invalid(-1, scheme, true);
    EXPECT_EQ(std::char_traits<char>::eof(), invalid.sgetc());
}

}  // namespace
