/*
 * Converts datums to script object pointers and UTF-16 text, and native values back to datums.
 * Both readers of wide text go through `convertWide`, which checks the value and names the
 * expected type; they differ only in where the failure is stored. UTF-16 going out, whether from
 * `fromWideString` or a wrapped result, passes through `utf8Datum`. The `ResultConverter` wrappers
 * look at the call context first and give a null datum when it already holds an error.
 */
#include <zuku_valueconverter.h>

#include <zuku_datumutil.h>

#include <meft_datumconversionutil.h>

#include <kemb_charconvertutf16.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

namespace zuku {
namespace {

const char k_STRING[]       = "string";
const char k_UTF8_STRING[]  = "UTF-8 string";

// The UTF-8 form of `text` made with `allocator`.
kemd::Datum utf8Datum(std::u16string_view text, kyrma::Allocator *allocator)
{
    // The intermediate text lives in this local arena and ends with the call, so the returned
    // datum has to be a copy made with `allocator`.
    kemma::LocalSequentialAllocator<1024> arena;
    std::pmr::string                      utf8(&arena);
    kemb::CharConvertUtf16::utf16ToUtf8(&utf8, text);
    return kemd::Datum::copyString(utf8, allocator);
}

// 0 and `*result` for a STRING of valid UTF-8; else the wanted name for the
// type error in `*wanted` and the status to return.
int convertWide(const char         **wanted,
                std::pmr::u16string *result,
                const kemd::Datum   &value)
{
    // The type is tested first because `theString()` is meant for STRING values only.
    if (value.type() != kemd::Datum::e_STRING) {
        *wanted = k_STRING;
        return -1;
    }
    const int status =
        kemb::CharConvertUtf16::utf8ToUtf16(result, value.theString());
    // `*wanted` is written only on failure, so callers may read it only when the status is
    // non-zero.
    if (status) {
        *wanted = k_UTF8_STRING;
    }
    return status;
}

}  // namespace

int ValueConverter::toScriptObject(kemd::DatumError          *failure,
                                   kyrma::Allocator          *allocator,
                                   zukp::ScriptObject       **result,
                                   const kemd::Datum         &value,
                                   const meft::ObjectPath    *path,
                                   const meft::UserTypeNamer &typeName)
{
    if (DatumUtil::isScriptObject(value)) {
        *result = DatumUtil::scriptObject(value);
        return 0;
    }
    // `*result` is left as it was on this path.
    return meft::DatumConversionUtil::typeError(failure, allocator, "object",
                                                value, path, typeName);
}

int ValueConverter::toWideString(kemd::DatumError          *failure,
                                 kyrma::Allocator          *allocator,
                                 std::pmr::u16string       *result,
                                 const kemd::Datum         &value,
                                 const meft::ObjectPath    *path,
                                 const meft::UserTypeNamer &typeName)
{
    const char *wanted = nullptr;
    const int   status = convertWide(&wanted, result, value);
    if (status) {
        // The return value of `typeError` is dropped on purpose of the contract: invalid UTF-8
        // must return the converter's own status, even though the code inside `*failure` is -1.
        meft::DatumConversionUtil::typeError(failure, allocator, wanted,
                                             value, path, typeName);
    }
    return status;
}

int ValueConverter::toWideStringResult(kemd::ManagedDatum        *callResult,
                                       std::pmr::u16string       *result,
                                       const kemd::Datum         &value,
                                       const meft::ObjectPath    *path,
                                       const meft::UserTypeNamer &typeName)
{
    const char *wanted = nullptr;
    const int   status = convertWide(&wanted, result, value);
    if (status) {
        // `*callResult` is touched only here; after a successful conversion it still holds its
        // previous value.
        meft::DatumConversionUtil::setTypeError(callResult, wanted, value,
                                                path, typeName);
    }
    return status;
}

void ValueConverter::fromWideString(kemd::ManagedDatum *result,
                                    std::u16string_view text)
{
    // `adopt` hands ownership to the managed datum, so the text must come from that datum's own
    // allocator, the one it will be freed with.
    result->adopt(utf8Datum(text, result->allocator()));
}

int ValueConverter::fromWideString(kemd::Datum        *result,
                                   std::u16string_view text,
                                   kyrma::Allocator   *allocator)
{
    *result = utf8Datum(text, allocator);
    return 0;
}

// The bound is the largest `int`: 2147483647 stays an INTEGER, while 2147483648 does not fit an
// `int` and becomes the DOUBLE 2147483648.0.
void ValueConverter::fromUnsignedInt(kemd::Datum *result, unsigned int value)
{
    *result = value <= 2147483647u ? kemd::Datum::createInteger(int(value))
                                   : kemd::Datum::createDouble(double(value));
}

kemd::Datum ResultConverter<unsigned int>::wrap(zukt::CallContext *context, unsigned int value)
{
    kemd::Datum result = kemd::Datum::createNull();
    // With an error pending the native value is ignored and the null datum is returned.
    if (!context->hasError()) {
        ValueConverter::fromUnsignedInt(&result, value);
    }
    return result;
}

kemd::Datum ResultConverter<std::pmr::string>::wrap(zukt::CallContext      *context,
                                                    const std::pmr::string &value)
{
    // The copy is made only when no error is pending, so a discarded result allocates nothing.
    // `value` is merely borrowed for this call, hence a copy and not a reference.
    return context->hasError()
               ? kemd::Datum::createNull()
               : kemd::Datum::copyString(std::string_view(value), context->allocator());
}

kemd::Datum ResultConverter<std::pmr::u16string>::wrap(zukt::CallContext         *context,
                                                       const std::pmr::u16string &value)
{
    return context->hasError() ? kemd::Datum::createNull()
                               : utf8Datum(value, context->allocator());
}

}  // namespace zuku
