#include <a_moqme_brokeroptions.h>

#include <kemma_countingallocator.h>

#include <gtest/gtest.h>

namespace {

TEST(BrokerOptionsTest, OptionsAreEmptyUntilSetAndCopyIntoTheGivenAllocator)
{
    kemma::CountingAllocator counting;
    a_moqme::BrokerOptions   options;
    EXPECT_TRUE(options.machineOverride().empty());
    EXPECT_TRUE(options.zoneId().empty());

    options.setMachineOverride("a machine name too long for a short string");
    options.setZoneId("zone");
    const a_moqme::BrokerOptions copy(options, &counting);
    EXPECT_EQ(options, copy);
    EXPECT_EQ("zone", copy.zoneId());
    EXPECT_LT(0, counting.numBytesInUse()) << "the copy's texts are its allocator's";

    a_moqme::BrokerOptions other;
    other.setZoneId("zone");
    EXPECT_FALSE(other == copy);
}

}  // close unnamed namespace
