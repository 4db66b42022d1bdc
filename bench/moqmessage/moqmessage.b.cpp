// Writing and reading data-model updates beside libbson, in one run.  The
// records: an integer id and 10 fields (two 32-bit and two 64-bit
// integers, three doubles, three strings of 8 to 32 bytes), the same values
// on both sides.
//   ours     updates of R records (1, 10 or 100) in layout version 1,
//            written with moqmsg::MessageWriter into pooled 8 KiB buffers
//            and read back value by value with moqmsg::MessageReader and
//            its iterators, each value where it lies (moqmsg::ValueRef;
//            strings referenced in place)
//   libbson  one document per record with the id and the same 10 fields,
//            built with bson_append_* and walked with bson_iter_*
// Benchmarks, for N records in all (10^3 to 10^6, so that the cost per
// record shows how it grows):
//   write/ours/R/N, write/libbson/N, read/ours/R/N, read/libbson/N
//   write/pair/R/N, read/pair/R/N   both sides back to back (alternating
//                                   order), for the ratios
// The ratios ours / libbson (the median of the paired runs) are printed at
// the end beside the goals: reading <= 1.0, writing <= 1.2.

#include <moqmsg_headerutil.h>
#include <moqmsg_iterators.h>
#include <moqmsg_messagereader.h>
#include <moqmsg_messagewriter.h>
#include <moqmsg_valueutil.h>

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_fieldrecord.h>
#include <benchsupport_runner.h>

#include <bson/bson.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace bench_moqmessage {
namespace {

// Encodes one set of generated records with both libraries, reads both encodings back into
// checksums, and times each step alone and in pairs. Everything runs on a single cached data set:
// a benchmark asks for its size before its timed loop, and a change of size or update length
// rebuilds records, messages and documents together. Each rebuild compares the two checksums and
// aborts if they differ, so no timing is taken on unequal work. Paired runs append to rows of one
// shared ratio table, which is handed to the runner at the end.
const int k_NUM_FIELDS = 10;

using Record = benchsupport::FieldRecord;

// The generator has a fixed seed and is local to the call, so asking again for the same count
// starts from the same random sequence.
std::vector<Record> makeRecords(int count)
{
    std::mt19937        rng(11);
    std::vector<Record> records(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        records[std::size_t(i)] = Record::random(i, &rng);
    }
    return records;
}

// A checksum of what a reader saw, so that both sides read every value.
struct Sum {
    std::int64_t integers = 0;
    double       doubles  = 0;
    std::int64_t bytes    = 0;
    std::int64_t values   = 0;
};

// ---------------------------------------------------------------------------
// Ours

struct Ours {
    // Every message written through this object takes its buffers from this factory, so messages
    // that are kept must be dropped before the object is destroyed.
    kuwb::PooledBlobBufferFactory factory{8192};

    // Writes `records` as updates of `perUpdate` records; keeps them in
    // `*out` when given.
    void write(const std::vector<Record> &records, int perUpdate, std::vector<kuwb::Blob> *out)
    {
        // The setters below address a field by its position in this array, not by its id: position
        // 0 is id 1 and position 9 is id 10.
        static const int fieldIds[k_NUM_FIELDS] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        for (std::size_t at = 0; at < records.size(); at += std::size_t(perUpdate)) {
            moqmsg::MessageWriter writer(&factory, 42, 0, 1);
            writer.setFields(fieldIds);
            // Clamps the last update to the records that are left when the count is not a multiple
            // of perUpdate.
            const std::size_t end = std::min(records.size(), at + std::size_t(perUpdate));
            for (std::size_t i = at; i < end; ++i) {
                const Record &r   = records[i];
                const int     row = writer.addRecord(r.id);
                writer.setInt32(row, 0, r.ints[0]);
                writer.setInt32(row, 1, r.ints[1]);
                writer.setInt64(row, 2, r.longs[0]);
                writer.setInt64(row, 3, r.longs[1]);
                writer.setDouble(row, 4, r.doubles[0]);
                writer.setDouble(row, 5, r.doubles[1]);
                writer.setDouble(row, 6, r.doubles[2]);
                writer.setString(row, 7, r.strings[0]);
                writer.setString(row, 8, r.strings[1]);
                writer.setString(row, 9, r.strings[2]);
            }
            // The sequence id is the index of the update's first record, so with 100 records per
            // update the messages carry 0, 100, 200 and so on.
            writer.updateHeader().sequenceId = at;
            if (!writer.finish()) {
                std::abort();
            }
            if (out) {
                out->push_back(writer.message());
            }
            else {
                // A timed run keeps no message. Using its length stops the compiler from
                // discarding the encoding work.
                benchmark::DoNotOptimize(writer.message().length());
            }
        }
    }

    // Asks the value for its kind first and then calls the matching typed read. A kind the writer
    // above never produces aborts the run, so a value cannot be skipped silently and make reading
    // look cheaper.
    static void readValue(Sum *sum, moqmsg::MessageReader &reader, const moqmsg::ValueRef &value)
    {
        int kind = 0;
        value.valueKind(&kind);
        switch (kind) {
          case moqmsg::ValueKind::e_INT32: {
            int v = 0;
            value.readInt32(&v);
            sum->integers += v;
          } break;
          case moqmsg::ValueKind::e_INT64: {
            std::int64_t v = 0;
            value.readInt64(&v);
            sum->integers += v;
          } break;
          case moqmsg::ValueKind::e_DOUBLE: {
            double v = 0;
            value.readDouble(&v);
            sum->doubles += v;
          } break;
          case moqmsg::ValueKind::e_STRING: {
            std::string_view v;
            value.readString(&v, reader.scratchStore());
            sum->bytes += std::int64_t(v.size());
          } break;
          default:
            std::abort();
        }
        ++sum->values;
    }

    // Within a group the record ids are read first, then the fields column by column, each column
    // over its records. Values therefore arrive in a different order than on the libbson side,
    // which goes record by record; only the totals can be compared.
    static void read(Sum *sum, const std::vector<kuwb::Blob> &messages)
    {
        for (const kuwb::Blob &message : messages) {
            moqmsg::MessageReader reader(message);
            for (moqmsg::GroupIterator group = reader.groups(); group.isValid(); group.next()) {
                for (moqmsg::RecordMapIterator id(group); id.isValid(); id.next()) {
                    readValue(sum, reader, id.value());
                }
                for (moqmsg::ColumnIterator column(group); column.isValid(); column.next()) {
                    for (moqmsg::RecordIterator entry(column); entry.isValid(); entry.next()) {
                        readValue(sum, reader, entry.value());
                    }
                }
            }
        }
    }
};

// ---------------------------------------------------------------------------
// libbson

struct Libbson {
    // Maps a position from 0 to 9 to its name, so key(0) is "f1" and key(9) is "f10". The position
    // is not range checked.
    static const char *key(int field)
    {
        static const char *const k_KEYS[k_NUM_FIELDS] = {"f1", "f2", "f3", "f4", "f5",
                                                         "f6", "f7", "f8", "f9", "f10"};
        return k_KEYS[field];
    }

    // Key lengths are passed explicitly and must match key(): 2 for "id" and "f1" to "f9", but 3
    // for "f10". A length of 2 there would store the last field under the name "f1".
    static void build(bson_t *doc, const Record &r)
    {
        bson_append_int32(doc, "id", 2, r.id);
        bson_append_int32(doc, key(0), 2, r.ints[0]);
        bson_append_int32(doc, key(1), 2, r.ints[1]);
        bson_append_int64(doc, key(2), 2, r.longs[0]);
        bson_append_int64(doc, key(3), 2, r.longs[1]);
        bson_append_double(doc, key(4), 2, r.doubles[0]);
        bson_append_double(doc, key(5), 2, r.doubles[1]);
        bson_append_double(doc, key(6), 2, r.doubles[2]);
        bson_append_utf8(doc, key(7), 2, r.strings[0].data(), int(r.strings[0].size()));
        bson_append_utf8(doc, key(8), 2, r.strings[1].data(), int(r.strings[1].size()));
        bson_append_utf8(doc, key(9), 3, r.strings[2].data(), int(r.strings[2].size()));
    }

    static void write(const std::vector<Record> &records, std::vector<std::string> *out)
    {
        for (const Record &r : records) {
            bson_t doc;
            bson_init(&doc);
            build(&doc, r);
            if (out) {
                // The bytes belong to the document, so they are copied out before bson_destroy
                // releases it.
                out->emplace_back(reinterpret_cast<const char *>(bson_get_data(&doc)), doc.len);
            }
            else {
                benchmark::DoNotOptimize(doc.len);
            }
            bson_destroy(&doc);
        }
    }

    static void read(Sum *sum, const std::vector<std::string> &documents)
    {
        for (const std::string &bytes : documents) {
            bson_t doc;
            // Wraps the stored bytes without copying them, so the string must outlive the
            // document. There is nothing to destroy afterwards.
            bson_init_static(&doc, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            bson_iter_t iter;
            if (!bson_iter_init(&iter, &doc)) {
                std::abort();
            }
            while (bson_iter_next(&iter)) {
                switch (bson_iter_type(&iter)) {
                  case BSON_TYPE_INT32: sum->integers += bson_iter_int32(&iter); break;
                  case BSON_TYPE_INT64: sum->integers += bson_iter_int64(&iter); break;
                  case BSON_TYPE_DOUBLE: sum->doubles += bson_iter_double(&iter); break;
                  case BSON_TYPE_UTF8: {
                    uint32_t length = 0;
                    bson_iter_utf8(&iter, &length);
                    sum->bytes += length;
                  } break;
                  default: std::abort();
                }
                ++sum->values;
            }
        }
    }
};

// ---------------------------------------------------------------------------
// The data of one size, built when a benchmark of that size first runs and
// kept until one of another size does.

struct Data {
    int                       numRecords = 0;
    int                       perUpdate  = 0;
    std::vector<Record>       records;
    // Declared before the messages so that it is destroyed after them: members go in reverse
    // order, and the messages use buffers from its factory.
    std::unique_ptr<Ours>     ours;
    std::vector<kuwb::Blob>   messages;
    std::vector<std::string>  documents;
};

// Returns the single cached set, rebuilding it when either argument differs from the last call.
// The reference stays valid, but such a call replaces the contents behind it. Callers fetch the
// data before their timed loop, which keeps the rebuild out of the measurement.
Data &dataFor(int numRecords, int perUpdate)
{
    static Data s_data;
    if (s_data.numRecords != numRecords || s_data.perUpdate != perUpdate) {
        // The old messages go before the old writer is replaced, because their buffers came from
        // its factory.
        s_data.messages.clear();
        s_data.documents.clear();
        s_data.ours.reset(new Ours);
        s_data.records    = makeRecords(numRecords);
        s_data.numRecords = numRecords;
        s_data.perUpdate  = perUpdate;
        s_data.ours->write(s_data.records, perUpdate, &s_data.messages);
        Libbson::write(s_data.records, &s_data.documents);
        // Both sides read the same values.
        Sum a, b;
        Ours::read(&a, s_data.messages);
        Libbson::read(&b, s_data.documents);
        // Each record gives 11 values, its id and 10 fields, so 1000 records must give 11000 on
        // both sides; this also catches both readers missing the same values. The double sums are
        // compared exactly although the sides add in different orders, so the check relies on
        // generated doubles that add up without rounding.
        if (a.integers != b.integers || a.doubles != b.doubles || a.bytes != b.bytes
            || a.values != b.values || a.values != std::int64_t(numRecords) * 11) {
            std::fprintf(stderr,
                         "the two sides read different values: %lld %lld, %f %f, %lld %lld, "
                         "%lld %lld\n",
                         (long long)a.integers, (long long)b.integers, a.doubles, b.doubles,
                         (long long)a.bytes, (long long)b.bytes, (long long)a.values,
                         (long long)b.values);
            std::abort();
        }
    }
    return s_data;
}

benchsupport::PairedRatios &ratios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void finish(benchmark::State &state, int numRecords)
{
    state.SetItemsProcessed(state.iterations() * numRecords);
    // Multiplying by the iterations, dividing by the time and inverting leaves seconds per record.
    // If one iteration over 1000 records takes 0.2 ms, the result is 2e-7 s, shown as 200n.
    state.counters["ns/record"] = benchmark::Counter(
        double(numRecords), benchmark::Counter::kIsIterationInvariantRate
                                | benchmark::Counter::kInvert);
}

// Each size gets two libbson benchmarks and four for every update length, 14 in all, so the four
// sizes make 56. Those of one size and update length are registered next to each other, which lets
// them share one build of the cached data.
void registerAll()
{
    const int sizes[]   = {1000, 10000, 100000, 1000000};
    const int updates[] = {1, 10, 100};
    for (int n : sizes) {
        const std::string size = "/" + std::to_string(n);
        benchmark::RegisterBenchmark(("write/libbson" + size).c_str(), [n](benchmark::State &state) {
            // The update length does not affect the libbson documents. Using the same 100 here and
            // in the read benchmark lets both share one cached set.
            Data &data = dataFor(n, 100);
            for (auto _ : state) {
                Libbson::write(data.records, nullptr);
            }
            finish(state, n);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("read/libbson" + size).c_str(), [n](benchmark::State &state) {
            Data &data = dataFor(n, 100);
            for (auto _ : state) {
                Sum sum;
                Libbson::read(&sum, data.documents);
                benchmark::DoNotOptimize(sum.values);
            }
            finish(state, n);
        })->Unit(benchmark::kMillisecond);
        for (int r : updates) {
            const std::string name = "/" + std::to_string(r) + size;
            char              label[64];
            std::snprintf(label, sizeof label, "write R=%-3d N=%-7d", r, n);
            // The pointer is kept until the paired benchmark runs, long after more rows have been
            // added, so it relies on the table not moving its rows. The goal must be set under
            // exactly the same label, before the buffer is reused for reading.
            std::vector<double> *writes = &ratios().row(label);
            ratios().setGoal(label, 1.2);
            std::snprintf(label, sizeof label, "read  R=%-3d N=%-7d", r, n);
            std::vector<double> *reads = &ratios().row(label);
            ratios().setGoal(label, 1.0);
            benchmark::RegisterBenchmark(("write/ours" + name).c_str(), [n, r](benchmark::State &state) {
                Data &data = dataFor(n, r);
                for (auto _ : state) {
                    data.ours->write(data.records, r, nullptr);
                }
                finish(state, n);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("read/ours" + name).c_str(), [n, r](benchmark::State &state) {
                Data &data = dataFor(n, r);
                for (auto _ : state) {
                    Sum sum;
                    Ours::read(&sum, data.messages);
                    benchmark::DoNotOptimize(sum.values);
                }
                finish(state, n);
            })->Unit(benchmark::kMillisecond);
            // Captures the sizes and the row pointer by value, because the loop variables are gone
            // by the time the benchmark runs.
            benchmark::RegisterBenchmark(("write/pair" + name).c_str(),
                                         [n, r, writes](benchmark::State &state) {
                Data &data = dataFor(n, r);
                // Ours is passed first and libbson second, matching the "ours / libbson" title;
                // swapping them would turn the ratios upside down.
                benchsupport::runPairs(
                    state, writes, [&] { data.ours->write(data.records, r, nullptr); },
                    [&] { Libbson::write(data.records, nullptr); });
                finish(state, n);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("read/pair" + name).c_str(),
                                         [n, r, reads](benchmark::State &state) {
                Data &data = dataFor(n, r);
                benchsupport::runPairs(
                    state, reads,
                    [&] {
                        // Each run starts from a fresh sum, so totals do not build up over the
                        // repetitions.
                        Sum sum;
                        Ours::read(&sum, data.messages);
                        benchmark::DoNotOptimize(sum.values);
                    },
                    [&] {
                        Sum sum;
                        Libbson::read(&sum, data.documents);
                        benchmark::DoNotOptimize(sum.values);
                    });
                finish(state, n);
            })->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace
}  // namespace bench_moqmessage

int main(int argc, char **argv)
{
    using namespace bench_moqmessage;
    // The small set built first makes a disagreement abort before anything is registered. It is
    // not reused: the first benchmark registered asks for 100 records per update, not 10, and so
    // rebuilds it.
    return benchsupport::Runner::runPaired(
        argc, argv,
        [] {
            // The two sides agree (checked when the data is built).
            dataFor(1000, 10);
            registerAll();
        },
        ratios(), "ours / libbson", 24);
}
