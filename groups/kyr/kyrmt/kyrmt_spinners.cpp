/*
 * Holds the process-wide looker count and reads the number of usable processors once, from the
 * affinity mask.
 */
#include <kyrmt_spinners.h>

#include <sched.h>

namespace kyrmt {

std::atomic<int> Spinners::s_count{0};

int Spinners::numProcessors()
{
    static const int s_processors = [] {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) != 0) {
            return 2;
        }
        return CPU_COUNT(&set);
    }();
    return s_processors;
}

}  // namespace kyrmt
