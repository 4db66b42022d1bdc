/*
 * Exercises both item streams against real files in a temporary folder, encrypted by the same kind
 * of store the host uses. The fixture builds replies as the host would send them, and the tests
 * then bend one field at a time to reach one failure. Inner blocks end each stream's life early,
 * so that its close action, its log records and the finished file can be checked afterwards.
 */
#include <larm_clientistream.h>
#include <larm_clientostream.h>

#include <laripc_testlink.t.h>

#include <ostrel_itemstore.h>

#include <epht_encryptionscheme.h>
#include <nire_evpdecrypter.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>

namespace {

typedef lazu::CacheServiceMessages::ItemResponse ItemResponse;

// Reads through buffer iterators, which skip no whitespace, so the result can be compared byte for
// byte.
std::string readAll(std::istream &in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LarmStreams : public testing::Test {
  protected:
    ItemResponse reply(const std::string &name)
    {
        ItemResponse r;
        r.file      = folder.path + "/" + name;
        r.cipherKey = store.key();
        return r;
    }
    // An item holding `plain` as the host would keep it.
    ItemResponse stored(const std::string &name, const std::string &plain)
    {
        ItemResponse      r         = reply(name);
        const std::string encrypted = store.encrypt(plain);
        // The temporary stream is destroyed at the end of this statement, so the file is complete
        // on disk before a test opens it.
        std::ofstream(r.file, std::ios::binary) << encrypted;
        // Computed over the encrypted bytes, as the reader checks the file before it decrypts
        // anything.
        r.crc = ostrel::ItemStore::crc32(encrypted);
        return r;
    }
    // A wrong key under which `encrypted`'s last block does not decrypt.
    std::string wrongKeyFor(const std::string &encrypted)
    {
        std::string key = store.key();
        // A wrong key can by chance turn the last block into something that passes as well padded.
        // So the first key character is varied from 'A' to 'Z' until decryption really fails; a
        // letter that gives back the true key is passed over.
        for (char c = 'A'; c <= 'Z'; ++c) {
            key[0] = c;
            std::pmr::vector<unsigned char> plain;
            const epht::EncryptionScheme    scheme(0, std::vector<unsigned char>(key.begin(), key.end()), {});
            if (key != store.key()
                && nire::EvpDecrypter::decryptAll(
                       reinterpret_cast<const unsigned char *>(encrypted.data()), encrypted.size(),
                       &plain, scheme, 0) != 0) {
                break;
            }
        }
        return key;
    }

    laripc::TestLog    log;
    laripc::TestFolder folder;
    // Declared after the folder because it is built from the folder's path.
    ostrel::ItemStore  store{nullptr, folder.path};
};

TEST_F(LarmStreams, ReadsAnItemAndRunsTheCloseActionOnceAfterTheFile)
{
    // 9000 bytes are 562 blocks of 16 and 8 bytes more, so the padding of a partly filled last
    // block must be dropped for the comparison to hold.
    const std::string plain(9000, 'r');
    for (const bool withCrc : {true, false}) {
        ItemResponse r = stored("item", plain);
        if (!withCrc) {
            // -1 stands for a reply without a CRC; the item must open all the same.
            r.crc = -1;
        }
        int  actions = 0;
        int  fd      = -1;
        bool closed  = false;
        {
            larm::ClientIStream item(r, "getit");
            ASSERT_TRUE(item.isOpen());
            fd = item.fileHandle();
            EXPECT_EQ(plain, readAll(*item.stream()));
            // Runs inside the item's destructor, so it uses the saved fd and locals of the outer
            // scope. fcntl answers -1 for a descriptor that is no longer open, which proves the
            // order: file first, action second.
            item.setCloseAction([&] {
                ++actions;
                closed = fcntl(fd, F_GETFD) == -1;
            });
        }
        EXPECT_EQ(1, actions);
        EXPECT_TRUE(closed) << "the file was closed before the action ran";
    }
    EXPECT_TRUE(log.messagesOf("larm.cis").empty());
}

TEST_F(LarmStreams, ItemsThatCannotBeServedLeaveAFailedObject)
{
    // ECB takes no initialisation vector, so equal text under an equal key gives equal bytes. A
    // key found to fail on this copy therefore fails on the file that the "wrong key" case stores.
    const std::string encrypted = store.encrypt("some item");
    struct Case {
        const char  *what;
        ItemResponse response;
        std::string  logged;
    };
    std::vector<Case> cases;
    cases.push_back({"missing", reply("missing"),
                     "error opening cache item file, error=2, filename=" + folder.path
                         + "/missing, id=getit"});
    cases.push_back({"altered", stored("altered", "some item"), "CRC doesn't match for item "});
    // The expected CRC is changed instead of the file; the mismatch is the same. The cases below
    // keep a matching CRC and so get past this check to their own failure.
    cases.back().response.crc += 1;
    cases.push_back({"short key", stored("short", "some item"), "cipher key of 8 bytes refused"});
    cases.back().response.cipherKey.resize(8);
    cases.push_back({"wrong key", stored("wrong", "some item"),
                     "error opening encrypted cache item, id=getit"});
    cases.back().response.cipherKey = wrongKeyFor(encrypted);
    for (const Case &c : cases) {
        // Each case must log exactly one record, so those of the case before are dropped.
        log.observer.clear();
        int actions = 0;
        {
            larm::ClientIStream item(c.response, "getit");
            EXPECT_FALSE(item.isOpen()) << c.what;
            EXPECT_EQ(nullptr, item.stream()) << c.what;
            item.setCloseAction([&] { ++actions; });
        }
        EXPECT_EQ(1, actions) << c.what << ": a failed object still runs its action";
        const auto logged = log.messagesOf("larm.cis");
        ASSERT_EQ(1u, logged.size()) << c.what;
        // Position 0 means the message begins with the expected text; the cases may give only its
        // start.
        EXPECT_EQ(0u, logged[0].find(c.logged)) << logged[0];
        EXPECT_EQ(1, log.countIn("larm.cis", kivl_Severity::e_ERROR));
        EXPECT_EQ(std::string::npos, logged[0].find(store.key()));
    }
}

TEST_F(LarmStreams, WritesAnItemThatReadsBack)
{
    ItemResponse r = stored("written", std::string(100000, 'o'));  // truncated on create
    // The stored CRC describes the old contents, which the write below replaces.
    r.crc          = -1;
    int  actions   = 0;
    {
        larm::ClientOStream item(r, "createit");
        ASSERT_NE(nullptr, item.stream());
        *item.stream() << std::string(5000, 'w') << "end";
        item.setCloseAction([&] { ++actions; });
    }
    EXPECT_EQ(1, actions);
    larm::ClientIStream back(r, "getit");
    ASSERT_TRUE(back.isOpen());
    // 5003 bytes in all, more than one 4096-byte portion, so both a full portion and the padded
    // rest are read back.
    EXPECT_EQ(std::string(5000, 'w') + "end", readAll(*back.stream()));
    EXPECT_TRUE(log.messagesOf("larm.cos").empty());

    // A flush ends the item: later bytes are never written, and writes
    // fail once the buffer's block is full.
    {
        larm::ClientOStream item(r, "createit");
        *item.stream() << "first";
        // The 5000 bytes that follow must exceed the 4096-byte block: a shorter write would just
        // sit in the buffer and the stream would still look good.
        item.stream()->flush();
        *item.stream() << std::string(5000, 's');
        EXPECT_FALSE(item.stream()->good());
    }
    larm::ClientIStream flushed(r, "getit");
    ASSERT_TRUE(flushed.isOpen());
    EXPECT_EQ("first", readAll(*flushed.stream()));
}

TEST_F(LarmStreams, WriteFailures)
{
    // Creating a file does not create its folder, so the open fails with errno 2, no such file or
    // directory.
    ItemResponse noFolder = reply("none/item");
    ItemResponse shortKey = stored("kept", "kept contents");
    shortKey.cipherKey.resize(31);
    for (const ItemResponse *r : {&noFolder, &shortKey}) {
        int actions = 0;
        {
            larm::ClientOStream item(*r, "createit");
            EXPECT_EQ(nullptr, item.stream());
            item.setCloseAction([&] { ++actions; });
        }
        EXPECT_EQ(1, actions);
    }
    EXPECT_EQ((std::vector<std::string>{
                  "error opening cache item file (W), errno=2, file=" + noFolder.file + ", tid=createit",
                  "cipher key of 31 bytes refused, expected 32, tid=createit"}),
              log.messagesOf("larm.cos"));
    EXPECT_EQ(2, log.countIn("larm.cos", kivl_Severity::e_ERROR));
    // This copy still carries the CRC of the stored bytes, so opening it proves the file unchanged
    // even before the contents are compared.
    ItemResponse kept = shortKey;
    kept.cipherKey    = store.key();
    larm::ClientIStream back(kept, "getit");
    ASSERT_TRUE(back.isOpen()) << "a refused key leaves the item as it was";
    EXPECT_EQ("kept contents", readAll(*back.stream()));
}

}  // close unnamed namespace
