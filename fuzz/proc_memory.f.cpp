// The readers of the memory figures of /proc (vibu::ProcMemoryUtil):
// meminfo with a fuzzed page size, self/status and self/stat.  Besides
// surviving any text, the meminfo reader never lets the free commit wrap
// (limit >= total) and keeps the page size it was given; the stat reader
// leaves the fault count alone unless it read both counters.
//
// Input: one byte choosing the reader, eight bytes of page size, the text.

#include <fuzz_input.h>

#include <vibu_procmemoryutil.h>

#include <cstdint>
#include <string>

namespace fuzz_proc_memory {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput           in(data, size);
    const int           reader = in.takeByte() % 3;
    const std::uint64_t pageSize = in.takeIntegral<std::uint64_t>() % (1u << 20);
    const std::string   text = in.takeRest();

    typedef vibu::ProcMemoryUtil Util;
    if (reader == 0) {
        Util::PerformanceInformation info;
        Util::parseMeminfo(&info, text, pageSize);
        FUZZ_CHECK(info.pageSize == pageSize);
        FUZZ_CHECK(info.commitLimit >= info.commitTotal);
        if (pageSize == 0) {
            FUZZ_CHECK(info.physicalTotal == 0 && info.commitTotal == 0);
        }
    }
    else if (reader == 1) {
        Util::ProcessMemoryCounters counters;
        Util::parseProcessStatus(&counters, text);
        FUZZ_CHECK(counters.pageFaultCount == 0);
    }
    else {
        Util::ProcessMemoryCounters counters;
        counters.pageFaultCount = 77;
        Util::parseProcessStat(&counters, text);
        if (text.find(')') == std::string::npos) {
            FUZZ_CHECK(counters.pageFaultCount == 77);
        }
    }
    return 0;
}

}  // namespace fuzz_proc_memory
