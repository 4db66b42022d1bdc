// One data model's recap written into subscribed slot tables by the table
// subscription manager, beside the bare message-application loop, in one
// run.
//
// recap/<side>/<tables>/<n>: n records (string record ids, three INTEGER
//   fields) in recap messages of 1000 records each, the last one final.
//   "ours": a_moqme::TableSubscriptionManagerImp without a dispatcher
//   (handlers at once), <tables> slot tables subscribed with recap and
//   clearOnDisconnect to the same descriptor and fields (so sharing one
//   store), the subscribe response applied; the timed part hands every
//   recap message to the manager's `onRecap`.  "bare": the same messages
//   applied with a_moqme::MessageDatumUtil::applyMessage, one transaction
//   per message, to an indexed table shaped as the store (record id,
//   group id, three field columns).  Goal: ours / bare <= 1.3 for one
//   table; each further table sharing the store costs little.
// The table after the run gives the ratios and the growth.

#include <a_moqme_messagedatumutil.h>
#include <a_moqme_tablesubscriptionmanagerimp.h>

#include <moqit_subscriberdata.h>
#include <moqit_subscriberresponse.h>
#include <moqmsg_messagewriter.h>

#include <tukb_indexedtable.h>
#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukx_slottabletransformer.h>

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench_moqrecap {
namespace {

const int k_SIZES[]   = {1000, 10000, 100000, 1000000};
const int k_TABLES[]  = {1, 10, 100};
const int k_PER_BATCH = 1000;

// The manager's first SUBSCRIBE with recap takes request ids 1 and 2.
const std::uint32_t k_RECAP_ID = 2;
const std::uint32_t k_MODEL_ID = 7;

std::string name(const char *side, int tables, int n)
{
    return std::string("recap/") + side + "/" + std::to_string(tables) + "/" + std::to_string(n);
}

std::vector<kuwb::Blob> recaps(kuwb::PooledBlobBufferFactory *factory, int n)
{
    std::vector<kuwb::Blob> out;
    for (int start = 0; start < n; start += k_PER_BATCH) {
        moqmsg::MessageWriter writer(factory, k_MODEL_ID, 0u, 0u, k_RECAP_ID, 1);
        writer.recapHeader().final = start + k_PER_BATCH >= n;
        const int a = writer.fieldIndex(1), b = writer.fieldIndex(2), c = writer.fieldIndex(3);
        for (int i = start; i < n && i < start + k_PER_BATCH; ++i) {
            const int record = writer.addRecord(std::string_view("record-" + std::to_string(i)));
            writer.setInt32(record, a, i);
            writer.setInt32(record, b, 2 * i);
            writer.setInt32(record, c, 3 * i);
        }
        writer.finish();
        out.push_back(writer.message());
    }
    return out;
}

// A manager with `count` slot tables fed, waiting for the recap.
struct Subscribed {
    moqit::RecordPool<moqit::SubscriberResponse> responses;
    moqit::RecordPool<moqit::SubscriberData>     data;
    a_moqme::TableSubscriptionManagerImp         manager{nullptr, nullptr};
    std::vector<std::unique_ptr<tukx::SlotTableTransformer>> tables;

    explicit Subscribed(int count)
    {
        moqit::ModelDescriptor model;
        model.name = moxu::Symbol("prices");
        const std::vector<std::string> fields  = {"a", "b", "c"};
        const std::vector<std::string> columns = {"A", "B", "C"};
        for (int i = 0; i < count; ++i) {
            tables.push_back(std::make_unique<tukx::SlotTableTransformer>());
            manager.subscribe(tables.back().get(), model, fields, columns, true, true, {}, {});
        }
        auto response       = responses.getObject();
        response->status    = moqit::SubscriberResponse::e_SUCCESS;
        response->requestId = 1;
        response->modelId   = k_MODEL_ID;
        response->makeFieldMapPrivate();
        (*response->fieldMap)[moxu::Symbol("a")] = 1;
        (*response->fieldMap)[moxu::Symbol("b")] = 2;
        (*response->fieldMap)[moxu::Symbol("c")] = 3;
        manager.onSubscribeResponse(std::move(response));
    }

    ~Subscribed()
    {
        for (const auto &table : tables) {
            manager.unsubscribe(table.get());
        }
    }

    void deliver(const std::vector<kuwb::Blob> &blobs)
    {
        for (const kuwb::Blob &blob : blobs) {
            auto record     = data.getObject();
            record->type    = moqit::SubscriberData::e_RECAP;
            record->message = blob;
            manager.onRecap(std::move(record));
        }
    }
};

std::unique_ptr<tukb::IndexedTable> bareTable()
{
    auto table = std::make_unique<tukb::IndexedTable>(tukp::ColumnId("recordId"));
    const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("recordId", tukp::ColumnType::e_UNKNOWN),
                                        tukp::ColumnInfo("groupId", tukp::ColumnType::e_UNKNOWN),
                                        tukp::ColumnInfo("field_a", tukp::ColumnType::e_UNKNOWN),
                                        tukp::ColumnInfo("field_b", tukp::ColumnType::e_UNKNOWN),
                                        tukp::ColumnInfo("field_c", tukp::ColumnType::e_UNKNOWN)};
    table->insertCols(0, columns, 5);
    return table;
}

void applyBare(tukb::IndexedTable *table, const std::vector<kuwb::Blob> &blobs)
{
    static const a_moqme::MessageDatumUtil::FieldColumnMap map{{1, 2}, {2, 3}, {3, 4}};
    for (const kuwb::Blob &blob : blobs) {
        table->beginTransaction();
        a_moqme::MessageDatumUtil::applyMessage(nullptr, table, blob, map, 1);
        table->endTransaction();
    }
}

// Both sides fill the same rows: checked once before any timing.
void checkAgreement(const std::vector<kuwb::Blob> &blobs, int n)
{
    Subscribed subscribed(2);
    subscribed.deliver(blobs);
    auto bare = bareTable();
    applyBare(bare.get(), blobs);
    for (const auto &table : subscribed.tables) {
        if (table->numRows() != n || bare->numRows() != n || table->numColumns() != 3) {
            std::fprintf(stderr, "moqrecap: the sides disagree at %d records\n", n);
            std::abort();
        }
    }
}

void registerRecap()
{
    for (const int n : k_SIZES) {
        auto factory = std::make_shared<kuwb::PooledBlobBufferFactory>(8192);
        auto blobs   = std::make_shared<std::vector<kuwb::Blob>>(recaps(factory.get(), n));
        if (n == k_SIZES[0]) {
            checkAgreement(*blobs, n);
        }
        benchmark::RegisterBenchmark(name("bare", 1, n).c_str(),
                                     [=](benchmark::State &state) {
                                         for (auto _ : state) {
                                             state.PauseTiming();
                                             auto table = bareTable();
                                             state.ResumeTiming();
                                             applyBare(table.get(), *blobs);
                                             benchmark::DoNotOptimize(table->numRows());
                                             state.PauseTiming();
                                             table.reset();
                                             state.ResumeTiming();
                                         }
                                     })
            ->Unit(benchmark::kMicrosecond);
        for (const int tables : k_TABLES) {
            benchmark::RegisterBenchmark(name("ours", tables, n).c_str(),
                                         [=](benchmark::State &state) {
                                             for (auto _ : state) {
                                                 state.PauseTiming();
                                                 auto subscribed =
                                                     std::make_unique<Subscribed>(tables);
                                                 state.ResumeTiming();
                                                 subscribed->deliver(*blobs);
                                                 benchmark::DoNotOptimize(
                                                     subscribed->tables[0]->numRows());
                                                 state.PauseTiming();
                                                 subscribed.reset();
                                                 state.ResumeTiming();
                                             }
                                         })
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

void printTable(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nrecap into shared slot tables: ours / bare applyMessage (goal <= 1.3 for one "
                "table), ns per record\n");
    std::printf("%9s %7s %12s %12s %8s %10s\n", "n", "tables", "ours us", "bare us", "ratio",
                "ours ns");
    for (const int n : k_SIZES) {
        for (const int tables : k_TABLES) {
            if (const auto pair = reporter.pair(name("ours", tables, n), name("bare", 1, n))) {
                std::printf("%9d %7d %12.1f %12.1f %8.2f %10.1f\n", n, tables, pair->ours,
                            pair->theirs, pair->ratio(), pair->ours * 1000 / n);
            }
        }
    }
}

}  // namespace
}  // namespace bench_moqrecap

int main(int argc, char **argv)
{
    using namespace bench_moqrecap;
    return benchsupport::Runner::runReported(argc, argv, registerRecap, printTable);
}
