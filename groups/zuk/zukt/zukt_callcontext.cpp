#include <zukt_callcontext.h>

#include <zukt_scriptvalue.h>

#include <meft_datumconversionutil.h>

#include <mefs_memoutstream.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>


namespace zukt {
namespace {

const char k_DISPOSED_MESSAGE[] =
    "The object has already been garbage collected.";

}  // namespace

kemd::DatumError CallContext::pendingError() const
{
    KYRS_ASSERT_OPT(hasError());
    if (!hasError()) {
        return kemd::DatumError(ErrorCode::e_UNSPECIFIED_ERROR,
                                std::string_view());
    }
    return d_error.theError();
}

void CallContext::setError(int code, std::string_view message)
{
    // Made before it replaces the old one, which `message` may refer to;
    // the old one is freed after (a no-op on the stack arenas of calls, but
    // a context over a heap allocator would otherwise leak every error it
    // replaces).
    kemd::Datum previous = d_error;
    d_error = kemd::Datum::createError(code, message, d_allocator_p);
    kemd::Datum::destroy(previous, d_allocator_p);
}

void CallContext::setDisposedError()
{
    setError(ErrorCode::e_DISPOSED_OBJECT, k_DISPOSED_MESSAGE);
}

void CallContext::setUnsupportedOperationError(std::string_view typeName)
{
    kemma::LocalSequentialAllocator<512> arena(d_allocator_p);
    mefs::MemOutStream                   stream(&arena);
    stream << "Type \"" << typeName << "\" does not support this operation.";
    setError(ErrorCode::e_WRONG_OBJECT_TYPE, stream.str());
}

void CallContext::setTypeError(std::string_view           expected,
                               const kemd::Datum         &value,
                               const meft::ObjectPath    *path,
                               const meft::UserTypeNamer &typeName)
{
    static const meft::UserTypeNamer k_SCRIPT_NAMER(&ScriptValue::typeName);

    kemma::LocalSequentialAllocator<512> arena(d_allocator_p);
    mefs::MemOutStream                   stream(&arena);
    meft::DatumConversionUtil::printTypeError(
        stream, expected, value, path, typeName ? typeName : k_SCRIPT_NAMER);
    setError(ErrorCode::e_UNEXPECTED_TYPE, stream.str());
}

}  // namespace zukt
