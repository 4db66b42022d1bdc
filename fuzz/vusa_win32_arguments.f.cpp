// Script values read as the arguments of the Win32 adapter's natives:
// random datum trees (maps with the structures' keys, arrays, numbers of
// every kind and edge, strings, undefined) through the converters of
// every parameter kind (handles, longs, points, rectangles, messages,
// placements, nullable texts, handle and input sequences), and array-like
// script objects whose claimed length need not match what they hold.
// Nothing may crash, hang or leak; a conversion either calls the native
// or leaves an error; a sequence holds at most the elements the source
// really has; no allocation is sized by a claimed length.

#include <vusa_win32argumentlist.h>

#include <fuzz_input.h>

#include <meft_datumconversionutil.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_vusa_win32_arguments {

namespace {

// Keys are drawn at random, so a generated map may lack a key that a structure needs, repeat one,
// or hold a value of the wrong kind under it.
const char *const k_KEYS[] = {"x",      "y",       "left",     "top",        "right",
                              "bottom", "hwnd",    "message",  "wParam",     "lParam",
                              "time",   "pt",      "length",   "flags",      "showCmd",
                              "ptMinPosition", "ptMaxPosition", "rcNormalPosition", "type",
                              "wVk",    "wScan",   "dwFlags",  "dwExtraInfo", "dx", "dy",
                              "mouseData", "uMsg", "wParamL",  "wParamH"};

// The generator picks an index from 0 to 4 as literal numbers, so this table must keep at least
// five entries.
const char *const k_TYPES[] = {"keyboard", "mouse", "hardware", "other", ""};

// Limits of the 32-bit signed and unsigned ranges with values just past them, such as 4294967295
// and 4294967296, plus the 16-bit limit 65535 and its successor.
const std::int64_t k_EDGES[] = {0, 1, -1, 2147483647, -2147483648LL, 4294967295LL,
                                4294967296LL, -2147483649LL, 65535, 65536};

// An array-like script object of the fake access below.
struct FakeArray {
    // Reported by fakeLength with no regard to the real number of elements, so it may be larger or
    // smaller than that.
    int                      claimed = 0;
    // Made with the caller's value allocator and destroyed by sequences() once both conversions
    // are over.
    std::vector<kemd::Datum> elements;
    bool                     failsLength = false;
};

void fakeFieldNames(void *, std::pmr::vector<std::pmr::string> *, kemd::ManagedDatum *) {}
void fakeGetField(void *, std::string_view, kemd::ManagedDatum *) {}

void fakeLength(void *object, kemd::ManagedDatum *holder)
{
    const FakeArray *array = static_cast<FakeArray *>(object);
    // A failing length is reported as an error datum in the holder, the same channel that carries
    // the number on success.
    if (array->failsLength) {
        holder->adopt(kemd::Datum::createError(3, "length threw", holder->allocator()));
        return;
    }
    holder->adopt(kemd::Datum::createInteger(array->claimed));
}

void fakeElement(void *object, int index, kemd::ManagedDatum *holder)
{
    const FakeArray *array = static_cast<FakeArray *>(object);
    // The bound is the real element count, not the claimed one. With 3 elements and a claimed
    // length of 8, indexes 3 to 7 give this error.
    if (index < 0 || std::size_t(index) >= array->elements.size()) {
        holder->adopt(kemd::Datum::createError(4, "no such element", holder->allocator()));
        return;
    }
    // Uses assign and not adopt because the array keeps ownership: sequences() destroys these
    // elements itself, and a holder that owned them too would free them twice.
    holder->assign(array->elements[std::size_t(index)]);
}

int fakeKind(void *)
{
    return 1;
}

const meft::DatumConversionUtil::ScriptObjectAccess k_FAKE_ACCESS = {
    &fakeFieldNames, &fakeGetField, &fakeLength, &fakeElement, &fakeKind, nullptr, nullptr};

// Installs the fake access for one sequence conversion.
struct FakeAccessGuard {
    // The access is a setting shared beyond this guard. It is read in the initializer, before the
    // body replaces it, and put back at the end; otherwise a later input would have its objects
    // cast to FakeArray.
    const meft::DatumConversionUtil::ScriptObjectAccess *d_previous;
    FakeAccessGuard() : d_previous(meft::DatumConversionUtil::scriptObjectAccess())
    {
        meft::DatumConversionUtil::setScriptObjectAccess(&k_FAKE_ACCESS);
    }
    ~FakeAccessGuard() { meft::DatumConversionUtil::setScriptObjectAccess(d_previous); }
};

// A random value made with `allocator` (destroyed by the caller).
kemd::Datum generate(FuzzInput *in, int depth, kyrma::Allocator *allocator)
{
    // Both 9 and 10 fall to the default, so maps are twice as likely as arrays.
    switch (in->takeInRange(0, 10)) {
      case 0: return kemd::Datum::createInteger(in->takeIntegral<std::int32_t>());
      case 1: {
        const std::int64_t edge = k_EDGES[in->takeInRange(0, int(std::size(k_EDGES)) - 1)];
        // Edges that fit an int become plain integers and the others 64-bit ones, so 2147483647
        // and 4294967295 reach the converters as different datum types.
        return edge >= -2147483648LL && edge <= 2147483647
                   ? kemd::Datum::createInteger(int(edge))
                   : kemd::Datum::createInteger64(edge, allocator);
      }
      case 2: return kemd::Datum::createInteger64(in->takeIntegral<std::int64_t>(), allocator);
      case 3: return kemd::Datum::createDouble(in->takeDouble());
      case 4: {
        const std::string text = in->takeBytes(std::size_t(in->takeInRange(0, 40)));
        return kemd::Datum::copyString(text, allocator);
      }
      case 5: return kemd::Datum::copyString(k_TYPES[in->takeInRange(0, 4)], allocator);
      case 6: return in->takeBool() ? kemd::Datum::createNull() : zuku::DatumUtil::undefined();
      case 7: return kemd::Datum::createBoolean(in->takeBool());
      case 8: {
        // Bounds the recursion: starting from depth 0, containers occur at depths 0 to 3 only, and
        // with 12 children each that is at most 20736 values on the deepest level.
        if (depth >= 4) {
            return kemd::Datum::createInteger(in->takeInRange(-3, 3));
        }
        const int               count = in->takeInRange(0, 12);
        kemd::DatumArrayBuilder builder(0, allocator);
        for (int i = 0; i < count; ++i) {
            // The element is not destroyed here. It becomes part of the array, and the caller's
            // destruction of the outermost value covers it.
            const kemd::Datum element = generate(in, depth + 1, allocator);
            builder.append(&element, 1);
        }
        return builder.commit();
      }
      default: {
        if (depth >= 4) {
            return kemd::Datum::createInteger(in->takeInRange(-3, 3));
        }
        const int             count = in->takeInRange(0, 12);
        // The capacity equals the number of entries pushed below, so the builder has a place for
        // each of them.
        kemd::DatumMapBuilder builder(count, allocator);
        for (int i = 0; i < count; ++i) {
            const char *key = k_KEYS[in->takeInRange(0, int(std::size(k_KEYS)) - 1)];
            builder.pushBack(key, generate(in, depth + 1, allocator));
        }
        return builder.commit();
      }
    }
}

// Runs the bound `native` on `arguments`; checks that a failure leaves an
// error and no result.  Returns whether the native ran.
template <class NATIVE>
bool run(NATIVE native, const std::vector<kemd::Datum> &arguments, kyrma::TestAllocator *memory)
{
    bool ran = false;
    {
        zukt::CallContext    context(memory);
        const zukt::CallArgs args(arguments.data(), int(arguments.size()));
        // The native receives the address of the local flag, so the flag has to be declared
        // outside this block to be readable after the call.
        kemd::Datum value = vusa::Win32ArgumentList::bind(native(&ran))(nullptr, &context, args);
        // Exactly one of the two must hold. A native that ran with an error set fails the check,
        // and so does a conversion that neither ran it nor left an error.
        FUZZ_CHECK(ran != context.hasError());
        FUZZ_CHECK(ran || value.type() == kemd::Datum::e_NIL);
        kemd::Datum::destroy(value, memory);
    }
    // The limit is 1048576 bytes. Reserving 200000 handles of 8 bytes for a claimed length would
    // already take 1600000 and fail.
    for (std::size_t size : memory->allocationSizes()) {
        FUZZ_CHECK(size <= (1u << 20));  // nothing sized by a claimed length
    }
    return ran;
}

// Each parameter kind as the sole parameter of a native that notes it ran.
template <class PARAM>
auto taking()
{
    // Two layers: the outer lambda takes the flag that run() owns, and the inner one has PARAM as
    // its whole signature, which is what bind converts to. The parameter is unnamed because the
    // test is whether conversion succeeds, not what it yields.
    return [](bool *ran) {
        return [ran](PARAM) {
            *ran = true;
            return 0;
        };
    };
}

void sequences(FuzzInput *in, kyrma::TestAllocator *memory, kyrma::Allocator *values)
{
    FakeArray array;
    // The mask clears the sign bit, so a claimed length is not negative: -1 becomes 2147483647.
    // The other branch stays near the real count, which also reaches 8.
    array.claimed     = in->takeBool() ? in->takeIntegral<std::int32_t>() & 0x7FFFFFFF
                                       : in->takeInRange(0, 8);
    array.failsLength = in->takeInRange(0, 15) == 0;
    const int present = in->takeInRange(0, 8);
    for (int i = 0; i < present; ++i) {
        array.elements.push_back(generate(in, 1, values));
    }
    // The datum holds only the address of the local array, so the array must outlive both calls,
    // and there is nothing to destroy for the datum itself.
    const kemd::Datum     object = kemd::Datum::createUdt(&array, 1);
    const FakeAccessGuard guard;
    std::size_t           handles = 0;
    bool                  ran     = false;
    {
        zukt::CallContext    context(memory);
        const kemd::Datum    argument = object;
        const zukt::CallArgs args(&argument, 1);
        vusa::Win32ArgumentList::bind([&](vusa::Win32HandleList list) {
            ran     = true;
            handles = list.handles.size();
            return 0;
        })(nullptr, &context, args);
        FUZZ_CHECK(ran != context.hasError());
        // A failed conversion leaves the count at 0 and passes. One that claims 2147483647 but
        // holds 3 elements may give at most 3 handles.
        FUZZ_CHECK(handles <= array.elements.size());
    }
    // Without this reset, a first call that ran would leave the flag true, and a proper error in
    // the second would then fail the check.
    ran = false;
    {
        // A new context, so that an error from the handle conversion is not taken for one of the
        // input conversion.
        zukt::CallContext    context(memory);
        const kemd::Datum    argument = object;
        const zukt::CallArgs args(&argument, 1);
        vusa::Win32ArgumentList::bind([&](vusa::Win32InputList list) {
            ran = true;
            // Checked inside the native because the list is its parameter and is gone after the
            // call.
            FUZZ_CHECK(list.inputs.size() <= array.elements.size());
            return 0;
        })(nullptr, &context, args);
        FUZZ_CHECK(ran != context.hasError());
    }
    for (std::size_t size : memory->allocationSizes()) {
        FUZZ_CHECK(size <= (1u << 20));
    }
    for (const kemd::Datum &element : array.elements) {
        kemd::Datum::destroy(element, values);
    }
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput            in(data, size);
    // Inputs come from this allocator and conversions use a separate one, so the size checks look
    // at the converters' requests and not at the generated values.
    kyrma::TestAllocator values;
    if (in.takeInRange(0, 3) == 0) {
        kyrma::TestAllocator memory;
        sequences(&in, &memory, &values);
        return 0;
    }
    std::vector<kemd::Datum> arguments;
    // Each native takes one parameter, so 0 tests a missing argument, and 2 or 3 test surplus
    // ones.
    const int                count = in.takeInRange(0, 3);
    for (int i = 0; i < count; ++i) {
        arguments.push_back(generate(&in, 0, &values));
    }
    kyrma::TestAllocator memory;
    // Values 0 to 13 have a case each and 14 goes to the default, so a new parameter kind needs
    // the upper bound raised as well.
    switch (in.takeInRange(0, 14)) {
      case 0: run(taking<HWND>(), arguments, &memory); break;
      case 1: run(taking<HMONITOR>(), arguments, &memory); break;
      case 2: run(taking<vusa::Win32Long>(), arguments, &memory); break;
      case 3: run(taking<vusa::Win32UnsignedLong>(), arguments, &memory); break;
      case 4: run(taking<POINT>(), arguments, &memory); break;
      case 5: run(taking<RECT>(), arguments, &memory); break;
      case 6: run(taking<meft::Optional<POINT>>(), arguments, &memory); break;
      case 7: run(taking<MSG>(), arguments, &memory); break;
      case 8: run(taking<WINDOWPLACEMENT>(), arguments, &memory); break;
      case 9: run(taking<vusa::NullableWideString>(), arguments, &memory); break;
      case 10: run(taking<vusa::Win32HandleList>(), arguments, &memory); break;
      case 11: run(taking<vusa::Win32InputList>(), arguments, &memory); break;
      case 12: run(taking<std::optional<std::string_view>>(), arguments, &memory); break;
      case 13: run(taking<unsigned int>(), arguments, &memory); break;
      default: run(taking<int>(), arguments, &memory); break;
    }
    // Arguments are only lent to the call, so they are destroyed here, with the allocator that
    // made them.
    for (const kemd::Datum &argument : arguments) {
        kemd::Datum::destroy(argument, &values);
    }
    return 0;
}

}  // namespace fuzz_vusa_win32_arguments
