// Fuzzes the reader of /proc/<pid>/stat lines.  The name field is whatever
// a process chose for itself (blanks, parentheses, any bytes), so the
// input is both a raw line and a name put into an otherwise well-formed
// line, which must parse back to the figures written around it.

#include <kofb_procstat.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_kofb_procstat {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        kofb::ProcStat stat;
        kofb::ProcStat::parseStatLine(
            &stat, std::string_view(reinterpret_cast<const char *>(data), size), 100, 4096);
    }
    FuzzInput           in(data, size);
    const std::uint32_t threads = in.takeIntegral<std::uint32_t>();
    const std::uint32_t utime   = in.takeIntegral<std::uint32_t>();
    std::string         name    = in.takeRest();
    if (name.find('\n') != std::string::npos) {
        return 0;  // the kernel's names hold no line end
    }
    const std::string line = "42 (" + name + ") S 1 42 42 0 -1 4194560 7 0 5 0 " +
                             std::to_string(utime) + " 50 0 0 20 0 " + std::to_string(threads) +
                             " 0 1000 8192000 300 0\n";
    kofb::ProcStat stat;
    FUZZ_CHECK(kofb::ProcStat::parseStatLine(&stat, line, 100, 4096) == 0);
    FUZZ_CHECK(stat.d_numThreads == threads);
    FUZZ_CHECK(stat.d_userSeconds == utime / 100.0);
    FUZZ_CHECK(stat.d_pageFaults == 12);
    FUZZ_CHECK(stat.d_residentBytes == 300u * 4096);
    return 0;
}

}  // namespace fuzz_kofb_procstat
