/*
 * Tests path elements from construction through printing to cloning. The tests build chains of
 * elements that each point at their parent, and compare the printed text, which shows kinds,
 * values and order at once. The clone tests also count blocks in a test allocator: a clone takes
 * one block per element, and all of them must come back, whether deleteClone frees the finished
 * copy or an allocation fails halfway.
 */
#include <meft_objectpath.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

using meft::ObjectPath;

std::string printed(const ObjectPath &path)
{
    std::ostringstream out;
    path.print(out);
    return out.str();
}

TEST(ObjectPathTest, ProcessRootsExistFromStaticInitialisation)
{
    const ObjectPath *root = ObjectPath::processRoot();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(ObjectPath::e_ROOT, root->kind());
    EXPECT_EQ("<root>", root->name());
    EXPECT_EQ(nullptr, root->parent());
    EXPECT_EQ("<root>", printed(*root));
    const ObjectPath *arguments = ObjectPath::argumentsRoot();
    ASSERT_NE(nullptr, arguments);
    EXPECT_EQ(ObjectPath::e_ROOT, arguments->kind());
    EXPECT_EQ("arguments", printed(*arguments));
    EXPECT_EQ(nullptr, arguments->parent());
}

TEST(ObjectPathTest, ElementsWithoutParentHangUnderTheProcessRoot)
{
    const ObjectPath index(3, nullptr);
    const ObjectPath name("count", nullptr);
    const ObjectPath elided = ObjectPath::makeCall(nullptr);
    EXPECT_EQ(ObjectPath::processRoot(), index.parent());
    EXPECT_EQ(ObjectPath::processRoot(), name.parent());
    EXPECT_EQ(ObjectPath::processRoot(), elided.parent());
    EXPECT_EQ("<root>[3]", printed(index));
    EXPECT_EQ("<root>.count", printed(name));
    EXPECT_EQ("<root>(...)", printed(elided));
}

TEST(ObjectPathTest, PrintsFromTheRootOutward)
{
    const ObjectPath list("list", nullptr);
    const ObjectPath second(2, &list);
    const ObjectPath a("a", &second);
    const ObjectPath x("x", nullptr);
    const ObjectPath elided = ObjectPath::makeCall(&x);
    // An empty name still makes a name element, so its dot is printed with nothing after it.
    const ObjectPath empty("", &x);
    const ObjectPath argument(1, ObjectPath::argumentsRoot());
    // With a single argument this is a root of its own, so paths built on it start with "options"
    // and not with "<root>".
    const ObjectPath own("options");
    const ObjectPath size(&own, "size");   // parent-first forms
    const ObjectPath third(&size, 2);
    struct Case {
        // The row's place in the source, so that a failure message points at the case.
        int               line;
        const ObjectPath *path;
        const char       *expected;
    } k_CASES[] = {
        {__LINE__, &a, "<root>.list[2].a"},
        {__LINE__, &elided, "<root>.x(...)"},
        {__LINE__, &empty, "<root>.x."},
        {__LINE__, &argument, "arguments[1]"},
        {__LINE__, &third, "options.size[2]"},
    };
    for (const Case &c : k_CASES) {
        EXPECT_EQ(c.expected, printed(*c.path)) << "line " << c.line;
    }

    // Indices in decimal whatever the stream's base; level and spaces per
    // level change nothing.
    std::ostringstream out;
    // The index comes out as -17 although the stream is in hex, and 255 still prints as ff, so
    // printing a path neither follows nor resets the stream's base.
    out << std::hex << ObjectPath(-17, &own) << ' ' << 255 << ' ';
    a.print(out, 3, 4);
    EXPECT_EQ("options[-17] ff <root>.list[2].a", out.str());
}

TEST(ObjectPathTest, ElementsHoldTheirKindAndValue)
{
    const ObjectPath root("<root>");
    const ObjectPath index(4, &root);
    const ObjectPath property("x", &index);
    const ObjectPath call = ObjectPath::makeCall(&property);
    EXPECT_EQ(ObjectPath::e_ROOT, root.kind());
    EXPECT_EQ(ObjectPath::e_NAME_VALUE, root.valueKind());
    EXPECT_EQ(ObjectPath::e_INDEX, index.kind());
    EXPECT_EQ(ObjectPath::e_INDEX_VALUE, index.valueKind());
    EXPECT_EQ(4, index.index());
    EXPECT_EQ(&root, index.parent());
    EXPECT_EQ(ObjectPath::e_NAME, property.kind());
    EXPECT_EQ(ObjectPath::e_NAME_VALUE, property.valueKind());
    EXPECT_EQ("x", property.name());
    EXPECT_EQ(ObjectPath::e_ELIDED, call.kind());
    EXPECT_EQ(ObjectPath::e_NO_VALUE, call.valueKind());
}

TEST(ObjectPathTest, CloneCopiesTheWholeChainSharingNameCharacters)
{
    kyrma::TestAllocator ta;
    ObjectPath          *copy = nullptr;
    // Declared outside the block because the clone goes on viewing these characters after the
    // source elements have ended.
    std::string          name = "settings";
    {
        const ObjectPath top(name, nullptr);
        const ObjectPath list("list", &top);
        const ObjectPath item(7, &list);
        const ObjectPath call = ObjectPath::makeCall(&item);
        copy = call.clone(&ta);
        ASSERT_NE(nullptr, copy);
        // One element per allocation, the process root included.
        EXPECT_EQ(5, ta.numBlocksInUse());
        // Walks both chains in step. The loop continues while either has elements left, so a
        // difference in length fails an assertion instead of ending the walk unnoticed.
        for (const ObjectPath *c = copy, *s = &call; c || s;
             c = c->parent(), s = s->parent()) {
            ASSERT_NE(nullptr, s);
            ASSERT_NE(nullptr, c);
            EXPECT_NE(s, c);
            EXPECT_EQ(s->kind(), c->kind());
            EXPECT_EQ(s->valueKind(), c->valueKind());
            EXPECT_EQ(s->index(), c->index());
            // Compares addresses, not text: a plain clone must view the very same characters.
            EXPECT_EQ(s->name().data(), c->name().data());
        }
    }
    // The source elements are gone; the copy still prints, and reads the
    // name characters it shares with the caller.
    EXPECT_EQ("<root>.settings.list[7](...)", printed(*copy));
    // Changes one character in place, so the string's storage does not move and the clone's view
    // stays valid while showing the new letter.
    name[0] = 'S';
    EXPECT_EQ("<root>.Settings.list[7](...)", printed(*copy));
    ObjectPath::deleteClone(copy, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
    ObjectPath::deleteClone(nullptr, &ta);
}

TEST(ObjectPathTest, CloneWithNamesOwnsTheNameCharacters)
{
    kyrma::TestAllocator ta;
    ObjectPath          *copy = nullptr;
    {
        // Both strings end with this block, so the print after it depends on the characters stored
        // in the clone's own blocks.
        std::string      top  = "settings";
        std::string      name = "list";
        const ObjectPath a(top, nullptr);
        const ObjectPath b(name, &a);
        const ObjectPath c(3, &b);
        copy = c.cloneWithNames(&ta);
        ASSERT_NE(nullptr, copy);
        // Four blocks for "<root>", "settings", "list" and the index: names add none, since their
        // characters lie behind the element in the same block.
        EXPECT_EQ(4, ta.numBlocksInUse());
        EXPECT_NE(name.data(), copy->parent()->name().data());
        // The new texts are as long as the old ones and fit the existing storage, so a clone still
        // viewing it would show the X and Y characters.
        top  = "XXXXXXXX";
        name = "YYYY";
    }
    EXPECT_EQ("<root>.settings.list[3]", printed(*copy));
    EXPECT_EQ(ObjectPath::e_INDEX, copy->kind());
    ObjectPath::deleteClone(copy, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());

    // Blocks stay aligned from an allocator that aligns by size.
    kemma::LocalSequentialAllocator<256> sequential;
    // Names of three characters and one make block sizes that are no multiple of the alignment
    // until cloneChain rounds them up.
    const ObjectPath odd("odd", nullptr);
    const ObjectPath oddChild("x", &odd);
    ObjectPath *aligned = oddChild.cloneWithNames(&sequential);
    for (const ObjectPath *c = aligned; c; c = c->parent()) {
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(c) % alignof(ObjectPath));
    }
    EXPECT_EQ("<root>.odd.x", printed(*aligned));

    const ObjectPath a("a", nullptr);
    const ObjectPath b("b", &a);
    // The chain is the process root, a and b, so a full clone needs three blocks, and limits 0 to
    // 2 make each allocation fail in turn.
    for (int limit = 0; limit < 3; ++limit) {
        kyrma::TestAllocator throwing;
        throwing.setAllocationLimit(limit);
        EXPECT_THROW(b.cloneWithNames(&throwing), std::bad_alloc) << limit;
        EXPECT_EQ(0, throwing.numBlocksInUse()) << limit;
    }
}

// Hands out `d_limit` blocks, then returns null.
class NullAfterAllocator : public kyrma::Allocator {
  public:
    explicit NullAfterAllocator(int limit, kyrma::Allocator *upstream)
    : d_limit(limit)
    , d_upstream_p(upstream)
    {}
    void *allocate(size_type size) override
    {
        // The count drops on each call, so once the blocks have run out, later calls get null too.
        return d_limit-- > 0 ? d_upstream_p->allocate(size) : nullptr;
    }
    void deallocate(void *address) override
    {
        // Blocks go back to where they came from, so the upstream's count shows whether a failed
        // clone kept something.
        d_upstream_p->deallocate(address);
    }

  private:
    int               d_limit;
    kyrma::Allocator *d_upstream_p;
};

TEST(ObjectPathTest, CloneFailureFreesWhatWasCopied)
{
    const ObjectPath a("a", nullptr);
    const ObjectPath b(1, &a);
    const ObjectPath c("c", &b);
    // With the process root the chain has four elements. Parents are copied first, so limit 0
    // fails on the root and limit 3 on c itself, with three copies to free.
    for (int limit = 0; limit < 4; ++limit) {
        kyrma::TestAllocator ta;
        NullAfterAllocator   nulls(limit, &ta);
        EXPECT_EQ(nullptr, c.clone(&nulls)) << "limit " << limit;
        EXPECT_EQ(0, ta.numBlocksInUse()) << "limit " << limit;

        kyrma::TestAllocator throwing;
        throwing.setAllocationLimit(limit);
        // The level whose allocation throws frees its parent's copies and rethrows; the levels
        // further out are still waiting for that copy and have nothing to free.
        EXPECT_THROW(c.clone(&throwing), std::bad_alloc) << "limit " << limit;
        EXPECT_EQ(0, throwing.numBlocksInUse()) << "limit " << limit;
    }
}

TEST(ObjectPathTest, LongChains)
{
    // Longer than the printer's short array.
    std::vector<ObjectPath> nodes;
    // Each element keeps the address of the one before it, so the vector must not reallocate while
    // it grows; reserving all 100 places ensures that.
    nodes.reserve(100);
    nodes.emplace_back("root");
    std::string expected = "root";
    for (int i = 1; i < 100; ++i) {
        nodes.emplace_back(i, &nodes.back());
        expected += "[" + std::to_string(i) + "]";
    }
    // Past 32 elements print moves the collected pointers into a vector and continues there; the
    // full text shows that none is lost or swapped at the change.
    EXPECT_EQ(expected, printed(nodes.back()));
    kyrma::TestAllocator ta;
    ObjectPath          *copy = nodes.back().clone(&ta);
    EXPECT_EQ(expected, printed(*copy));
    // The chain starts at its own named root, so the process root adds no block: one root and 99
    // indices.
    EXPECT_EQ(100, ta.numBlocksInUse());
    ObjectPath::deleteClone(copy, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
