#include <kyrmt_threadnumber.h>

#include <kyrs_statictls.h>

#include <atomic>
#include <cstdint>

namespace kyrmt {
namespace {

const int k_TRACKED = 64;

std::atomic<std::uint64_t> s_taken{0};
std::atomic<unsigned int>  s_nextUntracked{0};

}  // close unnamed namespace

struct ThreadNumber::Holder {
    int number = -1;
    ~Holder()
    {
        if (number >= 0 && number < k_TRACKED) {
            // Destructors of this thread that run after this one may still
            // ask for its number, and write the slot it names: once given
            // back, another thread may take it.
            t_number = untracked();
            s_taken.fetch_and(~(std::uint64_t(1) << number), std::memory_order_release);
        }
    }
};

thread_local ThreadNumber::Holder ThreadNumber::t_holder;

KYRS_STATIC_TLS int ThreadNumber::t_number = -1;

int ThreadNumber::untracked()
{
    return k_TRACKED + int(s_nextUntracked.fetch_add(1, std::memory_order_relaxed) % k_TRACKED);
}

int ThreadNumber::take()
{
    std::uint64_t taken  = s_taken.load(std::memory_order_relaxed);
    int           number = -1;
    while (~taken != 0) {
        const int free = __builtin_ctzll(~taken);
        if (s_taken.compare_exchange_weak(taken, taken | (std::uint64_t(1) << free),
                                          std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
            number = free;
            break;
        }
    }
    if (number < 0) {
        number = untracked();
    }
    else {
        t_holder.number = number;
    }
    t_number = number;
    return number;
}

}  // namespace kyrmt
