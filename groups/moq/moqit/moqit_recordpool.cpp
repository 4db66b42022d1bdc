#include <moqit_recordpool.h>

namespace moqit {
namespace {

std::atomic<std::uint64_t> s_nextThread{0};

}  // namespace

constinit thread_local std::uint64_t RecordPool_Thread::t_id = 0;

std::uint64_t RecordPool_Thread::take()
{
    t_id = s_nextThread.fetch_add(1, std::memory_order_relaxed) + 1;
    return t_id;
}

}  // namespace moqit
