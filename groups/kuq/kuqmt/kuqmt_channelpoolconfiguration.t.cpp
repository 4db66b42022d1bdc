/*
 * Checks the settings record through its public interface: defaults, stored values, copying and
 * comparison, refusals by the grouped setters, and the attribute table. The refusal tests first
 * store a known accepted group, then make a bad call and read the group back, which shows both the
 * return code and that nothing was overwritten. Each test builds its own records, so the tests do
 * not depend on their order.
 */
#include <kuqmt_channelpoolconfiguration.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

typedef kuqmt_ChannelPoolConfiguration Obj;

TEST(ChannelPoolConfigurationTest, DefaultsAreExactlyTheTabledValues)
{
    const Obj config;
    EXPECT_EQ(1024, config.maxConnections());
    EXPECT_EQ(1, config.maxThreads());
    EXPECT_EQ(0, config.writeQueueLowWatermark());
    EXPECT_EQ(1048576, config.writeQueueHighWatermark());
    // 30.0 has an exact binary form, as do the 0.5 and 2.25 used in the next test, so exact
    // comparison of the doubles is sound.
    EXPECT_EQ(30.0, config.readTimeout());
    EXPECT_EQ(30.0, config.metricsInterval());
    EXPECT_EQ(1, config.minMessageSizeOut());
    EXPECT_EQ(1, config.typMessageSizeOut());
    EXPECT_EQ(1048576, config.maxMessageSizeOut());
    EXPECT_EQ(1, config.minMessageSizeIn());
    EXPECT_EQ(1, config.typMessageSizeIn());
    EXPECT_EQ(1024, config.maxMessageSizeIn()) << "incoming buffers are 1 KiB";
    EXPECT_EQ(1048576, config.threadStackSize());
    EXPECT_TRUE(config.collectTimeMetrics());
}

TEST(ChannelPoolConfigurationTest, PlainSettersStoreAndCopiesCarryEverything)
{
    Obj config;
    // Every value set here differs from its default, so a setter that stored nothing would be
    // noticed below.
    config.setMaxConnections(7);
    config.setMaxThreads(3);
    config.setReadTimeout(0.5);
    config.setMetricsInterval(2.25);
    config.setThreadStackSize(65536);
    config.setCollectTimeMetrics(false);
    ASSERT_EQ(0, config.setWriteQueueWatermarks(100, 200));
    ASSERT_EQ(0, config.setIncomingMessageSizes(2, 3, 4));
    ASSERT_EQ(0, config.setOutgoingMessageSizes(5, 6, 7));

    EXPECT_EQ(7, config.maxConnections());
    EXPECT_EQ(3, config.maxThreads());
    EXPECT_EQ(0.5, config.readTimeout());
    EXPECT_EQ(2.25, config.metricsInterval());
    EXPECT_EQ(65536, config.threadStackSize());
    EXPECT_FALSE(config.collectTimeMetrics());

    const Obj copy(config);
    EXPECT_TRUE(copy == config);
    Obj assigned;
    // The fresh record must differ before the assignment, otherwise the equality after it would
    // prove nothing.
    EXPECT_TRUE(assigned != config);
    assigned = config;
    EXPECT_TRUE(assigned == config);
    EXPECT_EQ(6, assigned.typMessageSizeOut());
    EXPECT_EQ(4, assigned.maxMessageSizeIn());

    config.setMaxThreads(9);   // the copies are independent values
    EXPECT_EQ(3, copy.maxThreads());
    EXPECT_TRUE(copy != config);
}

TEST(ChannelPoolConfigurationTest, WatermarksRefuseOnlyNegativeValues)
{
    Obj config;
    // A low mark above the high one is accepted, and the pair 10, 5 then serves as the known state
    // for the refusals that follow.
    EXPECT_EQ(0, config.setWriteQueueWatermarks(10, 5));
    EXPECT_EQ(10, config.writeQueueLowWatermark());
    EXPECT_EQ(5, config.writeQueueHighWatermark());

    // One negative value at a time, in each position, so that both halves of the check are
    // exercised; the pair must still read 10, 5 afterwards.
    EXPECT_EQ(-1, config.setWriteQueueWatermarks(-1, 5));
    EXPECT_EQ(-1, config.setWriteQueueWatermarks(5, -1));
    EXPECT_EQ(10, config.writeQueueLowWatermark());
    EXPECT_EQ(5, config.writeQueueHighWatermark());

    // Zero is the smallest accepted value for both marks.
    EXPECT_EQ(0, config.setWriteQueueWatermarks(0, 0));
    EXPECT_EQ(0, config.writeQueueHighWatermark());
}

TEST(ChannelPoolConfigurationTest, MessageSizesMustAscendFromZero)
{
    struct Case {
        int  min, typ, max;
        bool accepted;
    };
    // The refused rows break each comparison in turn: -1, 0, 0 fails at zero, 2, 1, 3 at min
    // against typ, and 1, 2, 1 and 0, 0, -1 at typ against max. The accepted rows include equal
    // neighbours and all zeros.
    const Case cases[] = {
        {1, 2, 1, false},  {0, 0, 0, true},   {-1, 0, 0, false},
        {2, 1, 3, false},  {1, 1, 1, true},   {0, 5, 5, true},
        {3, 4, 5, true},   {0, 0, -1, false},
    };
    for (const Case &c : cases) {
        // Pass 0 drives the incoming setter and pass 1 the outgoing one, so both are held to the
        // same table.
        for (int outgoing = 0; outgoing < 2; ++outgoing) {
            Obj config;
            // The seed 7, 8, 9 is valid and appears in no row, so finding it after a refusal shows
            // that the earlier sizes survived.
            ASSERT_EQ(0, outgoing ? config.setOutgoingMessageSizes(7, 8, 9)
                                  : config.setIncomingMessageSizes(7, 8, 9));
            const int rc = outgoing
                               ? config.setOutgoingMessageSizes(c.min, c.typ,
                                                                c.max)
                               : config.setIncomingMessageSizes(c.min, c.typ,
                                                                c.max);
            const int min = outgoing ? config.minMessageSizeOut()
                                     : config.minMessageSizeIn();
            const int typ = outgoing ? config.typMessageSizeOut()
                                     : config.typMessageSizeIn();
            const int max = outgoing ? config.maxMessageSizeOut()
                                     : config.maxMessageSizeIn();
            SCOPED_TRACE(testing::Message()
                         << (outgoing ? "outgoing " : "incoming ") << c.min
                         << "," << c.typ << "," << c.max);
            if (c.accepted) {
                EXPECT_EQ(0, rc);
                EXPECT_EQ(c.min, min);
                EXPECT_EQ(c.typ, typ);
                EXPECT_EQ(c.max, max);
            }
            else {
                EXPECT_EQ(-1, rc);
                EXPECT_EQ(7, min);
                EXPECT_EQ(8, typ);
                EXPECT_EQ(9, max);
            }
            // the other direction is never touched
            const Obj defaults;
            // The seed's max of 9 and the accepted maxima, at most 5, differ from both defaults,
            // 1024 and 1048576, so a max written to the wrong direction would show.
            if (outgoing) {
                EXPECT_EQ(defaults.maxMessageSizeIn(),
                          config.maxMessageSizeIn());
            }
            else {
                EXPECT_EQ(defaults.maxMessageSizeOut(),
                          config.maxMessageSizeOut());
            }
        }
    }
}

TEST(ChannelPoolConfigurationTest, AttributeDescriptionsAreTabledByIdAndName)
{
    const char *const names[] = {
        "MaxConnections",     "MaxThreads",          "ReadTimeout",
        "MetricsInterval",    "MinMessageSizeOut",   "TypMessageSizeOut",
        "MaxMessageSizeOut",  "MinMessageSizeIn",    "TypMessageSizeIn",
        "MaxMessageSizeIn",   "WriteQueueLowWater",  "WriteQueueHighWater",
        "ThreadStackSize",    "CollectTimeMetrics",
    };
    // Guards the names[id - 1] accesses in the loop, which runs to 14 whatever the length of the
    // list.
    ASSERT_EQ(14, static_cast<int>(sizeof names / sizeof *names));
    for (int id = 1; id <= 14; ++id) {
        const Obj::AttributeInfo *info = Obj::lookupAttributeInfo(id);
        // Must stop the test on null, because the following lines dereference the pointer.
        ASSERT_NE(nullptr, info) << id;
        EXPECT_EQ(id, info->d_id);
        EXPECT_STREQ(names[id - 1], info->d_name_p) << id;
        EXPECT_EQ(static_cast<int>(std::strlen(names[id - 1])),
                  info->d_nameLength)
            << id;
        EXPECT_STREQ("", info->d_annotation_p);
        EXPECT_EQ(0, info->d_formattingMode);
        // Compares addresses, not contents: both lookups must lead to the same table row.
        EXPECT_EQ(info, Obj::lookupAttributeInfo(names[id - 1],
                                                 info->d_nameLength));
    }
    EXPECT_EQ(Obj::ATTRIBUTE_ID_WRITE_QUEUE_LOW_WATER,
              Obj::lookupAttributeInfo("WriteQueueLowWater", 18)->d_id);
    EXPECT_EQ(nullptr, Obj::lookupAttributeInfo(0));
    EXPECT_EQ(nullptr, Obj::lookupAttributeInfo(15));
    // The first name is a proper prefix of MaxThreads and fails on length; the second has the
    // right length, 10, but differs in case.
    EXPECT_EQ(nullptr, Obj::lookupAttributeInfo("MaxThread", 9));
    EXPECT_EQ(nullptr, Obj::lookupAttributeInfo("maxthreads", 10));
    EXPECT_EQ(nullptr, Obj::lookupAttributeInfo(nullptr, 0));
}

}  // namespace
