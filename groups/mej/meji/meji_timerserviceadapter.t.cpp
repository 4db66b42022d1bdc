#include <meji_timerserviceadapter.h>
#include <meji_tokenproviderservice.h>

#include <tucp_testsession.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

class CountingTimers : public mefp::TimerService {
  public:
    void cancel(int id) override { d_cancelled.push_back(id); }
    int  setInterval(const Callback &, int) override { return ++d_next; }
    int  setTimeout(const Callback &, int) override { return ++d_next; }

    std::vector<int> d_cancelled;
    int              d_next = 10;
};

std::shared_ptr<meji::TimerServiceAdapter> makeTimers(mefp::TimerService *host)
{
    return std::make_shared<meji::TimerServiceAdapter>(
        2, host, [] { return std::int64_t(1700000000); },
        [] { return kemt::Datetime(2024, 5, 6, 7, 8, 9); },
        [] { return kyrs::TimeInterval(); });
}

TEST(TimerServiceAdapterTest, TimersGoToTheHostAndClocksAreKept)
{
    CountingTimers host;
    std::shared_ptr<meji::TimerServiceAdapter> timers = makeTimers(&host);
    EXPECT_EQ(11, timers->setTimeout([] {}, 5));
    EXPECT_EQ(12, timers->setInterval([] {}, 5));
    timers->cancel(11);
    EXPECT_EQ(std::vector<int>{11}, host.d_cancelled);
    EXPECT_EQ(1700000000, timers->utcClock()());
    EXPECT_EQ(kemt::Datetime(2024, 5, 6, 7, 8, 9), timers->localClock()());

    meji::TimerServiceAdapter noHost(2, nullptr, {}, {}, {});
    EXPECT_EQ(0, noHost.setTimeout([] {}, 1));
    noHost.cancel(3);
}

TEST(TimerServiceAdapterTest, RecordsConstructionAndShutdownWhileRecording)
{
    struct Case {
        int  level;
        bool records;
    } cases[] = {{0, false}, {2, true}, {3, true}, {1, false}};
    for (const Case &c : cases) {
        auto session = std::make_shared<tucp::TestSession>();
        std::shared_ptr<meji::TimerServiceAdapter> timers = makeTimers(nullptr);
        timers->sessionStarted(session, c.level);
        timers->dispose();
        timers->dispose();
        const Lines &log = session->writer().log();
        if (!c.records) {
            EXPECT_TRUE(log.empty()) << "level " << c.level;
            continue;
        }
        ASSERT_EQ(7u, log.size()) << "level " << c.level;
        EXPECT_EQ("begin 2 TimerService 1", log[0]);
        EXPECT_EQ(0u, log[1].rfind("int64 'monotonic' ", 0)) << log[1];
        EXPECT_EQ(0u, log[2].rfind("datetime 'current' ", 0)) << log[2];
        EXPECT_EQ("release", log[3]);
        EXPECT_EQ("end call", log[4]);
        EXPECT_EQ("begin 2 shutdown 2", log[5]);
        EXPECT_EQ("end call", log[6]);
    }
}

TEST(TokenProviderServiceTest, RecordsConstructionAndShutdownWhileRecording)
{
    auto session = std::make_shared<tucp::TestSession>();
    std::shared_ptr<meji::TimerServiceAdapter> timers = makeTimers(nullptr);
    meji::TokenProviderService tokens(3, timers);
    EXPECT_EQ(timers, tokens.timers());
    tokens.sessionStarted(session, 3);
    tokens.dispose();
    tokens.dispose();
    EXPECT_EQ((Lines{"begin 3 TokenService 1", "end call", "begin 3 shutdown 2",
                     "end call"}),
              session->writer().log());

    meji::TokenProviderService quiet(3, timers);
    auto idle = std::make_shared<tucp::TestSession>();
    quiet.sessionStarted(idle, 0);
    quiet.dispose();
    EXPECT_TRUE(idle->writer().log().empty());
}

}  // close unnamed namespace
