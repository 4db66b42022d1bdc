// The readers of the script HTTP client (gaxa::HttpConversionUtil: client
// configuration, per-request options, request) over value trees that a
// script could hand over: maps, arrays, strings, numbers, booleans, nulls,
// datetimes and datetime intervals, nested to a bound, with keys drawn
// mostly from the names the readers look for.  Each read fills its record
// or fails with a conversion error that has a text; never a crash.  A
// request that reads has a content length equal to its body's length (no
// body here: 0).

#include <gaxa_httpconversionutil.h>

#include <zukt_conversionexception.h>
#include <zuku_reader.h>

#include <meft_objectpath.h>

#include <klanet_httpclient.h>
#include <klanet_httprequest.h>

#include <fuzz_input.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace fuzz_gaxa_http_readers {

namespace {

const char *const k_KEYS[] = {
    "name", "address", "host", "port", "reconnectTimeout", "minConnections",
    "maxConnections", "maxIdleTime", "maxPipelineDepth", "options",
    "maxQueueSize", "serviceInformation", "serviceId", "serviceVersionMajor",
    "userIdentification", "uuid", "timestamp", "firmNumber",
    "routeOverride", "machine", "groupId", "isAdvisory", "timeout",
    "requestLine", "requestUri", "method", "majorVersion", "minorVersion",
    "body", "header", "basicFields", "contentLength", "requestFields",
    "extendedFields", "via", "contentType", "transferEncoding",
};
const char *const k_TEXTS[] = {"GET", "POST", "CONNECT", "", "x", "0",
                               "2026-12-17T15:00:00Z", "a\r\nb"};

const int k_MAX_DEPTH = 5;

// Keys outlive the maps that refer to them.
struct Keys {
    std::deque<std::string> d_owned;
    std::string_view        keep(std::string text)
    {
        d_owned.push_back(std::move(text));
        return d_owned.back();
    }
};

kemd::Datum makeValue(FuzzInput *in, Keys *keys, kyrma::Allocator *a,
                      int depth)
{
    const int kind = in->takeInRange(0, depth < k_MAX_DEPTH ? 11 : 9);
    switch (kind) {
      case 0: return kemd::Datum::createNull();
      case 1: return kemd::Datum::createBoolean(in->takeBool());
      case 2: return kemd::Datum::createInteger(in->takeIntegral<int>());
      case 3:
        return kemd::Datum::createInteger64(in->takeIntegral<std::int64_t>(),
                                            a);
      case 4: return kemd::Datum::createDouble(in->takeDouble());
      case 5:
        return kemd::Datum::copyString(
            k_TEXTS[in->takeInRange(0, int(std::size(k_TEXTS)) - 1)], a);
      case 6:
        return kemd::Datum::copyString(in->takeBytes(in->takeInRange(0, 16)),
                                       a);
      case 7:
        return kemd::Datum::createDatetimeInterval(
            kemt::DatetimeInterval::fromDaysAndMicroseconds(
                in->takeInRange(-1000, 1000),
                in->takeInRange(0, 86399999) * std::int64_t(1000)),
            a);
      case 8: {
        // The fields in the input's order (a call's arguments have none),
        // through the validating setter: the days 3..13 of September 1752
        // do not exist, and such a date becomes a null.
        int fields[7];
        const int high[7] = {9999, 12, 28, 23, 59, 59, 999};
        for (int i = 0; i < 7; ++i) {
            fields[i] = in->takeInRange(i < 3 ? 1 : 0, high[i]);
        }
        kemt::Datetime when;
        if (when.setDatetimeIfValid(fields[0], fields[1], fields[2], fields[3], fields[4],
                                    fields[5], fields[6])
            != 0) {
            return kemd::Datum::createNull();
        }
        return kemd::Datum::createDatetime(when, a);
      }
      case 9: return kemd::Datum::createInteger(in->takeInRange(-2, 2));
      case 10: {
        kemd::DatumArrayBuilder builder(0, a);
        const int               count = in->takeInRange(0, 4);
        for (int i = 0; i < count; ++i) {
            const kemd::Datum element = makeValue(in, keys, a, depth + 1);
            builder.append(&element, 1);
        }
        return builder.commit();
      }
      default: {
        kemd::DatumMapBuilder builder(0, a);
        const int             count = in->takeInRange(0, 6);
        for (int i = 0; i < count; ++i) {
            const std::string_view key =
                in->takeInRange(0, 7) == 0
                    ? keys->keep(in->takeBytes(in->takeInRange(0, 8)))
                    : std::string_view(
                          k_KEYS[in->takeInRange(0,
                                                 int(std::size(k_KEYS)) - 1)]);
            builder.pushBack(key, makeValue(in, keys, a, depth + 1));
        }
        return builder.commit();
      }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput          in(data, size);
    const int          reader = in.takeInRange(0, 2);
    Keys               keys;
    kemd::ManagedDatum value;
    value.adopt(makeValue(&in, &keys, value.allocator(), 0));

    kemma::LocalSequentialAllocator<4096> arena;
    const meft::ObjectPath                root("value");
    if (reader == 0) {
        klanet::HttpClientConfig config;
        std::string              text;
        const int rc = gaxa::HttpConversionUtil::readConfig(
            &text, &arena, &config, value.datum(), &root);
        FUZZ_CHECK(rc == 0 || rc == -1);
        FUZZ_CHECK((rc == 0) == text.empty());
        return 0;
    }
    try {
        const zuku::Reader read(&arena, value.datum(), &root);
        if (reader == 1) {
            std::optional<klanet::HttpClientOptions> options;
            gaxa::HttpConversionUtil::readOptions(&options, read);
        }
        else {
            klanet::HttpRequest request;
            gaxa::HttpConversionUtil::readRequest(&request, read);
            FUZZ_CHECK(request.header.basicFields().contentLength
                       == std::optional<long long>(request.body.length()));
        }
    }
    catch (const zukt::ConversionException &exception) {
        FUZZ_CHECK(!exception.message().empty());
    }
    return 0;
}

}  // namespace fuzz_gaxa_http_readers
