/*
 * Tests the call tree on small hand-built trees whose expected results can be worked out on paper.
 * Trees are compared as compact strings, and datum values as JSON text, so one comparison covers
 * structure, order and numbers together.
 */
#include <zu3u_profiletree.h>

#include <zuku_jsonutil.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using zu3u::ProfileTree;
typedef ProfileTree::Node Node;

// All nodes share one script name, so in these trees functions differ only by name and line.
Node *add(Node *parent, const char *name, int line, std::uint64_t self)
{
    return parent->addChild(std::make_unique<Node>(name, "s.js", line, self));
}

// (root) -> main(1) -> a(3) -> c(2)
//                   -> b(1) -> c(4)
std::unique_ptr<Node> sampleTree()
{
    // Function c appears twice with the same name and line but different callers, which gives the
    // inversion something to merge.
    auto  root = std::make_unique<Node>("(root)", "", 0);
    Node *main = add(root.get(), "main", 1, 1);
    Node *a    = add(main, "a", 10, 3);
    add(a, "c", 30, 2);
    Node *b = add(main, "b", 20, 1);
    add(b, "c", 30, 4);
    return root;
}

// "name:self/total[children]" of a tree, for compact comparisons.
std::string shape(const Node &node)
{
    std::string text = node.functionName + ":" +
                       std::to_string(node.selfSamples) + "/" +
                       std::to_string(node.totalSamples);
    if (!node.children.empty()) {
        text += "[";
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            // Children are listed in stored order, so a change in sibling order fails the
            // comparison too.
            text += (i ? " " : "") + shape(*node.children[i]);
        }
        text += "]";
    }
    return text;
}

TEST(ProfileTreeTest, TotalsAreSubtreeSums)
{
    std::unique_ptr<Node> root = sampleTree();
    ProfileTree::computeTotals(root.get());
    // main's total is its own 1 plus 5 from a (3 + 2) and 5 from b (1 + 4), which makes 11.
    EXPECT_EQ("(root):0/11[main:1/11[a:3/5[c:2/2] b:1/5[c:4/4]]]",
              shape(*root));
}

TEST(ProfileTreeTest, InversionCreditsOwnSamplesAlongTheReversedPath)
{
    std::unique_ptr<Node> root = sampleTree();
    ProfileTree::computeTotals(root.get());
    // Top-level nodes appear in the order the walk first meets a sampled function: main, a, c, b.
    // The second c finds the existing node, whose total becomes 2 + 4 = 6, with a and b as
    // separate callers below it.
    std::unique_ptr<Node> bottomUp = ProfileTree::invert(*root);
    // The sampled functions at the top, their callers below; c's two call
    // paths merge into one node; the outermost caller holds the samples.
    EXPECT_EQ("(root):0/11[main:1/1 a:0/3[main:3/3] "
              "c:0/6[a:0/2[main:2/2] b:0/4[main:4/4]] b:0/1[main:1/1]]",
              shape(*bottomUp));
}

TEST(ProfileTreeTest, CallUidIsStablePerFunction)
{
    // One name is a literal and the other a std::string, so the id has to depend on the characters
    // and not on where they are stored.
    EXPECT_EQ(ProfileTree::callUid("f", "s.js", 3),
              ProfileTree::callUid(std::string("f"), "s.js", 3));
    EXPECT_NE(ProfileTree::callUid("f", "s.js", 3),
              ProfileTree::callUid("f", "s.js", 4));
    // Without a separator both calls would hash the same bytes, "fs.js3".
    EXPECT_NE(ProfileTree::callUid("f", "s.js", 3),
              ProfileTree::callUid("fs.js", "", 3)) << "fields are separated";
    // The same in every process and build: ids may be compared across
    // profile files (32-bit FNV-1a of name, NUL, script, NUL, line).
    EXPECT_EQ(0x3a305202u, ProfileTree::callUid("(root)", "", 0));
}

TEST(ProfileTreeTest, NodeValuesKeepTheirMemberOrder)
{
    kyrma::TestAllocator ta;
    Node                 root("(root)", "", 0);
    add(&root, "f", 7, 2);
    ProfileTree::computeTotals(&root);
    // At 0.5 milliseconds per sample, f's 2 samples give a time of 1, while the root has a total
    // time of 1 and a self time of 0.
    kemd::Datum value = ProfileTree::toDatum(root, 0.5, &ta);
    std::pmr::string json;
    ASSERT_EQ(0, zuku::JsonUtil::toJsonString(&json, value));
    // The id is converted to int here as in toDatum(), so an id with its top bit set is expected
    // as a negative number.
    std::string f = "{\"functionName\":\"f\",\"url\":\"s.js\",\"lineNumber\":7,"
                    "\"totalTime\":1,\"selfTime\":1,\"numberOfSelfCalls\":2,"
                    "\"numberOfCalls\":2,\"visible\":true,\"callUID\":" +
                    std::to_string(int(ProfileTree::callUid("f", "s.js", 7))) +
                    ",\"children\":[]}";
    std::string expected =
        "{\"functionName\":\"(root)\",\"url\":\"\",\"lineNumber\":0,"
        "\"totalTime\":1,\"selfTime\":0,\"numberOfSelfCalls\":0,"
        "\"numberOfCalls\":2,\"visible\":true,\"callUID\":" +
        std::to_string(int(ProfileTree::callUid("(root)", "", 0))) +
        ",\"children\":[" + f + "]}";
    EXPECT_EQ(expected, std::string(json));
    // A plain datum does not free itself, so it is destroyed explicitly with the allocator that
    // built it before the blocks are counted.
    kemd::Datum::destroy(value, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
