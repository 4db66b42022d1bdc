// Reading the HTTP request values and the HTTP client's option records
// that scripts give (zukm::HttpDatumConversion) from outside values: the
// input's first byte picks the reader, the rest is JSON text (a script
// value's plain form) or, for the user identification, a timestamp string.
// Whatever the value, a read fails with an error or succeeds, never
// crashes; what the header-field reads accept, written again and read
// back, gives the same fields; a request's text never holds CR, LF or NUL.

#include <zukm_httpdatumconversion.h>

#include <meft_objectpath.h>

#include <klanet_routeoverride.h>
#include <klanet_serviceinformation.h>
#include <klanet_useridentification.h>

#include <fuzz_input.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz_http_datum_conversion {

namespace {

using Conv = zukm::HttpDatumConversion;

void freeMessage(const kemd::DatumError &error)
{
    if (!error.message().empty()) {
        kyrma::DefaultAllocator::instance()->deallocate(
                                   const_cast<char *>(error.message().data()));
    }
}

bool isClean(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3))
           == std::string_view::npos;
}

template <class RECORD>
void readRecord(const kemd::Datum &value)
{
    const meft::ObjectPath root("value");
    RECORD                 record;
    kemd::ManagedDatum     error;
    Conv::fromDatum(&error, &record, value, &root);
    if (error.datum().type() == kemd::Datum::e_ERROR) {
        FUZZ_CHECK(!error.datum().theError().message().empty());
    }
}

void readBasicFieldsTwice(const kemd::Datum &value)
{
    kivnet_HttpBasicHeaderFields fields;
    kemd::ManagedDatum           error;
    Conv::fromDatum(&error, &fields, value);
    if (error.datum().type() == kemd::Datum::e_ERROR) {
        return;
    }
    for (const auto &text : fields.contentEncoding) {
        FUZZ_CHECK(isClean(text));
    }
    if (fields.cacheControl) {
        FUZZ_CHECK(isClean(*fields.cacheControl));
    }
    kemd::ManagedDatum written;
    Conv::toDatum(&written, fields);
    kivnet_HttpBasicHeaderFields again;
    Conv::fromDatum(&error, &again, written.datum());
    FUZZ_CHECK(error.datum().type() != kemd::Datum::e_ERROR);
    // Falsy values read as absent, so compare what survives a write.
    kemd::ManagedDatum rewritten;
    Conv::toDatum(&rewritten, again);
    FUZZ_CHECK(rewritten.datum() == written.datum());
}

template <class RECORD>
void convertOption(const kemd::Datum &value)
{
    RECORD           record;
    kemd::DatumError error;
    const int        rc = Conv::convert(&error, nullptr, &record, value);
    FUZZ_CHECK(rc <= 0 && rc >= -4);
    if (rc) {
        FUZZ_CHECK(!error.message().empty());
    }
    freeMessage(error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const int              choice = data[0] % 7;
    const std::string_view text(reinterpret_cast<const char *>(data) + 1,
                                size - 1);
    if (choice == 6) {
        // A timestamp string inside a user identification.
        kemd::DatumMapBuilder builder(1);
        builder.pushBack("timestamp", kemd::Datum::createStringRef(
                                          text, nullptr));
        kemd::ManagedDatum map;
        map.adopt(builder.commit());
        convertOption<klanet::UserIdentification>(map.datum());
        return 0;
    }
    kemd::ManagedDatum value;
    if (kemd::DatumJsonUtil::decodeFromString(&value, text) != 0) {
        return 0;
    }
    switch (choice) {
      case 0: readRecord<kivnet_HttpRequestHeader>(value.datum()); break;
      case 1: readRecord<kivnet_HttpRequestLine>(value.datum()); break;
      case 2: readBasicFieldsTwice(value.datum()); break;
      case 3: convertOption<klanet::ServiceInformation>(value.datum()); break;
      case 4: convertOption<klanet::UserIdentification>(value.datum()); break;
      default: convertOption<klanet::RouteOverride>(value.datum()); break;
    }
    return 0;
}

}  // namespace fuzz_http_datum_conversion
