#include <meft_objectpath.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <iomanip>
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

TEST(ObjectPathTest, PrintsFromTheRootOutward)
{
    const ObjectPath root("options");
    const ObjectPath size(&root, "size");
    const ObjectPath third(&size, 2);
    const ObjectPath call = ObjectPath::makeCall(&third);
    const ObjectPath arguments("arguments");
    const ObjectPath second(&arguments, 2);
    const ObjectPath fifth(&second, 5);
    EXPECT_EQ("options", printed(root));
    EXPECT_EQ("options.size", printed(size));
    EXPECT_EQ("options.size[2]", printed(third));
    EXPECT_EQ("options.size[2](...)", printed(call));
    EXPECT_EQ("arguments[2][5]", printed(fifth));

    std::ostringstream out;
    out << std::hex << ObjectPath(&root, -17) << ' ' << 255;
    EXPECT_EQ("options[-17] ff", out.str());  // indices in decimal
}

TEST(ObjectPathTest, NodesHoldTheirKindAndValue)
{
    const ObjectPath root("<root>");
    const ObjectPath index(&root, 4);
    const ObjectPath property(&index, "x");
    const ObjectPath call = ObjectPath::makeCall(&property);
    EXPECT_EQ(ObjectPath::e_ROOT, root.kind());
    EXPECT_EQ(ObjectPath::e_NAME_VALUE, root.valueKind());
    EXPECT_EQ(nullptr, root.parent());
    EXPECT_EQ(ObjectPath::e_INDEX, index.kind());
    EXPECT_EQ(ObjectPath::e_INDEX_VALUE, index.valueKind());
    EXPECT_EQ(4, index.index());
    EXPECT_EQ(&root, index.parent());
    EXPECT_EQ(ObjectPath::e_PROPERTY, property.kind());
    EXPECT_EQ("x", property.name());
    EXPECT_EQ(ObjectPath::e_CALL, call.kind());
    EXPECT_EQ(ObjectPath::e_NO_VALUE, call.valueKind());
}

TEST(ObjectPathTest, CloneCopiesTheWholeChainSharingNames)
{
    kyrma::TestAllocator ta;
    ObjectPath          *copy = nullptr;
    std::string          name = "settings";
    {
        const ObjectPath root(name);
        const ObjectPath list(&root, "list");
        const ObjectPath item(&list, 7);
        const ObjectPath call = ObjectPath::makeCall(&item);
        copy = call.clone(&ta);
        EXPECT_EQ(1, ta.numAllocations());
        // No node of the copy is a node of the source.
        for (const ObjectPath *c = copy, *s = &call; c;
             c = c->parent(), s = s->parent()) {
            ASSERT_NE(nullptr, s);
            EXPECT_NE(s, c);
            EXPECT_EQ(s->kind(), c->kind());
            EXPECT_EQ(s->valueKind(), c->valueKind());
            EXPECT_EQ(s->index(), c->index());
            // Names are shared references.
            EXPECT_EQ(s->name().data(), c->name().data());
        }
    }
    // The source nodes are gone; the copy's chain still prints.
    EXPECT_EQ("settings.list[7](...)", printed(*copy));
    ObjectPath::deleteClone(copy, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(ObjectPathTest, CloneFailurePropagates)
{
    kyrma::TestAllocator ta;
    const ObjectPath     root("r");
    ta.setAllocationLimit(0);
    EXPECT_THROW(root.clone(&ta), std::bad_alloc);
    EXPECT_EQ(0, ta.numBlocksInUse());
    ObjectPath::deleteClone(nullptr, &ta);
}

TEST(ObjectPathTest, LongChains)
{
    // Longer than the printer's short array.
    std::vector<ObjectPath> nodes;
    nodes.reserve(100);
    nodes.emplace_back("root");
    std::string expected = "root";
    for (int i = 1; i < 100; ++i) {
        nodes.emplace_back(&nodes.back(), i);
        expected += "[" + std::to_string(i) + "]";
    }
    EXPECT_EQ(expected, printed(nodes.back()));
    kyrma::TestAllocator ta;
    ObjectPath          *copy = nodes.back().clone(&ta);
    EXPECT_EQ(expected, printed(*copy));
    EXPECT_EQ(100 * sizeof(ObjectPath), ta.lastAllocatedSize());
    ObjectPath::deleteClone(copy, &ta);
}

}  // namespace
