/*
 * Turns COM values into the arguments of a recorded call. `writeVariant` sorts a VARIANT by its
 * flags: arrays go to `writeArray`, plain values and references to `writeScalar`, and what neither
 * handles is written as a datum. `writeArray` calls back into the public functions for its
 * elements, so nested arrays and VARIANTs come out nested. Nested arrays and objects are closed
 * when the managed pointer that `beginArray` or `beginObject` returned is destroyed, so the scope
 * of those pointers sets the structure of the output.
 */
#include <pvud_instrumentorargumentsutil.h>

#include <pvud_imutabletableview.h>
#include <pvud_variantutil.h>

#include <vibu_bstrutil.h>

#include <tukp_instrumentorarguments.h>

#include <tucp_argumentwriter.h>

#include <wincom_safearray.h>
#include <wincom_variant.h>

#include <kemd_manageddatum.h>

#include <kemma_localsequentialallocator.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace pvud {
namespace {

// Reads a value of type TYPE at `at` (the union of a VARIANT or a
// referenced value).
template <class TYPE>
TYPE readAt(const void *at)
{
    // Copying the bytes avoids reading through a pointer of the wrong type or alignment. Only the
    // first `sizeof(TYPE)` bytes count: a union starting with byte FE read as `signed char` gives
    // -2, whatever follows.
    TYPE value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void writeArray(tukp::InstrumentorArguments *arguments, const char *name, const VARIANT *value)
{
    // Opened before the checks, so an array that cannot be written still appears, as an empty one.
    kyrma::ManagedPtr<tukp::InstrumentorArguments> elements = arguments->beginArray(name);
    SAFEARRAY *const array = value->parray;
    // VT_BYREF stays in `base`, so a reference to an array matches neither type below and `array`
    // is not used; there the union holds a pointer to the array pointer, not the array.
    const VARTYPE    base  = value->vt & ~VT_ARRAY;  // other flag bits: no element type
    if ((base != VT_BSTR && base != VT_VARIANT) || !array || SafeArrayGetDim(array) != 1) {
        return;
    }
    LONG lower = 0;
    SafeArrayGetLBound(array, 1, &lower);
    const int length = VariantUtil::safeArrayLength(array);
    for (int i = 0; i < length; ++i) {
        // Elements are addressed by their own index, not from 0: with a lower bound of 1 and a
        // length of 2, indices 1 and 2 are read.
        const void *element = VariantUtil::safeArrayElement(array, int(lower + i));
        if (!element) {
            // An element that cannot be reached ends the array; those already written stay.
            break;
        }
        if (base == VT_BSTR) {
            // The BSTR is read as a plain pointer and still belongs to the array, so nothing is
            // freed here.
            InstrumentorArgumentsUtil::writeBstr(elements.get(), "", readAt<BSTR>(element));
        }
        else {
            InstrumentorArgumentsUtil::writeVariant(elements.get(), "",
                                                    static_cast<const VARIANT *>(element));
        }
    }
}

// The value of the base type `base` at `at`; false for a type written
// otherwise.
bool writeScalar(tucp::ArgumentWriter *writer, const char *name, VARTYPE base, const void *at)
{
    switch (base) {
      case VT_I1:
        writer->writeInt(name, readAt<signed char>(at));
        return true;
      case VT_I2:
        writer->writeInt(name, readAt<short>(at));
        return true;
      case VT_UI1:
        writer->writeInt(name, readAt<BYTE>(at));
        return true;
      case VT_UI2:
        writer->writeInt(name, readAt<WORD>(at));
        return true;
      case VT_I4: case VT_ERROR: case VT_INT: case VT_UI4: case VT_UINT:
        // Unsigned types share the signed read: a VT_UI4 of 4294967295 is written as -1.
        writer->writeInt(name, readAt<std::int32_t>(at));
        return true;
      case VT_R4:
        writer->writeDouble(name, readAt<float>(at));
        return true;
      case VT_R8:
        writer->writeDouble(name, readAt<double>(at));
        return true;
      case VT_CY: case VT_I8: case VT_UI8:
        // A currency amount is scaled by 10,000 and written unscaled: 12.3456 appears as 123456.
        writer->writeInt64(name, readAt<std::int64_t>(at));
        return true;
      case VT_DATE: {
        // The conversion takes a VARIANT, while `at` may point at a bare double, so the date is
        // copied into a local one. It owns nothing and needs no VariantClear.
        VARIANT date;
        VariantInit(&date);
        date.date = readAt<double>(at);
        writer->writeDatetime(name, VariantUtil::oleDateToDatetime(&date));
        return true;
      }
      case VT_BSTR: {
        std::string text;
        vibu::BstrUtil::toUtf8(&text, readAt<BSTR>(at));
        writer->writeString(name, text);
        return true;
      }
      case VT_BOOL:
        // Compared with -1 and not tested for non-zero, so a stored 1 is written as false.
        writer->writeBool(name, readAt<VARIANT_BOOL>(at) == VARIANT_TRUE);
        return true;
      case VT_DISPATCH:
        // The interface pointer is neither read nor called, so even a null one gives this name.
        writer->writeString(name, "IDispatch");
        return true;
      case VT_UNKNOWN:
        writer->writeString(name, "IUnknown");
        return true;
      default:
        // Sends the caller on to the datum; VT_EMPTY and VT_NULL end up here.
        return false;
    }
}

}  // close unnamed namespace

void InstrumentorArgumentsUtil::writeVariant(tukp::InstrumentorArguments *arguments,
                                             const char                  *name,
                                             const VARIANT               *value)
{
    tucp::ArgumentWriter *const writer = arguments->writer();
    if (!writer) {
        return;
    }
    // The type referred to or held; a tag with other flag bits matches no
    // type and is written as its datum.
    const VARTYPE base = value->vt & ~VT_BYREF;
    // Tested before VT_BYREF, so a reference to an array is also handled by `writeArray`, which
    // leaves it empty.
    if (value->vt & VT_ARRAY) {
        writeArray(arguments, name, value);
        return;
    }
    if (value->vt & VT_BYREF) {
        if (base == VT_EMPTY) {
            writer->writeString(name, value->byref ? "memory address" : "null address");
            return;
        }
        // Must come before the two uses of the pointer below, which read what it points at.
        if (!value->byref) {
            if (base == VT_BOOL) {
                writer->writeBool(name, false);
            }
            else {
                writer->writeString(name, "null address");
            }
            return;
        }
        if (base == VT_VARIANT) {
            writeVariant(arguments, name, value->pvarVal);
            return;
        }
        // The same function serves both cases: a reference passes the address it holds, a plain
        // value the address of the union, where all members start.
        if (writeScalar(writer, name, base, value->byref)) {
            return;
        }
    }
    else if (writeScalar(writer, name, base, &value->llVal)) {
        return;
    }
    // Declared before the datum, so that it outlives the memory the datum takes from it.
    kemma::LocalSequentialAllocator<512> scratch;
    kemd::ManagedDatum                   datum(&scratch);
    if (VariantUtil::toDatum(&datum, value) == 0) {
        arguments->writeDatum(name, datum.datum());
    }
    else {
        writer->writeString(name, "VARIANT");
    }
}

void InstrumentorArgumentsUtil::writeBstr(tukp::InstrumentorArguments *arguments,
                                          const char                  *name,
                                          BSTR                         text)
{
    if (tucp::ArgumentWriter *const writer = arguments->writer()) {
        std::string utf8;
        vibu::BstrUtil::toUtf8(&utf8, text);
        writer->writeString(name, utf8);
    }
}

void InstrumentorArgumentsUtil::writeColumnHeaders(tukp::InstrumentorArguments *arguments,
                                                   const char                  *name,
                                                   const ColumnHeaderRecord    *headers,
                                                   int                          count)
{
    kyrma::ManagedPtr<tukp::InstrumentorArguments> elements = arguments->beginArray(name);
    // Null `headers` or a count of 0 or less leaves an empty array.
    for (int i = 0; headers && i < count; ++i) {
        // Destroyed at the end of each pass, which closes this object before the next one begins.
        kyrma::ManagedPtr<tukp::InstrumentorArguments> header = elements->beginObject("");
        writeColumnHeader(header.get(), headers[i]);
    }
}

void InstrumentorArgumentsUtil::writeColumnHeader(tukp::InstrumentorArguments *arguments,
                                                  const ColumnHeaderRecord    &header)
{
    writeBstr(arguments, "name", header.name);
    // `writeBstr` checks for a writer itself; the direct use here needs its own check. A type code
    // without a name gives an empty string.
    if (tucp::ArgumentWriter *const writer = arguments->writer()) {
        writer->writeString("type", ColumnTypeUtil::toString(header.type));
    }
}

}  // namespace pvud
