/*
 * Checks `Symbol` handles from outside: equality, hashing, printing, and how long an entry stays
 * in its bucket. `bucketSize` looks into the process-wide table, and since that table outlives a
 * test, lifetime checks compare a count taken first with one taken later. The three threaded tests
 * line their threads up on a latch so that interning, copying and dropping overlap, and they judge
 * the results after joining.
 */
#include <moxu_symbol.h>

#include <moxu_symboltable.h>

#include <kyrh_defaultstringhash.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using moxu::Symbol;

// Counts all entries in the bucket of `text`, also those of other texts with the same slot, so
// callers compare against an earlier count.
std::size_t bucketSize(std::string_view text)
{
    moxu::SymbolTable_Bucket *bucket =
        moxu::SymbolTable::instance()->bucket(moxu::SymbolTable::slotOf(text));
    // A slot that was never interned into has no bucket yet and counts as empty.
    return bucket ? bucket->size() : 0;
}

TEST(Symbol, TheDefaultIsTheEmptyString)
{
    Symbol none;
    Symbol empty("");
    EXPECT_TRUE(none == empty);
    EXPECT_EQ("", none.str());
    std::ostringstream out;
    none.print(out, 0, -1);
    EXPECT_EQ("", out.str());
    EXPECT_TRUE(none == std::string_view());
}

TEST(Symbol, EqualTextsShareOneEntry)
{
    Symbol a("sy-alpha");
    Symbol b(std::string("sy-alpha"));
    Symbol c("sy-alphb");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_TRUE(a == "sy-alpha");
    EXPECT_FALSE(a == "sy-alph");
    EXPECT_FALSE(a == "sy-alphaa");
    // Texts that share a bucket stay apart when they differ later or only
    // in length; a second byte that is a multiple of 48 shares too.
    Symbol d("sy-alph");
    // 'q' is 113 and 113 % 48 = 17; '0' is 48, which gives 0 just like a missing byte, so both
    // texts land in slot 17 * 2304 = 39168.
    Symbol one("q");
    Symbol two("q0");
    EXPECT_EQ(moxu::SymbolTable::slotOf("q"), moxu::SymbolTable::slotOf("q0"));
    EXPECT_FALSE(one == two);
    EXPECT_FALSE(a == d);
    EXPECT_EQ("q0", two.str());
    EXPECT_EQ((a < c), !(c < a));   // a strict order by entry

    // `a` and `b` are one key, counted twice, and `c` is another: two keys in all.
    std::map<Symbol, int> counts;
    ++counts[a];
    ++counts[b];
    ++counts[c];
    EXPECT_EQ(2u, counts.size());
    EXPECT_EQ(2, counts[Symbol("sy-alpha")]);
    std::unordered_set<Symbol> set{a, b, c};
    EXPECT_EQ(2u, set.size());
}

TEST(Symbol, CopiesAndAssignmentKeepTheEntryAlive)
{
    const std::size_t before = bucketSize("cp-copy");
    std::optional<Symbol> first(std::in_place, "cp-copy");
    Symbol second = *first;
    // "ot-" and "el-" lead to other slots than "cp-", so these texts do not disturb the count.
    Symbol third("ot-other-text");
    third = second;
    first.reset();
    // Two handles are left, but they share one entry, hence one more and not two.
    EXPECT_EQ(before + 1, bucketSize("cp-copy"));
    EXPECT_EQ("cp-copy", third.str());
    auto &self = third;  // through an alias: clang takes `x = x` for a slip
    third = self;   // self-assignment keeps it
    EXPECT_EQ("cp-copy", third.str());
    second = Symbol("el-elsewhere");
    EXPECT_EQ("cp-copy", third.str());
    // `second` moved away above, so this assignment drops the last reference to "cp-copy".
    third = Symbol("el-elsewhere");
    EXPECT_EQ(before, bucketSize("cp-copy")) << "the last holder freed it";
}

TEST(Symbol, TheStringHashIsTheTextsHashKeptFromInterning)
{
    for (const char *text : {"", "a", "bench.model.17", "a text longer than sixteen bytes"}) {
        const moxu::Symbol symbol(text);
        EXPECT_EQ(kyrh::DefaultStringHash::hash(text), symbol.stringHash()) << text;
        EXPECT_EQ(symbol.stringHash(), moxu::Symbol(symbol).stringHash()) << text;
    }
}

TEST(Symbol, PrintIndentsAndEndsTheLine)
{
    Symbol             s("sy-print");
    std::ostringstream out;
    // The indent is the level times the size of the last argument: 2 * 3 = 6 blanks here, 1 * 2 =
    // 2 below, where the minus sign also leaves out the line end.
    s.print(out, 2, 3);
    s.print(out, 1, -2);
    out << '|' << s;
    EXPECT_EQ("      sy-print\n  sy-print|sy-print", out.str());
    // The first byte is 200, and 200 % 48 = 8 gives slot 8 * 2304 + 1 * 48 + 24 = 18504; taken as
    // a signed char it would make the index negative.
    std::string bytes = "\xc8\x01x";   // bytes above 127 are fine
    EXPECT_EQ(bytes, Symbol(bytes).str());
}

TEST(Symbol, ThreadsInterningOneNewTextShareItsReadyEntry)
{
    for (int round = 0; round < 50; ++round) {
        // A new text per round makes the threads compete to create the entry, not just to find it.
        const std::string text = "sy-race-" + std::to_string(round);
        const int         n    = 4;
        std::latch        start(n);
        // Each thread writes its own element, so the vectors need no lock.
        std::vector<std::optional<Symbol>> symbols(n);
        std::vector<std::string>           seen(n);
        std::vector<std::thread>           threads;
        for (int t = 0; t < n; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                symbols[t].emplace(text);
                // Read at once, while another thread may still be filling the entry in; a text
                // handed out too early would show up in `seen`.
                seen[t] = std::string(symbols[t]->str());
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        for (int t = 0; t < n; ++t) {
            EXPECT_EQ(text, seen[t]);
            EXPECT_TRUE(*symbols[0] == *symbols[t]);
        }
    }
}

TEST(Symbol, ADropRacingARevivalLeavesOneLiveEntry)
{
    for (int round = 0; round < 200; ++round) {
        const std::string     text   = "sy-revive-" + std::to_string(round);
        // Entries of other texts starting with "sy-" would be counted too, so the baseline is
        // taken anew each round.
        const std::size_t     before = bucketSize(text);
        std::optional<Symbol> held(std::in_place, text);
        std::optional<Symbol> revived;
        std::latch            gate(2);
        // The revival may come before the count reaches 0, between that and the release, or after
        // the entry is gone; all three must end with one entry.
        std::thread dropper([&] {
            gate.arrive_and_wait();
            held.reset();
        });
        std::thread reviver([&] {
            gate.arrive_and_wait();
            revived.emplace(text);
        });
        dropper.join();
        reviver.join();
        ASSERT_EQ(before + 1, bucketSize(text)) << "round " << round;
        EXPECT_EQ(text, revived->str());
        EXPECT_TRUE(*revived == Symbol(text));
        revived.reset();
        ASSERT_EQ(before, bucketSize(text)) << "round " << round;
    }
}

TEST(Symbol, ManyThreadsCopyAndDropSharedAndOwnTexts)
{
    const int  n = 4;
    std::latch start(n);
    Symbol     shared("sy-shared");
    std::vector<std::thread> threads;
    std::atomic<int>         wrong(0);
    for (int t = 0; t < n; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < 300; ++i) {
                Symbol copy = shared;
                Symbol again("sy-shared");
                // The 13 texts overlap between threads: t = 0, i = 7 and t = 1, i = 0 both use
                // "sy-own-7". The handles die with each pass, so entries are freed and made again
                // while others look them up.
                Symbol own("sy-own-" + std::to_string((t * 7 + i) % 13));
                Symbol other("sy-own-" + std::to_string((t * 7 + i) % 13));
                if (!(copy == again) || !(own == other)
                    || other.str().substr(0, 7) != "sy-own-") {
                    // Failures are counted here and checked once, after the threads are joined.
                    ++wrong;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ("sy-shared", shared.str());
}

}  // namespace
