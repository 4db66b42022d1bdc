#include <lavm_filemappedstreamfactory.h>

#include <laripc_testlink.t.h>

#include <ostrel_itemstore.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using lavm::FileMappedStreamFactory;

// Descriptors and mappings of this process that name the test's shared
// memory (the platform layer keeps descriptors of its own for processes).
int openDescriptors()
{
    int n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        n += std::filesystem::read_symlink(entry.path(), ignored).string().find("memfd:lavm-test")
          != std::string::npos;
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        n += line.find("memfd:lavm-test") != std::string::npos;
    }
    return n;
}

// Another process holding a shared-memory copy of `bytes` as its fd 100,
// until it is ended.
class MappingHolder {
  public:
    explicit MappingHolder(const std::string &bytes)
    {
        const int memory = memfd_create("lavm-test", MFD_CLOEXEC);
        EXPECT_EQ(ssize_t(bytes.size()), write(memory, bytes.data(), bytes.size()));
        int input[2];
        EXPECT_EQ(0, pipe2(input, O_CLOEXEC));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, memory, 100);
        const char *argv[] = {"/bin/sh", "-c", "read line", nullptr};
        EXPECT_EQ(0, posix_spawn(&d_pid, "/bin/sh", &actions, nullptr,
                                 const_cast<char **>(argv), environ));
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(memory);
        d_input = input[1];
    }
    ~MappingHolder() { end(); }

    void end()
    {
        if (d_input >= 0) {
            close(d_input);
            d_input = -1;
            waitpid(d_pid, nullptr, 0);
        }
    }
    int pid() const { return d_pid; }

  private:
    pid_t d_pid   = 0;
    int   d_input = -1;
};

class LavmFileMappedStreamFactory : public testing::Test {
  protected:
    // A reply for `plain`: the encrypted file, its CRC, the key and the
    // holder's mapping.
    laripc::ItemResponse reply(const std::string &plain, int pid)
    {
        const std::string encrypted = store.encrypt(plain);
        laripc::ItemResponse r;
        r.file = folder.path + "/item" + std::to_string(++count);
        std::ofstream(r.file, std::ios::binary) << encrypted;
        r.cipherKey = store.key();
        r.crc       = ostrel::ItemStore::crc32(encrypted);
        r.fmHandle  = 100;
        r.pid       = pid;
        return r;
    }

    laripc::TestLog    log;
    laripc::TestFolder folder;
    ostrel::ItemStore  store{nullptr, folder.path};
    int                count = 0;
};

TEST_F(LavmFileMappedStreamFactory, ServesFromTheHostsMapping)
{
    const std::string plain(5000, 'm');
    MappingHolder     holder(store.encrypt(plain));
    laripc::ItemResponse r = reply(plain, holder.pid());
    // The file on disk only gives the size: what is read comes from the
    // mapping.
    std::ofstream(r.file, std::ios::binary) << std::string(store.encrypt(plain).size(), '\0');

    const int                       before = openDescriptors();
    kyrma::ManagedPtr<std::istream> stream;
    std::string                     error;
    ASSERT_EQ(0, FileMappedStreamFactory::openStream(&stream, &error, r, "id", nullptr)) << error;
    EXPECT_EQ(plain, std::string(std::istreambuf_iterator<char>(*stream),
                                 std::istreambuf_iterator<char>()));
    EXPECT_EQ(before + 2, openDescriptors()) << "the mapping and its view";
    stream.reset();
    EXPECT_EQ(before, openDescriptors()) << "releasing the stream closes the mapping";
    EXPECT_EQ(std::vector<std::string>{"OPENED (FM): " + r.file}, log.messagesOf("lavm.fmf"));
    EXPECT_EQ(1, log.countIn("lavm.fmf", kivl_Severity::e_TRACE));

    // Without a mapping the item is not for this factory.
    r.fmHandle = -1;
    EXPECT_EQ(1, FileMappedStreamFactory::openStream(&stream, &error, r, "id", nullptr));
    EXPECT_FALSE(stream);
    EXPECT_EQ(1u, log.messagesOf("lavm.fmf").size()) << "nothing logged";
}

TEST_F(LavmFileMappedStreamFactory, RefusesWhatItCannotServe)
{
    const std::string plain(64, 'x');
    MappingHolder     holder(store.encrypt(plain));
    MappingHolder     ended(store.encrypt(plain));
    ended.end();

    struct Case {
        const char          *what;
        laripc::ItemResponse response;
        std::string          error;
        std::string          logged;
    };
    std::vector<Case> cases;
    cases.push_back({"no such descriptor", reply(plain, holder.pid()),
                     "FileMappedBundleFailed: duping handle", "Failed to dupe handle"});
    cases.back().response.fmHandle = 57;
    cases.push_back({"ended holder", reply(plain, ended.pid()),
                     "FileMappedBundleFailed: duping handle", "Failed to dupe handle"});
    cases.push_back({"no file", reply(plain, holder.pid()),
                     "FileMappedBundleFailed: opening fm view", "Failed to create FileMappingView"});
    cases.back().response.file = folder.path + "/missing";
    cases.push_back({"altered", reply(plain, holder.pid()),
                     "FileMappedBundleFailed: crc check failed", "CRC doesn't match for item "});
    cases.back().response.crc ^= 1;
    cases.push_back({"short key", reply(plain, holder.pid()),
                     "FileMappedBundleFailed: bad cipher key", "cipher key of 16 bytes refused"});
    cases.back().response.cipherKey.resize(16);
    cases.push_back({"cut short", reply(plain, holder.pid()),
                     "FileMappedBundleFailed: aes buffer not ok", "error opening encrypted cache item"});
    cases.back().response.crc = -1;
    std::filesystem::resize_file(cases.back().response.file, 40);

    const int before = openDescriptors();
    for (const Case &c : cases) {
        log.observer.clear();
        kyrma::ManagedPtr<std::istream> stream;
        std::string                     error;
        EXPECT_EQ(-1, FileMappedStreamFactory::openStream(&stream, &error, c.response, "id",
                                                          nullptr))
            << c.what;
        EXPECT_FALSE(stream) << c.what;
        EXPECT_EQ(c.error, error) << c.what;
        const auto logged = log.messagesOf("lavm.fmf");
        ASSERT_FALSE(logged.empty()) << c.what;
        EXPECT_EQ(0u, logged.back().find(c.logged)) << c.what << ": " << logged.back();
        EXPECT_EQ(before, openDescriptors()) << c.what << ": nothing stays open";
    }
}

}  // close unnamed namespace
