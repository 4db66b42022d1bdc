/*
 * Checks the datum conversions and the once-only address lookup. Conversion tests build maps with
 * a test allocator, compare contents and order, and finish by checking that no block is still in
 * use. Lookup tests give NodeIdUtil_LocalAddress lambdas that count calls and record the host
 * asked for, so they need no network; the last test alone asks the real machine.
 */
#include <kyqtu_nodeidutil.h>

#include <kyqtu_nodedependency.h>
#include <kyqtu_nodeid.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyqtu::NodeIdUtil;
using kyqtu::NodeIdUtil_LocalAddress;

// Flattens a map into key and value pairs in map order, so that comparing with a vector checks the
// order of the entries as well as their contents.
std::vector<std::pair<std::string, std::string>> entries(const kemd::Datum &d)
{
    std::vector<std::pair<std::string, std::string>> out;
    EXPECT_EQ(kemd::Datum::e_MAP, d.type());
    kemd::DatumMapRef map = d.theMap();
    for (int i = 0; i < map.size(); ++i) {
        const kemd::Datum &value = map[i].value();
        EXPECT_EQ(kemd::Datum::e_STRING, value.type());
        out.emplace_back(std::string(map[i].key()),
                         std::string(value.theString()));
    }
    return out;
}

TEST(NodeIdUtil, NodeToDatum)
{
    kyrma::TestAllocator allocator;
    {
        // The inner scope destroys the managed datum before the block count is read; without it
        // the live map would be counted as a leak.
        kemd::ManagedDatum map(&allocator);
        NodeIdUtil::nodeToDatum({"core", "1.2", "disk"}, &map);
        std::vector<std::pair<std::string, std::string>> expected = {
            {"name", "core"},        {"version", "1.2"},
            {"origin", "disk"},      {"uri", "core-1.2"},
            {"display", "[disk] core-1.2"},
        };
        EXPECT_EQ(expected, entries(map.datum()));
        // Converts into the same map again, so the final block count also shows that the first map
        // was released. An empty origin keeps its brackets, and index 4 is "display", the last
        // entry.
        NodeIdUtil::nodeToDatum({"a-long-node-name", "10.20.30", ""}, &map);
        EXPECT_EQ("[] a-long-node-name-10.20.30",
                  entries(map.datum())[4].second);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

// Builds maps that dependencyToDatum cannot produce, such as ones with integer or absent fields.
// The values must come from the allocator passed here, since the managed datum that adopts the map
// frees them along with it.
kemd::Datum makeMap(
    const std::vector<std::pair<std::string, kemd::Datum>> &fields,
    kyrma::Allocator                                      *allocator)
{
    kemd::DatumMapOwningKeysBuilder builder(4, 64, allocator);
    for (const auto &field : fields) {
        builder.pushBack(field.first, field.second);
    }
    return builder.commit();
}

TEST(NodeIdUtil, DependencyRoundTripAndDefaults)
{
    kyrma::TestAllocator allocator;
    {
        kyqtu::NodeDependency dependency{"lib", "2.0", "1.5", "00ff00ff00"};
        kemd::ManagedDatum    map(&allocator);
        NodeIdUtil::dependencyToDatum(dependency, &map);
        std::vector<std::pair<std::string, std::string>> expected = {
            {"name", "lib"},
            {"ratedVersion", "2.0"},
            {"minimumVersion", "1.5"},
            {"hash", "00ff00ff00"},
        };
        EXPECT_EQ(expected, entries(map.datum()));

        kyqtu::NodeDependency back;
        kemd::ManagedDatum    error(&allocator);
        EXPECT_EQ(0, NodeIdUtil::dependencyFromDatum(map.datum(), &back,
                                                     &error));
        EXPECT_EQ(dependency, back);

        // No minimum version (or one that is no string): empty.
        kemd::ManagedDatum partial(&allocator);
        partial.adopt(makeMap(
            {{"name", kemd::Datum::copyString("n", &allocator)},
             {"ratedVersion", kemd::Datum::copyString("r", &allocator)},
             {"minimumVersion", kemd::Datum::createInteger(3)},
             {"hash", kemd::Datum::copyString("h", &allocator)}},
            &allocator));
        // `back` still holds "1.5" from the round trip, so the empty minimum version expected
        // below shows that the old text is cleared.
        EXPECT_EQ(0, NodeIdUtil::dependencyFromDatum(partial.datum(), &back,
                                                     &error));
        EXPECT_EQ(kyqtu::NodeDependency({"n", "r", "", "h"}), back);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(NodeIdUtil, DependencyMismatchKeepsEarlierFields)
{
    kyrma::TestAllocator allocator;
    {
        kemd::ManagedDatum map(&allocator);
        // The wrong type sits in "hash", the last field read, so the three before it have been
        // assigned when the conversion fails.
        map.adopt(makeMap(
            {{"name", kemd::Datum::copyString("n", &allocator)},
             {"ratedVersion", kemd::Datum::copyString("r", &allocator)},
             {"minimumVersion", kemd::Datum::copyString("m", &allocator)},
             {"hash", kemd::Datum::createInteger(5)}},
            &allocator));
        kyqtu::NodeDependency result;
        kemd::ManagedDatum    error(&allocator);
        EXPECT_EQ(-1,
                  NodeIdUtil::dependencyFromDatum(map.datum(), &result,
                                                  &error));
        EXPECT_EQ(kyqtu::NodeDependency({"n", "r", "m", ""}), result);
        ASSERT_EQ(kemd::Datum::e_ERROR, error.datum().type());
        std::string message(error.datum().theError().message());
        EXPECT_NE(std::string::npos,
                  message.find("Expected: string but received: int"))
            << message;
        EXPECT_NE(std::string::npos, message.find("<root>.hash")) << message;

        // A missing name fails first: nothing is assigned.
        kemd::ManagedDatum empty(&allocator);
        empty.adopt(makeMap({}, &allocator));
        // Filled in beforehand, so that any assignment made before the failure on "name" would
        // show.
        kyqtu::NodeDependency untouched{"x", "y", "z", "w"};
        EXPECT_EQ(-1, NodeIdUtil::dependencyFromDatum(empty.datum(),
                                                      &untouched, &error));
        EXPECT_EQ(kyqtu::NodeDependency({"x", "y", "z", "w"}), untouched);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(NodeIdUtil, LocalAddressResolvedOnceInHostOrder)
{
    // Atomic so that the count stays reliable even if several threads did resolve. The plain
    // string `seenHost` relies on there being a single run and is read only after the joins.
    std::atomic<int>        resolves{0};
    std::string             seenHost;
    NodeIdUtil_LocalAddress local(
        [](char *buffer, std::size_t size) {
            // strncpy fills the rest of the offered space with zeros, so the short name ends
            // properly.
            std::strncpy(buffer, "myhost", size);
            return 0;
        },
        [&](std::uint32_t *address, const char *host) {
            ++resolves;
            seenHost = host;
            *address = htonl(0x0A000102);
            return 0;
        });
    constexpr int             k_THREADS = 4;
    // Counts as many arrivals as there are threads, so none calls get until all have started and
    // the first calls overlap as far as possible.
    std::latch                start(k_THREADS);
    std::vector<std::uint32_t> seen(k_THREADS);
    // Starts at -2, which get never returns, so a slot left unwritten cannot pass for a result.
    std::vector<int>           status(k_THREADS, -2);
    std::vector<std::thread>   threads;
    for (int i = 0; i < k_THREADS; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread writes only its own elements of the two vectors, which therefore need no
            // lock.
            status[std::size_t(i)] = local.get(&seen[std::size_t(i)]);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (int i = 0; i < k_THREADS; ++i) {
        EXPECT_EQ(0, status[std::size_t(i)]);
        EXPECT_EQ(0x0A000102u, seen[std::size_t(i)]);
    }
    EXPECT_EQ(1, resolves.load());
    EXPECT_EQ("myhost", seenHost);
}

TEST(NodeIdUtil, FailedResolutionIsLoggedOnceAndNotRetried)
{
    // Declared before the manager and so destroyed after it, as the manager holds a pointer to it.
    // Both must exist before the first get, the only call that logs.
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, kivl_LoggerManagerConfiguration());
    int                resolves = 0;
    std::string        seenHost;
    // Both functions fail: the first makes resolve fall back to "localhost", the second makes that
    // lookup fail too.
    NodeIdUtil_LocalAddress local(
        [](char *, std::size_t) { return -1; },   // no host name
        [&](std::uint32_t *, const char *host) {
            ++resolves;
            seenHost = host;
            return -1;
        });
    for (int i = 0; i < 3; ++i) {
        // Set afresh in each round, so the 0 expected below shows that get stores the remembered
        // address on every call, not just the first.
        std::uint32_t address = 99;
        EXPECT_EQ(-1, local.get(&address));
        EXPECT_EQ(0u, address);
    }
    EXPECT_EQ(1, resolves);
    EXPECT_EQ("localhost", seenHost);   // the loopback name by default
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ("KYQTU.NODEIDUTIL", observer.publication(0).category);
    EXPECT_EQ(64, observer.publication(0).severity);
    EXPECT_EQ("Failed to get IP address for local machine: hostname = "
              "localhost",
              observer.publication(0).message);
}

TEST(NodeIdUtil, ProcessAddressIsStable)
{
    // Different starting values, so the two can be equal only if the calls stored something.
    std::uint32_t first  = 1;
    std::uint32_t second = 2;
    int           rc     = NodeIdUtil::getLocalIpAddress(&first);
    EXPECT_EQ(rc, NodeIdUtil::getLocalIpAddress(&second));
    EXPECT_EQ(first, second);
    // Whether the lookup works depends on the machine running the test, so either status is
    // accepted; a failure must still give address 0.
    if (rc != 0) {
        EXPECT_EQ(0u, first);
    }
}

}  // namespace
