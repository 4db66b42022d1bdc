// The datum order, equality and hash of the table foundation
// (tukt::DatumOrderingVisitor, tukt::DatumEqualityVisitor,
// tukt::DatumHashUtil) over datums made from the fuzz bytes: numbers
// (integral values near 2^53 and 2^63, doubles with NaN, zeros and
// infinities), strings in both cases, decimals (with NaN and cohort
// members), time values, errors, binaries and nested arrays and maps.
// Checked on every pair and triple of a few such datums:
// - the strict order and the key order are antisymmetric (case-sensitive
//   and not), and `lessThan`/`keyLess` agree with them;
// - the key order is a strict weak order: irreflexive, transitive, and its
//   ties are transitive;
// - every decision of the strict order is kept by the key order, unless an
//   array or map passes a tie of a NaN with a number first;
// - equality is symmetric, and equal datums tie in both orders and, when
//   their types agree all the way down, hash alike.
// Nothing is a reader of outside input: this is a property harness.

#include <fuzz_input.h>

#include <tukt_datumequalityvisitor.h>
#include <tukt_datumhashutil.h>
#include <tukt_datumorderingvisitor.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemdfp_decimalcore.h>
#include <kyrh_spookyhasher.h>
#include <kyrma_testallocator.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fuzz_datumorder {

namespace {

using kemd::Datum;
using tukt::DatumEqualityVisitor;
using tukt::DatumOrderingVisitor;

const int k_MAX_DEPTH    = 3;
const int k_MAX_ELEMENTS = 4;
const int k_MAX_VALUES   = 7;

int g_objects[4];

std::int64_t takeInteger64(FuzzInput &in)
{
    const std::int64_t bases[] = {0, std::int64_t(1) << 53,
                                  -(std::int64_t(1) << 53),
                                  INT64_MAX, INT64_MIN};
    const std::int64_t base = bases[in.takeInRange(0, 4)];
    // Close to the base, on either side, without overflowing.
    const int offset = in.takeInRange(-8, 8);
    if ((offset > 0 && base > INT64_MAX - offset)
        || (offset < 0 && base < INT64_MIN - offset)) {
        return base;
    }
    return base + offset;
}

double takeDouble(FuzzInput &in)
{
    switch (in.takeInRange(0, 7)) {
      case 0: return __builtin_nan("");
      case 1: return -0.0;
      case 2: return __builtin_inf();
      case 3: return -__builtin_inf();
      case 4: return double(takeInteger64(in));
      case 5: return double(in.takeInRange(-4, 4)) / 2;
      default: return in.takeDouble();
    }
}

std::string takeText(FuzzInput &in)
{
    static const char *const k_TEXTS[] = {"", "a", "A", "ab", "aB", "b",
                                          "B", "abc", "a text past six"};
    if (in.takeBool()) {
        return k_TEXTS[in.takeInRange(0, 8)];
    }
    return in.takeBytes(std::size_t(in.takeInRange(0, 12)));
}

kemdfp::Decimal64 takeDecimal(FuzzInput &in)
{
    static const char *const k_TEXTS[] = {"NaN", "-NaN", "Inf", "-Inf", "0",
                                          "-0.00", "1", "1.0", "1.00", "2",
                                          "-1", "1E380", "0.5"};
    unsigned flags = 0;
    if (in.takeBool()) {
        return kemdfp::DecimalCore::parse(k_TEXTS[in.takeInRange(0, 12)],
                                          &flags);
    }
    return kemdfp::DecimalCore::scale(
        kemdfp::DecimalCore::fromInt(in.takeInRange(-1000, 1000)),
        in.takeInRange(-3, 3), &flags);
}

Datum takeDatum(FuzzInput &in, kyrma::Allocator *allocator, int depth)
{
    const int last = depth < k_MAX_DEPTH ? 16 : 14;
    switch (in.takeInRange(0, last)) {
      case 0:
        return Datum::createNull();
      case 1:
        return Datum::createInteger(int(std::int32_t(
            in.takeIntegral<std::uint32_t>() >> in.takeInRange(0, 31))));
      case 2:
        return Datum::createBoolean(in.takeBool());
      case 3:
        return Datum::createInteger64(takeInteger64(in), allocator);
      case 4:
      case 5:
        return Datum::createDouble(takeDouble(in));
      case 6: {
        const std::string text = takeText(in);
        return Datum::copyString(text, allocator);
      }
      case 7:
        return Datum::createDecimal64(takeDecimal(in), allocator);
      case 8:
        return Datum::createDateFromSerial(in.takeInRange(1, 3000000));
      case 9:
        return Datum::createTimeFromMicroseconds(
            std::int64_t(in.takeInRange(0, 86400000)) * 1000
            + in.takeInRange(0, 999));
      case 10:
        return Datum::createDatetimeInterval(
            in.takeInRange(0, 100000), std::int64_t(in.takeInRange(0, 999999)),
            allocator);
      case 11: {
        const std::string message = takeText(in);
        return Datum::createError(in.takeInRange(-2, 2), message, allocator);
      }
      case 12: {
        const std::string bytes = takeText(in);
        return Datum::copyBinary(bytes.data(), int(bytes.size()), allocator);
      }
      case 13:
        return Datum::createUdt(&g_objects[in.takeInRange(0, 3)],
                                (unsigned short)(in.takeInRange(0, 2)));
      case 14: {
        // Whole milliseconds take the inline form, others a block.
        const std::uint64_t serial = std::uint64_t(in.takeInRange(1, 3652061));
        const std::uint64_t microseconds =
            std::uint64_t(in.takeInRange(0, 86400000)) * 1000
            + (in.takeBool() ? std::uint64_t(in.takeInRange(0, 999)) : 0);
        return Datum::createDatetimeFromRepresentation(
            1ULL << 63 | (serial - 1) << 37 | microseconds, allocator);
      }
      case 15: {
        const int               count = in.takeInRange(0, k_MAX_ELEMENTS);
        kemd::DatumArrayBuilder builder(count, allocator);
        for (int i = 0; i < count; ++i) {
            const Datum element = takeDatum(in, allocator, depth + 1);
            builder.append(&element, 1);
        }
        return builder.commit();
      }
      default: {
        const int count = in.takeInRange(0, k_MAX_ELEMENTS);
        kemd::DatumMapOwningKeysBuilder builder(count, 16, allocator);
        for (int i = 0; i < count; ++i) {
            const std::string key = takeText(in);
            builder.pushBack(key, takeDatum(in, allocator, depth + 1));
        }
        return builder.commit();
      }
    }
}

// Whether `a` and `b` have the same data type all the way down.
bool sameShape(const Datum &a, const Datum &b)
{
    if (a.type() != b.type()) {
        return false;
    }
    if (a.type() == Datum::e_ARRAY) {
        const kemd::DatumArrayRef x = a.theArray(), y = b.theArray();
        for (int i = 0; i < x.length() && i < y.length(); ++i) {
            if (!sameShape(x[i], y[i])) {
                return false;
            }
        }
    }
    if (a.type() == Datum::e_MAP) {
        const kemd::DatumMapRef x = a.theMap(), y = b.theMap();
        for (int i = 0; i < x.size() && i < y.size(); ++i) {
            if (!sameShape(x[i].value(), y[i].value())) {
                return false;
            }
        }
    }
    return true;
}

std::pair<std::uint64_t, std::uint64_t> hashOf(const Datum &value)
{
    kyrh::SpookyHasher hasher(3, 4);
    tukt::DatumHashUtil::hashAppend(hasher, value);
    std::pair<std::uint64_t, std::uint64_t> hash;
    hasher.finalize(&hash.first, &hash.second);
    return hash;
}

int strictOrder(const Datum &a, const Datum &b, bool caseless)
{
    DatumOrderingVisitor::Result result;
    result.caseInsensitive = caseless;
    DatumOrderingVisitor::compare(result, a, b);
    return DatumOrderingVisitor::threeWay(result);
}

int keyOrder(const Datum &a, const Datum &b, bool caseless)
{
    DatumOrderingVisitor::Result result;
    result.caseInsensitive = caseless;
    DatumOrderingVisitor::compareKeys(result, a, b);
    return DatumOrderingVisitor::threeWay(result);
}

// Whether `value` is a NaN, double or decimal.
bool isNan(const Datum &value)
{
    if (value.type() == Datum::e_DOUBLE) {
        return value.theDouble() != value.theDouble();
    }
    return value.type() == Datum::e_DECIMAL64
           && kemdfp::DecimalCore::ieeeClass(value.theDecimal64()) <= 1;
}

// Whether `value` holds a NaN in an array or a map, at any depth.
bool holdsNan(const Datum &value)
{
    if (value.type() == Datum::e_ARRAY) {
        for (const Datum &element : value.theArray()) {
            if (isNan(element) || holdsNan(element)) {
                return true;
            }
        }
    }
    if (value.type() == Datum::e_MAP) {
        for (const kemd::DatumMapEntry &entry : value.theMap()) {
            if (isNan(entry.value()) || holdsNan(entry.value())) {
                return true;
            }
        }
    }
    return false;
}

void checkPair(const Datum &a, const Datum &b)
{
    const bool nested = holdsNan(a) || holdsNan(b);
    for (const bool caseless : {false, true}) {
        const int strict = strictOrder(a, b, caseless);
        const int key    = keyOrder(a, b, caseless);
        FUZZ_CHECK(strict == -strictOrder(b, a, caseless));
        FUZZ_CHECK(key == -keyOrder(b, a, caseless));
        FUZZ_CHECK(strict == 0 || key == strict || nested);
        FUZZ_CHECK(DatumOrderingVisitor::keyLess(a, b, caseless) == (key < 0));
    }
    FUZZ_CHECK(DatumOrderingVisitor::lessThan(a, b)
               == (strictOrder(a, b, false) < 0));
    const bool equal = DatumEqualityVisitor::areEqual(a, b);
    FUZZ_CHECK(equal == DatumEqualityVisitor::areEqual(b, a));
    FUZZ_CHECK(equal != DatumEqualityVisitor::areNotEqual(a, b));
    if (equal) {
        FUZZ_CHECK(strictOrder(a, b, false) == 0);
        FUZZ_CHECK(keyOrder(a, b, false) == 0);
        if (sameShape(a, b)) {
            FUZZ_CHECK(hashOf(a) == hashOf(b));
        }
    }
}

void checkTriple(const Datum &a, const Datum &b, const Datum &c, bool caseless)
{
    const int ab = keyOrder(a, b, caseless), bc = keyOrder(b, c, caseless);
    const int ac = keyOrder(a, c, caseless);
    if (ab < 0 && bc < 0) {
        FUZZ_CHECK(ac < 0);
    }
    if (ab == 0 && bc == 0) {
        FUZZ_CHECK(ac == 0);
    }
    if (ab <= 0 && bc <= 0) {
        FUZZ_CHECK(ac <= 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput            in(data, size);
    kyrma::TestAllocator allocator;
    std::vector<Datum>   values;
    const int            count = in.takeInRange(1, k_MAX_VALUES);
    for (int i = 0; i < count; ++i) {
        values.push_back(takeDatum(in, &allocator, 0));
    }
    // A copy of each value, in the forms the clone chooses, joins them.
    for (int i = 0; i < count; ++i) {
        values.push_back(Datum::clone(values[std::size_t(i)], &allocator));
    }
    for (const Datum &a : values) {
        FUZZ_CHECK(keyOrder(a, a, false) == 0);
        FUZZ_CHECK(keyOrder(a, a, true) == 0);
        for (const Datum &b : values) {
            checkPair(a, b);
            for (const Datum &c : values) {
                checkTriple(a, b, c, false);
                checkTriple(a, b, c, true);
            }
        }
    }
    for (const Datum &value : values) {
        Datum::destroy(value, &allocator);
    }
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
    return 0;
}

}  // namespace fuzz_datumorder
