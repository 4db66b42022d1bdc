/*
 * Checks the memory maps and the profile text against inputs the tests control: a meminfo file in
 * a temporary directory, lambdas in place of the process readers, a live statistics store and
 * hand-built JSON. Small helpers pull keys, numbers and error texts out of a result, so an
 * expectation compares whole key lists in order and then single figures. One result datum is often
 * reused for several calls, each call replacing what the last one left. The commit peak outlives a
 * single call, so the system test picks figures that hold whatever was read before it.
 */
#include <vusapp_memorystatistics.h>

#include <moxma_statcontexttaggedallocatorstore.h>
#include <moxst_statcontext.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vusapp_memorystatistics_test {
namespace {

using vusapp::MemoryStatistics;

// Collects the keys in the order the map stores them, so comparing with a literal vector checks
// order and completeness at once. The datum must be a map.
std::vector<std::string> keysOf(const kemd::Datum &map)
{
    std::vector<std::string> keys;
    for (const kemd::DatumMapEntry &entry : map.theMap()) {
        keys.emplace_back(entry.key());
    }
    return keys;
}

// A missing key records a failure naming the key and yields -1, so the rest of the test still
// runs. The type check holds the rule that numbers are stored as doubles, counts included.
double numberAt(const kemd::Datum &map, const char *key)
{
    const kemd::Datum *value = map.theMap().find(key);
    EXPECT_NE(nullptr, value) << key;
    if (!value) {
        return -1;
    }
    EXPECT_EQ(kemd::Datum::e_DOUBLE, value->type()) << key;
    return value->theDouble();
}

// Checks the type before reading the error, and gives "no error" for anything else, so a wrong
// result shows up as a plain string mismatch.
std::string errorText(const kemd::ManagedDatum &result)
{
    return result.datum().type() == kemd::Datum::e_ERROR
               ? std::string(result.datum().theError().message())
               : std::string("no error");
}

// A directory with proc/meminfo holding `text`, removed at the end.
class MeminfoFixture {
  public:
    explicit MeminfoFixture(const std::string &text)
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vusapp_meminfo.XXXXXX";
        d_root = ::mkdtemp(pattern);
        ::mkdir((d_root + "/proc").c_str(), 0700);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test reads it.
        std::ofstream(d_root + "/proc/meminfo") << text;
    }
    ~MeminfoFixture()
    {
        // Removal runs from the inside out, because rmdir takes away only empty directories.
        std::remove((d_root + "/proc/meminfo").c_str());
        ::rmdir((d_root + "/proc").c_str());
        ::rmdir(d_root.c_str());
    }
    const std::string &root() const { return d_root; }

  private:
    std::string d_root;
};

TEST(VusappMemoryStatistics, TheSystemMapReadsMeminfoInPages)
{
    // Asked of the system and not assumed to be 4096, since the expected page counts below depend
    // on it.
    const long page = sysconf(_SC_PAGESIZE);
    // 1 PiB of commit: above anything a machine commits (the peak is the
    // process's, and other reads in this program see this machine's, which
    // a busy machine takes past 16 GB), so it becomes the peak; the second
    // read commits less and keeps the peak.
    MeminfoFixture high("MemTotal:       8388608 kB\n"
                        "MemAvailable:   4194304 kB\n"
                        "Cached:         1048576 kB\n"
                        "Slab:             40960 kB\n"
                        "SReclaimable:     30720 kB\n"
                        "SUnreclaim:       10240 kB\n"
                        "KernelStack:      16384 kB\n"
                        "PageTables:        8192 kB\n"
                        "CommitLimit:   2199023255552 kB\n"
                        "Committed_AS:  1099511627776 kB\n");
    // Holds just the two commit lines, because the second read is checked for the commit figures
    // alone.
    MeminfoFixture low("CommitLimit:   33554432 kB\nCommitted_AS:    1024 kB\n");

    // With 4096-byte pages this is 0.25, so MemTotal of 8388608 kB is expected as 2097152 pages.
    // The page size is a power of two, so the products are exact and can be compared with
    // EXPECT_EQ.
    const double kb = 1024.0 / page;  // pages per kB
    kyrma::TestAllocator allocator;
    {
        kemd::ManagedDatum result(&allocator);
        MemoryStatistics::systemMemoryStatistics(&result, high.root());
        ASSERT_EQ(kemd::Datum::e_MAP, result.datum().type());
        EXPECT_EQ((std::vector<std::string>{"commitTotal", "commitLimit", "commitPeak",
                                            "physicalTotal", "physicalAvailable", "systemCache",
                                            "kernelTotal", "kernelPaged", "kernelNonpaged",
                                            "pageSize", "physicalAvalable"}),
                  keysOf(result.datum()));
        const kemd::Datum &map = result.datum();
        EXPECT_EQ(1099511627776 * kb, numberAt(map, "commitTotal"));
        EXPECT_EQ(2199023255552 * kb, numberAt(map, "commitLimit"));
        EXPECT_EQ(1099511627776 * kb, numberAt(map, "commitPeak"));
        EXPECT_EQ(8388608 * kb, numberAt(map, "physicalTotal"));
        EXPECT_EQ(4194304 * kb, numberAt(map, "physicalAvailable"));
        EXPECT_EQ(4194304 * kb, numberAt(map, "physicalAvalable"));
        EXPECT_EQ(1048576 * kb, numberAt(map, "systemCache"));
        // The total is Slab + KernelStack + PageTables: 65536 kB, or 16384 pages of 4096 bytes. It
        // is not the sum of the paged and nonpaged figures below, which split Slab alone.
        EXPECT_EQ((40960 + 16384 + 8192) * kb, numberAt(map, "kernelTotal"));
        EXPECT_EQ(30720 * kb, numberAt(map, "kernelPaged"));
        EXPECT_EQ(10240 * kb, numberAt(map, "kernelNonpaged"));
        EXPECT_EQ(static_cast<double>(page), numberAt(map, "pageSize"));

        // Reads into the same result, so the first map has to be released; the block count at the
        // end would show it if it were not.
        MemoryStatistics::systemMemoryStatistics(&result, low.root());
        EXPECT_EQ(1024 * kb, numberAt(result.datum(), "commitTotal"));
        EXPECT_EQ(1099511627776 * kb, numberAt(result.datum(), "commitPeak")) << "the peak stays";

        // Real figures can't be known beforehand, so only relations are checked. The peak still
        // includes the 1 PiB from the first fixture.
        MemoryStatistics::systemMemoryStatistics(&result);  // this machine
        EXPECT_GT(numberAt(result.datum(), "physicalTotal"), 0);
        EXPECT_GE(numberAt(result.datum(), "commitPeak"),
                  numberAt(result.datum(), "commitTotal"));
    }
    // The result went out of scope with the inner block, so a block still in use here would be a
    // leak from building or replacing a map.
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(VusappMemoryStatistics, ProcessCountersComeFromTheSourceOrGiveTheirErrors)
{
    // Records the id of each call, which lets the test tell both what the source was asked and
    // whether it was asked at all.
    std::vector<int> asked;
    // Captured by reference: changing it later changes what the same source returns.
    int              code = 0;
    const MemoryStatistics::CountersSource source =
        [&](MemoryStatistics::ProcessCounters *counters, int id) {
            asked.push_back(id);
            counters->pageFaultCount     = 11;
            // A cut to 32 bits would turn this into 705032704.
            counters->workingSetSize     = 5000000000ull;  // above 32 bits
            counters->peakPagefileUsage  = 9;
            return code;
        };
    kemd::ManagedDatum result;

    for (std::optional<int> id : {std::optional<int>(), std::optional<int>(0)}) {
        MemoryStatistics::processMemoryStatistics(&result, id, source);
        ASSERT_EQ(kemd::Datum::e_MAP, result.datum().type()) << errorText(result);
    }
    EXPECT_EQ((std::vector<int>{0, 0}), asked) << "absent and 0: this process";
    EXPECT_EQ((std::vector<std::string>{"pageFaultCount", "peakWorkingSetSize", "workingSetSize",
                                        "quotaPeakPagedPoolUsage", "quotaPagedPoolUsage",
                                        "quotaPeakNonPagedPoolUsage", "quotaNonPagedPoolUsage",
                                        "pagefileUsage", "peakPagefileUsage"}),
              keysOf(result.datum()));
    EXPECT_EQ(11, numberAt(result.datum(), "pageFaultCount"));
    EXPECT_EQ(5000000000.0, numberAt(result.datum(), "workingSetSize"));
    // The source leaves this counter alone, so the expected 0 is the default of the struct's
    // field.
    EXPECT_EQ(0, numberAt(result.datum(), "quotaPagedPoolUsage"));

    // A negative id must be refused before the source is called, hence the check that nothing was
    // recorded.
    asked.clear();
    MemoryStatistics::processMemoryStatistics(&result, -1, source);
    EXPECT_EQ("Invalid process id -1", errorText(result));
    EXPECT_TRUE(asked.empty());

    // The source still fills in counters when it returns 3, yet the result must be the error and
    // not a map.
    code = 3;
    MemoryStatistics::processMemoryStatistics(&result, 77, source);
    EXPECT_EQ("Could not query process memory counters, last error: 3", errorText(result));
    EXPECT_EQ(std::vector<int>{77}, asked);
}

TEST(VusappMemoryStatistics, AddressSpaceSumsDoNotWrapAndErrorsNameTheProcess)
{
    int code = 0;
    const MemoryStatistics::AddressSpaceSource source =
        [&](MemoryStatistics::AddressSpaceTotals *totals, int) {
            totals->committed        = 3000000000ull;
            totals->reserved         = 2000000000ull;
            totals->free             = 140000000000000ull;
            totals->largestFreeBlock = 100000000000000ull;
            totals->freeBlockCount   = 42;
            return code;
        };
    kemd::ManagedDatum result;
    MemoryStatistics::virtualMemoryStatistics(&result, std::nullopt, source);
    ASSERT_EQ(kemd::Datum::e_MAP, result.datum().type()) << errorText(result);
    EXPECT_EQ((std::vector<std::string>{"commitBytes", "reserveBytes", "freeBytes", "usedBytes",
                                        "totalBytes", "largestFreeBlockBytes",
                                        "totalFreeBlockCount"}),
              keysOf(result.datum()));
    // 3000000000 + 2000000000: both terms fit in 32 bits but their sum does not. Adding the free
    // 140000000000000 gives the total on the next line.
    EXPECT_EQ(5000000000.0, numberAt(result.datum(), "usedBytes"));
    EXPECT_EQ(140005000000000.0, numberAt(result.datum(), "totalBytes"));
    EXPECT_EQ(42, numberAt(result.datum(), "totalFreeBlockCount"));

    MemoryStatistics::virtualMemoryStatistics(&result, -5, source);
    EXPECT_EQ("Invalid process id -5", errorText(result));

    code = 5;
    // An absent id and 0 mean the same process but give different texts: 0 was passed explicitly,
    // so it is named.
    const struct {
        std::optional<int> id;
        const char        *text;
    } failures[] = {
        {std::nullopt, "Could not scan process virtual memory, last error: 5"},
        {0, "Could not scan process 0 virtual memory, last error: 5"},
        {1234, "Could not scan process 1234 virtual memory, last error: 5"},
    };
    for (const auto &f : failures) {
        MemoryStatistics::virtualMemoryStatistics(&result, f.id, source);
        EXPECT_EQ(f.text, errorText(result));
    }
}

TEST(VusappMemoryStatistics, AStatisticsTreeBecomesProfileNodes)
{
    EXPECT_EQ(nullptr, MemoryStatistics::profileContext(nullptr));
    kyrma::TestAllocator plain;
    EXPECT_EQ(nullptr, MemoryStatistics::profileContext(&plain));

    // Declaration order matters here: the store is handed pointers to the context and the
    // allocator, and as the last of the three it is destroyed first.
    kyrma::TestAllocator                   allocator;
    moxst::StatContext                     root(moxst::StatContextConfiguration("process"));
    moxma::StatContextTaggedAllocatorStore store(&root, "app", &allocator);
    kyrma::Allocator *tagged = store.allocator("d_queue");
    // One block goes through the tagged allocator and one through the store itself, so the 1000
    // bytes belong to the child node and the 24 to the root.
    void *memory = tagged->allocate(1000);
    void *own    = store.allocate(24);

    kemd::ManagedDatum profile(&allocator);
    MemoryStatistics::serializeMemoryProfile(&profile, &plain);
    EXPECT_EQ(kemd::Datum::e_NIL, profile.datum().type()) << "no profile store";

    // The serializing call alone takes no snapshot; this one does, so the two allocations above
    // show up in the values.
    MemoryStatistics::getMemoryProfile(&profile, &root, &store);  // snapshots first
    ASSERT_EQ(kemd::Datum::e_MAP, profile.datum().type());
    EXPECT_EQ((std::vector<std::string>{"name", "value", "children"}), keysOf(profile.datum()));
    EXPECT_EQ("app", profile.datum().theMap().find("name")->theString());
    const kemd::Datum &children = *profile.datum().theMap().find("children");
    ASSERT_EQ(1, children.theArray().length());
    const kemd::Datum &child = children.theArray()[0];
    EXPECT_EQ((std::vector<std::string>{"name", "value"}), keysOf(child)) << "a leaf";
    EXPECT_EQ("d_queue", child.theMap().find("name")->theString());

    std::ostringstream text;
    std::int64_t       total = 0;
    MemoryStatistics::printMemoryProfile(1, 0, text, &total, profile.datum());
    // 1000 bytes from the child plus 24 of the root's own.
    EXPECT_EQ(1024, total) << text.str();
    EXPECT_NE(std::string::npos, text.str().find("d_queue")) << text.str();

    // Both blocks go back through the allocator they came from, while the store still exists.
    tagged->deallocate(memory);
    store.deallocate(own);
}

TEST(VusappMemoryStatistics, TheTextFormIndentsTotalsAndSkipsBadNodes)
{
    // value -> levels[0] -> snapshots[0] -> value, as the statistics give it.
    const auto node = [](const std::string &name, const std::string &value,
                         const std::string &children) {
        // Name, value and children are pasted in as raw JSON. That lets a caller pass a quoted
        // string where a number belongs, which makes a node unreadable. An empty children text
        // leaves the key out, as for a real leaf.
        return "{\"name\":\"" + name + "\",\"value\":{\"levels\":[{\"snapshots\":[{\"value\":" +
               value + "}]}]}" + (children.empty() ? "" : ",\"children\":[" + children + "]") +
               "}";
    };
    // Root holds a, bad and b; a holds deep. With root printed at depth 1, deep lies at depth 3,
    // one beyond the limit of 2 used first.
    const std::string tree =
        node("root", "100.75",
             node("a", "10", node("deep", "5", "")) + "," + node("bad", "\"text\"", "") + "," +
                 node("b", "20", ""));
    kemd::ManagedDatum profile;
    ASSERT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&profile, tree));

    // Builds one expected line. At depth 1 the name is padded to 2 x 29 = 58 characters after 2
    // blanks; resize would also cut a longer name, so names here must be short.
    const auto line = [](int depth, const std::string &name, const std::string &value) {
        std::string field = name;
        field.resize(2 * (30 - depth), ' ');
        return std::string(2 * depth, ' ') + field + ": " + value + "\n";
    };

    std::ostringstream limited;
    std::int64_t       total = 0;
    MemoryStatistics::printMemoryProfile(1, 2, limited, &total, profile.datum());
    // Prints the bad node alone, at the depth it has in the tree, to learn the exact exception
    // line. The comparison below then doesn't depend on the exception's wording.
    std::ostringstream bad;
    std::int64_t       ignored = 0;
    MemoryStatistics::printMemoryProfile(2, 0, bad, &ignored, profile.datum()
                                                                  .theMap()
                                                                  .find("children")
                                                                  ->theArray()[1]);
    const std::string exception = bad.str();
    ASSERT_EQ(0u, exception.find("Exception: ")) << exception;

    // 100.75 is printed and summed as 100. The subtotal of a is 10 + 5 = 15 though deep has no
    // line, and the root's is 100 + 15 + 20 = 135, with nothing added for bad.
    EXPECT_EQ(line(1, "root", "100") + line(2, "a", "10") + line(2, "a", "15 (total)") +
                  exception + line(2, "b", "20") + line(1, "root", "135 (total)"),
              limited.str())
        << "depth 3 is counted, not printed; the bad node is skipped";
    EXPECT_EQ(135, total);
    // Checks the helper itself: the name starts after 2 blanks, and the value at column 2 + 58 + 2
    // = 62.
    EXPECT_EQ(2u, line(1, "x", "1").find('x'));
    EXPECT_EQ(2u + 58 + 2, line(1, "x", "1").find('1'));

    std::ostringstream all;
    // The function adds to the total it is given, so it is cleared before reuse.
    total = 0;
    // A maximum depth of 0 means no limit, so deep now gets its own line.
    MemoryStatistics::printMemoryProfile(1, 0, all, &total, profile.datum());
    EXPECT_NE(std::string::npos, all.str().find(line(3, "deep", "5"))) << all.str();
}

}  // namespace
}  // close namespace vusapp_memorystatistics_test
