// The readers of the script network adapters (gaxhud::MessageUtil:
// request, message and correlator) over values decoded from fuzzed JSON,
// which arrive as MAP, ARRAY and plain datums as a script record could.
// Every input ends in a filled target or a conversion error with a text;
// never a crash.  No script Blob can come out of JSON, so a request or
// message that reads has no options and no payloads, and a correlator that
// converts is empty or an integer; a refused correlator leaves the target
// as it was.

#include <gaxhud_messageutil.h>

#include <hudt_correlator.h>
#include <hudt_message.h>
#include <hudt_request.h>

#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_reader.h>

#include <meft_objectpath.h>

#include <fuzz_input.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz_hudmessage {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kemd::ManagedDatum value;
    if (kemd::DatumJsonUtil::decodeFromString(
            &value, std::string_view(reinterpret_cast<const char *>(data),
                                     size)) != 0) {
        return 0;
    }
    kemma::LocalSequentialAllocator<4096> arena;
    const meft::ObjectPath                root("value");

    // The whole value as a request record, and as a message record.
    try {
        const zuku::Reader read(&arena, value.datum(), &root);
        hudt::Request      request{hudt::Correlator(), hudt::Message(&arena)};
        gaxhud::MessageUtil::readRequest(&request, &arena, read);
        FUZZ_CHECK(request.message.options().empty());
        FUZZ_CHECK(request.message.payload().empty());
        FUZZ_CHECK(!request.correlator.isObject());
    }
    catch (const zukt::ConversionException &exception) {
        FUZZ_CHECK(!exception.message().empty());
    }
    try {
        const zuku::Reader read(&arena, value.datum(), &root);
        hudt::Message      message(&arena);
        gaxhud::MessageUtil::readMessage(&message, read);
        FUZZ_CHECK(message.options().empty() && message.payload().empty());
    }
    catch (const zukt::ConversionException &exception) {
        FUZZ_CHECK(!exception.message().empty());
    }

    // The whole value as a correlator given to a setter or a cancel.
    zukt::CallContext context(&arena);
    hudt::Correlator  target(std::int64_t(-99));
    gaxhud::MessageUtil::datumToCorrelator(&context, &target, &arena,
                                           value.datum());
    if (context.hasError()) {
        FUZZ_CHECK(context.pendingError().code() ==
                   zukt::ErrorCode::e_UNEXPECTED_TYPE);
        FUZZ_CHECK(target.isInteger() && target.integer() == -99);
    }
    else {
        FUZZ_CHECK(target.isUnset() || target.isInteger());
        FUZZ_CHECK(value.datum().type() != kemd::Datum::e_NIL ||
                   target.isUnset());
    }
    return 0;
}

}  // namespace fuzz_hudmessage
