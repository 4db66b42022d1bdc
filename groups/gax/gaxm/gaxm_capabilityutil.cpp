/*
 * Feeds the capability list from a fixed table and from datums. Both datum entry points end in one
 * decoder, which turns a conversion failure into a return code instead of letting the exception
 * out. A record is added whole or not at all, whereas an array may be added in part.
 */
#include <gaxm_capabilityutil.h>

#include <gaxt_capabilities.h>

#include <zukt_conversionexception.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_date.h>

#include <string>

namespace gaxm {
namespace {

const char k_OWNER[] = "sorvel-script-runtime";

// Holds the date as plain numbers, so the table is constant data and a `kemt::Date` is built only
// when an entry is added.
struct Builtin {
    const char *d_name;
    int         d_year;
    int         d_month;
    int         d_day;
};

// Scripts may read the order through the list's records; keep it.
const Builtin k_BUILTINS[] = {
    {"ERROR_REPORTING_TAKES_DATA", 2013, 9, 1},
    {"BLOB_CACHE", 2014, 9, 1},
    {"QERR_USES_STACK_FRAMES", 2013, 12, 1},
    {"NEW_BOOTSTRAP", 2014, 1, 1},
    {"XML_DECODE_ROOT_COMMENT_FIX", 2016, 1, 1},
    {"STREAMBUFFER__GETLINE", 2016, 10, 1},
    {"KLA_OPTIONS_SUPPORT_CUSTOM_DATA", 2016, 10, 1},
    {"CMDLINE_QUOTED_SPACE_FIX", 2017, 2, 1},
    {"LOG_USER_FIELDS_WITH_OBJECT", 2017, 3, 15},
    {"WATCHDOG_REPORTS_SLOW_EVENT", 2017, 11, 15},
};

// Reads the three members and adds the capability; -1 when the datum does
// not decode.
int decodeAndAdd(gaxt::Capabilities *capabilities, const kemd::Datum &record)
{
    kemma::LocalSequentialAllocator<1024> arena;
    try {
        zuku::Reader     reader(&arena, record);
        // All three members are converted before the list is touched, so a failure in the last one
        // still adds nothing.
        const std::string name(reader.property("name").asString());
        const std::string owner(reader.property("owner").asString());
        const kemt::Date  date = reader.property("deprecationDate").asDate();
        capabilities->addCapability(name, owner, date);
        return 0;
    }
    catch (const zukt::ConversionException &) {
        return -1;
    }
}

}  // close unnamed namespace

void CapabilityUtil::addBuiltinCapabilities(gaxt::Capabilities *capabilities)
{
    for (const Builtin &entry : k_BUILTINS) {
        capabilities->addCapability(
            entry.d_name, k_OWNER,
            kemt::Date(entry.d_year, entry.d_month, entry.d_day));
    }
}

int CapabilityUtil::addCapabilityFromDatum(gaxt::Capabilities *capabilities,
                                           const kemd::Datum  &record)
{
    const int rc = decodeAndAdd(capabilities, record);
    // Appends the digit 1 to the inner code: -1 becomes -1 * 10 - 1 = -11, while 0 stays 0.
    return rc ? rc * 10 - 1 : 0;
}

int CapabilityUtil::addCapabilitiesFromDatum(gaxt::Capabilities *capabilities,
                                             const kemd::Datum  &records)
{
    // A single map takes this path, and so does an unsuitable datum such as an integer, which then
    // fails to decode.
    if (records.type() != kemd::Datum::e_ARRAY) {
        return addCapabilityFromDatum(capabilities, records);
    }
    const kemd::DatumArrayRef array = records.theArray();
    for (int i = 0; i < array.length(); ++i) {
        if (const int rc = addCapabilityFromDatum(capabilities, array[i])) {
            // Elements before the failing one stay in the list; nothing is rolled back.
            return rc;
        }
    }
    return 0;
}

}  // namespace gaxm
