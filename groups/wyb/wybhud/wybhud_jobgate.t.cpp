#include <wybhud_jobgate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

using wybhud::JobGate;

bool enters(const JobGate::Ticket &ticket)
{
    const JobGate::Guard guard(ticket);
    return guard.isValid();
}

TEST(JobGateTest, ATicketEntersOnlyWhileItsOwnerHoldsTheGate)
{
    EXPECT_FALSE(enters(JobGate::Ticket()));
    JobGate::Ticket first;
    {
        JobGate gate;
        first = gate.ticket();
        EXPECT_FALSE(gate.isClosed());
        EXPECT_TRUE(enters(first));
        {
            // Guards nest and leave.
            const JobGate::Guard outer(first);
            EXPECT_TRUE(outer.isValid());
            EXPECT_TRUE(enters(first));
        }
        gate.close();
        EXPECT_TRUE(gate.isClosed());
        EXPECT_FALSE(enters(first));
        EXPECT_FALSE(enters(gate.ticket()));
        gate.close();   // nothing more
    }
    const int made = JobGate::numGatesMade();
    const int free = JobGate::numGatesFree();
    ASSERT_LE(1, free);
    JobGate second;
    EXPECT_EQ(made, JobGate::numGatesMade());
    EXPECT_EQ(free - 1, JobGate::numGatesFree());
    ASSERT_EQ(first.slot, second.ticket().slot) << "the closed gate is the next one given out";
    EXPECT_NE(first.term, second.ticket().term);
    EXPECT_TRUE(enters(second.ticket()));
    EXPECT_FALSE(enters(first)) << "a ticket of the earlier owner";
    {
        // Both open at once: each owner's tickets enter its own gate only.
        JobGate third;
        EXPECT_NE(second.ticket().slot, third.ticket().slot);
        EXPECT_TRUE(enters(third.ticket()));
        EXPECT_TRUE(enters(second.ticket()));
    }
    EXPECT_TRUE(enters(second.ticket()));
    EXPECT_FALSE(enters(first));
}

// `close` returns only once the guard inside has left: the guard sees the
// gate refusing new entries, and its owner not yet through `close`.
TEST(JobGateTest, CloseWaitsForTheGuardsInside)
{
    JobGate                 gate;
    const JobGate::Ticket   ticket = gate.ticket();
    std::atomic<bool>       entered{false}, closed{false};
    bool                    closedWhileInside = true;
    std::thread             job([&] {
        const JobGate::Guard guard(ticket);
        ASSERT_TRUE(guard.isValid());
        entered = true;
        while (enters(ticket)) {
            std::this_thread::yield();   // until the owner begins to close
        }
        closedWhileInside = closed.load();
    });
    while (!entered) {
        std::this_thread::yield();
    }
    gate.close();
    closed = true;
    job.join();
    EXPECT_FALSE(closedWhileInside);
    EXPECT_FALSE(enters(ticket));
}

// Owners come and go on one thread, reusing the same few gates, while other
// threads keep entering with tickets of the current and of earlier owners:
// a guard is valid only while its owner has not finished closing, and the
// tickets of the current owner do enter.
TEST(JobGateTest, GuardsOfManyTermsEnterOnlyTheirLivingOwner)
{
    const int k_ROUNDS  = 1000;
    const int k_THREADS = 2;
    struct Round {
        JobGate::Ticket   ticket;
        std::atomic<bool> alive{false};
    };
    std::unique_ptr<Round[]> rounds(new Round[k_ROUNDS]);
    std::atomic<int>         published{0};
    std::atomic<bool>        done{false};
    std::atomic<int>         wrong{0};
    std::atomic<long>        valid{0};
    std::vector<std::thread> jobs;
    for (int t = 0; t < k_THREADS; ++t) {
        jobs.emplace_back([&, t] {
            std::minstd_rand random(t + 1);
            while (!done.load()) {
                const int count = published.load();
                if (count == 0) {
                    continue;
                }
                // Mostly the newest owner, sometimes any earlier one.
                const int      index = random() % 4 ? count - 1 : int(random() % count);
                Round         &round = rounds[index];
                JobGate::Guard guard(round.ticket);
                if (guard.isValid()) {
                    ++valid;
                    wrong += !round.alive.load();
                }
                else {
                    std::this_thread::yield();   // let the owners go on
                }
            }
        });
    }
    // The open gates, each with its round.
    std::vector<std::pair<std::unique_ptr<JobGate>, int>> open;
    std::minstd_rand                                      random(99);
    for (int i = 0; i < k_ROUNDS; ++i) {
        open.emplace_back(new JobGate(), i);
        rounds[i].ticket = open.back().first->ticket();
        rounds[i].alive  = true;
        const long before = valid.load();
        published        = i + 1;
        while (valid.load() == before) {
            std::this_thread::yield();   // until some job got in since
        }
        if (open.size() > 2 || random() % 2) {
            const std::size_t which = random() % open.size();
            open[which].first->close();
            rounds[open[which].second].alive = false;
            open.erase(open.begin() + long(which));
        }
    }
    done = true;
    for (auto &job : jobs) {
        job.join();
    }
    EXPECT_EQ(0, wrong.load());
    EXPECT_LT(0, valid.load());
    for (const auto &gate : open) {
        EXPECT_TRUE(enters(gate.first->ticket()));
    }
}

}  // namespace
