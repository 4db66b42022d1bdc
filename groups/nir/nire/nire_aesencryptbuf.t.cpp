/*
 * Compares files written through the encrypting stream buffer with what the crypto library
 * produces for the same scheme and plaintext. A test opens a file in d_dir, hands the descriptor
 * to a buffer without closing it itself, feeds it through an ostream or sputn, and reads the file
 * back once the buffer's inner block has ended. The cases turn on two events: the 4096-byte put
 * area filling up, and the sync that ends the content.
 */
#include <nire_aesencryptbuf.h>

#include <nire_aesdecryptbuf.h>
#include <nire_testcipher.t.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ostream>

namespace {

using namespace nire_test;

class AesEncryptBufTest : public ::testing::Test {
  protected:
    TempDir d_dir;

    // O_TRUNC lets the tests reuse one path: bytes left by a longer earlier result would otherwise
    // remain behind a shorter one.
    int create(const std::string &path)
    {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
};

TEST_F(AesEncryptBufTest, WritesWhatTheLibraryWritesForEachKind)
{
    for (const KindInfo &info : kinds()) {
        // The sizes sit around the 16-byte block and the 4096-byte chunk: 4095 and 4097 straddle
        // the chunk boundary, and 20000 is four full chunks plus 3616 bytes.
        for (std::size_t size : {0u, 1u, 16u, 4095u, 4096u, 4097u, 20000u}) {
            const auto        scheme = randomScheme(info);
            const Bytes       plain  = randomBytes(size);
            const std::string path   = d_dir.file("out");
            {
                nire::AesEncryptBuf buffer(create(path), scheme);
                std::ostream        out(&buffer);
                // Uneven pieces, so that the put area fills mid-write.
                for (std::size_t at = 0; at < size; at += 1000) {
                    // For 4097 bytes this makes four writes of 1000 and a last one of 97, which
                    // starts at 4000 and crosses byte 4096. The minimum keeps that last write
                    // inside plain.
                    out.write(reinterpret_cast<const char *>(plain.data()) + at,
                              std::streamsize(std::min<std::size_t>(1000,
                                                                     size - at)));
                }
                // The flush reaches the buffer's sync, which ends the content. Without it the last
                // partial chunk would be missing from the file.
                ASSERT_TRUE(out.flush()) << info.name << " size " << size;
            }
            const Bytes written = readFile(path);
            EXPECT_EQ(referenceFile(scheme, plain), written)
                << info.name << " size " << size;
            Bytes back;
            // With an empty file nothing is decrypted, and back must still equal the empty
            // plaintext.
            if (!written.empty()) {
                ASSERT_TRUE(referenceCipher(scheme, written, &back, false));
            }
            EXPECT_EQ(plain, back);
            // And the decrypting buffer reads it.
            nire::AesDecryptBuf reader(::open(path.c_str(), O_RDONLY), scheme,
                                       true);
            EXPECT_EQ(plain, drain(&reader));
        }
    }
}

TEST_F(AesEncryptBufTest, TheFirstSyncEndsTheContentForGood)
{
    const auto        scheme = randomScheme(kinds()[0]);
    const std::string path   = d_dir.file("synced");
    const Bytes       plain  = randomBytes(20);
    {
        nire::AesEncryptBuf buffer(create(path), scheme);
        EXPECT_EQ(20, buffer.sputn(reinterpret_cast<const char *>(plain.data()),
                                   20));
        EXPECT_EQ(0, buffer.pubsync());
        EXPECT_EQ(0, buffer.pubsync());  // writes nothing more
        // Later bytes are neither encrypted nor written.
        Bytes more(5000, 'x');
        // 5000 bytes are more than the put area holds, so overflow is exercised after the end as
        // well. The accepted count is not checked; the file comparison below decides.
        buffer.sputn(reinterpret_cast<const char *>(more.data()), 5000);
        EXPECT_EQ(0, buffer.pubsync());
    }
    EXPECT_EQ(referenceFile(scheme, plain), readFile(path));

    // An empty content followed by a sync writes nothing at all.
    {
        // Opening the path again truncates the file written above, so a byte found afterwards
        // could only come from this buffer.
        nire::AesEncryptBuf buffer(create(path), scheme);
        EXPECT_EQ(0, buffer.pubsync());
    }
    EXPECT_TRUE(readFile(path).empty());
}

TEST_F(AesEncryptBufTest, DestructionWithoutFlushKeepsOnlyFullChunks)
{
    const auto        scheme = randomScheme(kinds()[4]);
    const std::string path   = d_dir.file("unflushed");
    const Bytes       plain  = randomBytes(5000);
    {
        nire::AesEncryptBuf buffer(create(path), scheme);
        // No sync follows: 4096 of the 5000 bytes go out as a chunk, and the other 904 are dropped
        // with the buffer.
        buffer.sputn(reinterpret_cast<const char *>(plain.data()), 5000);
    }
    // ECB encrypts whole blocks as they come: the first chunk, unpadded.
    const Bytes written = readFile(path);
    ASSERT_EQ(4096u, written.size());
    Bytes first(plain.begin(), plain.begin() + 4096);
    const Bytes expected = referenceFile(scheme, first);
    // The reference ends its content after the chunk and may add padding, so only its first 4096
    // bytes are compared.
    EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 4096), written);
}

TEST_F(AesEncryptBufTest, FailuresAreReportedByOverflowAndSync)
{
    const auto        scheme = randomScheme(kinds()[1]);
    const std::string path   = d_dir.file("failing");
    // One byte more than the put area: sputn stores 4096, and the last byte needs an overflow,
    // whose failure keeps the count at 4096.
    const Bytes       chunk(4097, 'a');
    {
        // A descriptor that cannot be written.
        writeFile(path, {});
        nire::AesEncryptBuf buffer(::open(path.c_str(), O_RDONLY), scheme);
        EXPECT_EQ(4096, buffer.sputn(
                            reinterpret_cast<const char *>(chunk.data()),
                            4097));
        // The sync after a failed overflow must report the failure too.
        EXPECT_EQ(-1, buffer.pubsync());
    }
    for (const KindInfo &info : kinds()) {
        // A key shorter than the cipher's fails before the library reads it.
        const auto             good = randomScheme(info);
        epht::EncryptionScheme shortKey(
            info.kind, Bytes(good.key().begin(), good.key().end() - 1),
            Bytes(good.initialisationBytes().begin(),
                  good.initialisationBytes().end()));
        {
            nire::AesEncryptBuf buffer(create(path), shortKey);
            EXPECT_EQ(4096, buffer.sputn(
                                reinterpret_cast<const char *>(chunk.data()),
                                4097))
                << info.name;
        }
        {
            nire::AesEncryptBuf buffer(create(path), shortKey);
            // Three bytes do not fill the put area, so here the bad key has to show up at the sync
            // instead of in overflow.
            buffer.sputn("abc", 3);
            EXPECT_EQ(-1, buffer.pubsync()) << info.name;
        }
        EXPECT_TRUE(readFile(path).empty()) << info.name;
    }
    // Overflow of end-of-file and after the end.
    nire::AesEncryptBuf buffer(create(path), scheme);
    std::ostream        out(&buffer);
    EXPECT_TRUE(out.flush());
    // The put area can take at most 4096 bytes without asking for room, so 4097 puts are sure to
    // reach overflow. The loop stops as soon as the stream has failed.
    for (int i = 0; i < 4097 && out; ++i) {
        out.put('z');
    }
    EXPECT_FALSE(out) << "writing past the end of the content fails";
}

}  // namespace
