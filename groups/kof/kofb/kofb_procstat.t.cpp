/*
 * Checks the parser on fixed lines, where exact figures can be expected, and then the /proc
 * readers on the running test process, where only bounds and the name can be. The second test
 * needs a mounted /proc and an executable called "kofb.t".
 */
#include <kofb_procstat.h>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <string>

namespace {

TEST(ProcStatTest, ParsesTheStatLine)
{
    // proc(5): pid (comm) state ppid pgrp session tty tpgid flags minflt
    // cminflt majflt cmajflt utime stime cutime cstime priority nice
    // num_threads itrealvalue starttime vsize rss ...
    struct Case {
        const char *what;
        const char *line;
        int         rc;
    };
    // The good lines share the same figures, so one set of expectations serves both. "cut short"
    // ends at field 14, before the kernel time, and "not a number" spoils field 10, the minor
    // faults.
    const Case cases[] = {
        {"plain",
         "42 (kofb.t) S 1 42 42 0 -1 4194560 120 0 3 0 250 50 0 0 20 0 4 0 1000 8192000 300 "
         "18446744073709551615\n",
         0},
        {"name with blanks and parentheses",
         "42 (a) (b c) S 1 42 42 0 -1 4194560 120 0 3 0 250 50 0 0 20 0 4 0 1000 8192000 300 1\n",
         0},
        {"no name", "42 S 1 42 42 0 -1 4194560 120 0 3 0 250 50 0 0 20 0 4 0 1000 8192000 300\n",
         -1},
        {"cut short", "42 (x) S 1 42 42 0 -1 4194560 120 0 3 0 250", -1},
        {"not a number", "42 (x) S 1 42 42 0 -1 4194560 1x0 0 3 0 250 50 0 0 20 0 4 0 1000 "
                         "8192000 300\n",
         -1},
        {"empty", "", -1},
    };
    for (const Case &c : cases) {
        kofb::ProcStat stat;
        // A marker no case contains: if it survives a failed parse, the thread count was not
        // written.
        stat.d_numThreads = 99;
        ASSERT_EQ(c.rc, kofb::ProcStat::parseStatLine(&stat, c.line, 100, 4096)) << c.what;
        if (c.rc != 0) {
            EXPECT_EQ(99, stat.d_numThreads) << c.what;
            continue;
        }
        // At 100 ticks per second, 250, 50 and 1000 ticks are 2.5, 0.5 and 10 seconds.
        EXPECT_DOUBLE_EQ(2.5, stat.d_userSeconds) << c.what;
        EXPECT_DOUBLE_EQ(0.5, stat.d_systemSeconds) << c.what;
        EXPECT_DOUBLE_EQ(10.0, stat.d_startSeconds) << c.what;
        EXPECT_EQ(4, stat.d_numThreads) << c.what;
        EXPECT_EQ(8192000u, stat.d_virtualBytes) << c.what;
        EXPECT_EQ(300u * 4096, stat.d_residentBytes) << c.what;
        // 120 minor plus 3 major faults.
        EXPECT_EQ(123u, stat.d_pageFaults) << c.what;
    }
}

TEST(ProcStatTest, ReadsThisProcessAndItsName)
{
    kofb::ProcStat stat;
    ASSERT_EQ(0, kofb::ProcStat::read(&stat, getpid()));
    EXPECT_GE(stat.d_numThreads, 1);
    EXPECT_GT(stat.d_residentBytes, 0u);
    EXPECT_LE(stat.d_startSeconds, kofb::ProcStat::secondsSinceBoot());

    std::string name;
    ASSERT_EQ(0, kofb::ProcStat::readName(&name, getpid()));
    EXPECT_EQ("kofb", name);  // "kofb.t" cut at its last '.'

    // This number lies above the highest pid Linux hands out, so no such process can exist.
    EXPECT_EQ(-1, kofb::ProcStat::read(&stat, 0x7ffffff0));
    EXPECT_EQ(-1, kofb::ProcStat::readName(&name, 0x7ffffff0));
}

}  // namespace
