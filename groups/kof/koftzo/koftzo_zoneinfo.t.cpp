/*
 * Tests the descriptor order, the sharing of descriptors between transitions, and the lookup by
 * time. The second test follows one zone through insertions, replacements and a copy, checking the
 * descriptor set after the steps that could change it, and counts allocator blocks once the zones
 * are gone. The lookup test uses two transitions an hour apart and times before, between, at and
 * after them.
 */
#include <koftzo_zoneinfo.h>

#include <kemt_datetime.h>
#include <kemt_epochutil.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

using koftzo::LocalTimeDescriptor;
using koftzo::Zoneinfo;

TEST(ZoneinfoTest, DescriptorOrderIsOffsetThenAbbreviationThenDst)
{
    koftzo::LocalTimeDescriptorLess less;
    const LocalTimeDescriptor a(-300, false, "EST");
    const LocalTimeDescriptor b(-300, true, "EST");
    const LocalTimeDescriptor c(-300, false, "ESTX");
    const LocalTimeDescriptor d(-240, false, "AAA");
    // As a signed char this byte would be negative and order before 'E'; as unsigned it is 233 and
    // orders after.
    const LocalTimeDescriptor e(-300, false, "\xe9");   // high byte: unsigned
    EXPECT_TRUE(less(a, b));
    EXPECT_FALSE(less(b, a));
    EXPECT_TRUE(less(a, c)) << "a proper prefix orders first";
    EXPECT_TRUE(less(c, d)) << "offset decides first";
    EXPECT_TRUE(less(c, e)) << "bytes compare as unsigned";
    EXPECT_FALSE(less(a, a));
    EXPECT_TRUE(a == LocalTimeDescriptor(-300, false, "EST"));
    EXPECT_FALSE(a == b);
}

TEST(ZoneinfoTest, AddTransitionKeepsOrderAndSharesDescriptors)
{
    // Declared outside the inner scope so that it outlives both zones; the block counts at the end
    // are taken after their destructors have run.
    kyrma::TestAllocator ta;
    {
        Zoneinfo zone(&ta);
        const LocalTimeDescriptor est(-18000, false, "EST");
        const LocalTimeDescriptor edt(-14400, true, "EDT");
        // The times are added out of order on purpose, so that the ascending result comes from
        // addTransition and not from the input.
        zone.addTransition(300, est);
        zone.addTransition(100, est);
        zone.addTransition(200, edt);
        zone.addTransition(400, edt);
        ASSERT_EQ(4u, zone.numTransitions());
        EXPECT_EQ(2u, zone.descriptors().size())
            << "equal descriptors share one set element";
        const std::int64_t times[] = {100, 200, 300, 400};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(times[i], zone.transitions()[i].utcTime()) << i;
        }
        // Addresses are compared, since equal values alone would not prove that the element is
        // shared.
        EXPECT_EQ(&zone.transitions()[0].descriptor(),
                  &zone.transitions()[2].descriptor());

        // Replacing the only user of a descriptor drops it from the set.
        const LocalTimeDescriptor lmt(-17762, false, "LMT");
        // EST is still used at 300 after this call, so the set briefly holds three descriptors.
        // The next call takes away its last user and leaves EDT and LMT.
        zone.addTransition(100, lmt);
        zone.addTransition(300, lmt);
        EXPECT_EQ(4u, zone.numTransitions());
        EXPECT_EQ(2u, zone.descriptors().size()) << "EST no longer used";
        EXPECT_EQ(zone.descriptors().end(), zone.descriptors().find(est));
        zone.addTransition(200, edt);   // same descriptor: nothing changes
        EXPECT_EQ(2u, zone.descriptors().size());

        Zoneinfo copy(zone, &ta);
        ASSERT_EQ(zone.numTransitions(), copy.numTransitions());
        // Were the addresses equal, the copy would hold pointers into a set that it does not own.
        EXPECT_NE(&zone.transitions()[0].descriptor(),
                  &copy.transitions()[0].descriptor())
            << "a copy points into its own set";
        EXPECT_TRUE(zone.transitions()[3].descriptor()
                    == copy.transitions()[3].descriptor());
        EXPECT_LT(0, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(ZoneinfoTest, FindTransitionForUtcTime)
{
    Zoneinfo zone;
    const std::int64_t t0 = kemt::EpochUtil::convertToSeconds(
                                                   kemt::Datetime(2000, 1, 1));
    zone.addTransition(t0, LocalTimeDescriptor(0, false, "A"));
    zone.addTransition(t0 + 3600, LocalTimeDescriptor(3600, true, "B"));

    // The row with 00:59:59.999999 checks that the fraction is not rounded up into the next
    // transition, which starts at 01:00.
    struct Case {
        int         line;
        kemt::Datetime time;
        std::int64_t expected;
    } cases[] = {
        {__LINE__, kemt::Datetime(1999, 1, 1), t0},   // before the first
        {__LINE__, kemt::Datetime(2000, 1, 1), t0},
        {__LINE__, kemt::Datetime(2000, 1, 1, 0, 59, 59, 999, 999), t0},
        {__LINE__, kemt::Datetime(2000, 1, 1, 1), t0 + 3600},   // exactly at
        {__LINE__, kemt::Datetime(9999, 12, 31, 23), t0 + 3600},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, zone.findTransitionForUtcTime(c.time).utcTime())
            << "line " << c.line;
    }
}

}  // close unnamed namespace
