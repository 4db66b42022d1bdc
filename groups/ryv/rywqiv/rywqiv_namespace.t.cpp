/*
 * Drives the namespace registry through its public operations and checks id assignment, caseless
 * names, climbing lookups, paths, the policy hook and teardown. The fixture gives each of its
 * tests a new registry that holds just the root and has the no-op policy. The two tests outside
 * the fixture build their registry in an inner block, so that the allocator's block count can be
 * read after the registry's destructor has run. Variables are told apart by address alone, so a
 * lookup is checked by which object it returns.
 */
#include <rywqiv_namespace.h>

#include <rywqiv_variable.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using rywqiv::Namespace;
using rywqiv::Variable;

typedef std::vector<std::string_view> Names;

// A policy that counts its calls and stores a substitute when one is set.
class RecordingPolicy final : public Namespace::Policy {
  public:
    // The registry owns the policy and destroys it, so the results go out through pointers. What
    // `calls` and `destroyed` point to must outlive the registry. A null `substitute` lets the
    // given variable through unchanged.
    RecordingPolicy(int *calls, bool *destroyed, Variable *substitute)
    : d_calls_p(calls)
    , d_destroyed_p(destroyed)
    , d_substitute_p(substitute)
    {
    }
    ~RecordingPolicy() override { *d_destroyed_p = true; }

    Variable *prepareVariable(Variable *variable) override
    {
        ++*d_calls_p;
        return d_substitute_p ? d_substitute_p : variable;
    }

  private:
    int      *d_calls_p;
    bool     *d_destroyed_p;
    Variable *d_substitute_p;
};

// Adds nothing to its base: the tests need only distinct objects with distinct addresses.
struct Named final : Variable {};

class NamespaceTest : public ::testing::Test {
  protected:
    NamespaceTest()
    : d_registry(kyrma::ManagedPtr<Namespace::Policy>(), &d_allocator)
    {
    }

    // Declared before the registry so that it is destroyed after it: the registry gives its nodes
    // back to this allocator in its destructor.
    kyrma::TestAllocator d_allocator;
    Namespace            d_registry;
    Named                d_a, d_b, d_c;
};

TEST_F(NamespaceTest, RootIsOneAndNewIdsCountFromTwoNeverReused)
{
    EXPECT_EQ(1u, d_registry.rootId());
    EXPECT_EQ(2u, d_registry.createNamespace(1));
    EXPECT_EQ(3u, d_registry.createNamespace(2));
    EXPECT_EQ(4u, d_registry.createNamespace(1, "named"));
    EXPECT_EQ(0u, d_registry.createNamespace(1, "NAMED")) << "name taken";
    // The taken name above left the counter alone, so the id after 4 is 5, with no gap.
    EXPECT_EQ(5u, d_registry.createNamespace(1)) << "a failure uses no id";
    EXPECT_EQ(0u, d_registry.createNamespace(0));
    EXPECT_EQ(0u, d_registry.createNamespace(99)) << "never handed out";
    EXPECT_TRUE(d_registry.contains(5));
    EXPECT_FALSE(d_registry.contains(6));
}

TEST_F(NamespaceTest, NamesAreCaselessAndTakenNamesKeepTheirEntry)
{
    EXPECT_TRUE(d_registry.addVariable(1, "countdown", &d_a));
    EXPECT_FALSE(d_registry.addVariable(1, "Countdown", &d_b));
    EXPECT_EQ(&d_a, d_registry.lookupVariable(1, {}, "COUNTDOWN"));
    // Only the root exists in this test, so 7 is unknown both for adding and for looking up.
    EXPECT_FALSE(d_registry.addVariable(7, "x", &d_a)) << "unknown id";
    EXPECT_EQ(nullptr, d_registry.lookupVariable(7, {}, "countdown"));

    // Names ordered caselessly are still told apart by their letters.
    EXPECT_TRUE(d_registry.addVariable(1, "countdowns", &d_b));
    // The shorter name is a prefix of the longer one, so a comparison that stopped at the shorter
    // length would take them for one name.
    EXPECT_EQ(&d_b, d_registry.lookupVariable(1, {}, "CountDowns"));
}

TEST_F(NamespaceTest, LookupClimbsToTheNearestDefinition)
{
    const Namespace::Id child      = d_registry.createNamespace(1);
    const Namespace::Id grandchild = d_registry.createNamespace(child);
    ASSERT_TRUE(d_registry.addVariable(1, "x", &d_a));
    EXPECT_EQ(&d_a, d_registry.lookupVariable(grandchild, {}, "x"))
        << "found in the root through an empty middle namespace";

    EXPECT_TRUE(d_registry.addVariable(child, "X", &d_b))
        << "a name of an ancestor does not count as taken";
    // The climb from the grandchild meets the child's entry first and stops. The root still
    // answers with its own variable, since a lookup goes up and never down into children.
    EXPECT_EQ(&d_b, d_registry.lookupVariable(grandchild, {}, "x"));
    EXPECT_EQ(&d_b, d_registry.lookupVariable(child, {}, "x"));
    EXPECT_EQ(&d_a, d_registry.lookupVariable(1, {}, "x"));
    EXPECT_EQ(nullptr, d_registry.lookupVariable(grandchild, {}, "y"));
}

TEST_F(NamespaceTest, RemovalChangesNothingWhenAbsent)
{
    const Namespace::Id child = d_registry.createNamespace(1);
    ASSERT_TRUE(d_registry.addVariable(1, "x", &d_a));
    ASSERT_TRUE(d_registry.addVariable(child, "x", &d_b));
    // The two ways to be absent: an unused name in a known namespace, then an unknown id. Neither
    // may fall back to the root, which has an "x" of its own.
    d_registry.removeVariable(child, "y");
    d_registry.removeVariable(42, "x");
    EXPECT_EQ(&d_b, d_registry.lookupVariable(child, {}, "x"));

    d_registry.removeVariable(child, "X");
    EXPECT_EQ(&d_a, d_registry.lookupVariable(child, {}, "x"))
        << "the root's variable shows again";
    // Removal frees the name for a new entry, although the root still holds an "x".
    EXPECT_TRUE(d_registry.addVariable(child, "x", &d_c));
}

TEST_F(NamespaceTest, PathsFollowNamedChildren)
{
    // The tree has two branches under the root: the named chain a, b and the anonymous chain
    // other, inner. A path can enter only the first.
    const Namespace::Id a     = d_registry.createNamespace(1, "a");
    const Namespace::Id b     = d_registry.createNamespace(a, "b");
    const Namespace::Id other = d_registry.createNamespace(1);
    const Namespace::Id inner = d_registry.createNamespace(other);
    ASSERT_TRUE(d_registry.addVariable(b, "v", &d_a));
    ASSERT_TRUE(d_registry.addVariable(a, "v", &d_b));

    const Names ab{"A", "b"}, justA{"a"}, missing{"a", "c"}, justB{"b"};
    EXPECT_EQ(&d_a, d_registry.findVariable(ab, "V"));
    EXPECT_EQ(&d_b, d_registry.findVariable(justA, "v"));
    EXPECT_EQ(nullptr, d_registry.findVariable(missing, "v"));
    EXPECT_EQ(nullptr, d_registry.findVariable(justB, "v"))
        << "findVariable starts at the root";

    EXPECT_EQ(&d_a, d_registry.lookupVariable(inner, ab, "v"))
        << "the path's first name is found by climbing";
    // Seen from `a`, the name "b" is a child right there, so the climb ends at its first step and
    // "v" is read in `b`. The same path failed above because the root has no child "b".
    EXPECT_EQ(&d_a, d_registry.lookupVariable(a, justB, "v"));
    // The climb from `inner` reaches the root and finds "a", but the walk down then stops at "c".
    // No further search is made.
    EXPECT_EQ(nullptr, d_registry.lookupVariable(inner, missing, "v"));

    // A variable named like the path's first name stops the climb there,
    // where the path then leads nowhere.
    ASSERT_TRUE(d_registry.addVariable(other, "a", &d_c));
    EXPECT_EQ(nullptr, d_registry.lookupVariable(inner, ab, "v"));
}

TEST(NamespacePolicyTest, PolicyPreparesEachNewVariableAndDiesWithTheRegistry)
{
    kyrma::TestAllocator allocator;
    int                  calls     = 0;
    bool                 destroyed = false;
    Named                given, substitute;
    {
        Namespace registry(
            kyrma::ManagedPtrUtil::make<RecordingPolicy>(&allocator, &calls,
                                                         &destroyed,
                                                         &substitute),
            &allocator);
        EXPECT_TRUE(registry.addVariable(1, "x", &given));
        EXPECT_EQ(&substitute, registry.lookupVariable(1, {}, "x"));
        // Of the three calls only the first reaches the policy: here the name is taken, and in the
        // next call id 3 does not exist.
        EXPECT_FALSE(registry.addVariable(1, "x", &given));
        EXPECT_FALSE(registry.addVariable(3, "y", &given));
        EXPECT_EQ(1, calls) << "failures do not consult the policy";
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(NamespaceDestructionTest, DeepChainsAndManyNamespacesAreFreed)
{
    kyrma::TestAllocator allocator;
    {
        Namespace     registry(kyrma::ManagedPtr<Namespace::Policy>(),
                               &allocator);
        Namespace::Id id = registry.rootId();
        // Each namespace becomes the parent of the next, which gives one chain 100000 levels below
        // the root, with ids 2 to 100001. Code that recursed once per level, in lookup or in
        // teardown, could exhaust the stack here.
        for (int i = 0; i < 100000; ++i) {
            id = registry.createNamespace(id);
        }
        EXPECT_EQ(100001u, id);
        Named deep;
        ASSERT_TRUE(registry.addVariable(1, "deep", &deep));
        // The variable sits in the root, so this lookup climbs the whole chain.
        EXPECT_EQ(&deep, registry.lookupVariable(id, {}, "deep"));
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // close unnamed namespace
