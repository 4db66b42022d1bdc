// Creating, reading and destroying datums of each kind, beside the standard
// library's tagged union (std::variant over the same value types, strings
// and blocks as pmr containers on the same allocator) on the same inputs,
// in one run.  Each kind has four benchmarks:
//   <kind>/ours/create     create 1024 datums into an array, then destroy them
//   <kind>/variant/create  the same with variants (assignment, destruction)
//   <kind>/ours/read       type test and accessor over the 1024 datums
//   <kind>/variant/read    holds_alternative-style test and get over variants
// Times are per item.  The ratios ours / variant are printed at the end.
// The goal for scalar kinds is creation and access within a few ns.

#include <kemd_datum.h>

#include <kemdfp_compactdecimalutil.h>
#include <kemdfp_decimal64.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>
#include <kyrma_newdeleteallocator.h>

#include <benchsupport_ratioreporter.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory_resource>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace bench_datum {
namespace {

using kemd::Datum;
using kemdfp::Decimal64;

// Length of the input vectors, of the arrays the benchmarks fill and of their loops; main also
// hands it to the reporter, whose figures are printed per item. The makers index the inputs with i
// below k_N without a bounds check, so these must change together. The "time" kind also depends on
// the value, as its step is sized for 1024 items.
const int k_N = 1024;

// Both sides draw from this one object, so a difference between them is not a difference in
// allocator. The static keeps it alive for benchmarks that run long after registration.
kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

// The standard-library counterpart of a datum.
struct Udt {
    void          *data;
    unsigned short type;
};
// The message carries its own allocator, so the code that makes an Error has to pass one in; a
// default-constructed pmr string would use the default memory resource instead.
struct Error {
    int              code;
    std::pmr::string message;
};
using Binary = std::pmr::vector<unsigned char>;

using Variant = std::variant<std::monostate, int, double, bool, std::int64_t,
                             std::pmr::string, std::string_view, Error,
                             kemt::Date, kemt::Time, kemt::Datetime,
                             kemt::DatetimeInterval, Udt, Binary, Decimal64>;

// Holds the source values for both sides. Several kinds come in pairs, one vector per storage case
// named in the benchmark (inline or compact against block), so that each case is timed apart from
// the other.
struct Inputs {
    std::vector<int>           ints;
    std::vector<double>        doubles;
    std::vector<std::int64_t>  smallInt64, largeInt64;
    std::vector<std::string>   shortStrings, longStrings;
    std::vector<std::uint64_t> inlineDatetimes, blockDatetimes;
    std::vector<Decimal64>     compactDecimals, blockDecimals;
    std::vector<kemt::DatetimeInterval> inlineIntervals, blockIntervals;
    std::string                binary = std::string(16, 'b');

    Inputs()
    {
        // A fixed seed, so repeated runs of one build time the same values. Adding, removing or
        // reordering a draw shifts the values that come after it.
        std::mt19937_64 rng(135);
        for (int i = 0; i < k_N; ++i) {
            ints.push_back(int(rng()));
            // Every 16th value is a NaN, 64 of the 1024, so the double kind also covers creating
            // and reading NaNs. The others lie between 0 and 99999 / 7, about 14285.57.
            doubles.push_back(i % 16 == 0 ? std::nan("")
                                          : double(rng() % 100000) / 7.0);
            // The shift leaves 47 random bits, 0 to 2^47 - 1; taking off 2^46 centres them, giving
            // -2^46 to 2^46 - 1.
            smallInt64.push_back(std::int64_t(rng() >> 17) - (1LL << 46));
            // The shift binds before the or, so this sets bit 62 of a full 64-bit draw. Draws with
            // the top bit clear become at least 2^62; the others fall between -2^62 and -1.
            largeInt64.push_back(std::int64_t(rng() | 1ULL << 62));
            // Lengths run from 1 to 6, against 7 to 40 for the long strings, so the two ranges do
            // not meet. Neither vector gets an empty string, which stringSum relies on.
            shortStrings.push_back(std::string(1 + rng() % 6, 'a' + i % 26));
            longStrings.push_back(std::string(7 + rng() % 34, 'A' + i % 26));
            const std::uint64_t serial = 737000 + rng() % 20000;
            const std::uint64_t ms     = rng() % 86400000;
            // Packs the day number less one above bit 37 and the microseconds of the day below it.
            // A day has 86,400,000,000 microseconds and 2^37 is 137,438,953,472, so the time
            // cannot run into the day bits. The microseconds here are a multiple of 1000.
            inlineDatetimes.push_back(1ULL << 63 | (serial - 1) << 37
                                      | ms * 1000);
            // Same day and millisecond as the inline value, plus 1 to 999 microseconds, so the
            // time is not a whole number of milliseconds. The largest, 86,399,999 * 1000 + 999,
            // still lies within the day.
            blockDatetimes.push_back(1ULL << 63 | (serial - 1) << 37
                                     | (ms * 1000 + 1 + rng() % 999));
            // Prices: up to 6 digits, 2 or 3 decimals.
            compactDecimals.push_back(kemdfp::CompactDecimalUtil::makeDecimal(
                false, rng() % 500000, -2 - int(rng() % 2)));
            // Sixteen-digit significands, from 10^15 to 2 * 10^15 - 1, with either sign and 0 to 9
            // decimals.
            blockDecimals.push_back(kemdfp::CompactDecimalUtil::makeDecimal(
                rng() & 1, 1000000000000000ULL + rng() % 1000000000000000ULL,
                -int(rng() % 10)));
            kemt::DatetimeInterval interval;
            interval.setInterval(std::int64_t(rng() % 20000) - 10000,
                                 std::int64_t(rng() % 86400000) * 1000);
            // The push must come before addMicroseconds, which changes the same object: the inline
            // vector keeps the whole-millisecond interval and the block vector gets it with 1 to
            // 999 microseconds more.
            inlineIntervals.push_back(interval);
            interval.addMicroseconds(1 + std::int64_t(rng() % 999));
            blockIntervals.push_back(interval);
        }
    }
};

// Built on the first call, which registerAll makes before a benchmark runs, so generating the
// values is not timed. The static lifetime matters too: the makers keep references into these
// vectors and use them after registerAll has returned.
const Inputs &inputs()
{
    static const Inputs s_inputs;
    return s_inputs;
}

// Takes in the length and the first byte, so a read has to follow the pointer to the text and not
// just load the size. For "ccc" the result is 3 + 99 = 102. The text must not be empty, because
// text[0] is read without a test.
std::uint64_t stringSum(std::string_view text)
{
    return text.size() + static_cast<unsigned char>(text[0]);
}

// Filled by addKind and read by printRatios, so the rows of the table come out in order of
// registration.
std::vector<std::string> &kindNames()
{
    static std::vector<std::string> s_names;
    return s_names;
}

// Registers the four benchmarks of one kind.  The functions are template
// arguments so that both sides are inlined as a real caller's code would be.
template <class MakeDatum, class ReadDatum, class MakeVariant, class ReadVariant>
void addKind(const std::string &name,
             Datum::DataType    type,
             MakeDatum          makeDatum,
             ReadDatum          readDatum,
             MakeVariant        makeVariant,
             ReadVariant        readVariant)
{
    kindNames().push_back(name);
    // The lambda runs only after addKind has returned, hence the capture by value of the type and
    // the four callables. The name handed over is a temporary, which is enough because the library
    // copies it.
    benchmark::RegisterBenchmark(
        (name + "/ours/create").c_str(), [=](benchmark::State &state) {
            kyrma::Allocator  *a = allocator();
            std::vector<Datum> out(k_N);
            for (auto _ : state) {
                for (int i = 0; i < k_N; ++i) {
                    out[i] = makeDatum(i, a);
                }
                // Forces pending writes out between filling and emptying the array, so that the
                // compiler does not pair off a creation with its destruction and time nothing.
                benchmark::ClobberMemory();
                for (int i = 0; i < k_N; ++i) {
                    // Datums are released by hand with the allocator they were made with. The slot
                    // keeps its old bits afterwards, which is harmless because the next iteration
                    // overwrites it before anything reads it.
                    Datum::destroy(out[i], a);
                }
            }
            state.SetItemsProcessed(state.iterations() * k_N);
        });
    benchmark::RegisterBenchmark(
        (name + "/variant/create").c_str(), [=](benchmark::State &state) {
            kyrma::Allocator    *a = allocator();
            std::vector<Variant> out(k_N);
            for (auto _ : state) {
                for (int i = 0; i < k_N; ++i) {
                    makeVariant(&out[i], i, a);
                }
                benchmark::ClobberMemory();
                for (int i = 0; i < k_N; ++i) {
                    // Assigning the empty alternative destroys the held value, the counterpart of
                    // Datum::destroy. The next iteration therefore starts from empty variants and
                    // does not time the replacement of an old value.
                    out[i] = std::monostate();
                }
            }
            state.SetItemsProcessed(state.iterations() * k_N);
        });
    benchmark::RegisterBenchmark(
        (name + "/ours/read").c_str(), [=](benchmark::State &state) {
            kyrma::Allocator  *a = allocator();
            std::vector<Datum> values(k_N);
            // Values are made before the timed loop and released after it, so the read figure has
            // no creation cost in it.
            for (int i = 0; i < k_N; ++i) {
                values[i] = makeDatum(i, a);
            }
            for (auto _ : state) {
                std::uint64_t sum = 0;
                for (const Datum &d : values) {
                    // True for every item, since one maker fills the whole array. It is there to
                    // be timed, as a caller would test the type before using an accessor.
                    if (d.type() == type) {
                        sum += readDatum(d);
                    }
                }
                // Makes the sum count as used; otherwise the loop that computes it could be
                // dropped. Its value does not matter and may wrap, as it is unsigned.
                benchmark::DoNotOptimize(sum);
            }
            // The vector does not free what its datums own, so this loop has to. The library may
            // call the function several times while it settles on an iteration count, and each
            // call builds its own array. The variant side needs no such loop, as its destructors
            // do the work.
            for (const Datum &d : values) {
                Datum::destroy(d, a);
            }
            state.SetItemsProcessed(state.iterations() * k_N);
        });
    benchmark::RegisterBenchmark(
        (name + "/variant/read").c_str(), [=](benchmark::State &state) {
            kyrma::Allocator    *a = allocator();
            std::vector<Variant> values(k_N);
            for (int i = 0; i < k_N; ++i) {
                makeVariant(&values[i], i, a);
            }
            // The alternative to test for is taken from the first element, so addKind needs no
            // variant type argument. It requires that makeVariant stores the same alternative for
            // every i.
            const std::size_t index = values[0].index();
            for (auto _ : state) {
                std::uint64_t sum = 0;
                for (const Variant &v : values) {
                    if (v.index() == index) {
                        sum += readVariant(v);
                    }
                }
                benchmark::DoNotOptimize(sum);
            }
            state.SetItemsProcessed(state.iterations() * k_N);
        });
}

void registerAll()
{
    const Inputs &in = inputs();
    using A          = kyrma::Allocator *;
    // Gives the userdefined kind an address to store. It is static so that the address stays valid
    // when the benchmarks run, and so that the lambdas can name it without a capture.
    static int    s_object;

    // Both reads return a constant, so this kind shows the cost of the loop and the type test
    // alone, a baseline for the others.
    addKind(
        "nil", Datum::e_NIL,
        [](int, A) { return Datum::createNull(); },
        [](const Datum &) { return std::uint64_t(1); },
        [](Variant *v, int, A) { *v = std::monostate(); },
        [](const Variant &) { return std::uint64_t(1); });
    addKind(
        "integer", Datum::e_INTEGER,
        [&in](int i, A) { return Datum::createInteger(in.ints[i]); },
        [](const Datum &d) { return std::uint64_t(d.theInteger()); },
        [&in](Variant *v, int i, A) { *v = in.ints[i]; },
        [](const Variant &v) { return std::uint64_t(*std::get_if<int>(&v)); });
    // The cast to bool on the variant side picks the alternative: i & 1 is an int and would be
    // stored as one, and get_if<bool> would then return null, which the reader dereferences.
    addKind(
        "boolean", Datum::e_BOOLEAN,
        [](int i, A) { return Datum::createBoolean(i & 1); },
        [](const Datum &d) { return std::uint64_t(d.theBoolean()); },
        [](Variant *v, int i, A) { *v = bool(i & 1); },
        [](const Variant &v) { return std::uint64_t(*std::get_if<bool>(&v)); });
    // Reads compare with 1 instead of converting the double, because converting a NaN to an
    // integer is undefined. A NaN compares false and adds 0; 14.5 adds 1.
    addKind(
        "double", Datum::e_DOUBLE,
        [&in](int i, A) { return Datum::createDouble(in.doubles[i]); },
        [](const Datum &d) { return std::uint64_t(d.theDouble() > 1); },
        [&in](Variant *v, int i, A) { *v = in.doubles[i]; },
        [](const Variant &v) {
            return std::uint64_t(*std::get_if<double>(&v) > 1);
        });
    // The makers hold a reference to the vector passed in, not a copy, so callers must pass one
    // that outlives registration, such as a member of inputs(). The same goes for the string,
    // datetime, interval and decimal helpers below.
    auto int64Case = [&](const char *name, const std::vector<std::int64_t> &values) {
        addKind(
            name, Datum::e_INTEGER64,
            [&values](int i, A a) { return Datum::createInteger64(values[i], a); },
            [](const Datum &d) { return std::uint64_t(d.theInteger64()); },
            [&values](Variant *v, int i, A) { *v = values[i]; },
            [](const Variant &v) {
                return std::uint64_t(*std::get_if<std::int64_t>(&v));
            });
    };
    int64Case("integer64-inline", in.smallInt64);
    int64Case("integer64-block", in.largeInt64);
    auto stringCase = [&](const char *name, const std::vector<std::string> &values) {
        addKind(
            name, Datum::e_STRING,
            [&values](int i, A a) { return Datum::copyString(values[i], a); },
            [](const Datum &d) { return stringSum(d.theString()); },
            [&values](Variant *v, int i, A a) {
                // Emplaced and not assigned, so that the allocator reaches the string; the value
                // types that need no allocator are simply assigned.
                v->emplace<std::pmr::string>(values[i], a);
            },
            [](const Variant &v) {
                return stringSum(*std::get_if<std::pmr::string>(&v));
            });
    };
    stringCase("string-inline", in.shortStrings);
    stringCase("string-block", in.longStrings);
    // The variant side stores a string_view, a separate alternative from the owning string, so it
    // copies no text and the bytes stay in the inputs.
    addKind(
        "string-ref", Datum::e_STRING,
        [&in](int i, A a) { return Datum::createStringRef(in.longStrings[i], a); },
        [](const Datum &d) { return stringSum(d.theString()); },
        [&in](Variant *v, int i, A) {
            *v = std::string_view(in.longStrings[i]);
        },
        [](const Variant &v) {
            return stringSum(*std::get_if<std::string_view>(&v));
        });
    addKind(
        "error-code", Datum::e_ERROR,
        [](int i, A a) { return Datum::createError(i, std::string_view(), a); },
        [](const Datum &d) { return std::uint64_t(d.theError().code()); },
        [](Variant *v, int i, A a) {
            // The string is empty but still built with the shared allocator, which it keeps when
            // the Error is moved into the variant.
            v->emplace<Error>(Error{i, std::pmr::string(a)});
        },
        [](const Variant &v) {
            return std::uint64_t(std::get_if<Error>(&v)->code);
        });
    addKind(
        "error-message", Datum::e_ERROR,
        [&in](int i, A a) { return Datum::createError(i, in.longStrings[i], a); },
        [](const Datum &d) {
            // Adds the message length so that the read reaches the message as well as the code:
            // code 5 with a 20-byte message gives 25.
            return std::uint64_t(d.theError().code())
                    + d.theError().message().size();
        },
        [&in](Variant *v, int i, A a) {
            v->emplace<Error>(Error{i, std::pmr::string(in.longStrings[i], a)});
        },
        [](const Variant &v) {
            const Error *e = std::get_if<Error>(&v);
            return std::uint64_t(e->code) + e->message.size();
        });
    // Serial dates 730000 to 731023, one per item, computed from i on both sides and not taken
    // from the inputs.
    addKind(
        "date", Datum::e_DATE,
        [](int i, A) {
            return Datum::createDate(kemt::Date::fromSerialDate(730000 + i));
        },
        [](const Datum &d) { return std::uint64_t(d.theDate().serialDate()); },
        [](Variant *v, int i, A) {
            *v = kemt::Date::fromSerialDate(730000 + i);
        },
        [](const Variant &v) {
            return std::uint64_t(std::get_if<kemt::Date>(&v)->serialDate());
        });
    addKind(
        "time", Datum::e_TIME,
        [](int i, A) {
            // Steps of 84,375,001 microseconds spread the items over one day: 1024 * 84,375,000 is
            // exactly 24 hours. The last item, 1023, gives 86,315,626,023, still below
            // 86,400,000,000; item 1024 would pass midnight. The odd microsecond in the step
            // varies the digits below a millisecond.
            return Datum::createTime(kemt::Time::fromMicrosecondsFromMidnight(
                std::int64_t(i) * 84375001));
        },
        [](const Datum &d) {
            return std::uint64_t(d.theTime().microsecondsFromMidnight());
        },
        [](Variant *v, int i, A) {
            *v = kemt::Time::fromMicrosecondsFromMidnight(std::int64_t(i)
                                                          * 84375001);
        },
        [](const Variant &v) {
            return std::uint64_t(
                std::get_if<kemt::Time>(&v)->microsecondsFromMidnight());
        });
    auto datetimeCase = [&](const char *name, const std::vector<std::uint64_t> &values) {
        addKind(
            name, Datum::e_DATETIME,
            [&values](int i, A a) {
                return Datum::createDatetime(
                    kemt::Datetime::fromRepresentation(values[i]), a);
            },
            [](const Datum &d) {
                return d.theDatetime().checkedRepresentation();
            },
            [&values](Variant *v, int i, A) {
                *v = kemt::Datetime::fromRepresentation(values[i]);
            },
            [](const Variant &v) {
                return std::get_if<kemt::Datetime>(&v)->checkedRepresentation();
            });
    };
    datetimeCase("datetime-inline", in.inlineDatetimes);
    datetimeCase("datetime-block", in.blockDatetimes);
    auto intervalCase = [&](const char *name, const std::vector<kemt::DatetimeInterval> &values) {
        addKind(
            name, Datum::e_DATETIME_INTERVAL,
            [&values](int i, A a) {
                return Datum::createDatetimeInterval(values[i], a);
            },
            [](const Datum &d) {
                // Reads both parts of the interval. Negative days wrap when made unsigned, which
                // is well defined and does no harm in a sum that is only kept alive.
                const kemt::DatetimeInterval x = d.theDatetimeInterval();
                return std::uint64_t(x.days()) + std::uint64_t(x.microseconds());
            },
            [&values](Variant *v, int i, A) { *v = values[i]; },
            [](const Variant &v) {
                const kemt::DatetimeInterval *x =
                    std::get_if<kemt::DatetimeInterval>(&v);
                return std::uint64_t(x->days()) + std::uint64_t(x->microseconds());
            });
    };
    intervalCase("interval-inline", in.inlineIntervals);
    intervalCase("interval-block", in.blockIntervals);
    addKind(
        "userdefined", Datum::e_USERDEFINED,
        [](int i, A) { return Datum::createUdt(&s_object, (unsigned short)i); },
        [](const Datum &d) { return std::uint64_t(d.theUdt().type()); },
        [](Variant *v, int i, A) { *v = Udt{&s_object, (unsigned short)i}; },
        [](const Variant &v) { return std::uint64_t(std::get_if<Udt>(&v)->type); });
    // Every item copies the same 16 bytes, so i goes unused; the read takes only the size and does
    // not touch the bytes.
    addKind(
        "binary", Datum::e_BINARY,
        [&in](int, A a) {
            return Datum::copyBinary(in.binary.data(), int(in.binary.size()), a);
        },
        [](const Datum &d) { return std::uint64_t(d.theBinary().size()); },
        [&in](Variant *v, int, A a) {
            v->emplace<Binary>(in.binary.begin(), in.binary.end(), a);
        },
        [](const Variant &v) { return std::uint64_t(std::get_if<Binary>(&v)->size()); });
    auto decimalCase = [&](const char *name, const std::vector<Decimal64> &values) {
        addKind(
            name, Datum::e_DECIMAL64,
            [&values](int i, A a) { return Datum::createDecimal64(values[i], a); },
            [](const Datum &d) { return d.theDecimal64().raw(); },
            [&values](Variant *v, int i, A) { *v = values[i]; },
            [](const Variant &v) { return std::get_if<Decimal64>(&v)->raw(); });
    };
    decimalCase("decimal64-compact", in.compactDecimals);
    decimalCase("decimal64-block", in.blockDecimals);
}

// Prints ours / variant of each kind's create and read benchmarks.
void printRatios(const benchsupport::RatioReporter &reporter)
{
    // Must run after the benchmarks, since it only looks up what the reporter has gathered. The
    // header is laid out to match the rows: a cell of 8 + 3 + 8 + 3 + 5 characters makes the 27
    // used here and for the dash.
    std::printf("\n%-18s %27s   %27s\n", "ns per item",
                "create+destroy ours/variant", "read ours/variant");
    for (const std::string &name : kindNames()) {
        std::printf("%-18s", name.c_str());
        for (const char *op : {"create", "read"}) {
            const auto pair = reporter.pair(name + "/ours/" + op,
                                            name + "/variant/" + op);
            // A kind can lack figures, for example when a filter on the command line leaves it
            // out. The dash fills the cell, so the other column stays in place.
            if (!pair) {
                std::printf(" %27s  ", "-");
                continue;
            }
            std::printf(" %8.2f / %8.2f = %5.2f  ", pair->ours, pair->theirs,
                        pair->ratio());
        }
        std::printf("\n");
    }
}

}  // close unnamed namespace
}  // namespace bench_datum

int main(int argc, char **argv)
{
    using namespace bench_datum;
    // Takes the library's own flags out of argv, so whatever the next check finds left over is
    // unknown and ends the program with status 1 before any inputs are built.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Has to come before the run, which covers only benchmarks already registered, and it also
    // fills the list of names that printRatios walks.
    registerAll();
    // One figure per benchmark: the median over repetitions when there are
    // several (the machines are noisy), else the single run.
    benchsupport::RatioReporter reporter(k_N);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
