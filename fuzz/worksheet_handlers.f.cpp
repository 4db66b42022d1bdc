// The built-in worksheet functions of the function table, called the way
// formulas call them, with arguments from the input: a row, a count of
// arguments (0 included, beyond the row's arity too), each argument of any
// kind (numbers picked among the edge cases or from raw bits, intervals,
// datetimes and dates across the whole calendar and beyond the 32-bit day
// range, texts, sequences nested a few deep, errors with and without
// details, and the kinds no function reads), details on or off, a null,
// empty or plain name, and the runtime's numbers-as-logicals setting.
//
// Every call must answer 0, or -1 with an error value in the result; an
// error made without details has no frame; a row listed here is built (it
// never answers "not yet available").  Nothing may leak: every block goes
// back to the test allocators.
//
// The rows of later function families join `k_ROWS`.

#include <ryhzx_runtime.h>

#include <ryhzx_error.h>
#include <ryhzx_foreignfunction.h>
#include <ryhzx_functiontable.h>
#include <ryhzx_range.h>
#include <ryhzx_value.h>

#include <kemt_date.h>
#include <kemt_datetime.h>

#include <kyrma_testallocator.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_worksheet_handlers {

namespace {

using ryhzx::FunctionTable;
using ryhzx::Value;

// The rows under test: arithmetic, mathematics, comparison and bit
// operators, rounding, the normal distribution, the order statistics, the
// text, conversion, sequence, lookup, fold and map functions, and the date
// and time construction, part and text functions.
const unsigned k_ROWS[] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,
    14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,
    28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  48,  49,
    50,  51,  53,  55,  56,  57,  58,  59,  60,  98,  141, 142, 143, 144,
    145, 146, 147, 151, 156, 157, 158, 159, 161, 162, 163, 182, 183, 192,
    193,
    // text, conversion, sequences, lookup, fold and map
    40,  41,  42,  43,  44,  45,  46,  47,  54,  61,  62,  63,  64,  65,
    66,  67,  68,  69,  70,  71,  72,  90,  91,  92,  93,  94,  95,  96,
    100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
    114, 115, 116, 117, 118, 119, 120, 155, 180, 181, 184, 185, 186, 187,
    194,
    // dates and times
    97,  99,  121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132,
    133, 136, 138, 139, 140, 154,
    // criteria, aggregates, tolerance, errors, regular expressions, split
    52,  134, 135, 148, 149, 150, 152, 153, 160, 164, 165, 166, 167, 168,
    169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 188, 189, 190,
    191};
const int k_NUM_ROWS = int(sizeof k_ROWS / sizeof *k_ROWS);

const std::int64_t k_DAY = 86400000000LL;

// Numbers where the functions change behaviour.
const double k_EDGES[] = {
    0,        -0.0,      1,          -1,         0.5,       -0.5,
    2,        2.5,       -2.5,       2.675,      0.1,       3,
    13,       18,        34,         36,         62,        63,
    64,       70,        256,        0.975,      1e-10,     1e10,
    -1e10,    1e20,      2147483647, 2147483648, -2147483649,
    4294967295, 4294967301, 9.2233720368547758e18, 1e308,   -1e308,
    5e-324,   16,        15,         400,        -400,      0.02425,
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity()};

struct NoRange : ryhzx::Range {
    unsigned size() const override { return 0; }
    void element(Value *, kyrma::Allocator *, unsigned) override {}
};

// A range of a few numbers, read through as windows and lookups do.
struct SmallRange : ryhzx::Range {
    explicit SmallRange(unsigned size) : d_size(size) {}
    unsigned size() const override { return d_size; }
    void element(Value *result, kyrma::Allocator *, unsigned index) override
    {
        result->setNumber(double(index) * 2);
    }
    unsigned d_size;
};

struct NoForeignFunction : ryhzx::ForeignFunction {
    bool call(Value *, const ryhzx::CallContext &) override { return true; }
};

std::int64_t takeBetween(FuzzInput &in, std::int64_t low, std::int64_t high)
{
    const std::uint64_t span = std::uint64_t(high - low) + 1;
    return low + std::int64_t(in.takeIntegral<std::uint64_t>() % span);
}

double takeNumber(FuzzInput &in)
{
    const int choice = in.takeInRange(0, 3);
    if (choice == 0) {
        return in.takeDouble();
    }
    if (choice == 1) {
        return double(in.takeIntegral<std::int8_t>()) / 4;
    }
    const int count = int(sizeof k_EDGES / sizeof *k_EDGES);
    return k_EDGES[in.takeInRange(0, count - 1)];
}

std::string takeText(FuzzInput &in)
{
    if (in.takeBool()) {
        static const char *const k_TEXTS[] = {
            "", " 12.7\t", "-1.5e1", "12abc", "abc", "ABC", "_", "1",
            "1e400", "+.5", ".", "e5", " \n\r\t", "inf", "nan", "0x10"};
        return k_TEXTS[in.takeInRange(0, 15)];
    }
    return in.takeBytes(std::size_t(in.takeInRange(0, 12)));
}

void makeValue(FuzzInput        &in,
               Value            *value,
               ryhzx::Runtime   *runtime,
               kyrma::Allocator *allocator,
               int               depth)
{
    static int hostObject;
    switch (in.takeInRange(0, 15)) {
      case 0: value->reset(); break;
      case 1:
      case 2: value->setNumber(takeNumber(in)); break;
      case 3:
        value->setInterval(takeBetween(in, INT32_MIN, INT32_MAX),
                           takeBetween(in, -k_DAY + 1, k_DAY - 1));
        break;
      case 4:
        value->setDatetime(kemt::Datetime::fromSerialAndMicroseconds(
            int(takeBetween(in, kemt::Date::k_MIN_SERIAL,
                            kemt::Date::k_MAX_SERIAL)),
            takeBetween(in, 0, k_DAY)));
        break;
      case 5:
        value->setDate(kemt::Date::fromSerialDate(int(takeBetween(
            in, kemt::Date::k_MIN_SERIAL, kemt::Date::k_MAX_SERIAL))));
        break;
      case 6: {
        const std::string text = takeText(in);
        value->setText(runtime->createString(text.data(), text.size()));
        break;
      }
      case 7: value->setLogical(in.takeBool()); break;
      case 8: {
        const int length = depth < 3 ? in.takeInRange(0, 5) : 0;
        std::shared_ptr<ryhzx::ValueVector> elements =
            runtime->makeValueVector(std::size_t(length));
        for (int i = 0; i < length; ++i) {
            makeValue(in, &(*elements)[std::size_t(i)], runtime, allocator,
                      depth + 1);
        }
        value->setSequence(std::move(elements));
        break;
      }
      case 9:
        if (in.takeBool()) {
            value->setError(ryhzx::Error());
        }
        else {
            ryhzx::ErrorUtil::makeError(value, allocator, true, "g",
                                        "an argument's error");
        }
        break;
      case 10: value->setUserPointer(&hostObject); break;
      case 11:
        value->setPrimitive(FunctionTable::entry(FunctionTable::e_SUM).handler);
        break;
      case 12:
        value->setRange(std::allocate_shared<NoRange>(
            std::pmr::polymorphic_allocator<NoRange>(allocator)));
        break;
      case 14:
        value->setRange(std::allocate_shared<SmallRange>(
            std::pmr::polymorphic_allocator<SmallRange>(allocator),
            unsigned(in.takeInRange(0, 6))));
        break;
      case 15:
        value->setPrimitive(
            FunctionTable::entry(k_ROWS[in.takeInRange(0, k_NUM_ROWS - 1)])
                .handler);
        break;
      default:
        value->setForeignFunction(std::allocate_shared<NoForeignFunction>(
            std::pmr::polymorphic_allocator<NoForeignFunction>(allocator)));
        break;
    }
}

// Whether one of the values, at any depth of sequences, is an error with
// details.
bool carriesDetails(const Value *values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i].isError() && values[i].error().hasDetails()) {
            return true;
        }
        if (values[i].kind() == Value::e_SEQUENCE && values[i].sequence()
            && carriesDetails(values[i].sequence()->data(),
                              values[i].sequence()->size())) {
            return true;
        }
    }
    return false;
}

// One call from the input.
void callOnce(FuzzInput            &in,
              ryhzx::Runtime       *runtime,
              kyrma::Allocator     *allocator,
              kyrma::TestAllocator *temporary)
{
    const unsigned id    = k_ROWS[in.takeInRange(0, k_NUM_ROWS - 1)];
    const int      count = in.takeInRange(0, 6);
    const int      flags = in.takeInRange(0, 255);
    const bool     details = flags & 1;
    static const char *const k_NAMES[] = {nullptr, "", "f", "sumproduct"};
    const char *name = k_NAMES[(flags >> 1) & 3];
    switch ((flags >> 3) & 3) {
      case 0: runtime->setNumericConditions(std::nullopt); break;
      case 1: runtime->setNumericConditions(false); break;
      default: runtime->setNumericConditions(true); break;
    }

    std::vector<Value> arguments(static_cast<std::size_t>(count));
    for (Value &argument : arguments) {
        makeValue(in, &argument, runtime, allocator, 0);
    }
    Value result;
    if (flags & 32) {
        result.setNumber(-7);   // a result slot holding a previous value
    }
    const ryhzx::FunctionTableEntry &entry = FunctionTable::entry(id);
    const int rc = entry.handler(&result, name, details, arguments.data(),
                                 unsigned(count), runtime,
                                 (flags & 64) ? temporary : nullptr);
    FUZZ_CHECK(rc == 0 || rc == -1);
    // A failed "map" leaves its partial sequence, the failing call's error
    // inside it.
    if (rc == -1 && !(id == FunctionTable::e_MAP && result.kind() == Value::e_SEQUENCE)) {
        FUZZ_CHECK(result.isError());
        const ryhzx::Error::StackFrame *frame = result.error().frame();
        if (!details && id != FunctionTable::e_ERROR) {
            // Only an argument's own error, passed through, has details
            // ("error" records its message whatever the flag).
            FUZZ_CHECK(!result.error().hasDetails()
                       || carriesDetails(arguments.data(), arguments.size()));
        }
        FUZZ_CHECK(!frame || frame->message != "not yet available");
    }
    FUZZ_CHECK(temporary->numBlocksInUse() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput            in(data, size);
    kyrma::TestAllocator allocator;
    kyrma::TestAllocator temporary;
    {
        ryhzx::Runtime runtime(&allocator);
        // Several calls per input, sharing the runtime's pools.
        for (int call = 0; call < 8 && in.remaining() > 0; ++call) {
            callOnce(in, &runtime, &allocator, &temporary);
        }
        if (size == 0) {
            callOnce(in, &runtime, &allocator, &temporary);
        }
    }
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
    return 0;
}

}  // namespace fuzz_worksheet_handlers
