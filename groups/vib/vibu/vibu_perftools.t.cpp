#include <vibu_perftools.h>

#include <gtest/gtest.h>

namespace {

int s_lastState = 0;
void recordState(int state) { s_lastState = state; }
void ignoreMessage(const MSG *) {}
void ignoreHeap(std::size_t, std::size_t, std::size_t, std::size_t, std::size_t) {}

TEST(VibuPerfTools, EntryPointsStartNullAndClearEmptiesThemAll)
{
    EXPECT_EQ(nullptr, vibu::PerfTools::SetCurrentState);
    EXPECT_EQ(nullptr, vibu::PerfTools::PreHandleMessage);
    EXPECT_EQ(nullptr, vibu::PerfTools::PostHandleMessage);
    EXPECT_EQ(nullptr, vibu::PerfTools::UpdateHeapStatistics);
    EXPECT_EQ(nullptr, vibu::PerfTools::SetGCTriggerState);

    vibu::PerfTools::SetCurrentState = &recordState;
    vibu::PerfTools::PreHandleMessage = &ignoreMessage;
    vibu::PerfTools::PostHandleMessage = &ignoreMessage;
    vibu::PerfTools::UpdateHeapStatistics = &ignoreHeap;
    vibu::PerfTools::SetGCTriggerState = &recordState;
    vibu::PerfTools::SetCurrentState(7);
    EXPECT_EQ(7, s_lastState);

    vibu::PerfTools::clear();
    EXPECT_EQ(nullptr, vibu::PerfTools::SetCurrentState);
    EXPECT_EQ(nullptr, vibu::PerfTools::PreHandleMessage);
    EXPECT_EQ(nullptr, vibu::PerfTools::PostHandleMessage);
    EXPECT_EQ(nullptr, vibu::PerfTools::UpdateHeapStatistics);
    EXPECT_EQ(nullptr, vibu::PerfTools::SetGCTriggerState);
}

}  // namespace
