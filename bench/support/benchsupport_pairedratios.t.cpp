/*
 * Checks the exact text of the printed table, how rows are kept, and the order in which `runPairs`
 * calls its two sides. The table tests fill rows by hand and compare what `printed` captures in
 * memory, so every space counts. The last test runs a real benchmark through the library's global
 * registry and picks it out by name.
 */
#include <benchsupport_pairedratios.h>

#include <gtest/gtest.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using benchsupport::PairedRatios;

// What `table.print(title, width)` writes.
std::string printed(const PairedRatios &table, const char *title, int width)
{
    char       *text = nullptr;
    std::size_t size = 0;
    std::FILE  *out  = open_memstream(&text, &size);
    table.print(title, width, out);
    // Closing flushes the stream and settles `text` and `size`, so it has to come before they are
    // read. The buffer is allocated by the stream and stays ours to free.
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

TEST(PairedRatiosTest, PrintsTheMedianAndCountOfEachRowInTheOrderAdded)
{
    PairedRatios table;
    table.row("write") = {3.0, 1.0, 2.0};       // median 2
    table.row("idle");                          // never ran: no line
    table.row("read")  = {4.0, 1.0};            // even: the upper middle
    // At 19 characters in a column of 12, the label is not cut; it pushes the later columns right.
    table.row("a much longer label") = {0.5};   // wider than the column
    EXPECT_EQ("\n"
              "ratio          median  pairs\n"
              "write            2.00      3\n"
              "read             4.00      2\n"
              "a much longer label     0.50      1\n",
              printed(table, "ratio", 12));
}

TEST(PairedRatiosTest, PrintsTheGoalBesideTheMedianOfRowsThatHaveOne)
{
    PairedRatios table;
    table.row("plain")  = {1.0};
    table.row("met")    = {1.2, 1.3, 1.1};      // median 1.2
    table.row("missed") = {1.4};
    table.setGoal("met", 1.3);
    table.setGoal("missed", 1.3);
    table.setGoal("equal", 1.5);                // a new row, never ran
    // Fills the row that `setGoal` made. A median equal to its goal counts as met.
    table.row("equal") = {1.5};
    EXPECT_EQ("\n"
              "ratio    median  pairs\n"
              "plain      1.00      1\n"
              "met        1.20      3  goal <= 1.30 met\n"
              "missed     1.40      1  goal <= 1.30 missed\n"
              "equal      1.50      1  goal <= 1.50 met\n",
              printed(table, "ratio", 6));
}

TEST(PairedRatiosTest, PrintsOnlyTheHeaderWhenNothingRan)
{
    PairedRatios table;
    table.row("read");
    EXPECT_EQ("\nours / theirs      median  pairs\n",
              printed(table, "ours / theirs", 16));
}

TEST(PairedRatiosTest, ARowIsOnePlaceThatStaysWhereItIs)
{
    PairedRatios         table;
    std::vector<double> &first = table.row("first");
    // Enough new rows that a plain vector of rows would have moved its elements, leaving `first`
    // dangling.
    for (int i = 0; i < 100; ++i) {
        table.row("row " + std::to_string(i)).push_back(i);
    }
    first.push_back(7);
    EXPECT_EQ(&first, &table.row("first"));
    table.row("first").push_back(9);
    EXPECT_EQ((std::vector<double>{7, 9}), first);
}

TEST(PairedRatiosTest, RunPairsAlternatesWhichSideGoesFirst)
{
    std::string         order;
    std::vector<double> ratios;
    // The lambda refers to this test's locals, so the benchmark must run before the test returns.
    // A fixed iteration count keeps the library from calling the body repeatedly to find one,
    // which would lengthen `order`.
    benchmark::RegisterBenchmark("paired/order", [&](benchmark::State &state) {
        benchsupport::runPairs(
            state, &ratios, [&] { order += 'o'; }, [&] { order += 't'; });
    })->Iterations(4);
    benchmark::ConsoleReporter quiet;
    std::ostringstream         output;
    quiet.SetOutputStream(&output);
    quiet.SetErrorStream(&output);
    // The library appends the iteration setting to the name after a slash, which the filter's
    // trailing slash matches.
    ASSERT_EQ(1u, benchmark::RunSpecifiedBenchmarks(&quiet, "^paired/order/"));

    // Four pairs: ot, to, ot, to.
    EXPECT_EQ("ottootto", order);
    EXPECT_EQ(4u, ratios.size()) << "one ratio per pair";
}

}  // namespace
