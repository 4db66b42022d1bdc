#include <kems_pathutil.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

typedef kems::PathUtil Util;

TEST(PathUtilTest, RootIsTheRunOfLeadingSeparators)
{
    struct Case {
        int              line;
        std::string_view path;
        std::size_t      root;
    } cases[] = {
        {__LINE__, "",            0},
        {__LINE__, "relative/x",  0},
        {__LINE__, "x",           0},
        {__LINE__, "/dir",        1},
        {__LINE__, "/dir/x/",     1},
        {__LINE__, "//server/x",  2},
        {__LINE__, "///",         3},
        {__LINE__, "/",           1},
        {__LINE__, "C:\\dir",     0},   // no drive letters here
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.root, Util::rootLength(c.path)) << "line " << c.line;
    }
}

TEST(PathUtilTest, LeafAndDirname)
{
    const char *NONE = nullptr;   // no leaf: both fail with -1
    struct Case {
        int              line;
        std::string_view path;
        const char      *leaf;
        const char      *dirname;
    } cases[] = {
        {__LINE__, "",               NONE,     NONE},
        {__LINE__, "/",              NONE,     NONE},
        {__LINE__, "///",            NONE,     NONE},
        {__LINE__, "a",              "a",      ""},
        {__LINE__, "a/",             "a",      ""},
        {__LINE__, "a/b",            "b",      "a"},
        {__LINE__, "/a",             "a",      "/"},
        {__LINE__, "/a/",            "a",      "/"},
        {__LINE__, "//a",            "a",      "//"},
        {__LINE__, "/a/b/",          "b",      "/a"},
        {__LINE__, "/a/b//",         "b",      "/a"},
        {__LINE__, "/usr/lib/x.so",  "x.so",   "/usr/lib"},
        {__LINE__, "/a//b",          "b",      "/a/"},
        {__LINE__, "a\\b",           "a\\b",   ""},  // '\\' is a character
    };
    for (const Case &c : cases) {
        std::string leaf    = "unchanged";
        std::string dirname = "unchanged";
        EXPECT_EQ(c.leaf ? 0 : -1, Util::getLeaf(c.path, &leaf))
            << "line " << c.line;
        EXPECT_EQ(c.leaf ? c.leaf : "unchanged", leaf) << "line " << c.line;
        EXPECT_EQ(c.dirname ? 0 : -1, Util::getDirname(c.path, &dirname))
            << "line " << c.line;
        EXPECT_EQ(c.dirname ? c.dirname : "unchanged", dirname)
            << "line " << c.line;
        EXPECT_EQ(c.leaf != nullptr, Util::hasLeaf(c.path))
            << "line " << c.line;

        std::string basename = "unchanged";
        EXPECT_EQ(c.leaf ? 0 : -1, Util::getBasename(c.path, &basename))
            << "line " << c.line;
        EXPECT_EQ(leaf, basename) << "line " << c.line;
    }
}

TEST(PathUtilTest, ResultMayBeTheInputAndMayUseAnAllocator)
{
    std::string path = "/var/log/sorvel/";
    EXPECT_EQ(0, Util::getDirname(path, &path));
    EXPECT_EQ("/var/log", path);
    EXPECT_EQ(0, Util::getLeaf(path, &path));
    EXPECT_EQ("log", path);

    kyrma::TestAllocator ta;
    {
        std::pmr::string result(&ta);
        const std::string longPath = "/" + std::string(100, 'd') + "/"
                                   + std::string(100, 'f');
        EXPECT_EQ(0, Util::getLeaf(longPath, &result));
        EXPECT_EQ(std::string(100, 'f'), std::string_view(result));
        EXPECT_EQ(0, Util::getDirname(longPath, &result));
        EXPECT_EQ("/" + std::string(100, 'd'), std::string_view(result));
        EXPECT_LT(0, ta.numAllocations());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
