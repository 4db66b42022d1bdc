#include <mejm_recorder.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace mejm_recorder_t {
namespace {

TEST(RecorderTest, ParsesACountAndOneWord)
{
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
    bool debug = false;
    EXPECT_EQ(0, mejm::Recorder::levelForOptions("other", &debug));
    EXPECT_FALSE(debug);
}

TEST(RecorderTest, NamesOfControlFilesAndArchives)
{
    EXPECT_EQ("my app-1.merecord", mejm::Recorder::controlFileName("My App-1"));
    EXPECT_EQ("\xc3\x89t\xc3\xa9.merecord",
              mejm::Recorder::controlFileName("\xc3\x89T\xc3\xa9"));
    EXPECT_TRUE(mejm::Recorder::isSafeApplicationName("My App"));
    EXPECT_TRUE(mejm::Recorder::isSafeApplicationName("..."));
    for (const std::string &name :
         {std::string(), std::string("."), std::string(".."),
          std::string("a/b"), std::string("/abs"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(mejm::Recorder::isSafeApplicationName(name)) << name;
    }

    std::string tag, file;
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
    EXPECT_EQ("20240610-061320", mejm::Recorder::stamp(1718000000));
    if (saved) {
        ::setenv("TZ", previous.c_str(), 1);
    }
    else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // close unnamed namespace
}  // close namespace mejm_recorder_t
