/*
 * Checks which names the combined group registers, in what order, and that they are gone after its
 * destruction. A recording policy captures the variables as the registry receives them, and
 * lookups by name then tie each captured pointer to its expected position. Further tests cover a
 * null number formatter and a name that is already taken.
 */
#include <ryhf_functionvariables.h>

#include <ryhf_variabletest.t.h>

#include <numformat_numformat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ryhf::FunctionVariables;
using ryhf::VariableTest;

// Records the registration order through the registry's policy, and which
// names a namespace still has.
class RecordingPolicy final : public rywqiv::Namespace::Policy {
  public:
    explicit RecordingPolicy(std::vector<rywqiv::Variable *> *seen)
    : d_seen_p(seen)
    {
    }
    // Returns the variable unchanged, so the pointers recorded here can be compared directly with
    // what `lookupVariable` finds.
    rywqiv::Variable *prepareVariable(rywqiv::Variable *variable) override
    {
        d_seen_p->push_back(variable);
        return variable;
    }

  private:
    std::vector<rywqiv::Variable *> *d_seen_p;
};

// Spelled out instead of taken from `s_NAMES`, so that a changed name or order in the table is
// noticed.
const char *const k_ORDER[] = {"secondstoutc", "utctoseconds", "localtoutc",
                               "timezone",     "utctolocal",   "tzconvert",
                               "numformat",    "dateformat",   "timeformat",
                               "datetimeformat"};

TEST(FunctionVariablesTest, TheTenNamesInRegistrationOrder)
{
    for (int i = 0; i < FunctionVariables::k_NUM_NAMES; ++i) {
        EXPECT_EQ(k_ORDER[i], *FunctionVariables::s_NAMES[i]);
    }
}

TEST(FunctionVariablesTest, RegistersInOrderAndRemovesEverything)
{
    kyrma::TestAllocator            allocator;
    std::vector<rywqiv::Variable *> seen;
    kyrma::Allocator *a = &allocator;
    // The managed pointer gets the same allocator that supplied the policy's memory, since it
    // destroys the policy and returns that memory there.
    rywqiv::Namespace registry(
        kyrma::ManagedPtr<rywqiv::Namespace::Policy>(
            new (a->allocate(sizeof(RecordingPolicy))) RecordingPolicy(&seen),
            a),
        a);
    const rywqiv::Namespace::Id id = registry.createNamespace(registry.rootId());
    const ryhf::NumberFormatter formatter = &NumFormat::formatNumber;
    {
        // A null cache is enough here: registration does not use it, only evaluation does.
        FunctionVariables variables(&registry, &id, nullptr,
                                    [](std::string *z) { *z = "UTC"; },
                                    &formatter);
        EXPECT_TRUE(variables.hasFormatFunctions());
        ASSERT_EQ(10u, seen.size());
        for (int i = 0; i < 10; ++i) {
            // Comparing position `i` of the recording with the lookup of name `i` proves the
            // order, not just the presence of the names.
            EXPECT_EQ(seen[i], registry.lookupVariable(id, {}, k_ORDER[i]))
                << k_ORDER[i];
            EXPECT_NE(nullptr, dynamic_cast<ryhqiv::FunctionVariable *>(seen[i]));
        }
        auto *convert = dynamic_cast<ryhqiv::FunctionVariable *>(
            registry.lookupVariable(id, {}, "tzconvert"));
        ASSERT_NE(nullptr, convert);
        EXPECT_EQ(3, convert->arity());
    }
    for (const char *name : k_ORDER) {
        EXPECT_EQ(nullptr, registry.lookupVariable(id, {}, name)) << name;
    }
}

// The first six names do not depend on the number formatter; the last four exist only with one.
TEST(FunctionVariablesTest, WithoutANumberFormatterNoFormatNames)
{
    VariableTest t;
    {
        FunctionVariables variables(&t.registry(), t.id(), nullptr, {}, nullptr);
        EXPECT_FALSE(variables.hasFormatFunctions());
        for (int i = 0; i < 6; ++i) {
            EXPECT_NE(nullptr, t.find(k_ORDER[i])) << k_ORDER[i];
        }
        for (int i = 6; i < 10; ++i) {
            EXPECT_EQ(nullptr, t.find(k_ORDER[i])) << k_ORDER[i];
        }
    }
    for (const char *name : k_ORDER) {
        EXPECT_EQ(nullptr, t.find(name)) << name;
    }
}

// The earlier registration wins, and the group carries on with its remaining names. `other` is
// declared before `variables` and so outlives it.
TEST(FunctionVariablesTest, ATakenNameStaysTheOtherVariables)
{
    VariableTest t;
    ryhf::TzConvert other(nullptr);
    ASSERT_TRUE(t.registry().addVariable(*t.id(), "timezone", &other));
    FunctionVariables variables(&t.registry(), t.id(), nullptr, {}, nullptr);
    EXPECT_EQ(&other, t.find("timezone"));
    EXPECT_NE(nullptr, t.find("utctolocal"));
}

}  // namespace
