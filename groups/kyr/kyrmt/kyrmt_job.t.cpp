#include <kyrmt_job.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kyrmt_job_test {
namespace {

using kyrmt::Job;

// What the targets of one side did: the calls, in order, and how many
// targets are alive.
struct Record {
    std::vector<int> calls;
    int              alive = 0;
    int              moves = 0;
};

// A target of `BYTES` bytes of payload (so that it fits inside a job or
// not), counted while alive, that records its id when called.  With
// `NOTHROW_MOVE` false its move may throw (it never does): such a target
// goes to the heap whatever its size.
template <std::size_t BYTES, bool NOTHROW_MOVE = true>
class Target {
  public:
    Target(Record *record, int id) : d_record_p(record), d_id(id)
    {
        ++d_record_p->alive;
        d_payload.fill(static_cast<char>(id));
    }
    Target(const Target &original)
    : d_record_p(original.d_record_p), d_id(original.d_id), d_payload(original.d_payload)
    {
        ++d_record_p->alive;
    }
    Target(Target &&original) noexcept(NOTHROW_MOVE)
    : d_record_p(original.d_record_p), d_id(original.d_id), d_payload(original.d_payload)
    {
        ++d_record_p->alive;
        ++d_record_p->moves;
    }
    ~Target() { --d_record_p->alive; }

    void operator()()
    {
        // A target called after a move or a copy still holds its own bytes.
        EXPECT_EQ(static_cast<char>(d_id), d_payload[BYTES - 1]);
        d_record_p->calls.push_back(d_id);
    }

  private:
    Record                   *d_record_p;
    int                       d_id;
    std::array<char, BYTES>   d_payload;
};

typedef Target<8>          Small;
typedef Target<64>         Medium;
typedef Target<200>        Large;
typedef Target<16, false>  MayThrow;

TEST(JobTest, SmallTargetsThatMoveWithoutThrowingLiveInside)
{
    Record record;
    EXPECT_TRUE(Job(Small(&record, 1)).isInline());
    EXPECT_TRUE(Job(Medium(&record, 2)).isInline());
    EXPECT_TRUE(Job(std::function<void()>([] {})).isInline());
    EXPECT_TRUE(Job([] {}).isInline());
    EXPECT_FALSE(Job(Large(&record, 3)).isInline());
    EXPECT_FALSE(Job(MayThrow(&record, 4)).isInline());
    EXPECT_FALSE(Job().isInline());
    EXPECT_EQ(0, record.alive);
    EXPECT_TRUE(record.calls.empty());
}

TEST(JobTest, ATargetMadeInPlaceIsNotMovedUntilTheJobIs)
{
    Record record;
    {
        Job job(std::in_place_type<Medium>, &record, 5);
        EXPECT_TRUE(job.isInline());
        EXPECT_EQ(0, record.moves);
        Job moved(std::move(job));
        EXPECT_EQ(1, record.moves) << "inside, the target moves with its job";
        Job large(std::in_place_type<Large>, &record, 6);
        Job movedLarge(std::move(large));
        EXPECT_EQ(1, record.moves) << "on the heap, only the pointer moves";
        moved();
        movedLarge();
        EXPECT_EQ(2, record.alive);
    }
    EXPECT_EQ((std::vector<int>{5, 6}), record.calls);
    EXPECT_EQ(0, record.alive);
}

TEST(JobTest, EmptyJobsThrowWhenCalled)
{
    const Job empty{};
    EXPECT_FALSE(empty);
    EXPECT_THROW(empty(), std::bad_function_call);
    Job fromNull(nullptr);
    EXPECT_FALSE(fromNull);
    Job moved([] {});
    Job taker(std::move(moved));
    EXPECT_TRUE(taker);
    EXPECT_FALSE(moved);   // NOLINT: a moved-from job is empty
    taker = nullptr;
    EXPECT_FALSE(taker);
}

TEST(JobTest, ConvertsToAndFromAFunctionWrapper)
{
    Record                record;
    std::function<void()> wrapper = Job(Large(&record, 7));
    wrapper();
    Job back(wrapper);
    back();
    const Job copy = back;
    copy();
    EXPECT_EQ((std::vector<int>{7, 7, 7}), record.calls);
    wrapper = nullptr;
    back    = nullptr;
    EXPECT_EQ(1, record.alive) << "the copy's";
}

// One slot of each side: a job, and the function wrapper it must match.
struct Slots {
    std::vector<std::optional<Job>>                   jobs;
    std::vector<std::optional<std::function<void()>>> functions;
};

template <class TARGET>
void make(Slots *slots, std::size_t slot, Record *jobSide, Record *functionSide, int id)
{
    slots->jobs[slot].emplace(TARGET(jobSide, id));
    slots->functions[slot].emplace(TARGET(functionSide, id));
}

// Random sequences of making, copying, moving, assigning, emptying, calling
// and destroying jobs, mirrored on function wrappers of the same targets:
// the calls come in the same order, emptiness agrees at every step, and no
// target outlives its last job.
TEST(JobTest, BehavesAsAFunctionWrapperDoes)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::minstd_rand random(seed);
        Record           jobSide, functionSide;
        {
            const std::size_t k_SLOTS = 6;
            Slots             slots;
            slots.jobs.resize(k_SLOTS);
            slots.functions.resize(k_SLOTS);
            for (int step = 0; step < 300; ++step) {
                const std::size_t a = random() % k_SLOTS;
                const std::size_t b = random() % k_SLOTS;
                auto &ja = slots.jobs[a];
                auto &fa = slots.functions[a];
                auto &jb = slots.jobs[b];
                auto &fb = slots.functions[b];
                switch (random() % 10) {
                  case 0:
                    make<Small>(&slots, a, &jobSide, &functionSide, step);
                    break;
                  case 1:
                    make<Medium>(&slots, a, &jobSide, &functionSide, step);
                    break;
                  case 2:
                    if (random() % 2) {
                        make<Large>(&slots, a, &jobSide, &functionSide, step);
                    }
                    else {
                        make<MayThrow>(&slots, a, &jobSide, &functionSide, step);
                    }
                    break;
                  case 3:   // copy construction
                    if (jb && a != b) {
                        ja.emplace(*jb);
                        fa.emplace(*fb);
                    }
                    break;
                  case 4:   // move construction
                    if (jb && a != b) {
                        ja.emplace(std::move(*jb));
                        fa.emplace(std::move(*fb));
                        jb.reset();
                        fb.reset();
                    }
                    break;
                  case 5:   // copy assignment, also to itself
                    if (ja && jb) {
                        *ja = *jb;
                        *fa = *fb;
                    }
                    break;
                  case 6:   // move assignment
                    if (ja && jb && a != b) {
                        *ja = std::move(*jb);
                        *fa = std::move(*fb);
                        EXPECT_FALSE(*jb);
                        *fb = nullptr;   // a moved-from wrapper's state is unspecified
                    }
                    break;
                  case 7:
                    if (ja) {
                        *ja = nullptr;
                        *fa = nullptr;
                    }
                    break;
                  case 8:
                    ja.reset();
                    fa.reset();
                    break;
                  default:
                    if (ja) {
                        ASSERT_EQ(static_cast<bool>(*fa), static_cast<bool>(*ja));
                        if (*ja) {
                            (*ja)();
                            (*fa)();
                        }
                        else {
                            EXPECT_THROW((*ja)(), std::bad_function_call);
                        }
                    }
                    break;
                }
                for (std::size_t i = 0; i < k_SLOTS; ++i) {
                    ASSERT_EQ(slots.jobs[i].has_value(), slots.functions[i].has_value());
                    if (slots.jobs[i]) {
                        ASSERT_EQ(static_cast<bool>(*slots.functions[i]),
                                  static_cast<bool>(*slots.jobs[i]))
                            << "seed " << seed << ", step " << step;
                    }
                }
                ASSERT_EQ(functionSide.calls, jobSide.calls) << "seed " << seed;
                ASSERT_EQ(functionSide.alive, jobSide.alive) << "seed " << seed;
            }
        }
        EXPECT_EQ(0, jobSide.alive) << "seed " << seed;
        EXPECT_EQ(0, functionSide.alive) << "seed " << seed;
        EXPECT_FALSE(jobSide.calls.empty());
    }
}

}  // namespace
}  // namespace kyrmt_job_test
