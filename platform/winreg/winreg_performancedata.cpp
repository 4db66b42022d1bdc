/*
 * Answers a registry query for a single value with a header block built on the spot, so nothing is
 * kept between calls and nothing has to be set up first. The arguments are checked in an order
 * that decides which error a caller sees; the block is then assembled on the stack and copied out
 * whole. The boot clock gives the up time and the real-time clock the UTC date.
 */
#include <winreg_performancedata.h>

#include <winbase_lasterror.h>

#include <cstring>
#include <ctime>

LSTATUS RegQueryValueExA(HKEY    hKey,
                         LPCSTR  lpValueName,
                         LPDWORD,
                         LPDWORD lpType,
                         BYTE   *lpData,
                         LPDWORD lpcbData)
{
    if (hKey != HKEY_PERFORMANCE_DATA) {
        return ERROR_INVALID_HANDLE;
    }
    if (!lpValueName || std::strcmp(lpValueName, "238") != 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (!lpcbData) {
        return ERROR_INVALID_PARAMETER;
    }
    const DWORD needed = sizeof(PERF_DATA_BLOCK);
    // The type is written before the size checks, so a caller that gets ERROR_MORE_DATA or asks
    // for the size alone still has it.
    if (lpType) {
        *lpType = 3;  // REG_BINARY
    }
    if (!lpData) {
        *lpcbData = needed;
        return ERROR_SUCCESS;
    }
    if (*lpcbData < needed) {
        *lpcbData = needed;
        return ERROR_MORE_DATA;
    }
    PERF_DATA_BLOCK block;
    // Zeroing gives NumObjectTypes and the system name fields their 0, and keeps stray stack bytes
    // out of any padding that the final copy hands over.
    std::memset(&block, 0, sizeof block);
    std::memcpy(block.Signature, u"PERF", sizeof block.Signature);
    block.LittleEndian    = 1;
    block.Version         = 1;
    block.Revision        = 1;
    block.TotalByteLength = needed;
    block.HeaderLength    = needed;
    block.DefaultObject   = 238;

    struct timespec boot;
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    // An up time of 1.5 s gives PerfTime 1500000000 and PerfTime100nSec 15000000.
    block.PerfTime.QuadPart = LONGLONG(boot.tv_sec) * 1000000000 + boot.tv_nsec;
    block.PerfFreq.QuadPart = 1000000000;
    block.PerfTime100nSec.QuadPart = block.PerfTime.QuadPart / 100;

    // The calendar fields by arithmetic: the C library's conversions may
    // take a lock, and crash reports read this.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long days    = now.tv_sec / 86400;
    const long long second  = now.tv_sec % 86400;
    // Years are counted from 1 March, so that a leap day is the last day of its year. Day 11016
    // gives era 4, yearOfEra 399, dayOfYear 365 and mp 11, which is 29 February 2000.
    long long       z       = days + 719468;  // days since 0000-03-01
    const long long era     = z / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 +
                                 dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 -
                                            yearOfEra / 100);
    const long long mp    = (5 * dayOfYear + 2) / 153;
    const long long day   = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year  = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    block.SystemTime.wYear         = WORD(year);
    block.SystemTime.wMonth        = WORD(month);
    block.SystemTime.wDayOfWeek    = WORD((days + 4) % 7);  // 1970-01-01: Thursday
    block.SystemTime.wDay          = WORD(day);
    block.SystemTime.wHour         = WORD(second / 3600);
    block.SystemTime.wMinute       = WORD(second % 3600 / 60);
    block.SystemTime.wSecond       = WORD(second % 60);
    block.SystemTime.wMilliseconds = WORD(now.tv_nsec / 1000000);
    std::memcpy(lpData, &block, needed);
    *lpcbData = needed;
    return ERROR_SUCCESS;
}

