/*
 * Checks the comparison rule by itself, then both ways of feeding it data, a file and a block of
 * memory. The input is "123456789", whose CRC-32 is the standard check value 0xCBF43926, or
 * 3421780262 in decimal. Failures are provoked by an expected value one too high, a missing file
 * and a directory, and the error texts are compared as well.
 */
#include <laripc_crccheck.h>

#include <laripc_testlink.t.h>

#include <ostrel_itemstore.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using laripc::CrcCheck;

TEST(LaripcCrcCheck, MatchesOnlyTheLowerWordWithTheUpperWordZero)
{
    const unsigned int crc = 0xCBF43926u;
    EXPECT_TRUE(CrcCheck::matches(0xCBF43926LL, crc));
    EXPECT_FALSE(CrcCheck::matches(0xCBF43927LL, crc));
    EXPECT_FALSE(CrcCheck::matches(0x1CBF43926LL, crc)) << "an upper bit set never matches";
    // The lower words are equal here (both 0xFFFFFFFF), so it is the upper word alone that refuses
    // the match.
    EXPECT_FALSE(CrcCheck::matches(-1, 0xFFFFFFFFu));
}

TEST(LaripcCrcCheck, FilesAndBytes)
{
    laripc::TestFolder folder;
    const std::string  path = folder.path + "/item";
    {
        // The inner scope closes the stream, which flushes the bytes to disk before `checkFile`
        // opens the same path.
        std::ofstream out(path, std::ios::binary);
        out << "123456789";
    }
    const std::int64_t good = 0xCBF43926LL;
    std::string        problem;
    EXPECT_EQ(0, CrcCheck::checkFile(&problem, good, path, "id1"));
    EXPECT_EQ(0, CrcCheck::checkBytes(&problem, good, "123456789", 9, "id1"));
    EXPECT_EQ(0, CrcCheck::checkFile(&problem, -1, folder.path + "/none", "id1"))
        << "no expected value: nothing is read";
    EXPECT_EQ("", problem);

    EXPECT_EQ(-1, CrcCheck::checkFile(&problem, good + 1, path, "id1"));
    // Only the start is compared, because the error number that follows it is whatever `errno`
    // happened to hold.
    EXPECT_EQ(0u, problem.find("CRC doesn't match for item ")) << problem;
    EXPECT_NE(std::string::npos,
              problem.find(", expected crc=3421780263, calculated crc=3421780262, filename="
                           + path + ", id=id1"))
        << problem;

    EXPECT_EQ(-1, CrcCheck::checkBytes(&problem, good + 1, "123456789", 9, "id2"));
    // With bytes in memory there is no file to name, so the id follows the computed CRC directly.
    EXPECT_NE(std::string::npos,
              problem.find(", expected crc=3421780263, calculated crc=3421780262, id=id2"))
        << problem;

    EXPECT_EQ(-1, CrcCheck::checkFile(&problem, good, folder.path + "/none", "id3"));
    EXPECT_EQ("error opening file to calculate crc, errno=2, filename=" + folder.path
                  + "/none, id=id3",
              problem);

    // A directory opens but cannot be read: refused (its failed reads end
    // the stream as an end of file would, so it shows as a mismatch).
    problem.clear();
    EXPECT_EQ(-1, CrcCheck::checkFile(&problem, good, folder.path, "id4"));
    EXPECT_NE("", problem);

    EXPECT_EQ(ostrel::ItemStore::crc32("123456789"), 0xCBF43926u) << "the stand-in agrees";
}

}  // close unnamed namespace
