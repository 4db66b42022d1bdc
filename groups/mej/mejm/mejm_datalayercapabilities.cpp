/*
 * Turns a fixed table of flags into one array datum that the caller owns. The table is plain
 * constant data, so the code keeps no state between calls: each call walks the rows in order,
 * builds a small map per row and appends it to the array. Strings, maps and array use the same
 * allocator, so a single destroy of the result with that allocator releases the lot.
 */
#include <mejm_datalayercapabilities.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemt_date.h>

namespace mejm {
namespace {

// One table row. No day is stored, because the date built from a row falls on the first of its
// month.
struct Flag {
    const char *d_name;
    const char *d_owner;
    int         d_year;
    int         d_month;
};

// Scripts may rely on the order; keep it.
const Flag k_FLAGS[] = {
    {"DATALAYER__ENABLE_NATIVE_INDEXPROVIDER_V4", "datalayer-tables", 2018, 1},
    {"DATALAYER__IMMEDIATE_COMPUTE_OPTION_SUPPORTED", "datalayer-compute", 2017, 11},
    {"DATALAYER__DEFAULT__CLEANUP_RECORD_IDS", "datalayer-tables", 2017, 11},
    {"DATALAYER__DATASOURCE_NO_OPTIONS_ON_CREATE", "datalayer-sources", 2017, 11},
    {"DATALAYER__DATASOURCE_USE_GETCOLUMNINDEXFAST", "datalayer-sources", 2017, 11},
    {"DATALAYER_CONTEXT_HAS_DISPOSE", "datalayer-core", 2017, 12},
    {"DATALAYER__USE_JAT_COMPATIBLE_IF", "datalayer-compute", 2017, 12},
    {"DATALAYER__REPLAY_RECORDED_TIME_AND_PROGRESS", "datalayer-replay", 2017, 11},
    {"DATALAYER__ENABLE_COUNTDOWN_VARIABLE", "datalayer-compute", 2017, 11},
    {"DATALAYER__ENABLE_TLA_SERIALIZATION", "datalayer-replay", 2017, 12},
    {"DATALAYER__ENABLE_SWITCH_CASE", "datalayer-compute", 2017, 12},
    {"DATALAYER__ENABLE_MOQ_INDEXED_SUBSCRIPTIONS", "datalayer-moq", 2017, 12},
    {"DATALAYER__NEW_TIMEVALUE_FUNCTION", "datalayer-compute", 2018, 3},
    {"DATALAYER__REMOVE_ENABLEEVENTFILTERING_CALL", "datalayer-core", 2018, 3},
    {"DATALAYER__REMOVE_USEGETCOLUMNINDEXFAST_CALL", "datalayer-sources", 2018, 3},
    {"DATALAYER__APRIL_2018_CLEANUP", "datalayer-core", 2018, 4},
    {"DATALAYER__MOQPUBTABLE_REMOVEROWS", "datalayer-moq", 2018, 4},
    {"DATALAYER__RESTRUCTURED_COUNTDOWN_AVAILABLE", "datalayer-compute", 2018, 5},
    {"DATALAYER__HEADER_CORRECTION_REMOVESEGMENT", "datalayer-tables", 2018, 5},
    {"DATALAYER__SETBASES_AVAILABLE", "datalayer-tables", 2018, 6},
    {"DATALAYER__MOQ_ENSUREKEYS", "datalayer-moq", 2018, 6},
    {"DATALAYER__JUNE_2018_CLEANUP", "datalayer-core", 2018, 6},
    {"DATALAYER__HEADER_OPTIMISATION_SETBASE_V2", "datalayer-tables", 2018, 7},
    {"DATALAYER__FIX_DATASOURCE_TIME", "datalayer-sources", 2018, 7},
    {"DATALAYER__WORKSHEET_FUNCTION_ARGS_CONVERSION", "datalayer-compute", 2018, 7},
    {"DATALAYER__RTDV2_ENABLED_R2", "datalayer-rtd", 2018, 8},
    {"DATALAYER__ENABLE_DECIMAL_ROUNDING", "datalayer-compute", 2018, 8},
    {"DATALAYER__DEFAULT_USE_REVERSE_OFFSET", "datalayer-tables", 2018, 9},
    {"DATALAYER__DEFAULT_DISPOSE_ON_APP_TERMINATE", "datalayer-core", 2018, 9},
};

// A row added or removed without changing the header's constant stops the build here, so the
// published count cannot drift from the table.
static_assert(sizeof k_FLAGS / sizeof *k_FLAGS
              == DataLayerCapabilities::k_NUM_CAPABILITIES);

}  // close unnamed namespace

kemd::Datum DataLayerCapabilities::capabilities(kyrma::Allocator *allocator)
{
    // The 5 does not limit the length: the array grows as the 29 entries are appended.
    kemd::DatumArrayBuilder array(5, allocator);
    for (const Flag &flag : k_FLAGS) {
        kemd::DatumMapOwningKeysBuilder map(3, 32, array.allocator());
        map.pushBack("name", kemd::Datum::copyString(flag.d_name,
                                                     array.allocator()));
        map.pushBack("owner", kemd::Datum::copyString(flag.d_owner,
                                                      array.allocator()));
        // The row {2018, 1} becomes 2018-01-01 and {2017, 11} becomes 2017-11-01. A month outside
        // 1 to 12 has no valid date, so rows must stay in that range.
        map.pushBack("deprecationDate", kemd::Datum::createDate(
                                      kemt::Date(flag.d_year, flag.d_month, 1)));
        const kemd::Datum entry = map.commit();
        // From here the array holds the entry, so the map is not destroyed separately.
        array.append(&entry, 1);
    }
    return array.commit();
}

}  // namespace mejm
