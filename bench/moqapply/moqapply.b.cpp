// Applying received MOQ update records to an indexed table beside SQLite
// upserting the same records into a keyed table, in one run.
//
// apply/<phase>/<side>/<n>: n records (string record ids, three INTEGER
//   fields) in update messages of 1000 records each, applied with
//   a_moqme::MessageDatumUtil::applyMessage, one transaction per message,
//   to an indexed table keyed by record id.  Phase "insert": a fresh table
//   (every record new); phase "update": the table already holds every
//   record (every value a cell update).  Anchor: `INSERT ... ON CONFLICT(id)
//   DO UPDATE` on an in-memory SQLite table t(id TEXT PRIMARY KEY, a, b, c),
//   one transaction per 1000 records.  Goal: ours / anchor <= 1.5 and the
//   time per record flat in n.
// size/<side>/<n>: the value writer's size estimate over n mixed datums
//   beside encoding them with a message writer.
// The tables after the run give the ratios and the growth.

#include <a_moqme_messagedatumutil.h>

#include <moqmsg_messagewriter.h>

#include <tukb_indexedtable.h>
#include <tukp_columnid.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench_moqapply {
namespace {

// Builds its inputs while registering, so message encoding and id formatting stay outside the
// timed loops of the apply runs. Both sides of an apply pair derive their values from the same
// record index and shift, which keeps the work comparable. An iteration creates a new table or
// database with the clock paused, fills it first in the update phase, and times one pass over the
// n records. Results find their way to the printed tables through the benchmark name alone, so
// registration and printing must compose it from the same parts.
const int k_SIZES[]   = {1000, 10000, 100000, 1000000};
// Shared by the message builder and the SQLite loop, so both sides commit after the same number of
// records. With n = 10000 that makes 10 transactions on either side; changing it changes both.
const int k_PER_BATCH = 1000;

// The result is also the key under which the report looks up a pair. The size runs pass "estimate"
// as the phase, so their names read like size/estimate/encode/1000, which matters when writing a
// filter.
std::string name(const char *what, const char *phase, const char *side, int n)
{
    return std::string(what) + "/" + phase + "/" + side + "/" + std::to_string(n);
}

// Used for the message records and for the SQLite keys, so record i has the same key on both
// sides.
std::string recordId(int i) { return "record-" + std::to_string(i); }

// The n records in messages of 1000, with values offset by `shift`.
std::vector<kuwb::Blob> messages(kuwb::PooledBlobBufferFactory *factory, int n, int shift)
{
    // One blob per batch; the last is shorter when n is not a multiple of the batch size, and n =
    // 0 gives an empty vector. Record 5 carries 5, 10, 15 with shift 0 and 6, 11, 16 with shift 1,
    // so a second set with another shift changes every value while the ids stay the same.
    std::vector<kuwb::Blob> out;
    for (int start = 0; start < n; start += k_PER_BATCH) {
        moqmsg::MessageWriter writer(factory, 1, 0, 1);
        // The setters take these indexes, not the field ids 1 to 3. They are asked for again with
        // each new writer and outside the record loop.
        const int a = writer.fieldIndex(1), b = writer.fieldIndex(2), c = writer.fieldIndex(3);
        for (int i = start; i < n && i < start + k_PER_BATCH; ++i) {
            const int record = writer.addRecord(std::string_view(recordId(i)));
            writer.setInt32(record, a, i + shift);
            writer.setInt32(record, b, 2 * i + shift);
            writer.setInt32(record, c, 3 * i + shift);
        }
        writer.finish();
        out.push_back(writer.message());
    }
    return out;
}

std::unique_ptr<tukb::IndexedTable> newTable()
{
    // The key column is named here and must match the name of a column inserted below.
    auto table = std::make_unique<tukb::IndexedTable>(tukp::ColumnId("id"));
    // The order fixes the column positions: id is 0, and a, b, c are 1 to 3, the positions the
    // field map in applyAll relies on.
    const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("id", tukp::ColumnType::e_ANY),
                                        tukp::ColumnInfo("a", tukp::ColumnType::e_ANY),
                                        tukp::ColumnInfo("b", tukp::ColumnType::e_ANY),
                                        tukp::ColumnInfo("c", tukp::ColumnType::e_ANY)};
    table->insertCols(0, columns, 4);
    return table;
}

void applyAll(tukb::IndexedTable *table, const std::vector<kuwb::Blob> &blobs)
{
    // Pairs field ids 1, 2, 3 of the messages with table columns 1, 2, 3; column 0 is the id and
    // has no entry. Being static, it is built on the first call and reused by later ones.
    static const a_moqme::MessageDatumUtil::FieldColumnMap map{{1, 1}, {2, 2}, {3, 3}};
    for (const kuwb::Blob &blob : blobs) {
        // A blob holds one batch, so a transaction here covers the same records as one BEGIN and
        // COMMIT on the SQLite side.
        table->beginTransaction();
        a_moqme::MessageDatumUtil::applyMessage(nullptr, table, blob, map, -1);
        table->endTransaction();
    }
}

// Owns an in-memory database and one compiled upsert. Both are set up in the constructor, which
// the benchmark calls with the clock paused, so SQL compilation does not count towards the
// anchor's time.
struct Sqlite {
    sqlite3      *db     = nullptr;
    sqlite3_stmt *upsert = nullptr;

    Sqlite()
    {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(id TEXT PRIMARY KEY, a INTEGER, b INTEGER, c INTEGER)",
                     nullptr, nullptr, nullptr);
        // Prepared after the table exists, because SQLite resolves table and column names when it
        // compiles a statement. A conflict on id overwrites the three values, so the same
        // statement serves both the insert and the update phase.
        sqlite3_prepare_v2(db,
                           "INSERT INTO t(id, a, b, c) VALUES(?, ?, ?, ?) ON CONFLICT(id) DO "
                           "UPDATE SET a = excluded.a, b = excluded.b, c = excluded.c",
                           -1, &upsert, nullptr);
    }
    ~Sqlite()
    {
        // The statement must go first: sqlite3_close refuses to close a connection that still has
        // unfinalized statements.
        sqlite3_finalize(upsert);
        sqlite3_close(db);
    }

    // The position in ids is also the number the values come from, so ids must be in record order,
    // with "record-7" at index 7. The formulas have to stay the same as those in messages().
    void upsertAll(const std::vector<std::string> &ids, int shift)
    {
        for (std::size_t start = 0; start < ids.size(); start += k_PER_BATCH) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (std::size_t k = start; k < ids.size() && k < start + k_PER_BATCH; ++k) {
                const int i = int(k);
                // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so ids
                // must stay alive and unchanged until the step is done. Parameters count from 1.
                sqlite3_bind_text(upsert, 1, ids[k].data(), int(ids[k].size()), SQLITE_STATIC);
                sqlite3_bind_int(upsert, 2, i + shift);
                sqlite3_bind_int(upsert, 3, 2 * i + shift);
                sqlite3_bind_int(upsert, 4, 3 * i + shift);
                sqlite3_step(upsert);
                // A stepped statement has to be reset before it accepts new bindings. Reset keeps
                // the old bindings, which does no harm here since all four are bound again for the
                // next record.
                sqlite3_reset(upsert);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
    }
};

void registerApply()
{
    for (const int n : k_SIZES) {
        auto factory = std::make_shared<kuwb::PooledBlobBufferFactory>(8192);
        // The vectors are held by shared pointers because the lambdas copy their captures and run
        // after this function has returned. The sets for all sizes exist together, which sets the
        // memory the program needs.
        auto first   = std::make_shared<std::vector<kuwb::Blob>>(messages(factory.get(), n, 0));
        auto second  = std::make_shared<std::vector<kuwb::Blob>>(messages(factory.get(), n, 1));
        auto ids     = std::make_shared<std::vector<std::string>>();
        for (int i = 0; i < n; ++i) {
            ids->push_back(recordId(i));
        }
        for (const bool update : {false, true}) {
            const char *phase = update ? "update" : "insert";
            benchmark::RegisterBenchmark(name("apply", phase, "ours", n).c_str(),
                                         [=](benchmark::State &state) {
                                             for (auto _ : state) {
                                                 state.PauseTiming();
                                                 auto table = newTable();
                                                 if (update) {
                                                     // Untimed fill with shift 0. The timed pass then
                                                     // applies shift 1, so record 7 goes from 7, 14, 21
                                                     // to 8, 15, 22 and no update writes the value
                                                     // already there.
                                                     applyAll(table.get(), *first);
                                                 }
                                                 state.ResumeTiming();
                                                 applyAll(table.get(), update ? *second : *first);
                                                 benchmark::DoNotOptimize(table->numRows());
                                                 state.PauseTiming();
                                                 // Destroys the table while the clock is paused. Left
                                                 // to the end of the scope, it would be torn down
                                                 // after ResumeTiming and counted.
                                                 table.reset();
                                                 state.ResumeTiming();
                                             }
                                         })
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(name("apply", phase, "anchor", n).c_str(),
                                         [=](benchmark::State &state) {
                                             for (auto _ : state) {
                                                 state.PauseTiming();
                                                 auto database = std::make_unique<Sqlite>();
                                                 if (update) {
                                                     // The same fill as on the table side: shift 0 here,
                                                     // shift 1 in the timed pass below.
                                                     database->upsertAll(*ids, 0);
                                                 }
                                                 state.ResumeTiming();
                                                 database->upsertAll(*ids, update ? 1 : 0);
                                                 state.PauseTiming();
                                                 database.reset();
                                                 state.ResumeTiming();
                                             }
                                         })
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

// n datums of six kinds in turn.
std::vector<kemd::Datum> mixedDatums(int n)
{
    // The kind depends on the index alone, so both size benchmarks of one n see the same sequence.
    std::vector<kemd::Datum> out;
    for (int i = 0; i < n; ++i) {
        switch (i % 6) {
          case 0: out.push_back(kemd::Datum::createInteger(i)); break;
          case 1: out.push_back(kemd::Datum::createDouble(i * 0.5)); break;
          case 2: out.push_back(kemd::Datum::createStringRef("a value of some length", nullptr)); break;
          case 3: out.push_back(kemd::Datum::createBoolean(i & 1)); break;
          case 4: out.push_back(kemd::Datum::createNull()); break;
          // Values that need 64 bits: i = 5 gives 5 * 2^40. The largest size keeps i below 2^20,
          // so the shifted value stays below 2^60 and fits.
          default: out.push_back(kemd::Datum::createInteger64(std::int64_t(i) << 40, nullptr));
        }
    }
    return out;
}

void registerSize()
{
    for (const int n : k_SIZES) {
        // The datums go with the last run that holds them.
        std::shared_ptr<std::vector<kemd::Datum>> datums(
            new std::vector<kemd::Datum>(mixedDatums(n)), [](std::vector<kemd::Datum> *owned) {
                // Destroying the vector's elements is not relied on to release what a datum owns,
                // hence the explicit call. It passes the same null allocator the datums were
                // created with.
                for (const kemd::Datum &d : *owned) {
                    kemd::Datum::destroy(d, nullptr);
                }
                delete owned;
            });
        benchmark::RegisterBenchmark(name("size", "estimate", "ours", n).c_str(),
                                     [=](benchmark::State &state) {
                                         for (auto _ : state) {
                                             long long total = 0;
                                             for (const kemd::Datum &d : *datums) {
                                                 total += a_moqme::MessageDatumUtil::encodedSize(d);
                                             }
                                             benchmark::DoNotOptimize(total);
                                         }
                                     })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("size", "estimate", "encode", n).c_str(),
                                     [=](benchmark::State &state) {
                                         // Created outside the loop, so buffers returned to the
                                         // pool can serve later iterations.
                                         kuwb::PooledBlobBufferFactory factory(8192);
                                         for (auto _ : state) {
                                             // A new writer per iteration, built inside the timed
                                             // part. Every datum is set on the same record and
                                             // field, so the loop measures value encoding rather
                                             // than adding records.
                                             moqmsg::MessageWriter writer(&factory, 1, 0, 1);
                                             const int field  = writer.fieldIndex(1);
                                             const int record = writer.addRecord(1);
                                             for (const kemd::Datum &d : *datums) {
                                                 a_moqme::MessageDatumUtil::setValue(&writer, record,
                                                                                     field, d);
                                             }
                                             benchmark::DoNotOptimize(writer.estimatedSize());
                                         }
                                     })
            ->Unit(benchmark::kMicrosecond);
    }
}

void printTables(const benchsupport::RatioReporter &reporter)
{
    std::printf("\napplying update records: ours / SQLite upsert (goal <= 1.5), ns per record\n");
    std::printf("%-7s %9s %12s %12s %8s %10s %10s\n", "phase", "n", "ours us", "anchor us",
                "ratio", "ours ns", "anchor ns");
    for (const char *phase : {"insert", "update"}) {
        for (const int n : k_SIZES) {
            // A pair that has no results, for example when a filter left it out, is skipped and
            // the rest of the table still prints.
            if (const auto pair = reporter.pair(name("apply", phase, "ours", n),
                                                name("apply", phase, "anchor", n))) {
                // Times arrive in microseconds, the unit set at registration, so multiplying by
                // 1000 and dividing by n gives nanoseconds per record: 250 us for n = 1000 is 250
                // ns. A change of unit there has to be followed here and in the column titles.
                std::printf("%-7s %9d %12.1f %12.1f %8.2f %10.1f %10.1f\n", phase, n, pair->ours,
                            pair->theirs, pair->ratio(), pair->ours * 1000 / n,
                            pair->theirs * 1000 / n);
            }
        }
    }
    std::printf("\nsize estimate / encoding the same datums, ns per datum\n");
    std::printf("%9s %12s %12s %8s\n", "n", "estimate us", "encode us", "ratio");
    for (const int n : k_SIZES) {
        if (const auto pair = reporter.pair(name("size", "estimate", "ours", n),
                                            name("size", "estimate", "encode", n))) {
            // The second side is the encoding run, so a ratio below 1 means estimating is cheaper
            // than encoding.
            std::printf("%9d %12.1f %12.1f %8.3f\n", n, pair->ours, pair->theirs, pair->ratio());
        }
    }
}

}  // namespace
}  // namespace bench_moqapply

int main(int argc, char **argv)
{
    using namespace bench_moqapply;
    return benchsupport::Runner::runReported(
        argc, argv,
        [] {
            registerApply();
            registerSize();
        },
        printTables);
}
