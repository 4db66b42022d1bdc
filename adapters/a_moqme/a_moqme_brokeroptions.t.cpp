/*
 * Checks the option pair as a value: empty at first, copied into a chosen allocator, ordered as a
 * key and printed on one line.
 */
#include <a_moqme_brokeroptions.h>

#include <kemma_countingallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(BrokerOptionsTest, OptionsAreEmptyUntilSetAndCopyIntoTheGivenAllocator)
{
    kemma::CountingAllocator counting;
    a_moqme::BrokerOptions   options;
    EXPECT_TRUE(options.machineOverride().empty());
    EXPECT_TRUE(options.zoneId().empty());

    // The text is long so that the copy has to allocate; a short one could sit inside the string
    // object and leave the counting allocator at zero.
    options.setMachineOverride("a machine name too long for a short string");
    options.setZoneId("zone");
    const a_moqme::BrokerOptions copy(options, &counting);
    EXPECT_EQ(options, copy);
    EXPECT_EQ("zone", copy.zoneId());
    EXPECT_LT(0, counting.numBytesInUse()) << "the copy's texts are its allocator's";

    // Equal zones with different machines must not compare equal.
    a_moqme::BrokerOptions other;
    other.setZoneId("zone");
    EXPECT_FALSE(other == copy);
}

a_moqme::BrokerOptions make(std::string machine, std::string zone)
{
    a_moqme::BrokerOptions options;
    options.setMachineOverride(machine);
    options.setZoneId(zone);
    return options;
}

TEST(BrokerOptionsTest, OrderIsByMachineOverrideThenZoneByUnsignedBytes)
{
    struct Case {
        const char *leftMachine, *leftZone, *rightMachine, *rightZone;
        bool        less;
    };
    // Several pairs appear in both directions, so an order that answers true both ways fails. The
    // byte cases compare 127 with 128 and 255 with 97; as signed chars, 128 and 255 would be
    // negative and the results would turn round.
    const Case cases[] = {
        {"a", "", "ab", "", true},            // a prefix comes first
        {"ab", "", "a", "", false},
        {"a", "b", "ab", "", true},           // the machine decides before the zone
        {"", "z", "a", "", true},
        {"a", "x", "a", "y", true},           // equal machines: the zone decides
        {"a", "y", "a", "x", false},
        {"a", "x", "a", "x", false},          // equal: neither is smaller
        {"a", "\x7f", "a", "\x80", true},     // bytes above 127 are large
        {"\xff", "", "a", "", false},
    };
    for (const Case &c : cases) {
        const auto left  = make(c.leftMachine, c.leftZone);
        const auto right = make(c.rightMachine, c.rightZone);
        EXPECT_EQ(c.less, left < right)
            << left << " < " << right;
    }
}

TEST(BrokerOptionsTest, PrintsEachFieldQuoted)
{
    std::ostringstream out;
    out << make("xyz", "z1");
    EXPECT_EQ("[ machineOverride = \"xyz\" zoneId = \"z1\" ]", out.str());
    std::ostringstream empty;
    // Options that are not given still print, as empty quotes.
    empty << a_moqme::BrokerOptions();
    EXPECT_EQ("[ machineOverride = \"\" zoneId = \"\" ]", empty.str());
}

}  // close unnamed namespace
