/*
 * Checks the path functions mainly with tables of inputs and expected results, one loop per table.
 * A null expected result marks a row where the call must fail with -1 and leave its output alone.
 * Separate tests cover input that views the output string and strings that draw memory from a test
 * allocator, which must have no blocks in use once those strings are gone.
 */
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
        // Holds the source line of the row, so that a failure message from the shared loop points
        // at the case that failed.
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
    // The rows include paths of separators only, where the root is the whole path, and a backslash
    // path, where it is 0.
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
        // Both outputs start with a marker text, so a failed call that wrote to its output would
        // show up in the comparisons below.
        std::string leaf    = "unchanged";
        std::string dirname = "unchanged";
        EXPECT_EQ(c.leaf ? 0 : -1, Util::getLeaf(c.path, &leaf))
            << "line " << c.line;
        // A row with no leaf expects the marker back; the other rows expect the leaf without its
        // trailing separators, such as "b" for "/a/b//".
        EXPECT_EQ(c.leaf ? c.leaf : "unchanged", leaf) << "line " << c.line;
        EXPECT_EQ(c.dirname ? 0 : -1, Util::getDirname(c.path, &dirname))
            << "line " << c.line;
        // For "/a//b" the expected name is "/a/", because only the one separator next to the leaf
        // is dropped.
        EXPECT_EQ(c.dirname ? c.dirname : "unchanged", dirname)
            << "line " << c.line;
        // `hasLeaf` must agree with the success of `getLeaf` on the same path.
        EXPECT_EQ(c.leaf != nullptr, Util::hasLeaf(c.path))
            << "line " << c.line;

        std::string basename = "unchanged";
        EXPECT_EQ(c.leaf ? 0 : -1, Util::getBasename(c.path, &basename))
            << "line " << c.line;
        // Compared with the result of `getLeaf` rather than with the table, so failing rows also
        // check that both outputs still hold the marker.
        EXPECT_EQ(leaf, basename) << "line " << c.line;
    }
}

TEST(PathUtilTest, ResultMayBeTheInputAndMayUseAnAllocator)
{
    std::string path = "/var/log/sorvel/";
    // The view passed in refers to the string being overwritten, so the positions have to be found
    // before the assignment.
    EXPECT_EQ(0, Util::getDirname(path, &path));
    EXPECT_EQ("/var/log", path);
    // Works on the "/var/log" left by the call above, so the order of these calls matters.
    EXPECT_EQ(0, Util::getLeaf(path, &path));
    EXPECT_EQ("log", path);

    // Declared outside the inner block so that it outlives the string that uses it and can be
    // queried afterwards.
    kyrma::TestAllocator ta;
    {
        std::pmr::string result(&ta);
        // Components of 100 characters are too long for the string's internal buffer, so storing
        // them must go through the allocator.
        const std::string longPath = "/" + std::string(100, 'd') + "/"
                                   + std::string(100, 'f');
        EXPECT_EQ(0, Util::getLeaf(longPath, &result));
        EXPECT_EQ(std::string(100, 'f'), std::string_view(result));
        EXPECT_EQ(0, Util::getDirname(longPath, &result));
        EXPECT_EQ("/" + std::string(100, 'd'), std::string_view(result));
        // Shows that the result string really used `ta`, without fixing how many allocations that
        // takes.
        EXPECT_LT(0, ta.numAllocations());
    }
    // The string was destroyed at the end of the block, so its memory must have been returned by
    // now.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(PathUtilTest, PopLeafKeepsTheRoot)
{
    const char *NONE = nullptr;   // no leaf: -1 and no change
    struct Case {
        int              line;
        const char      *path;
        const char      *result;
    } cases[] = {
        {__LINE__, "",          NONE},
        {__LINE__, "/",         NONE},
        {__LINE__, "//",        NONE},
        {__LINE__, "a",         ""},
        {__LINE__, "a/",        ""},
        {__LINE__, "a/b/c",     "a/b"},
        {__LINE__, "a/b//c//",  "a/b"},
        {__LINE__, "/a",        "/"},
        {__LINE__, "//a",       "//"},
        {__LINE__, "/a/b",      "/a"},
    };
    for (const Case &c : cases) {
        // A fresh copy for each row, since `popLeaf` edits the string in place.
        std::string path = c.path;
        EXPECT_EQ(c.result ? 0 : -1, Util::popLeaf(&path)) << "line " << c.line;
        // On failure the string must still equal the input. "a/b//c//" expects "a/b": the
        // separators on both sides of the leaf go with it.
        EXPECT_EQ(c.result ? c.result : c.path, path) << "line " << c.line;
    }
}

TEST(PathUtilTest, AppendRawAndAppendIfRelative)
{
    const char *REFUSED = nullptr;   // appendIfRelative: -1, no change
    struct Case {
        int         line;
        const char *path;
        const char *segment;
        const char *raw;        // appendRaw
        const char *relative;   // appendIfRelative
    } cases[] = {
        {__LINE__, "",       "a",     "a",        "a"},
        {__LINE__, "/",      "a",     "/a",       "/a"},
        {__LINE__, "//",     "a",     "//a",      "/a"},
        {__LINE__, "d",      "a",     "d/a",      "d/a"},
        {__LINE__, "/d",     "a/b",   "/d/a/b",   "/d/a/b"},
        {__LINE__, "/d/",    "a",     "/d//a",    "/d/a"},
        {__LINE__, "/d//",   "a//",   "/d///a//", "/d/a"},
        {__LINE__, "/d",     "",      "/d",       "/d"},
        {__LINE__, "/d/",    "",      "/d/",      "/d"},
        {__LINE__, "/d",     "/a",    "/d//a",    REFUSED},
        {__LINE__, "/d",     "//s/x", "/d///s/x", REFUSED},
    };
    for (const Case &c : cases) {
        // Each function gets its own copy of the path. For "/d/" and "a" the raw append keeps the
        // trailing separator and gives "/d//a", while `appendIfRelative` trims it first and gives
        // "/d/a".
        std::string raw = c.path;
        Util::appendRaw(&raw, c.segment);
        EXPECT_EQ(c.raw, raw) << "line " << c.line;

        std::string relative = c.path;
        EXPECT_EQ(c.relative ? 0 : -1,
                  Util::appendIfRelative(&relative, c.segment))
            << "line " << c.line;
        // A refused segment, one with a root such as "/a", must leave the path as it was.
        EXPECT_EQ(c.relative ? c.relative : c.path, relative)
            << "line " << c.line;

        std::string valid = c.path;  // the forwarding name, same result
        EXPECT_EQ(c.relative ? 0 : -1, Util::appendIfValid(&valid, c.segment))
            << "line " << c.line;
        EXPECT_EQ(relative, valid) << "line " << c.line;
    }
}

TEST(PathUtilTest, AppendIfRelativeOfAPartOfThePathItself)
{
    // The segment views the path's own storage, which the call changes.
    std::string path = "/data/logs/";
    // The view covers "data", bytes 1 to 4 of `path`. The trailing separator is trimmed and
    // "/data" is added.
    EXPECT_EQ(0, Util::appendIfRelative(
                     &path, std::string_view(path).substr(1, 4)));
    EXPECT_EQ("/data/logs/data", path);

    kyrma::TestAllocator ta;
    {
        // The path is 42 characters long, enough to need memory from `ta` rather than the string's
        // internal buffer.
        std::pmr::string pmrPath("/" + std::string(40, 'p') + "/", &ta);
        EXPECT_EQ(0, Util::appendIfRelative(&pmrPath, "leaf/"));
        EXPECT_EQ("/" + std::string(40, 'p') + "/leaf",
                  std::string_view(pmrPath));
        // Removes the "leaf" appended above, so the next append starts from the path without a
        // trailing separator.
        EXPECT_EQ(0, Util::popLeaf(&pmrPath));
        Util::appendRaw(&pmrPath, "x");
        EXPECT_EQ("/" + std::string(40, 'p') + "/x",
                  std::string_view(pmrPath));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
