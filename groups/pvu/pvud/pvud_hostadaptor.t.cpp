/*
 * Exercises the host adaptor that a native algorithm sees, over a test host holding two small
 * tables. One group of tests follows the tables: each is requested twice, compared by pointer and
 * reference count, then released until the test allocator is empty. Another reads the call log of
 * the shared context to see how the output writer is recorded. The rest send requests through the
 * adaptor and detach it, from the test's thread, against running threads, and from inside a call.
 * Adaptors are raw counted pointers, so each test ends by releasing what it obtained, the adaptor
 * last.
 */
#include <pvud_hostadaptor.h>

#include <pvud_itablereader.h>
#include <pvud_itableschemareader.h>
#include <pvud_itablewriter.h>
#include <pvud_tableadaptors.h>
#include <pvud_testsupport.t.h>

#include <tukb_basictable.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The allocator is declared first and so destroyed last, after the tables and the host. The
// adaptors are not members: a test must release them before the fixture goes, since they are made
// from `d_ta`.
class HostAdaptorTest : public ::testing::Test {
  protected:
    kyrma::TestAllocator                d_ta;
    tukb::BasicTable                    d_prices;
    tukb::BasicTable                    d_output;
    std::shared_ptr<pvud_test::Context> d_context = std::make_shared<pvud_test::Context>();
    pvud_test::Host                     d_host;

    void SetUp() override
    {
        // `d_prices` has one column and one row and is registered as a reader; `d_output` is known
        // by schema only. The tests rely on this difference: "other" has a schema but cannot be
        // read.
        pvud_test::fill(&d_prices, {"price"}, tukp::ColumnType::e_DOUBLE,
                        {{kemd::Datum::createDouble(1)}});
        d_host.readers["prices"] = &d_prices;
        d_host.schemas["other"]  = &d_output;
    }

    // The result carries the one reference taken here, which the caller gives back with a single
    // Release. `host` may be null; otherwise it must live until the adaptor is detached or
    // released, as the adaptor calls it directly.
    pvud::AlgorithmHostComAdaptor *make(tuzxa::AlgorithmHost *host, bool managingRows = false)
    {
        auto *adaptor = vibm::ComObjectUtil::create<pvud::AlgorithmHostComAdaptor>(
                                                   &d_ta, host, managingRows, d_context);
        adaptor->AddRef();
        return adaptor;
    }
};

TEST_F(HostAdaptorTest, TablesAreMadeOnceAndHandedOutWithAReference)
{
    pvud::AlgorithmHostComAdaptor *host = make(&d_host);
    BSTR                           name = SysAllocString(u"prices");
    ITableReader *first = nullptr, *second = nullptr;
    EXPECT_EQ(S_OK, host->getReaderTable(name, &first));
    EXPECT_EQ(S_OK, host->getReaderTable(name, &second));
    EXPECT_EQ(first, second) << "the same name gives the same reader";
    // The cache is looked up by the table's address, not by the requested name, and the cast is
    // needed to compare the interface pointer with the adaptor class.
    EXPECT_EQ(static_cast<pvud::TableReaderComAdaptor *>(first), host->cachedReader(&d_prices));
    // One reference is the cache's and one belongs to each of the two calls: 1 + 2 = 3.
    EXPECT_EQ(3, static_cast<pvud::TableReaderComAdaptor *>(first)->refCount());
    // The lookup itself makes nothing: no reader was requested for `d_output`, so there is none.
    EXPECT_EQ(nullptr, host->cachedReader(&d_output));

    ITableSchemaReader *schema = nullptr, *again = nullptr;
    EXPECT_EQ(S_OK, host->getTableSchema(name, &schema)) << "any table, bound inputs included";
    EXPECT_EQ(S_OK, host->getTableSchema(name, &again));
    EXPECT_EQ(schema, again);
    SysFreeString(name);
    name = SysAllocString(u"other");
    ITableSchemaReader *other = nullptr;
    EXPECT_EQ(S_OK, host->getTableSchema(name, &other));
    EXPECT_NE(schema, other);
    ITableReader *notBound = nullptr;
    EXPECT_EQ(E_FAIL, host->getReaderTable(name, &notBound)) << "only bound inputs are readers";
    EXPECT_EQ(nullptr, notBound);
    SysFreeString(name);

    EXPECT_EQ(E_FAIL, host->getOutputTable(nullptr));
    ITableWriter *none = nullptr;
    EXPECT_EQ(E_FAIL, host->getOutputTable(&none)) << "no output table yet";
    // The failed request just before must leave no trace: the same adaptor has to hand out a
    // writer as soon as the host has an output table.
    d_host.output = &d_output;
    ITableWriter *w1 = nullptr, *w2 = nullptr;
    EXPECT_EQ(S_OK, host->getOutputTable(&w1));
    EXPECT_EQ(S_OK, host->getOutputTable(&w2));
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(3, static_cast<pvud::TableWriterComAdaptor *>(w1)->refCount())
        << "the cache's and two for the caller";

    // Seven references for four objects: `first`/`second`, `schema`/`again` and `w1`/`w2` are
    // pairs of equal pointers, so three objects are released twice and `other` once. The cache's
    // own references remain until the adaptor goes.
    for (IUnknown *object : std::vector<IUnknown *>{first, second, schema, again, other, w1, w2}) {
        object->Release();
    }
    host->Release();
    EXPECT_EQ(0, d_ta.numBytesInUse()) << "the host's last release frees its tables";
}

TEST_F(HostAdaptorTest, TheOutputWriterIsRecordedByHowRowsAreManaged)
{
    // The output table is set before the adaptors are made, and each pass uses a new adaptor,
    // because a writer already cached would be returned without a new one being made and recorded.
    d_host.output = &d_output;
    d_context->setLevel(3);
    for (bool managing : {true, false}) {
        pvud::AlgorithmHostComAdaptor *host   = make(&d_host, managing);
        ITableWriter                  *writer = nullptr;
        ASSERT_EQ(S_OK, host->getOutputTable(&writer));
        writer->Release();
        host->Release();
    }
    const std::vector<std::string> log = d_context->takeLog();
    // At this level a writer's creation gives two lines, so the two passes give four and the
    // second pass begins at index 2. The managed case comes first.
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ("begin 1 AlgorithmBasicTableAdaptor 1", log[0]);
    EXPECT_EQ("begin 2 AlgorithmTableAdaptor 1", log[2]);

    // Level 2 records the argument too. Call numbers run on across `takeLog` and the change of
    // level, hence "begin 3", while the lines already taken do not come back.
    d_context->setLevel(2);
    pvud::AlgorithmHostComAdaptor *host   = make(&d_host, true);
    ITableWriter                  *writer = nullptr;
    host->getOutputTable(&writer);
    EXPECT_EQ((std::vector<std::string>{"begin 3 AlgorithmBasicTableAdaptor 1",
                                        "string 'name' ManagedOutputTable", "release",
                                        "end call"}),
              d_context->takeLog());
    writer->Release();
    host->Release();
}

TEST_F(HostAdaptorTest, WithoutAHostEverythingFails)
{
    pvud::AlgorithmHostComAdaptor *host = make(nullptr);
    BSTR                           name = SysAllocString(u"prices");
    ITableReader                  *reader = nullptr;
    ITableSchemaReader            *schema = nullptr;
    ITableWriter                  *writer = nullptr;
    EXPECT_EQ(E_FAIL, host->getReaderTable(name, &reader));
    EXPECT_EQ(E_FAIL, host->getTableSchema(name, &schema));
    EXPECT_EQ(E_FAIL, host->getOutputTable(&writer));
    // The three requests answer S_OK when there was no host from the start, unlike a detached
    // adaptor, which answers S_FALSE. Only the table getters fail.
    EXPECT_EQ(S_OK, host->dependenciesChanged());
    EXPECT_EQ(S_OK, host->requestCompute());
    EXPECT_EQ(S_OK, host->reportError(1, name));
    SysFreeString(name);
    host->Release();

    // A null out pointer with a host: E_FAIL too, nothing cached.
    host = make(&d_host);
    name = SysAllocString(u"prices");
    EXPECT_EQ(E_FAIL, host->getReaderTable(name, nullptr));
    EXPECT_EQ(E_FAIL, host->getTableSchema(name, nullptr));
    EXPECT_EQ(nullptr, host->cachedReader(&d_prices));
    SysFreeString(name);
    host->Release();
}

TEST_F(HostAdaptorTest, RequestsReachTheHostUntilDetached)
{
    pvud::AlgorithmHostComAdaptor *host    = make(&d_host);
    // U+00E9 is one UTF-16 unit but two UTF-8 bytes, C3 A9, so the comparison below shows that the
    // message is converted and not cut down byte by byte.
    BSTR                           message = SysAllocString(u"bad input \u00e9");
    EXPECT_EQ(S_OK, host->requestCompute());
    EXPECT_EQ(S_OK, host->reportError(7, message));
    EXPECT_EQ(S_OK, host->dependenciesChanged());
    EXPECT_EQ(1, d_host.computeRequests.load());
    EXPECT_EQ(7, d_host.lastErrorCode);
    EXPECT_EQ("bad input \xc3\xa9", d_host.lastError);
    EXPECT_EQ(1, d_host.rebindRequests);

    host->detach();
    EXPECT_TRUE(host->isDetached());
    EXPECT_EQ(S_FALSE, host->requestCompute());
    EXPECT_EQ(S_FALSE, host->reportError(8, message));
    EXPECT_EQ(1, d_host.computeRequests.load()) << "nothing reaches the host after detach";
    // Still 1, from code 7: the report with code 8 was refused and never counted.
    EXPECT_EQ(1, d_host.errorReports.load());
    SysFreeString(message);
    host->Release();
}

TEST_F(HostAdaptorTest, ForeignThreadsRequestWhileTheScriptThreadDetaches)
{
    // Plug-in threads call in while the script thread detaches: after
    // detach returns, no call reaches the host (checked by the counters
    // and, under the thread sanitizer, by the absence of a race).
    for (int round = 0; round < 20; ++round) {
        // A new host each round starts the counters at zero. It is declared before the threads and
        // the adaptor and outlives both.
        pvud_test::Host                host;
        pvud::AlgorithmHostComAdaptor *adaptor = make(&host);
        std::atomic<bool>              started{false};
        std::atomic<int>               accepted{0};
        std::vector<std::thread>       threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&] {
                BSTR message = SysAllocString(u"from a plug-in thread");
                // Set by whichever thread runs first. The wait below needs only one thread under
                // way, so the others may start before, during or after the detach.
                started      = true;
                for (int i = 0; i < 200; ++i) {
                    // S_OK must mean that the call reached the host, so `accepted` counts exactly
                    // the calls the host should have counted; at most 3 threads * 200 rounds * 2
                    // calls = 1200.
                    if (adaptor->requestCompute() == S_OK) {
                        ++accepted;
                    }
                    if (adaptor->reportError(i, message) == S_OK) {
                        ++accepted;
                    }
                }
                SysFreeString(message);
            });
        }
        while (!started) {
            std::this_thread::yield();
        }
        adaptor->detach();
        // Read before the join, while threads may still be calling. The value is final only if
        // `detach` waited for calls already inside the host and turned away later ones.
        const int reachedAtDetach = host.computeRequests.load() + host.errorReports.load();
        // The threads use the adaptor without a reference of their own, so they must end before
        // the Release below. The join also makes `accepted` complete before it is read.
        for (std::thread &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(reachedAtDetach, host.computeRequests.load() + host.errorReports.load());
        EXPECT_EQ(accepted.load(), reachedAtDetach);
        adaptor->Release();
    }
}

// A host whose compute request unbinds at once (the adaptor detached from
// inside the adaptor's own call).
class DetachingHost : public pvud_test::Host {
  public:
    // Not owned. It is filled in after construction because the adaptor needs the host first.
    pvud::AlgorithmHostComAdaptor *adaptor = nullptr;
    void requestCompute() override
    {
        pvud_test::Host::requestCompute();
        // Runs on the thread whose `requestCompute` is still inside the adaptor. A detach that
        // waited for every call in progress would wait for this one and never return.
        adaptor->detach();
    }
};

TEST_F(HostAdaptorTest, ADetachFromInsideACallDoesNotWaitForItself)
{
    DetachingHost                  host;
    pvud::AlgorithmHostComAdaptor *adaptor = make(&host);
    host.adaptor                           = adaptor;
    // S_OK although the adaptor is detached by the time it returns, because this call did reach
    // the host. The next one does not, and the count stays at 1.
    EXPECT_EQ(S_OK, adaptor->requestCompute()) << "returns although it detached";
    EXPECT_TRUE(adaptor->isDetached());
    EXPECT_EQ(S_FALSE, adaptor->requestCompute());
    EXPECT_EQ(1, host.computeRequests.load());
    adaptor->Release();
}

}  // close unnamed namespace
