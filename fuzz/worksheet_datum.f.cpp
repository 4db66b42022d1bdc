// Two readers of outside input of the worksheet library, chosen by the
// first byte:
// - even: a random datum (every kind, nested arrays) is converted to a
//   worksheet value, both over a plain allocator and through a runtime;
//   the conversion succeeds exactly when every part of the datum is
//   convertible, and a value that converts back to a datum (as predicted
//   from its parts) comes back from it equal to itself;
// - odd: random arguments (kinds and count) are read through the typed
//   accessors at random indexes; a read succeeds exactly when the index is
//   below the count and the kind matches, and a failed read leaves an error
//   (with a frame when details are on) and the out-variable unchanged.
// Nothing may leak: every block goes back to the test allocator.

#include <ryhzx_runtime.h>
#include <ryhzx_valuetodatumutil.h>

#include <ryhzx_argumentutil.h>
#include <ryhzx_error.h>
#include <ryhzx_foreignfunction.h>
#include <ryhzx_range.h>
#include <ryhzx_string.h>
#include <ryhzx_value.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemdfp_decimal64.h>

#include <kyrma_testallocator.h>

#include <fuzz_input.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <memory_resource>
#include <string>

namespace fuzz_worksheet_datum {

namespace {

using kemd::Datum;
using ryhzx::Value;

// Microseconds in one day, 24 * 3600 * 1000000. makeDatum uses it as an inclusive bound for times
// but stops one below it for the time part of a datetime.
const std::int64_t k_DAY = 86400000000LL;

// Keeps the pointees of user-defined datums alive for one input.
struct Pointees {
    // A deque leaves its elements in place when it grows at the end. The datums hold bare
    // addresses of these elements, which a vector would invalidate when it reallocates.
    std::deque<std::pmr::string> stringObjects;
    // The datum points at the characters, and a short std::string may store them inside the object
    // itself, so these elements must not move either.
    std::deque<std::string>      staticTexts;
    int                          other = 0;
};

// Draws from `low` to `high`, both included, by reducing 64 raw bits modulo the size of the range.
// For -3000000 to 3000000 the span is 6000001, so raw 0 and raw 6000001 both give -3000000. `high
// - low` must fit in a signed 64-bit value; the full 64-bit range would also make the span zero
// and the modulo undefined.
std::int64_t takeInt64(FuzzInput &in, std::int64_t low, std::int64_t high)
{
    const std::uint64_t span = std::uint64_t(high - low) + 1;
    return low + std::int64_t(in.takeIntegral<std::uint64_t>() % span);
}

// A random datum in `allocator`; `*convertible` is cleared when a part of
// it has no worksheet value.
Datum makeDatum(FuzzInput        &in,
                kyrma::Allocator *allocator,
                Pointees         *pointees,
                int               depth,
                bool             *convertible)
{
    // Values 0 to 16 have their own case and 17 falls to the default. `*convertible` is only ever
    // cleared here, so the caller must set it to true first, and one unconvertible part at any
    // depth marks the whole datum.
    switch (in.takeInRange(0, 17)) {
      case 0:  return Datum::createNull();
      case 1:  return Datum::createInteger(in.takeIntegral<std::int32_t>());
      case 2:  return Datum::createDouble(in.takeDouble());
      case 3:  return Datum::copyString(in.takeBytes(in.takeInRange(0, 40)),
                                        allocator);
      case 4:  return Datum::createBoolean(in.takeBool());
      case 5:
        return Datum::createError(in.takeIntegral<std::int8_t>(),
                                  in.takeBytes(in.takeInRange(0, 12)),
                                  allocator);
      case 6:
        return Datum::createDateFromSerial(
            int(takeInt64(in, kemt::Date::k_MIN_SERIAL, kemt::Date::k_MAX_SERIAL)));
      // The upper bound is included, so a time of exactly 24:00 is among the inputs.
      case 7:  return Datum::createTimeFromMicroseconds(takeInt64(in, 0, k_DAY));
      case 8:
        return Datum::createDatetime(
            kemt::Datetime::fromSerialAndMicroseconds(
                int(takeInt64(in, 1, 3652061)), takeInt64(in, 0, k_DAY - 1)),
            allocator);
      case 9: {
        kemt::DatetimeInterval interval;
        interval.setInterval(takeInt64(in, -3000000, 3000000),
                             takeInt64(in, -k_DAY, k_DAY));
        return Datum::createDatetimeInterval(interval, allocator);
      }
      case 10:
        return Datum::createInteger64(in.takeIntegral<std::int64_t>(), allocator);
      case 11:
        // The string object is stored first and its address taken afterwards. It draws on the test
        // allocator, so `pointees` has to be gone before the blocks are counted.
        pointees->stringObjects.emplace_back(in.takeBytes(in.takeInRange(0, 30)),
                                             allocator);
        return Datum::createUdt(&pointees->stringObjects.back(), 101);
      case 12:
        pointees->staticTexts.push_back(in.takeUntil('\0'));
        // Only a character pointer is passed, without a length, so the text's end has to be found
        // from the terminating NUL that data() guarantees.
        return Datum::createUdt(pointees->staticTexts.back().data(), 102);
      case 13:
        *convertible = false;
        // The type ids 0 to 100 stay clear of 101 and 102, the two used above for string pointees,
        // so none of these has a worksheet value.
        return Datum::createUdt(&pointees->other,
                                std::uint16_t(in.takeInRange(0, 100)));
      case 14: {
        // Ends the recursion: arrays at depth 0 to 3 hold up to four elements, and one at depth 4
        // is empty and takes no length from the input.
        const int length = depth < 4 ? in.takeInRange(0, 4) : 0;
        kemd::DatumArrayBuilder builder(length, allocator);
        for (int i = 0; i < length; ++i) {
            const Datum element =
                makeDatum(in, allocator, pointees, depth + 1, convertible);
            builder.append(&element, 1);
        }
        return builder.commit();
      }
      case 15: {
        *convertible = false;
        kemd::DatumMapBuilder builder(1, allocator);
        builder.pushBack("key", Datum::createInteger(1));
        return builder.commit();
      }
      case 16:
        *convertible = false;
        // The length may not exceed 5, the number of characters in the literal, or the copy could
        // read past it.
        return Datum::copyBinary("bytes", in.takeInRange(0, 5), allocator);
      default:
        *convertible = false;
        return Datum::createDecimal64(
            kemdfp::Decimal64::fromRaw(in.takeIntegral<std::uint64_t>()),
            allocator);
    }
}

// Whether `value` converts to a datum (the time form for intervals when
// `timeForm`, always inside sequences).
bool predictsDatum(const Value &value, bool timeForm)
{
    switch (value.kind()) {
      case Value::e_INTERVAL: {
        const kemt::DatetimeInterval interval = value.interval();
        // In the time form only an interval of zero days and no negative part fits: 0 days and 5
        // microseconds converts, while 1 day or -1 microsecond does not. Otherwise every interval
        // converts.
        return !timeForm
               || (interval.days() == 0 && interval.microseconds() >= 0);
      }
      case Value::e_SEQUENCE:
        for (const Value &element : *value.sequence()) {
            // Elements are judged by the time form whatever the caller passed, so a sequence
            // holding an interval of 1 day is refused even when intervals are kept. An empty
            // sequence converts.
            if (!predictsDatum(element, true)) {
                return false;
            }
        }
        return true;
      // An error counts as not converting although toDatum still leaves an error datum behind;
      // fuzzConversion checks that case separately.
      case Value::e_ERROR:
      case Value::e_USER_POINTER:
      case Value::e_PRIMITIVE:
      case Value::e_FOREIGN_FUNCTION:
      case Value::e_RANGE:
        return false;
      default:
        return true;
    }
}

// Equality in which NaN equals NaN and errors compare their messages.
bool sameValue(const Value &lhs, const Value &rhs)
{
    if (lhs.kind() != rhs.kind()) {
        return false;
    }
    switch (lhs.kind()) {
      case Value::e_NUMBER:
        // NaN compares unequal to itself, and the input can supply one, so without the first test
        // a correct round trip of NaN would be reported as a failure.
        return (std::isnan(lhs.number()) && std::isnan(rhs.number()))
               || lhs.number() == rhs.number();
      case Value::e_SEQUENCE: {
        const ryhzx::ValueVector &a = *lhs.sequence();
        const ryhzx::ValueVector &b = *rhs.sequence();
        // The sizes must agree before the loop, which indexes both vectors by the size of `a`.
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameValue(a[i], b[i])) {
                return false;
            }
        }
        return true;
      }
      case Value::e_ERROR:
        // The frame is read only when there is one; two errors without frames count as equal. With
        // equal frame counts, only the message of the frame that frame() returns is compared.
        return lhs.error().numFrames() == rhs.error().numFrames()
               && (lhs.error().numFrames() == 0
                   || lhs.error().frame()->message
                          == rhs.error().frame()->message);
      default:
        return lhs == rhs;
    }
}

// Builds one datum and checks it through both conversions and back. `pointees` is declared before
// the values and outlives them, because user-defined datums refer to its strings. The inner block
// destroys the values and the runtime before the datum itself is released.
void fuzzConversion(FuzzInput &in, kyrma::TestAllocator *allocator)
{
    Pointees pointees;
    bool     convertible = true;
    const Datum datum = makeDatum(in, allocator, &pointees, 0, &convertible);
    const bool  keepIntervals = in.takeBool();
    {
        Value value;
        const bool fromPlain =
            ryhzx::ValueToDatumUtil::fromDatum(&value, datum, allocator);
        FUZZ_CHECK(fromPlain == convertible);
        // A failed conversion may leave only nil or an error, never a partly converted value.
        FUZZ_CHECK(fromPlain || value.isNil() || value.isError());

        // Declared before `inRuntime`, so that the value made through the runtime is destroyed
        // first.
        ryhzx::Runtime runtime(allocator);
        Value           inRuntime;
        const bool      fromRuntime =
            ryhzx::ValueToDatumUtil::convertDatum(&inRuntime, datum, &runtime);
        FUZZ_CHECK(fromRuntime == convertible);
        if (convertible) {
            FUZZ_CHECK(sameValue(value, inRuntime));

            kemd::ManagedDatum back(allocator);
            const bool toDatum =
                ryhzx::ValueToDatumUtil::toDatum(value, &back, keepIntervals);
            // The flags have opposite senses: keeping intervals means no time form. A top-level
            // interval of 1 day is thus expected to convert with `keepIntervals` set and to fail
            // without it.
            FUZZ_CHECK(toDatum == predictsDatum(value, !keepIntervals));
            if (toDatum) {
                Value again;
                // The way back must restore the kind as well, since sameValue compares kinds
                // first; an interval written in the time form has to be read as an interval again.
                FUZZ_CHECK(ryhzx::ValueToDatumUtil::fromDatum(
                    &again, back.datum(), allocator));
                FUZZ_CHECK(sameValue(value, again));
            }
            else if (value.isError()) {
                FUZZ_CHECK(back.datum().type() == Datum::e_ERROR);
                // The code is expected to be 42 whatever code the source datum carried.
                FUZZ_CHECK(back.datum().theError().code() == 42);
            }
        }
    }
    // The datum is a plain handle that frees nothing by itself, so its blocks, nested arrays
    // included, must be returned here or the final block count fails.
    Datum::destroy(datum, allocator);
}

// Gives an argument the range kind. With a size of zero there is no valid index, so element() has
// nothing to write.
struct EmptyRange : ryhzx::Range {
    unsigned size() const override { return 0; }
    void element(Value *, kyrma::Allocator *, unsigned) override {}
};

// Gives an argument the foreign function kind; the accessors only have to tell it apart from the
// kind they want.
struct NoFunction : ryhzx::ForeignFunction {
    bool call(Value *, const ryhzx::CallContext &) override { return true; }
};

// A value of the kind the input chooses.
void makeArgument(FuzzInput &in, Value *value, ryhzx::Runtime *runtime)
{
    // Only its address is used. It is static so that the pointer stored in the value stays valid
    // after this function returns.
    static int host;
    // Eight of the thirteen choices match an accessor in fuzzArguments. Nil, user pointer,
    // primitive, foreign function and error match none, so reading them must always fail.
    switch (in.takeInRange(0, 12)) {
      case 0:  value->reset(); break;
      case 1:  value->setNumber(in.takeDouble()); break;
      case 2:  value->setInterval(in.takeIntegral<std::int16_t>(),
                                  in.takeIntegral<std::int32_t>()); break;
      case 3:  value->setDatetime(kemt::Datetime(2001, 2, 3, 4, 5, 6)); break;
      case 4:  value->setDate(kemt::Date(2001, 2, 3)); break;
      case 5:  {
        const std::string text = in.takeBytes(in.takeInRange(0, 20));
        value->setText(runtime->createString(text.data(), text.size()));
        break;
      }
      case 6:  value->setLogical(in.takeBool()); break;
      case 7:  value->setUserPointer(&host); break;
      case 8:  value->setSequence(runtime->makeValueVector(in.takeInRange(0, 3)));
               break;
      case 9:  value->setPrimitive(nullptr); break;
      case 10: value->setForeignFunction(std::make_shared<NoFunction>()); break;
      case 11: value->setRange(std::make_shared<EmptyRange>()); break;
      default:
        ryhzx::ErrorUtil::makeError(value, runtime->errorAllocator(),
                                    in.takeBool(), "f", "m");
        break;
    }
}

// Fills an argument list, then makes up to eight typed reads, predicting each outcome from the
// index and kind alone. The runtime is declared first so that it outlives the arguments built with
// it.
void fuzzArguments(FuzzInput &in, kyrma::TestAllocator *allocator)
{
    ryhzx::Runtime runtime(allocator);
    const unsigned  count = unsigned(in.takeInRange(0, 6));
    // Exactly `count` values, so that a read past them is caught.
    std::unique_ptr<Value[]> arguments(new Value[count ? count : 1]);
    for (unsigned i = 0; i < count; ++i) {
        makeArgument(in, &arguments[i], &runtime);
    }
    // An empty list is passed as a null pointer, so an accessor that looks at the arguments before
    // checking the count is caught.
    const Value *args = count ? arguments.get() : nullptr;
    for (int read = 0; read < 8 && in.remaining(); ++read) {
        // Indexes reach 8 while the count is at most 6, so reads past the end occur for every
        // count; with 6 arguments, 6, 7 and 8 must fail.
        const unsigned index    = unsigned(in.takeInRange(0, 8));
        const int      accessor = in.takeInRange(0, 7);
        const bool     details  = in.takeBool();
        // Entry i must name the kind read by case i of the switch below; reordering one without
        // the other makes the prediction wrong.
        static const Value::Kind k_KINDS[] = {
            Value::e_NUMBER, Value::e_TEXT,     Value::e_LOGICAL,
            Value::e_INTERVAL, Value::e_SEQUENCE, Value::e_RANGE,
            Value::e_DATETIME, Value::e_DATE};
        // The index is tested first, which also keeps the null `args` of an empty list from being
        // dereferenced.
        const bool expected =
            index < count && args[index].kind() == k_KINDS[accessor];
        Value result;
        bool  got;
        bool  untouched = true;
        switch (accessor) {
          case 0: {
            // A start value to recognise an unwritten variable by. An argument that really is -1.5
            // does no harm, because `untouched` is looked at only after a failed read.
            double out = -1.5;
            got = ryhzx::ArgumentUtil::getNumber(&out, &result, index, "f",
                                                 details, args, count, &runtime);
            untouched = out == -1.5;
            break;
          }
          case 1: {
            ryhzx::string out;
            got = ryhzx::ArgumentUtil::getText(&out, &result, index, "f",
                                               details, args, count, &runtime);
            untouched = out.empty();
            break;
          }
          case 2: {
            bool out = false;
            got = ryhzx::ArgumentUtil::getLogical(&out, &result, index, "f",
                                                  details, args, count, &runtime);
            untouched = !out;
            break;
          }
          case 3: {
            kemt::DatetimeInterval out;
            got = ryhzx::ArgumentUtil::getInterval(&out, &result, index, "f",
                                                   details, args, count,
                                                   &runtime);
            untouched = out == kemt::DatetimeInterval();
            break;
          }
          case 4: {
            std::shared_ptr<const ryhzx::ValueVector> out;
            got = ryhzx::ArgumentUtil::getSequence(&out, &result, index, "f",
                                                   details, args, count,
                                                   &runtime);
            untouched = !out;
            break;
          }
          case 5: {
            std::shared_ptr<ryhzx::Range> out;
            got = ryhzx::ArgumentUtil::getRange(&out, &result, index, "f",
                                                details, args, count, &runtime);
            untouched = !out;
            break;
          }
          case 6: {
            kemt::Datetime out;
            got = ryhzx::ArgumentUtil::getDatetime(&out, &result, index, "f",
                                                   details, args, count,
                                                   &runtime);
            untouched = out == kemt::Datetime();
            break;
          }
          default: {
            kemt::Date out;
            got = ryhzx::ArgumentUtil::getDate(&out, &result, index, "f",
                                               details, args, count, &runtime);
            untouched = out == kemt::Date();
            break;
          }
        }
        FUZZ_CHECK(got == expected);
        if (!got) {
            FUZZ_CHECK(untouched);
            FUZZ_CHECK(result.isError());
            FUZZ_CHECK(result.error().hasDetails() == details);
            if (details) {
                // With details on, the frame records the whole argument list, not just the
                // argument that was refused.
                FUZZ_CHECK(result.error().frame()->arguments.size() == count);
            }
        }
        else {
            // A successful read must leave `result` alone; it is created anew for each read, so
            // nil means that nothing was written.
            FUZZ_CHECK(result.isNil());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) {
        return 0;
    }
    kyrma::TestAllocator allocator;
    {
        FuzzInput in(data, size);
        // The parity of one byte selects the reader: 4 leads to the conversions, 7 to the argument
        // accessors.
        if (in.takeByte() % 2 == 0) {
            fuzzConversion(in, &allocator);
        }
        else {
            fuzzArguments(in, &allocator);
        }
    }
    // By now both readers have destroyed their runtimes, values and pointees, so a block still in
    // use is a leak.
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
    return 0;
}

}  // namespace fuzz_worksheet_datum
