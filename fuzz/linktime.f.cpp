// The link-time reader (vibu::FileInfoUtil::readLinkTime) over fuzzed file
// contents in a memory file.  Beside surviving, the result must match an
// independent reading of the header: 2 below 64 bytes, 3 for a negative
// offset of the NT headers, 4 when 248 bytes do not follow that offset,
// else 0 with date and time texts that parse back (month table, timegm) to
// the time stamp stored 8 bytes into the NT headers.
//
// Input: the file contents.

#include <fuzz_input.h>

#include <vibu_fileinfoutil.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace fuzz_linktime {

namespace {

std::uint32_t at32(const uint8_t *data, size_t offset)
{
    return std::uint32_t(data[offset]) | std::uint32_t(data[offset + 1]) << 8 |
           std::uint32_t(data[offset + 2]) << 16 | std::uint32_t(data[offset + 3]) << 24;
}

int expectedResult(const uint8_t *data, size_t size, std::uint32_t *stamp)
{
    if (size < 64) {
        return 2;
    }
    const std::int32_t offset = static_cast<std::int32_t>(at32(data, 60));
    if (offset < 0) {
        return 3;
    }
    if (size_t(offset) + 248 > size) {
        return 4;
    }
    *stamp = at32(data, size_t(offset) + 8);
    return 0;
}

// The seconds since 1970 that the texts name, or -1 when they do not parse.
long long parseBack(const char *date, const char *time)
{
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char              month[4] = {};
    int               day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (3 != std::sscanf(date, "%3s %d %d", month, &day, &year) ||
        3 != std::sscanf(time, "%d:%d:%d", &hour, &minute, &second)) {
        return -1;
    }
    const char *found = std::strstr(months, month);
    if (!found || (found - months) % 3 != 0) {
        return -1;
    }
    std::tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon  = int(found - months) / 3;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min  = minute;
    fields.tm_sec  = second;
    return static_cast<long long>(timegm(&fields));
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("linktime", 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(ssize_t(size) == pwrite(fd, data, size, 0));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    char date[vibu::FileInfoUtil::k_DATE_SIZE] = "";
    char time[vibu::FileInfoUtil::k_TIME_SIZE] = "";
    const int result = vibu::FileInfoUtil::readLinkTime(date, time, path.c_str());
    close(fd);

    std::uint32_t stamp    = 0;
    const int     expected = expectedResult(data, size, &stamp);
    FUZZ_CHECK(expected == result);
    if (0 == result) {
        FUZZ_CHECK(std::strlen(date) == 11 && std::strlen(time) == 8);
        FUZZ_CHECK(static_cast<long long>(stamp) == parseBack(date, time));
    }
    return 0;
}

}  // namespace fuzz_linktime
