// Writing and reading recorded calls in the TLA and KONX archive
// encodings, beside msgpack-c packing and unpacking the same values, in one
// run.  One recorded call is three items: the call (instance cookie,
// function cookie, timestamp), its data (three arguments: an int, a double
// and a short string from a set of 16, as recorded values are), and its
// return (timestamp).  msgpack packs the same fields as one array per item
// ([3, instance, cookie, ts], [4, [[cookie, int], [cookie, double],
// [cookie, string]]], [5, ts]) and unpacks them into its object tree,
// touching every value.
//
// Benchmarks, for N = 10^3 to 10^6 calls per run (real time of writing the
// N calls into memory and reading them back):
//   tla/N, konx/N    ours and msgpack, paired, alternating (PairedRatios)
// Counters: calls/s of ours and of msgpack, and bytes/call of each.
// The median ratio ours / msgpack per N is printed at the end beside its
// goal (<= 1.5 in time for TLA); the size ratios follow (goal <= 1.2 for
// TLA).

#include <tuca_konxarchivereader.h>
#include <tuca_konxarchivewriter.h>
#include <tuca_tlaarchivereader.h>
#include <tuca_tlaarchivewriter.h>

#include <tucp_archivereader.h>
#include <tucp_archivewriter.h>

#include <nyqt_archiveitem.h>
#include <nyqt_argument.h>
#include <nyqt_value.h>

#include <kemsb_fixedmeminstreambuf.h>
#include <kemsb_memoutstreambuf.h>

#include <kyrma_managedptr.h>

#include <benchsupport_pairedratios.h>

#include <msgpack.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench_tlaarchive {
namespace {

const char *const k_SYMBOLS[16] = {
    "IBM",  "MSFT", "AAPL", "GOOG", "AMZN", "META", "NVDA", "ORCL",
    "INTC", "CSCO", "ADBE", "CRM",  "TXN",  "QCOM", "AMD",  "SAP"};

benchsupport::PairedRatios &table()
{
    static benchsupport::PairedRatios s_table;
    return s_table;
}

// Bytes per call, by label ("tla/N", "konx/N", "msgpack/N").
std::map<std::string, double> &sizes()
{
    static std::map<std::string, double> s_sizes;
    return s_sizes;
}

// The three items of call `i`.
void makeCall(nyqt::ArchiveItem items[3], int i)
{
    nyqt::FunctionCall &call = items[0].makeFunctionCall();
    call.instanceCookie()    = 7 + (i & 3);
    call.functionCookie()    = 1 + (i & 7);
    call.startTimestamp()    = 1000000000LL + 1000LL * i;
    std::pmr::vector<nyqt::Argument> &args = items[1].makeFunctionData().args();
    args.resize(3);
    args[0].cookie() = 0;
    args[0].value().makeValue().makeInteger(i);
    args[1].cookie() = 1;
    args[1].value().makeValue().makeReal(i * 0.25 + 0.1);
    args[2].cookie() = 2;
    args[2].value().makeValue().makeString(k_SYMBOLS[i & 15]);
    items[2].makeFunctionReturn().finishTimestamp() =
                                              1000000000LL + 1000LL * i + 500;
}

// Writes `calls` calls with the writer `MAKE` gives, reads them back with
// the reader of `READ`; the bytes written.
template <class WRITER, class READER>
std::size_t runOurs(int calls, kemsb::MemOutStreamBuf *out)
{
    out->pubseekpos(0, std::ios_base::out);
    {
        WRITER            writer(
            kyrma::ManagedPtr<std::streambuf>(out, nullptr, nullptr));
        nyqt::ArchiveItem items[3];
        for (int i = 0; i < calls; ++i) {
            makeCall(items, i);
            writer.write(items[0]);
            writer.write(items[1]);
            writer.write(items[2]);
        }
    }
    const std::size_t length = out->length();
    READER reader(kyrma::ManagedPtrUtil::make<kemsb::FixedMemInStreamBuf>(
        nullptr, out->data(), length));
    nyqt::ArchiveItem item;
    std::int64_t      at = 0, sum = 0;
    while (at != std::int64_t(length)) {
        at = reader.read(&item);
        sum += item.selectionId();
        if (at == 0) {
            std::fprintf(stderr, "read failed\n");
            std::abort();
        }
    }
    benchmark::DoNotOptimize(sum);
    return length;
}

// Packs the same values with msgpack and unpacks them; the bytes packed.
std::size_t runMsgpack(int calls, msgpack_sbuffer *buffer)
{
    buffer->size = 0;
    msgpack_packer packer;
    msgpack_packer_init(&packer, buffer, msgpack_sbuffer_write);
    for (int i = 0; i < calls; ++i) {
        msgpack_pack_array(&packer, 4);
        msgpack_pack_int(&packer, 3);
        msgpack_pack_int(&packer, 7 + (i & 3));
        msgpack_pack_int(&packer, 1 + (i & 7));
        msgpack_pack_int64(&packer, 1000000000LL + 1000LL * i);
        msgpack_pack_array(&packer, 2);
        msgpack_pack_int(&packer, 4);
        msgpack_pack_array(&packer, 3);
        msgpack_pack_array(&packer, 2);
        msgpack_pack_int(&packer, 0);
        msgpack_pack_int(&packer, i);
        msgpack_pack_array(&packer, 2);
        msgpack_pack_int(&packer, 1);
        msgpack_pack_double(&packer, i * 0.25 + 0.1);
        msgpack_pack_array(&packer, 2);
        msgpack_pack_int(&packer, 2);
        const char  *symbol = k_SYMBOLS[i & 15];
        const size_t length = std::strlen(symbol);
        msgpack_pack_str(&packer, length);
        msgpack_pack_str_body(&packer, symbol, length);
        msgpack_pack_array(&packer, 2);
        msgpack_pack_int(&packer, 5);
        msgpack_pack_int64(&packer, 1000000000LL + 1000LL * i + 500);
    }
    msgpack_unpacked result;
    msgpack_unpacked_init(&result);
    std::size_t  offset = 0;
    std::int64_t sum    = 0;
    while (msgpack_unpack_next(&result, buffer->data, buffer->size, &offset)
           == MSGPACK_UNPACK_SUCCESS) {
        const msgpack_object &item = result.data;
        sum += item.via.array.ptr[0].via.i64;
        if (item.via.array.ptr[0].via.u64 == 4) {
            const msgpack_object &args = item.via.array.ptr[1];
            sum += args.via.array.ptr[0].via.array.ptr[1].via.i64;
            sum += std::int64_t(args.via.array.ptr[1].via.array.ptr[1].via.f64);
            sum += args.via.array.ptr[2].via.array.ptr[1].via.str.size;
        }
    }
    msgpack_unpacked_destroy(&result);
    benchmark::DoNotOptimize(sum);
    return buffer->size;
}

template <class WRITER, class READER>
void pair(benchmark::State &state, const std::string &encoding)
{
    const int            calls  = int(state.range(0));
    const std::string    label  = encoding + "/" + std::to_string(calls);
    std::vector<double> &ratios = table().row(label);
    kemsb::MemOutStreamBuf out;
    msgpack_sbuffer        buffer;
    msgpack_sbuffer_init(&buffer);
    std::size_t oursBytes = 0, theirBytes = 0;
    double      oursNs = 0, theirNs = 0;
    bool        oursFirst = true;
    for (auto _ : state) {
        double a, b;
        auto   ours = [&] {
            oursBytes = runOurs<WRITER, READER>(calls, &out);
        };
        auto theirs = [&] { theirBytes = runMsgpack(calls, &buffer); };
        if (oursFirst) {
            a = benchsupport::nanosecondsOf(ours);
            b = benchsupport::nanosecondsOf(theirs);
        }
        else {
            b = benchsupport::nanosecondsOf(theirs);
            a = benchsupport::nanosecondsOf(ours);
        }
        oursFirst = !oursFirst;
        ratios.push_back(a / b);
        oursNs += a;
        theirNs += b;
        state.SetIterationTime((a + b) / 1e9);
    }
    msgpack_sbuffer_destroy(&buffer);
    const double runs = double(state.iterations());
    state.counters["ours calls/s"]    = calls * runs * 1e9 / oursNs;
    state.counters["msgpack calls/s"] = calls * runs * 1e9 / theirNs;
    state.counters["ours B/call"]     = double(oursBytes) / calls;
    state.counters["msgpack B/call"]  = double(theirBytes) / calls;
    sizes()[label]                    = double(oursBytes) / calls;
    sizes()["msgpack/" + std::to_string(calls)] = double(theirBytes) / calls;
}

void tla(benchmark::State &state)
{
    pair<tuca::TlaArchiveWriter, tuca::TlaArchiveReader>(state, "tla");
}

void konx(benchmark::State &state)
{
    pair<tuca::KonxArchiveWriter, tuca::KonxArchiveReader>(state, "konx");
}

}  // namespace
}  // namespace bench_tlaarchive

int main(int argc, char **argv)
{
    using namespace bench_tlaarchive;
    for (const char *encoding : {"tla", "konx"}) {
        for (int calls = 1000; calls <= 1000000; calls *= 10) {
            const std::string row = std::string(encoding) + "/"
                                  + std::to_string(calls);
            table().row(row);
            if (encoding[0] == 't') {
                table().setGoal(row, 1.5);
            }
        }
    }
    benchmark::RegisterBenchmark("tla", tla)
        ->RangeMultiplier(10)->Range(1000, 1000000)
        ->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("konx", konx)
        ->RangeMultiplier(10)->Range(1000, 1000000)
        ->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    table().print("time ours / msgpack", 20);
    std::printf("%-20s %8s %8s\n", "bytes ours / msgpack", "ratio", "goal");
    for (const auto &[label, bytes] : sizes()) {
        if (label.rfind("msgpack/", 0) == 0) {
            continue;
        }
        const std::string n     = label.substr(label.find('/') + 1);
        const double      ratio = bytes / sizes()["msgpack/" + n];
        if (label[0] == 't') {
            std::printf("%-20s %8.3f  <= 1.2 %s\n", label.c_str(), ratio,
                        ratio <= 1.2 ? "met" : "missed");
        }
        else {
            std::printf("%-20s %8.3f\n", label.c_str(), ratio);
        }
    }
    return 0;
}
