/*
 * Tests a Neighborhood through its public interface: constants and their namespaces, the clock,
 * and the memory tags. Constants go in through addConstant and are read back through the namespace
 * registry, as other users of the names would find them. The memory tests place the object in an
 * inner block, so that its destructor has run before the allocators are asked what is still in
 * use.
 */
#include <ryhqiv_neighborhood.h>

#include <ryhqiv_clockvariables.h>
#include <ryhqiv_constant.h>

#include <rywqiv_variable.h>

#include <ryhzx_value.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>

#include <kemd_datum.h>
#include <kemma_countingallocator.h>
#include <kemt_currenttime.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using ryhqiv::Constant;
using ryhqiv::Neighborhood;

// Gives null both when the name is not found and when the variable found is not a Constant, so
// callers assert the result before using it.
const Constant *constantOf(const Neighborhood &neighborhood,
                           rywqiv::Namespace::Id id,
                           const char           *name)
{
    return dynamic_cast<const Constant *>(
        neighborhood.namespaces().lookupVariable(id, {}, name));
}

TEST(NeighborhoodTest, ConstantsAreRegisteredAndKeptAlive)
{
    kyrma::TestAllocator allocator;
    {
        Neighborhood                neighborhood(&allocator);
        const rywqiv::Namespace::Id root = neighborhood.rootNamespaceId();
        ryhzx::Value                limit;
        limit.setNumber(42);
        EXPECT_TRUE(neighborhood.addConstant(root, "limit", limit));
        EXPECT_FALSE(neighborhood.addConstant(root, "LIMIT", limit))
            << "names are caseless";
        EXPECT_FALSE(neighborhood.addConstant(99, "other", limit));
        EXPECT_EQ(1u, neighborhood.constants().size())
            << "failures keep nothing";

        // The datum only refers to these bytes; the owner check further down shows that the
        // constant's text belongs to the runtime instead.
        const std::string text(30, 't');
        EXPECT_TRUE(neighborhood.addConstant(
            root, "banner",
            kemd::Datum::createStringRef(text.data(), int(text.size()), nullptr)));
        // The first namespace created gets id 2, and 0 reports an unknown parent.
        const rywqiv::Namespace::Id child = neighborhood.createNamespace();
        EXPECT_EQ(2u, child);
        EXPECT_EQ(0u, neighborhood.createNamespace(42));
        // Names need to be unique only within one namespace, so "limit" can be 7 here while the
        // root keeps 42.
        EXPECT_TRUE(neighborhood.addConstant(child, "limit",
                                             kemd::Datum::createInteger(7)));

        const Constant *found = constantOf(neighborhood, root, "Limit");
        ASSERT_TRUE(found);
        EXPECT_EQ(42, found->value().number());
        // The child has no "banner" of its own, so the lookup goes on to the root.
        const Constant *banner = constantOf(neighborhood, child, "banner");
        ASSERT_TRUE(banner);
        EXPECT_EQ(text, banner->value().textView());
        EXPECT_EQ(ryhzx::WorksheetSharedRep::ownerWord(
                      static_cast<ryhzx::RuntimeStringStore *>(&neighborhood)),
                  banner->value().textRep()->d_owner)
            << "the text is the runtime's";
        EXPECT_EQ(7, constantOf(neighborhood, child, "limit")->value().number());
        // "limit" and "banner" in the root and "limit" in the child; the two refused calls add
        // nothing.
        EXPECT_EQ(3u, neighborhood.constants().size());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(NeighborhoodTest, ADatumNoValueHoldsBecomesAnErrorConstant)
{
    Neighborhood neighborhood;
    // Registration succeeds although the conversion does not: the result tells about the id and
    // the name, not about the value.
    EXPECT_TRUE(neighborhood.addConstant(neighborhood.rootNamespaceId(), "bin",
                                         kemd::Datum::createDecimal64(
                                             kemdfp::Decimal64(), nullptr)));
    const Constant *bin =
        constantOf(neighborhood, neighborhood.rootNamespaceId(), "bin");
    ASSERT_TRUE(bin);
    EXPECT_TRUE(bin->value().isError());
}

kyrs::TimeInterval fixedNow()
{
    return kyrs::TimeInterval(1234, 5);
}

TEST(NeighborhoodTest, TheDefaultClockIsTheProcessClock)
{
    // The callback is shared by the whole process, so the old one is kept and put back at the end.
    // The checks between are non-fatal, so a failed one does not skip that step.
    const kemt::CurrentTime::CurrentTimeCallback previous =
        kemt::CurrentTime::setCurrentTimeCallback(&fixedNow);
    Neighborhood neighborhood;
    EXPECT_EQ(kyrs::TimeInterval(1234, 5), neighborhood.clock()());
    // Replaces the clock of this object alone; the process callback stays as it is.
    neighborhood.setClock([] { return kyrs::TimeInterval(7, 0); });
    EXPECT_EQ(kyrs::TimeInterval(7, 0), neighborhood.clock()());
    kemt::CurrentTime::setCurrentTimeCallback(previous);
}

TEST(NeighborhoodTaggedTest, MembersTakeTheirTags)
{
    // Must come before the Neighborhood is built, since its constructor already asks for the
    // tagged allocators.
    mefma::TaggedAllocatorUtil::enableTagging();
    mefp::CountingTaggedAllocatorStore tags;
    {
        Neighborhood neighborhood(&tags);
        ryhzx::Value one;
        one.setNumber(1);
        // The vector of constants needs memory once addConstant reserves room in it, so one
        // constant is added before its tag is checked.
        ASSERT_TRUE(neighborhood.addConstant(neighborhood.rootNamespaceId(),
                                             "one", one));
        for (const char *tag : {"runtime", "timefun", "namespaces",
                                "neighborhood constants"}) {
            EXPECT_LT(0, tags.numRequests(tag)) << tag;
        }
    }
    // Goes through the tags the store has recorded, not just the four named above, and expects
    // that nothing is left under them.
    for (const std::string &tag : tags.tags()) {
        EXPECT_EQ(0, tags.countingAllocator(tag.c_str())->numBytesInUse()) << tag;
    }
}

}  // close unnamed namespace
