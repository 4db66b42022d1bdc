#include <laripc_filestreamfactory.h>

#include <laripc_testlink.t.h>

#include <ostrel_itemstore.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using laripc::FileStreamFactory;

int openDescriptors()
{
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator()));
}

class LaripcFileStreamFactory : public testing::Test {
  protected:
    laripc::ItemResponse item(const std::string &plain, std::int64_t crcDelta = 0)
    {
        const std::string encrypted = store.encrypt(plain);
        laripc::ItemResponse r;
        r.file = folder.path + "/item" + std::to_string(++count);
        std::ofstream(r.file, std::ios::binary) << encrypted;
        r.cipherKey = store.key();
        r.crc       = ostrel::ItemStore::crc32(encrypted) + crcDelta;
        return r;
    }

    laripc::TestLog    log;
    laripc::TestFolder folder;
    ostrel::ItemStore  store{nullptr, folder.path};
    int                count = 0;
};

TEST_F(LaripcFileStreamFactory, OpensDecryptsAndClosesWithTheStream)
{
    const std::string plain(10000, 'p');
    for (const std::int64_t crc : {std::int64_t(0), std::int64_t(-1)}) {
        laripc::ItemResponse r = item(plain);
        if (crc < 0) {
            r.crc = -1;
        }
        const int                       before = openDescriptors();
        kyrma::ManagedPtr<std::istream> stream;
        std::string                     error;
        ASSERT_EQ(0, FileStreamFactory::openStream(&stream, &error, r, "name", nullptr));
        EXPECT_EQ("", error);
        EXPECT_EQ(before + 1, openDescriptors()) << "the file stays open, the CRC pass closed its own";
        EXPECT_EQ(plain, std::string(std::istreambuf_iterator<char>(*stream),
                                     std::istreambuf_iterator<char>()));
        stream.reset();
        EXPECT_EQ(before, openDescriptors()) << "releasing the stream closes the file";
    }
    EXPECT_EQ(2, log.count("OPENED: ", kivl_Severity::e_DEBUG));
    EXPECT_TRUE(log.messagesOf("laripc.fsf").size() == 2) << "nothing but the two opens";
}

TEST_F(LaripcFileStreamFactory, RefusesWhatItCannotServe)
{
    struct Case {
        const char *what;
        std::string error;
        std::string logged;
    };
    laripc::ItemResponse missing = item("x");
    missing.file                 = folder.path + "/missing";
    laripc::ItemResponse altered = item("x", 1);
    laripc::ItemResponse shortKey = item("x");
    shortKey.cipherKey.resize(31);
    laripc::ItemResponse longKey = item("x");
    longKey.cipherKey += "z";
    laripc::ItemResponse truncated = item(std::string(40, 'x'));
    std::filesystem::resize_file(truncated.file, 20);
    truncated.crc = -1;
    const std::pair<laripc::ItemResponse, Case> cases[] = {
        {missing, {"missing", "OpenBundleFileFailed: couldn't open file, errno=2",
                   "error opening cache item file, error=2, filename=" + missing.file}},
        {altered, {"altered", "OpenBundleFileFailed: crc check failed", "CRC doesn't match for item "}},
        {shortKey, {"short key", "OpenBundleFileFailed: bad cipher key", "cipher key of 31 bytes refused"}},
        {longKey, {"long key", "OpenBundleFileFailed: bad cipher key", "cipher key of 33 bytes refused"}},
        {truncated, {"truncated", "OpenBundleFileFailed: buffer not ok", "error opening encrypted cache item"}},
    };
    const int before = openDescriptors();
    for (const auto &[response, c] : cases) {
        log.observer.clear();
        kyrma::ManagedPtr<std::istream> stream;
        std::string                     error;
        EXPECT_EQ(-1, FileStreamFactory::openStream(&stream, &error, response, "name", nullptr))
            << c.what;
        EXPECT_FALSE(stream) << c.what;
        EXPECT_EQ(c.error, error) << c.what;
        const auto logged = log.messagesOf("laripc.fsf");
        ASSERT_EQ(1u, logged.size()) << c.what;
        EXPECT_EQ(0u, logged[0].find(c.logged)) << logged[0];
        EXPECT_EQ(std::string::npos, logged[0].find(store.key())) << "no key in the log";
    }
    EXPECT_EQ(before, openDescriptors()) << "every refusal closes the file";
}

}  // close unnamed namespace
