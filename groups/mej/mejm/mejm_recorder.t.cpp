/*
 * Exercises the recorder's static functions, first on plain strings and then on real files. The
 * string tests cover parsing the control text, choosing a level, and forming names and time
 * stamps. The file tests get a fresh temporary root with a recording folder and an outside folder
 * side by side. They pass a parsed count and word to the step that rewrites or deletes the control
 * file, and plant links in the recording folder to check that nothing outside it changes.
 */
#include <mejm_recorder.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace mejm_recorder_t {
namespace {

TEST(RecorderTest, ParsesACountAndOneWord)
{
    // The number ends at the first character that can't belong to it, so "0x debug" gives count 0
    // and word "x" with no space between them. Both ends of the int range are accepted;
    // 2147483648, one above the top, is an error and isn't clamped.
    struct Case {
        const char *text;
        int         rc;
        int         count;
        const char *word;
    } cases[] = {
        {"3 debug", 0, 3, "debug"},
        {"\n 12\tprofiling more words", 0, 12, "profiling"},
        {"+2 serialization", 0, 2, "serialization"},
        {"-1 debug", 0, -1, "debug"},
        {"0x debug", 0, 0, "x"},
        {"2147483647 w", 0, 2147483647, "w"},
        {"-2147483648 w", 0, -2147483647 - 1, "w"},
        {"2147483648 w", -1, 0, ""},
        {"99999999999999999999999 w", -1, 0, ""},
        {"debug 3", -1, 0, ""},
        {"3", -1, 0, ""},
        {"3   \n", -1, 0, ""},
        {"", -1, 0, ""},
        {"- 3 debug", -1, 0, ""},
    };
    for (const Case &c : cases) {
        mejm::Recorder::ControlFile control;
        EXPECT_EQ(c.rc, mejm::Recorder::parseControlFile(&control, c.text))
            << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(c.count, control.count) << c.text;
            EXPECT_EQ(c.word, control.word) << c.text;
        }
    }
}

TEST(RecorderTest, OptionsAreWholeWordsWithoutCase)
{
    struct Case {
        const char *options;
        int         level;
        bool        debugAfter;  // starting from true
    } cases[] = {
        {"debug", 2, true},       {"Debug", 2, true},
        {"SERIALIZATION", 2, false}, {"profiling", 3, false},
        {"debug ", 0, true},      {" debug", 0, true},
        {"debugging", 0, true},   {"", 0, true},
    };
    for (const Case &c : cases) {
        bool debug = true;
        EXPECT_EQ(c.level, mejm::Recorder::levelForOptions(c.options, &debug))
            << c.options;
        EXPECT_EQ(c.debugAfter, debug) << c.options;
    }
    // With no match the level is 0 and the flag stays as it was: true in the table above, false
    // here.
    bool debug = false;
    EXPECT_EQ(0, mejm::Recorder::levelForOptions("other", &debug));
    EXPECT_FALSE(debug);
}

TEST(RecorderTest, NamesOfControlFilesAndArchives)
{
    EXPECT_EQ("my app-1.merecord", mejm::Recorder::controlFileName("My App-1"));
    // Lower-casing touches ASCII letters alone: T becomes t while the two-byte capital before it
    // keeps its bytes.
    EXPECT_EQ("\xc3\x89t\xc3\xa9.merecord",
              mejm::Recorder::controlFileName("\xc3\x89T\xc3\xa9"));
    EXPECT_TRUE(mejm::Recorder::isSafeApplicationName("My App"));
    EXPECT_TRUE(mejm::Recorder::isSafeApplicationName("..."));
    // The explicit length 3 keeps the null byte inside the last name; without it the string would
    // end at "a", which is an ordinary name.
    for (const std::string &name :
         {std::string(), std::string("."), std::string(".."),
          std::string("a/b"), std::string("/abs"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(mejm::Recorder::isSafeApplicationName(name)) << name;
    }

    std::string tag, file;
    // The split is at the first colon, which stays with the tag, so the later colon belongs to the
    // file name.
    mejm::Recorder::splitArchiveName(&tag, &file, "konx:a:b");
    EXPECT_EQ("konx:", tag);
    EXPECT_EQ("a:b", file);
    mejm::Recorder::splitArchiveName(&tag, &file, "plain");
    EXPECT_EQ("", tag);
    EXPECT_EQ("plain", file);
}

TEST(RecorderTest, TheStampIsTheMachineLocalTime)
{
    const char *saved = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv. Later the pointer is
    // just compared with null, to tell an unset TZ from an empty one.
    const std::string previous = saved ? saved : "";
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    // 2024-06-10 06:13:20 UTC is 15:13:20 in Tokyo.
    EXPECT_EQ("20240610-151320", mejm::Recorder::stamp(1718000000));
    EXPECT_EQ("tla:mearchive-MyApp-20240610-151320.mearch",
              mejm::Recorder::archiveName(true, "MyApp", 1718000000));
    EXPECT_EQ("konx:mearchive-MyApp-20240610-151320.mearch",
              mejm::Recorder::archiveName(false, "MyApp", 1718000000));
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The same second under another zone gives another hour, so the stamp must follow TZ as it is
    // now and not as it was at the first call.
    EXPECT_EQ("20240610-061320", mejm::Recorder::stamp(1718000000));
    if (saved) {
        ::setenv("TZ", previous.c_str(), 1);
    }
    else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// A recording folder and, beside it, a folder standing for the rest of the
// file system.
class RecorderFilesTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mejm_recorder_t.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        d_root    = pattern;
        d_folder  = d_root + "/recording";
        d_outside = d_root + "/outside";
        ASSERT_EQ(0, ::mkdir(d_folder.c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(d_outside.c_str(), 0700));
    }
    void TearDown() override
    {
        std::system(("rm -rf '" + d_root + "'").c_str());
    }

    static void write(const std::string &path, const std::string &text)
    {
        // The temporary stream closes at the end of the statement, so the whole text is in the
        // file before the next step reads it.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string contents(const std::string &path)
    {
        std::ifstream     in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool isLink(const std::string &path)
    {
        struct stat status;
        // lstat describes the link itself; stat would describe its target and never report a link.
        return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    }

    std::string d_root;
    std::string d_folder;
    std::string d_outside;
};

TEST_F(RecorderFilesTest, TheRewriteReplacesTheFileAndKeepsItsMode)
{
    const std::string control = d_folder + "/app.merecord";
    write(control, "3 debug");
    // 0640 differs from the 0600 that mkstemp gives and from the 0644 of a plain create under the
    // usual umask, so finding it later shows that the mode was carried over.
    ASSERT_EQ(0, ::chmod(control.c_str(), 0640));
    mejm::Recorder::ControlFile parsed;
    ASSERT_EQ(0, mejm::Recorder::readControlFile(&parsed, control));
    EXPECT_EQ(0, mejm::Recorder::advanceControlFile(control, parsed));
    EXPECT_EQ("2 debug", contents(control));
    struct stat status;
    ASSERT_EQ(0, ::stat(control.c_str(), &status));
    EXPECT_EQ(0640u, status.st_mode & 07777);
    // Nothing is left beside it.
    EXPECT_EQ(0, std::system(("test \"$(ls -A '" + d_folder
                              + "')\" = app.merecord").c_str()));
}

TEST_F(RecorderFilesTest, AControlFileThatIsALinkIsNeverWrittenThrough)
{
    const std::string target  = d_outside + "/victim";
    const std::string control = d_folder + "/app.merecord";
    write(target, "3 debug");
    ASSERT_EQ(0, ::symlink(target.c_str(), control.c_str()));

    // Reading refuses the link: the run records nothing.
    mejm::Recorder::ControlFile parsed;
    EXPECT_EQ(-1, mejm::Recorder::readControlFile(&parsed, control));

    // A link that appears between the read and the rewrite is replaced,
    // not followed.
    parsed.count = 3;
    parsed.word  = "debug";
    EXPECT_EQ(0, mejm::Recorder::advanceControlFile(control, parsed));
    EXPECT_EQ("3 debug", contents(target));
    EXPECT_FALSE(isLink(control));
    EXPECT_EQ("2 debug", contents(control));

    // The last run deletes the link itself, never its target.
    ASSERT_EQ(0, ::unlink(control.c_str()));
    ASSERT_EQ(0, ::symlink(target.c_str(), control.c_str()));
    // From 1 the count would reach 0, so the file is deleted here, where 3 above was rewritten as
    // 2.
    parsed.count = 1;
    EXPECT_EQ(0, mejm::Recorder::advanceControlFile(control, parsed));
    EXPECT_FALSE(isLink(control));
    EXPECT_EQ("3 debug", contents(target));
}

TEST_F(RecorderFilesTest, ArchivePathsThroughLinksAreRefused)
{
    // A "Timeline" that leads elsewhere, and an archive file planted as a
    // link inside a real one.
    std::string path;
    ASSERT_EQ(0, ::symlink(d_outside.c_str(), (d_folder + "/Timeline").c_str()));
    EXPECT_EQ(-1, mejm::Recorder::buildTimelinePath(&path, d_folder, "run/a.mearch"));
    // The refusal must come before any folder is made: "run" hasn't appeared at the link's target.
    EXPECT_NE(0, ::access((d_outside + "/run").c_str(), F_OK));
    ASSERT_EQ(0, ::unlink((d_folder + "/Timeline").c_str()));

    ASSERT_EQ(0, mejm::Recorder::buildTimelinePath(&path, d_folder, "run/a.mearch"));
    EXPECT_EQ(d_folder + "/Timeline/run/a.mearch", path);
    const std::string target = d_outside + "/victim";
    write(target, "kept");
    // Possible because the successful call has already made Timeline/run, though not the archive
    // file itself.
    ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
    EXPECT_EQ(-1, mejm::Recorder::buildTimelinePath(&path, d_folder, "run/a.mearch"));
    ASSERT_EQ(0, ::symlink(d_outside.c_str(), (d_folder + "/Timeline/sub").c_str()));
    EXPECT_EQ(-1, mejm::Recorder::buildTimelinePath(&path, d_folder, "sub/b.mearch"));
    EXPECT_EQ("kept", contents(target));
}

}  // close unnamed namespace
}  // close namespace mejm_recorder_t
