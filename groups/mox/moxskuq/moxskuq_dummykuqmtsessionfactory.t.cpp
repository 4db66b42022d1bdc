// The per-request connection counter and the placeholder session.

#include <moxskuq_dummykuqmtsessionfactory.h>

#include <moxskuq_channel.h>

#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

namespace {

using moxskuq::DummyKuqmtSessionFactory;

TEST(DummyKuqmtSessionFactoryTest, CounterMarksAndSteps)
{
    DummyKuqmtSessionFactory factory(nullptr, nullptr, 10);
    EXPECT_EQ(7, factory.lowMark());
    EXPECT_EQ(9, factory.highMark());

    // Up to 10: the step to high at the 9th, to full at the 10th.
    for (int i = 1; i <= 10; ++i) {
        const int stepped = factory.addConnections(1);
        const int expected = 9 == i    ? DummyKuqmtSessionFactory::e_HIGH
                             : 10 == i ? DummyKuqmtSessionFactory::e_FULL
                                       : -1;
        EXPECT_EQ(expected, stepped) << "connection " << i;
    }
    EXPECT_EQ(10, factory.numConnections());

    // Down: 9 is high again, 8 stays high, 7 is normal; nothing reported.
    const int levels[] = {DummyKuqmtSessionFactory::e_HIGH,
                          DummyKuqmtSessionFactory::e_HIGH,
                          DummyKuqmtSessionFactory::e_NORMAL};
    for (int level : levels) {
        EXPECT_EQ(-1, factory.addConnections(-1));
        EXPECT_EQ(level, factory.level())
            << "at " << factory.numConnections();
    }

    // One addition may cross both marks: the step to full is reported.
    DummyKuqmtSessionFactory small(nullptr, nullptr, 2);
    EXPECT_EQ(1, small.lowMark());
    EXPECT_EQ(1, small.highMark());
    EXPECT_EQ(DummyKuqmtSessionFactory::e_FULL, small.addConnections(2));
}

TEST(DummyKuqmtSessionFactoryTest, RawChannelAllocationIsRefused)
{
    kyrs::ViolationRecorder  violations;
    DummyKuqmtSessionFactory factory(nullptr, nullptr, 0);
    int                      result = 0;
    factory.allocate(static_cast<kuqmt_AsyncChannel *>(nullptr),
                     [&](int rc, kuqmt_Session *session) {
                         result = rc;
                         EXPECT_EQ(nullptr, session);
                     });
    EXPECT_EQ(-1, result);
    ASSERT_EQ(1, violations.count());
    EXPECT_EQ("false", violations.texts()[0]);
}

TEST(DummyKuqmtSessionFactoryTest, SessionStartsAndStopsWithZero)
{
    moxskuq::DummyKuqmtSession session(nullptr, nullptr);
    EXPECT_EQ(0, session.start());
    EXPECT_EQ(0, session.stop());
    EXPECT_EQ(nullptr, session.channel());
}

}  // namespace
