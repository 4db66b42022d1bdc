#include <zuku_callutil.h>

#include <zukp_scriptobject.h>

#include <zukt_errorcode.h>

#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>

#include <mefs_memoutstream.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstring>
#include <new>

namespace zuku {
namespace {

KIVL_LOG_SET_CATEGORY("ZUKU.CALLUTIL");

const char k_DISPOSED_MESSAGE[] =
    "The object has already been garbage collected.";

// The root of the path of a method call's 'this'.
constexpr meft::ObjectPath k_THIS_ARGUMENT("thisArgument");

// Writes the conversion failure's text: the message, then " from " and the
// printed path when there is one.
void printConversionMessage(std::ostream                    &stream,
                            const zukt::ConversionException &exception)
{
    stream << exception.message();
    if (exception.path()) {
        stream << " from ";
        exception.path()->print(stream);
    }
}

// Destroys `result`'s value and stores {`code`, `message`} as an error made
// with its allocator.
void storeError(kemd::ManagedDatum *result, int code, std::string_view message)
{
    result->adopt(kemd::Datum::createError(code, message, result->allocator()));
}

}  // namespace

void CallUtil::setConversionError(zukt::CallContext                *context,
                                  const zukt::ConversionException &exception)
{
    kemma::LocalSequentialAllocator<512> arena(context->allocator());
    mefs::MemOutStream                   stream(&arena);
    printConversionMessage(stream, exception);
    context->setError(exception.code(), stream.str());
}

kemd::Datum CallUtil::failedResult(zukt::CallContext        *context,
                                   const kemd::ManagedDatum *slot,
                                   const kemd::Datum        &value)
{
    context->copyError(value.type() == kemd::Datum::e_ERROR
                           ? value.theError()
                           : slot->datum().theError());
    return kemd::Datum::createNull();
}

void CallUtil::setBadThisError(zukt::CallContext *context,
                               std::string_view   expectedTypeName)
{
    static const meft::UserTypeNamer k_BAD_THIS(
        [](std::pmr::string *name, const kemd::Datum &) {
            *name = "bad 'this' argument";
        });
    context->setTypeError(expectedTypeName, kemd::Datum::createUdt(nullptr, 0),
                          &k_THIS_ARGUMENT, k_BAD_THIS);
}

void CallUtil::setUnspecifiedError(kemd::ManagedDatum *result,
                                   std::string_view    message)
{
    storeError(result, zukt::ErrorCode::e_UNSPECIFIED_ERROR, message);
}

void CallUtil::setTypeError(kemd::ManagedDatum        *result,
                            std::string_view           expected,
                            const kemd::Datum         &value,
                            const meft::ObjectPath    *path,
                            const meft::UserTypeNamer &typeName)
{
    meft::DatumConversionUtil::setTypeError(result, expected, value, path,
                                            typeName);
    // The same text under the binding layer's code.
    storeError(result, zukt::ErrorCode::e_UNEXPECTED_TYPE,
               result->datum().theError().message());
}

void CallUtil::setUnsupportedOperationError(kemd::ManagedDatum *result,
                                            std::string_view    typeName)
{
    mefs::MemOutStream stream;
    stream << "Type \"" << typeName << "\" does not support this operation.";
    storeError(result, zukt::ErrorCode::e_WRONG_OBJECT_TYPE, stream.str());
}

void CallUtil::setArgumentCountError(kemd::ManagedDatum *result,
                                     int                 given,
                                     int                 expected)
{
    mefs::MemOutStream stream;
    stream << std::dec << "Function expecting " << expected
           << " arguments called with " << given << '.';
    storeError(result, zukt::ErrorCode::e_INVALID_ARG_COUNT, stream.str());
}

void CallUtil::setDisposedErrorDatum(kemd::ManagedDatum *result)
{
    storeError(result, zukt::ErrorCode::e_DISPOSED_OBJECT, k_DISPOSED_MESSAGE);
}

void CallUtil::setConversionErrorDatum(
                                   kemd::ManagedDatum              *result,
                                   const zukt::ConversionException &exception)
{
    mefs::MemOutStream stream;
    printConversionMessage(stream, exception);
    storeError(result, exception.code(), stream.str());
}

kemd::DatumError CallUtil::typeErrorValue(kyrma::Allocator          *allocator,
                                          std::string_view           expected,
                                          const kemd::Datum         &value,
                                          const meft::ObjectPath    *path,
                                          const meft::UserTypeNamer &typeName)
{
    const kemd::DatumError error = meft::DatumConversionUtil::typeError(
        allocator, expected, value, path, typeName);
    return kemd::DatumError(zukt::ErrorCode::e_UNEXPECTED_TYPE,
                            error.message());
}

kemd::DatumError CallUtil::formatConversionMessage(
                                   kyrma::Allocator                *allocator,
                                   const zukt::ConversionException &exception)
{
    kyrma::Allocator  *memory = kyrma::DefaultAllocator::orDefault(allocator);
    mefs::MemOutStream stream(memory);
    printConversionMessage(stream, exception);
    const std::string_view text = stream.str();
    if (text.empty()) {
        return kemd::DatumError(exception.code(), std::string_view());
    }
    // The stream frees its buffer; the message outlives it.
    char *copy = static_cast<char *>(memory->allocate(text.size()));
    if (!copy) {
        throw std::bad_alloc();
    }
    std::memcpy(copy, text.data(), text.size());
    return kemd::DatumError(exception.code(),
                            std::string_view(copy, text.size()));
}

void CallUtil::logErrorResult(kemd::Datum result)
{
    if (result.type() == kemd::Datum::e_ERROR) {
        const std::string_view message = result.theError().message();
        KIVL_LOGF_ERROR("%.*s", int(message.size()), message.data());
    }
}

namespace {

// The argument array of a one-argument call: `argument`, then undefined
// for the slots a function may read beyond the count.
enum { k_ARGUMENT_SLOTS = 8 };

kemd::Datum *oneArgument(kyrma::Allocator *arena, const kemd::Datum &argument)
{
    kemd::Datum *arguments = static_cast<kemd::Datum *>(
        arena->allocate(sizeof(kemd::Datum) * k_ARGUMENT_SLOTS));
    new (arguments) kemd::Datum(argument);
    for (int i = 1; i < k_ARGUMENT_SLOTS; ++i) {
        new (arguments + i) kemd::Datum(zukt::ScriptValue::undefined());
    }
    return arguments;
}

}  // namespace

kemd::Datum CallUtil::callWithArgument(zukp::ScriptObject *function,
                                       zukp::ScriptObject *argument)
{
    return callWithArgument(function,
                            argument ? DatumUtil::createScriptObject(argument)
                                     : kemd::Datum::createNull());
}

kemd::Datum CallUtil::callWithArgument(zukp::ScriptObject *function,
                                       const kemd::Datum  &argument)
{
    kemma::LocalSequentialAllocator<256> arena;
    return callFunction(function, 1, nullptr, oneArgument(&arena, argument),
                        &arena);
}

kemd::Datum CallUtil::callWithArgument(zukp::ScriptObject *function,
                                       const kemd::Datum  &argument,
                                       kemd::ManagedDatum *result)
{
    kemma::LocalSequentialAllocator<256> arena;
    kemd::Datum *arguments = oneArgument(&arena, argument);
    kemma::LocalSequentialAllocator<512> contextArena;
    zukt::CallContext                    context(&contextArena);
    const kemd::Datum value = callFunction(function, 1, &context, arguments,
                                           &arena);
    takeResult(&context, value, result);
    return result->datum();
}

}  // namespace zuku
