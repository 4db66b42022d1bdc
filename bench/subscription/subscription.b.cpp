// Received updates of a data model into a subscription table beside SQLite
// updating the same rows, in one run.
//
// update/<side>/<n>: a model of n records (string record ids, three
// INTEGER fields) is subscribed by a script subscription table
// ("MOQPubTable") through the broker's table subscription manager, which
// shows the model's data table through the table's slot; one observer
// watches the slot and keeps the count of updated cells.  Timed: 1000
// update messages, each one record (scattered over the n) with its three
// fields, handed to the manager as the engine hands them (`onUpdate`),
// run by the dispatcher (inline here) and applied in one transaction of
// the data table each.  Anchor: an in-memory SQLite table t(id TEXT
// PRIMARY KEY, a, b, c) of the same n rows, each update `UPDATE t SET
// a = ?, b = ?, c = ? WHERE id = ?` in its own BEGIN ... COMMIT.  Goal:
// ours / anchor <= 1.5 per update, and the time per update flat in n.
// The table after the run gives the ratios and the growth.

#include <mejx_moqpubtable.h>

#include <mejpi_testcontext.h>

#include <mejp_moqservice.h>

#include <a_moqme_broker.h>
#include <a_moqme_brokeroptions.h>
#include <a_moqme_tablesubscriptionmanagerimp.h>

#include <moqip_engine.h>
#include <moqit_publisherrequest.h>
#include <moqit_recordpool.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberresponse.h>
#include <moqmsg_messagewriter.h>

#include <tukp_tableobserver.h>
#include <tukt_tableevent.h>

#include <zuku_datumutil.h>
#include <zukp_testscriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <mefp_eventdispatcher.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_idleengine.h>
#include <benchsupport_ratioreporter.h>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench_subscription {
namespace {

const int           k_SIZES[]   = {1000, 10000, 100000, 1000000};
const int           k_UPDATES   = 1000;  // per iteration
const int           k_PER_FILL  = 1000;  // records per message while filling
const std::uint32_t k_MODEL_ID  = 7;

std::string name(const char *side, int n)
{
    return std::string("update/") + side + "/" + std::to_string(n);
}

std::string recordId(int i) { return "record-" + std::to_string(i); }

// The record each timed update writes: scattered over the n.
int target(int k, int n) { return int((std::uint64_t(k) * 2654435761u) % std::uint64_t(n)); }

// The engine side of the manager: requests are kept (their ids answered).
struct Engine : benchsupport::IdleEngine {
    std::vector<std::uint32_t> requestIds;

    Engine()
    : IdleEngine("bench")
    {
    }

    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request) override
    {
        requestIds.push_back(request->requestId);
    }
};

// Runs every handed-over function at once: the script thread is this one.
struct InlineDispatcher : mefp::EventDispatcher {
    void dispatch(const Event &event) override { event(); }
};

class Broker : public a_moqme::Broker {
  public:
    explicit Broker(a_moqme::TableSubscriptionManager *manager)
    : d_manager_p(manager)
    {
    }
    void registerPublisher(const std::string &, std::shared_ptr<moqsdk::PublisherWrapper>,
                           const moqsdk::PublisherSettings &) override {}
    void unregisterModel(const std::string &) override {}
    a_moqme::TableSubscriptionManager *tableSubscriptionManager() override
    {
        return d_manager_p;
    }
    moqsdk::ModelNameManager *modelNameManager() override { return nullptr; }

  private:
    a_moqme::TableSubscriptionManager *d_manager_p;
};

class Service : public mejp::MoqService {
  public:
    explicit Service(a_moqme::Broker *broker)
    : d_broker_p(broker)
    {
    }
    mejp::MoqBrokerHandle brokerFor(const mejp::MoqBrokerOptions &) override
    {
        return mejp::MoqBrokerHandle(d_broker_p, nullptr, nullptr);
    }
    mejp::MoqBrokerHandle setBroker(const mejp::MoqBrokerOptions &,
                                    const std::shared_ptr<a_moqme::Broker> &) override
    {
        return nullptr;
    }

  private:
    a_moqme::Broker *d_broker_p;
};

// The one observer of the subscription table.
struct CountingObserver : tukp::TableObserver {
    long long cells   = 0;
    bool      pending = false;
    void setEventPending(const tukp::Table *) override { pending = true; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        pending = false;
        for (const tukt::CellRange &range : event.cellUpdates) {
            cells += (long long)range.rowCount * range.columnCount;
        }
    }
    bool isEventPending() const override { return pending; }
};

// A message of `records` (first, count) with fields 1..3 = i + shift.
kuwb::Blob message(kuwb::PooledBlobBufferFactory *factory, int first, int count, int shift,
                   int n)
{
    moqmsg::MessageWriter writer(factory, k_MODEL_ID, 0, 1);
    const int a = writer.fieldIndex(1), b = writer.fieldIndex(2), c = writer.fieldIndex(3);
    for (int i = first; i < first + count; ++i) {
        const int r      = n > 0 ? target(i, n) : i;
        const int record = writer.addRecord(std::string_view(recordId(r)));
        writer.setInt32(record, a, i + shift);
        writer.setInt32(record, b, 2 * i + shift);
        writer.setInt32(record, c, 3 * i + shift);
    }
    writer.finish();
    return writer.message();
}

// A subscription table of n rows fed by the manager, and the timed
// updates.
struct Ours {
    kuwb::PooledBlobBufferFactory                 factory{8192};
    Engine                                        engine;
    InlineDispatcher                              dispatcher;
    a_moqme::TableSubscriptionManagerImp          manager{&engine, &dispatcher};
    Broker                                        broker{&manager};
    Service                                       service{&broker};
    mejpi::TestContext                            context;
    std::unique_ptr<mejx::MOQPubTable>            table;
    CountingObserver                              observer;
    moqit::RecordPool<moqit::SubscriberData>      data;
    moqit::RecordPool<moqit::SubscriberResponse>  responses;
    std::vector<kuwb::Blob>                       updates;
    std::vector<std::unique_ptr<zukp::TestScriptObject>> objects;

    explicit Ours(int n)
    {
        table = std::make_unique<mejx::MOQPubTable>(nullptr, &context, nullptr, "t", &service,
                                                    a_moqme::BrokerOptions());
        table->registerWithContext();
        subscribe();
        answer();
        for (int first = 0; first < n; first += k_PER_FILL) {
            deliver(message(&factory, first, std::min(k_PER_FILL, n - first), 0, 0));
        }
        table->transformer()->appendObserver(&observer);
        for (int k = 0; k < k_UPDATES; ++k) {
            updates.push_back(message(&factory, k, 1, 1, n));
        }
    }

    ~Ours()
    {
        table->transformer()->removeObserver(&observer);
        table->dispose();
    }

    zukp::TestScriptObject *object(int kind)
    {
        objects.push_back(std::make_unique<zukp::TestScriptObject>(kind));
        return objects.back().get();
    }

    void subscribe()
    {
        zukp::TestScriptObject *columns = object(zukp::ScriptObject::e_ARRAY);
        for (const char *field : {"a", "b", "c"}) {
            zukp::TestScriptObject *column = object(zukp::ScriptObject::e_OBJECT);
            column->putField("field", kemd::Datum::createStringRef(field, nullptr));
            column->putField("name", kemd::Datum::createStringRef(field, nullptr));
            columns->pushElement(zuku::DatumUtil::createScriptObject(column));
        }
        zukp::TestScriptObject *request = object(zukp::ScriptObject::e_OBJECT);
        request->putField("modelName", kemd::Datum::createStringRef("prices", nullptr));
        request->putField("recapModel", kemd::Datum::createBoolean(false));
        request->putField("columns", zuku::DatumUtil::createScriptObject(columns));
        const kemd::Datum  argument = zuku::DatumUtil::createScriptObject(request);
        kemd::ManagedDatum result;
        zukt::CallContext  call;
        table->subscribe(&result, &call, zukt::CallArgs(&argument, 1));
        if (result.datum().type() == kemd::Datum::e_ERROR) {
            std::fprintf(stderr, "subscribe failed\n");
        }
    }

    // The engine's answer to the subscription: model 7, fields a, b, c.
    void answer()
    {
        for (const std::uint32_t id : engine.requestIds) {
            auto response       = responses.getObject();
            response->status    = moqit::SubscriberResponse::e_SUCCESS;
            response->requestId = id;
            response->modelId   = k_MODEL_ID;
            response->makeFieldMapPrivate();
            (*response->fieldMap)[moxu::Symbol("a")] = 1;
            (*response->fieldMap)[moxu::Symbol("b")] = 2;
            (*response->fieldMap)[moxu::Symbol("c")] = 3;
            manager.onSubscribeResponse(std::move(response));
        }
    }

    void deliver(const kuwb::Blob &blob)
    {
        auto record     = data.getObject();
        record->type    = moqit::SubscriberData::e_UPDATE;
        record->message = blob;
        manager.onUpdate(std::move(record));
    }

    void run()
    {
        for (const kuwb::Blob &blob : updates) {
            deliver(blob);
        }
    }
};

struct Sqlite {
    sqlite3                 *db     = nullptr;
    sqlite3_stmt            *update = nullptr;
    std::vector<std::string> ids;

    explicit Sqlite(int n)
    {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(id TEXT PRIMARY KEY, a INTEGER, b INTEGER, c INTEGER)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(id, a, b, c) VALUES(?, ?, ?, ?)", -1, &insert,
                           nullptr);
        for (int i = 0; i < n; ++i) {
            const std::string id = recordId(i);
            sqlite3_bind_text(insert, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 2, i);
            sqlite3_bind_int(insert, 3, 2 * i);
            sqlite3_bind_int(insert, 4, 3 * i);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "UPDATE t SET a = ?, b = ?, c = ? WHERE id = ?", -1, &update,
                           nullptr);
        for (int k = 0; k < k_UPDATES; ++k) {
            ids.push_back(recordId(target(k, n)));
        }
    }
    ~Sqlite()
    {
        sqlite3_finalize(update);
        sqlite3_close(db);
    }

    void run()
    {
        for (int k = 0; k < k_UPDATES; ++k) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_bind_int(update, 1, k + 1);
            sqlite3_bind_int(update, 2, 2 * k + 1);
            sqlite3_bind_int(update, 3, 3 * k + 1);
            sqlite3_bind_text(update, 4, ids[k].data(), int(ids[k].size()), SQLITE_STATIC);
            sqlite3_step(update);
            sqlite3_reset(update);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
    }
};

void registerUpdates()
{
    for (const int n : k_SIZES) {
        benchmark::RegisterBenchmark(name("ours", n).c_str(), [n](benchmark::State &state) {
            Ours ours(n);
            if (ours.table->table()->numRows() != n) {
                state.SkipWithError("the table did not fill");
                return;
            }
            for (auto _ : state) {
                ours.run();
            }
            benchmark::DoNotOptimize(ours.observer.cells);
            state.SetItemsProcessed(state.iterations() * k_UPDATES);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("anchor", n).c_str(), [n](benchmark::State &state) {
            Sqlite sqlite(n);
            for (auto _ : state) {
                sqlite.run();
            }
            state.SetItemsProcessed(state.iterations() * k_UPDATES);
        })->Unit(benchmark::kMicrosecond);
    }
}

void printTable(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nupdates into a subscription table: ours / SQLite UPDATE per transaction"
                " (goal <= 1.5), ns per update\n");
    std::printf("%9s %10s %10s %8s\n", "rows", "ours ns", "anchor ns", "ratio");
    for (const int n : k_SIZES) {
        if (const auto pair = reporter.pair(name("ours", n), name("anchor", n))) {
            std::printf("%9d %10.1f %10.1f %8.2f\n", n, pair->ours * 1000, pair->theirs * 1000,
                        pair->ratio());
        }
    }
}

}  // namespace
}  // namespace bench_subscription

int main(int argc, char **argv)
{
    using namespace bench_subscription;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    registerUpdates();
    benchsupport::RatioReporter reporter(k_UPDATES);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter);
    benchmark::Shutdown();
    return 0;
}
