/*
 * Numbers threads from one shared counter, each on first need.
 */
#include <moqit_recordpool.h>

#include <kyrs_statictls.h>

namespace moqit {
namespace {

std::atomic<std::uint64_t> s_nextThread{0};

}  // namespace

KYRS_STATIC_TLS std::uint64_t RecordPool_Thread::t_id = 0;

std::uint64_t RecordPool_Thread::take()
{
    // Adding 1 keeps 0 free for "none yet": the first caller gets 1.
    t_id = s_nextThread.fetch_add(1, std::memory_order_relaxed) + 1;
    return t_id;
}

}  // namespace moqit
