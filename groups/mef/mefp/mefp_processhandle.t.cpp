#include <mefp_processhandle.h>

#include <gtest/gtest.h>

namespace {

// The least implementation: only the pure operations.
class FinishedProcess : public mefp::ProcessHandle {
  public:
    explicit FinishedProcess(State state) : d_state(state) {}
    void close() override {}
    void setTerminationCallback(const TerminationCallback &) override {}
    void terminate() override {}
    int id() const override { return 42; }
    State state() const override { return d_state; }
    std::optional<std::int64_t> exitCode() const override
    {
        return d_state == e_TERMINATED ? std::optional<std::int64_t>(3)
                                       : std::nullopt;
    }

  private:
    State d_state;
};

TEST(ProcessHandleTest, StreamsDefaultToTheInvalidDescriptor)
{
    const FinishedProcess           running(mefp::ProcessHandle::e_RUNNING);
    const mefp::ProcessHandle      &handle = running;
    EXPECT_EQ(-1, handle.standardError());
    EXPECT_EQ(-1, handle.standardInput());
    EXPECT_EQ(-1, handle.standardOutput());
    EXPECT_EQ(~0, handle.standardOutput());  // all bits set
    EXPECT_FALSE(handle.exitCode().has_value());
    EXPECT_EQ(0, int(mefp::ProcessHandle::e_INVALID));
    EXPECT_EQ(1, int(mefp::ProcessHandle::e_RUNNING));
    EXPECT_EQ(2, int(mefp::ProcessHandle::e_TERMINATED));
}

}  // namespace
