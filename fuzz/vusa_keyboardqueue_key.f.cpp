// Script-given keys of the keyboard queue utility, {virtualKey, state},
// with numbers of every kind and edge, other values, missing members and
// state arrays of every length near 256.  The reader must never crash; it
// succeeds exactly when every value is a non-negative number and the array
// holds 256 of them, and then keeps the low 8 bits of each (a double
// truncated); otherwise it leaves an ERROR.

#include <vusa_keyboardqueueutil.h>

#include <fuzz_input.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace fuzz_vusa_keyboardqueue_key {

namespace {

// A generated value and what the reader should make of it: the byte it
// stores, or `valid` false.
struct Value {
    kemd::Datum  datum;
    bool         valid;
    std::uint8_t byte;
};

Value number(FuzzInput *in)
{
    switch (in->takeInRange(0, 6)) {
      case 0: {
        const int v = int(in->takeIntegral<std::uint32_t>());
        return {kemd::Datum::createInteger(v), v >= 0, std::uint8_t(v)};
      }
      case 1: {
        const std::int64_t v = std::int64_t(in->takeIntegral<std::uint64_t>()) >> in->takeInRange(0, 40);
        return {kemd::Datum::createInteger64(v, nullptr), v >= 0 && v < (std::int64_t(1) << 32),
                std::uint8_t(v)};
      }
      case 2: {
        const double v = double(in->takeIntegral<std::uint32_t>()) / double(in->takeInRange(1, 9))
                         * (in->takeBool() ? 1 : -1);
        const bool valid = v >= 0.0;
        return {kemd::Datum::createDouble(v), valid, std::uint8_t(valid ? std::uint64_t(v) : 0)};
      }
      case 3: {
        const double edges[] = {NAN, INFINITY, -0.0, 1e30, 1.8446744073709552e19, 255.99};
        const double v       = edges[in->takeInRange(0, 5)];
        const bool   valid   = v >= 0.0 && v < 18446744073709551616.0;
        return {kemd::Datum::createDouble(v), valid, std::uint8_t(valid ? std::uint64_t(v) : 0)};
      }
      case 4: return {kemd::Datum::copyString("65", nullptr), false, 0};
      case 5: return {kemd::Datum::createBoolean(true), false, 0};
      default: return {kemd::Datum::createNull(), false, 0};
    }
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);

    bool         valid = true;
    std::uint8_t expectedKey = 0;
    std::uint8_t expectedState[256] = {};

    kemd::DatumMapBuilder map(2, nullptr);
    if (in.takeInRange(0, 9) != 0) {
        Value key = number(&in);
        valid       = valid && key.valid;
        expectedKey = key.byte;
        map.pushBack("virtualKey", key.datum);
    }
    else {
        valid = false;
    }
    const int shape = in.takeInRange(0, 9);
    if (shape == 0) {
        valid = false;  // no state
    }
    else if (shape == 1) {
        valid = false;
        map.pushBack("state", kemd::Datum::createInteger(256));
    }
    else {
        const int length = shape == 2 ? in.takeInRange(0, 300) : 256 + in.takeInRange(-1, 1);
        valid            = valid && length == 256;
        kemd::DatumArrayBuilder array(0, nullptr);
        for (int i = 0; i < length; ++i) {
            Value element;
            if (in.remaining() && in.takeInRange(0, 3) == 0) {
                element = number(&in);
            }
            else {
                const int v = in.takeByte() * (in.remaining() ? 3 : 1);
                element     = {kemd::Datum::createInteger(v), true, std::uint8_t(v)};
            }
            valid = valid && element.valid;
            if (i < 256) {
                expectedState[i] = element.byte;
            }
            array.append(&element.datum, 1);
        }
        map.pushBack("state", array.commit());
    }
    kemd::ManagedDatum value;
    value.adopt(map.commit());

    const meft::ObjectPath root(0, meft::ObjectPath::argumentsRoot());
    kemd::ManagedDatum     result;
    vaji::Key              key;
    const int rc = vusa::KeyboardQueueUtil::readKey(&result, &key, value.datum(), &root);
    FUZZ_CHECK((rc == 0) == valid);
    if (rc == 0) {
        FUZZ_CHECK(result.datum().type() == kemd::Datum::e_NIL);
        FUZZ_CHECK(key.virtualKey == expectedKey);
        for (int i = 0; i < 256; ++i) {
            FUZZ_CHECK(key.state[i] == expectedState[i]);
        }
    }
    else {
        FUZZ_CHECK(result.datum().type() == kemd::Datum::e_ERROR);
    }
    return 0;
}

}  // namespace fuzz_vusa_keyboardqueue_key
