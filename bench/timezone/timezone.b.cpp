// UTC to local time and the resolution of local times for a zone with many
// transitions (America/New_York of the system's zoneinfo files), naming the
// zone on every call, beside the date/tz library locating the zone by name
// on every call, interleaved in one run.  Counters: ours_ns, date_ns and
// ratio (ours / theirs) per conversion.  Without the date/tz library only
// our side runs; without the zone files the benchmarks report an error.

#include <koftzo_loader.h>
#include <koftzo_localtimevalidity.h>
#include <koftzo_timezoneutilimp.h>
#include <koftzo_zoneinfo.h>
#include <koftzo_zoneinfobinaryreader.h>
#include <koftzo_zoneinfocache.h>

#include <kemt_datetime.h>
#include <kemt_datetimetz.h>

#include <benchsupport_interleaved.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#if SORVEL_BENCH_HAVE_DATE_TZ
#include <date/tz.h>
#endif

namespace bench_timezone {
namespace {

const char k_ZONE[]  = "America/New_York";
constexpr int k_CALLS = 1024;   // instants per side and iteration

class SystemLoader : public koftzo::Loader {
  public:
    int loadTimeZone(koftzo::Zoneinfo *result, const char *id) override
    {
        std::ifstream in(std::string("/usr/share/zoneinfo/") + id,
                         std::ios::binary);
        if (!in) {
            return 1;                                                 // RETURN
        }
        if (0 != koftzo::ZoneinfoBinaryReader::read(result, in)) {
            return 2;                                                 // RETURN
        }
        result->setIdentifier(id);
        return 0;
    }
};

// Made on first use, not at start-up: a program holding several
// benchmarks would make it for every one of them.
koftzo::ZoneinfoCache &zoneinfoCache()
{
    static SystemLoader          s_loader;
    static koftzo::ZoneinfoCache s_cache(&s_loader);
    return s_cache;
}

// Seconds since 1970 spread over 1970 .. 2036, on and around transitions.
std::vector<std::int64_t> instants()
{
    std::vector<std::int64_t> result;
    std::uint64_t             x = 88172645463325252ULL;
    for (int i = 0; i < k_CALLS; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        result.push_back(std::int64_t(x % 2100000000ULL));
    }
    return result;
}

kemt::Datetime toDatetime(std::int64_t seconds)
{
    kemt::Datetime d(1970, 1, 1);
    d.addMicroseconds(seconds * 1000000);
    return d;
}

bool haveZone(benchmark::State &state)
{
    int rc;
    if (!zoneinfoCache().getZoneinfo(&rc, k_ZONE)) {
        state.SkipWithError("no /usr/share/zoneinfo/America/New_York");
        return false;                                                 // RETURN
    }
    return true;
}

void BM_ConvertUtcToLocalTime(benchmark::State &state)
{
    if (!haveZone(state)) {
        return;                                                       // RETURN
    }
    std::vector<kemt::Datetime> utc;
    for (std::int64_t s : instants()) {
        utc.push_back(toDatetime(s));
    }
    koftzo::ZoneinfoCache *cache = &zoneinfoCache();
    auto ours = [&](int i) {
        kemt::DatetimeTz result;
        koftzo::TimeZoneUtilImp::convertUtcToLocalTime(&result, k_ZONE,
                                                       utc[i], cache);
        benchmark::DoNotOptimize(result);
    };
#if SORVEL_BENCH_HAVE_DATE_TZ
    std::vector<date::sys_seconds> sys;
    for (std::int64_t s : instants()) {
        sys.push_back(date::sys_seconds(std::chrono::seconds(s)));
    }
    benchsupport::compareCalls(state, k_CALLS, "date_ns", ours, [&](int i) {
        const date::time_zone *zone = date::locate_zone(k_ZONE);
        benchmark::DoNotOptimize(zone->to_local(sys[i]));
    });
#else
    for (auto _ : state) {
        for (int i = 0; i < k_CALLS; ++i) {
            ours(i);
        }
    }
    state.SetItemsProcessed(state.iterations() * k_CALLS);
#endif
}

void BM_ResolveLocalTime(benchmark::State &state)
{
    if (!haveZone(state)) {
        return;                                                       // RETURN
    }
    std::vector<kemt::Datetime> local;
    for (std::int64_t s : instants()) {
        local.push_back(toDatetime(s));
    }
    koftzo::ZoneinfoCache *cache = &zoneinfoCache();
    auto ours = [&](int i) {
        kemt::DatetimeTz                result;
        koftzo::LocalTimeValidity::Enum validity;
        koftzo::TimeZoneUtilImp::resolveLocalTime(&result, &validity,
                                                  local[i], k_ZONE,
                                                  cache);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(validity);
    };
#if SORVEL_BENCH_HAVE_DATE_TZ
    std::vector<date::local_seconds> loc;
    for (std::int64_t s : instants()) {
        loc.push_back(date::local_seconds(std::chrono::seconds(s)));
    }
    benchsupport::compareCalls(state, k_CALLS, "date_ns", ours, [&](int i) {
        const date::time_zone *zone = date::locate_zone(k_ZONE);
        // The later occurrence of an ambiguous time, as ours resolves it;
        // a nonexistent one moves forward, as ours does.
        const date::local_info info = zone->get_info(loc[i]);
        date::sys_seconds utc =
            info.result == date::local_info::nonexistent
                ? date::sys_seconds((loc[i] - info.first.offset)
                                        .time_since_epoch())
                : zone->to_sys(loc[i], date::choose::latest);
        benchmark::DoNotOptimize(zone->to_local(utc));
    });
#else
    for (auto _ : state) {
        for (int i = 0; i < k_CALLS; ++i) {
            ours(i);
        }
    }
    state.SetItemsProcessed(state.iterations() * k_CALLS);
#endif
}

// Registered by main rather than at start-up, so that a program holding
// several benchmarks registers only the one it runs.
void registerBenchmarks()
{
    benchmark::RegisterBenchmark("BM_ConvertUtcToLocalTime", BM_ConvertUtcToLocalTime);
    benchmark::RegisterBenchmark("BM_ResolveLocalTime", BM_ResolveLocalTime);
}

}  // close unnamed namespace
}  // namespace bench_timezone

int main(int argc, char **argv)
{
    return benchsupport::Runner::run(argc, argv, bench_timezone::registerBenchmarks);
}
