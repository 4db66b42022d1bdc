#include <kems_processutil.h>

#include <kyrs_log.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

typedef kems::ProcessUtil ProcUtil;

// A temporary directory holding symbolic links to given targets.
class ProcessUtilLinkTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        d_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kems.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(d_dir.data()));
    }

    void TearDown() override
    {
        for (const std::string &link : d_links) {
            ::unlink(link.c_str());
        }
        ::rmdir(d_dir.c_str());
    }

    // Returns the path of a new link to `target` (which need not exist).
    std::string link(const std::string &target)
    {
        const std::string path = d_dir + "/l" + std::to_string(d_links.size());
        EXPECT_EQ(0, ::symlink(target.c_str(), path.c_str()));
        d_links.push_back(path);
        return path;
    }

    std::string              d_dir;
    std::vector<std::string> d_links;
};

TEST(ProcessUtilTest, ExecutablePathNamesThisProgram)
{
    std::string path;
    ASSERT_EQ(0, ProcUtil::executablePath(&path));
    ASSERT_LT(7u, path.size());
    EXPECT_EQ('/', path[0]);
    EXPECT_EQ("/kems.t", path.substr(path.size() - 7));
    struct stat info;
    EXPECT_EQ(0, ::stat(path.c_str(), &info));

    std::pmr::string pmrPath;
    EXPECT_EQ(0, ProcUtil::executablePath(&pmrPath));
    EXPECT_EQ(path, std::string_view(pmrPath));
}

TEST(ProcessUtilTest, PathBesideExecutableStartsAtItsFolder)
{
    std::string exe;
    ASSERT_EQ(0, ProcUtil::executablePath(&exe));
    const std::string folder = exe.substr(0, exe.rfind('/'));

    std::string path;
    ASSERT_EQ(0, ProcUtil::pathBesideExecutable(&path, "kems.t"));
    EXPECT_EQ(exe, path);
    ASSERT_EQ(0, ProcUtil::pathBesideExecutable(&path, "../x/y/"));
    EXPECT_EQ(folder + "/../x/y", path);
    struct stat beside, itself;
    ASSERT_EQ(0, ProcUtil::pathBesideExecutable(&path, "../" +
                                   folder.substr(folder.rfind('/') + 1)));
    ASSERT_EQ(0, ::stat(path.c_str(), &beside));
    ASSERT_EQ(0, ::stat(folder.c_str(), &itself));
    EXPECT_EQ(itself.st_ino, beside.st_ino);

    kyrs::Log::MessageHandler previous =
        kyrs::Log::setMessageHandler([](int, const char *, int,
                                        const char *) {});
    const std::string before = path;
    EXPECT_EQ(-1, ProcUtil::pathBesideExecutable(&path, "/etc/passwd"));
    kyrs::Log::setMessageHandler(previous);
    EXPECT_EQ(before, path);
}

TEST_F(ProcessUtilLinkTest, AcceptsTargetsShorterThan1040Bytes)
{
    for (std::size_t size : {1u, 259u, 260u, 519u, 520u, 1000u, 1039u}) {
        const std::string target(size, 'p');
        std::string       result;
        EXPECT_EQ(0, ProcUtil::pathFromLink(&result, link(target).c_str()))
            << size;
        EXPECT_EQ(target, result) << size;
    }
}

TEST_F(ProcessUtilLinkTest, RefusesTargetsOf1040BytesOrMore)
{
    for (std::size_t size : {1040u, 2000u}) {
        std::string result = "unchanged";
        EXPECT_EQ(-1, ProcUtil::pathFromLink(&result,
                                         link(std::string(size, 'p')).c_str()))
            << size;
        EXPECT_EQ("unchanged", result) << size;
    }
}

TEST_F(ProcessUtilLinkTest, FailuresAndTargetsThatAreNotUtf8)
{
    kyrs::Log::MessageHandler previous =
        kyrs::Log::setMessageHandler([](int, const char *, int,
                                        const char *) {});
    std::string result = "unchanged";
    EXPECT_EQ(1, ProcUtil::pathFromLink(&result, (d_dir + "/missing").c_str()));
    EXPECT_EQ("unchanged", result);
    EXPECT_EQ(1, ProcUtil::pathFromLink(&result, d_dir.c_str()));  // not a link
    EXPECT_EQ("unchanged", result);
    kyrs::Log::setMessageHandler(previous);

    EXPECT_EQ(1, ProcUtil::pathFromLink(&result, link("/x\xFFy").c_str()));
    EXPECT_EQ("/x\xFFy", result);   // the real bytes, usable with open()
    EXPECT_EQ(0, ProcUtil::pathFromLink(&result, link("/\xC3\xA9t\xC3\xA9")
                                                                  .c_str()));
    EXPECT_EQ("/\xC3\xA9t\xC3\xA9", result);
}

}  // close unnamed namespace
