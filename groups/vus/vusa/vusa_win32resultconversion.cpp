#include <vusa_win32resultconversion.h>

#include <vusm_win32conversion.h>

#include <zukt_callcontext.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

namespace vusa {
namespace {

// The map that `write` leaves in a holder over the context's allocator,
// released to the caller; an ERROR from the writer moves into the context
// and nil is returned.
template <class WRITE>
kemd::Datum writtenOrError(zukt::CallContext *context, WRITE &&write)
{
    if (context->hasError()) {
        return kemd::Datum::createNull();
    }
    kemd::ManagedDatum holder(context->allocator());
    write(&holder);
    if (holder.datum().type() == kemd::Datum::e_ERROR) {
        context->copyError(holder.datum().theError());
        return kemd::Datum::createNull();
    }
    return holder.release();
}

// The writer's outcome in `*result` as 0, or -1 with its error.
int writerOutcome(const kemd::ManagedDatum &result, kemd::DatumError *error)
{
    if (result.datum().type() == kemd::Datum::e_ERROR) {
        *error = result.datum().theError();
        return -1;
    }
    return 0;
}

}  // close unnamed namespace

kemd::Datum Win32ResultConversion::fromPoint(zukt::CallContext *context, const POINT &point)
{
    return writtenOrError(context, [&point](kemd::ManagedDatum *holder) {
        vusm::Win32Conversion::writePoint(holder, point);
    });
}

kemd::Datum Win32ResultConversion::fromOptionalMsg(zukt::CallContext         *context,
                                                   const meft::Optional<MSG> &message)
{
    if (!message) {
        return kemd::Datum::createNull();
    }
    return writtenOrError(context, [&message](kemd::ManagedDatum *holder) {
        vusm::Win32Conversion::writeMsg(holder, *message);
    });
}

int Win32ResultConversion::fromMouseHookData(kemd::ManagedDatum   *result,
                                             kemd::DatumError     *error,
                                             const MSLLHOOKSTRUCT &data)
{
    vusm::Win32Conversion::writeMouseHookData(result, data);
    return writerOutcome(*result, error);
}

int Win32ResultConversion::fromRect(kemd::ManagedDatum *result,
                                    kemd::DatumError   *error,
                                    const RECT         &rect)
{
    vusm::Win32Conversion::writeRect(result, rect);
    return writerOutcome(*result, error);
}

kemd::Datum Win32ResultConversion::fromUnsignedInt(unsigned int value)
{
    kemd::Datum result;
    zuku::ValueConverter::fromUnsignedInt(&result, value);
    return result;
}

kemd::Datum Win32ResultConversion::fromUnsignedLong(DWORD value, kyrma::Allocator *allocator)
{
    return value <= 2147483647u ? kemd::Datum::createInteger(int(value))
                                : kemd::Datum::createInteger64(std::int64_t(value), allocator);
}

}  // namespace vusa

namespace zuku {

kemd::Datum ResultConverter<HWND>::wrap(zukt::CallContext *context, HWND value)
{
    kemd::Datum result = kemd::Datum::createNull();
    if (!context->hasError()) {
        vusa::AdapterValueUtil::handleToDatum(&result, value, context->allocator());
    }
    return result;
}

kemd::Datum ResultConverter<HMONITOR>::wrap(zukt::CallContext *context, HMONITOR value)
{
    return ResultConverter<HWND>::wrap(context, reinterpret_cast<HWND>(value));
}

kemd::Datum ResultConverter<vusa::Win32UnsignedLong>::wrap(zukt::CallContext      *context,
                                                           vusa::Win32UnsignedLong value)
{
    return context->hasError()
               ? kemd::Datum::createNull()
               : vusa::Win32ResultConversion::fromUnsignedLong(value.value, context->allocator());
}

kemd::Datum ResultConverter<vusa::Win32TickCount>::wrap(zukt::CallContext   *context,
                                                        vusa::Win32TickCount value)
{
    return context->hasError()
               ? kemd::Datum::createNull()
               : kemd::Datum::createInteger64(std::int64_t(value.value), context->allocator());
}

kemd::Datum ResultConverter<POINT>::wrap(zukt::CallContext *context, const POINT &value)
{
    return vusa::Win32ResultConversion::fromPoint(context, value);
}

kemd::Datum ResultConverter<meft::Optional<MSG>>::wrap(zukt::CallContext         *context,
                                                       const meft::Optional<MSG> &value)
{
    return context->hasError() ? kemd::Datum::createNull()
                               : vusa::Win32ResultConversion::fromOptionalMsg(context, value);
}

}  // namespace zuku
