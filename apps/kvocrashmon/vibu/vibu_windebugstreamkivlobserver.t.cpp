#include <kvocrashmon/vibu/vibu_windebugstreamkivlobserver.h>

#include <kvocrashmon/kofl/kofl_context.h>
#include <kvocrashmon/kofl/kofl_record.h>
#include <kvocrashmon/kofl/kofl_severity.h>

#include <winbase_debugoutput.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using kvocrashmon::vibu::WinDebugStreamKivlObserver;
namespace kofl = kvocrashmon::kofl;

class WinDebugStreamTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        d_saved = winbase::DebugOutput::setSink([this](std::string_view unit) { d_units.emplace_back(unit); });
    }
    void TearDown() override { winbase::DebugOutput::setSink(d_saved); }

    std::shared_ptr<const kofl::Record> record(const char *message)
    {
        auto r = std::make_shared<kofl::Record>();
        r->setTimestamp(kemt::Datetime(2024, 3, 2, 14, 4, 5, 678));
        r->setThreadId(4242);
        r->setCategory("CRASHMON");
        r->setSeverity(kofl::Severity::e_INFO);
        r->setFileName("C:\\src\\apps/kvocrashmon.m.cpp");
        r->setLineNumber(77);
        r->setMessage(message);
        return r;
    }

    winbase::DebugOutput::Sink d_saved;
    std::vector<std::string>   d_units;
};

const kofl::Context k_PASS(kofl::Transmission::e_PASSTHROUGH, 0, 1);

TEST_F(WinDebugStreamTest, OneCallPerLineWithTheMonitorsLayout)
{
    WinDebugStreamKivlObserver observer("kvocrashmon", true, true);
    observer.publish(record("a\nb"), k_PASS);
    const std::string prefix = "2024-03-02T14:04:05.678 [4242](kvocrashmon-CRASHMON-INFO): [kvocrashmon.m.cpp:77] ";
    EXPECT_EQ((std::vector<std::string>{prefix + "a\n", prefix + "b\n"}), d_units);

    d_units.clear();
    observer.publish(record("a\n"), k_PASS);
    EXPECT_EQ((std::vector<std::string>{prefix + "a\n", prefix + "\n"}), d_units) << "an empty last line";
}

TEST_F(WinDebugStreamTest, WithoutTimestampsOrFileTheLineStartsWithTheThread)
{
    WinDebugStreamKivlObserver observer("app", false, false);
    observer.publish(record("text"), k_PASS);
    EXPECT_EQ(std::vector<std::string>{"[4242](app-CRASHMON-INFO): text\n"}, d_units);
    d_units.clear();
    observer.publish(record(""), k_PASS);
    EXPECT_EQ(std::vector<std::string>{"[4242](app-CRASHMON-INFO): \n"}, d_units);
}

}  // close unnamed namespace
