#ifndef INCLUDED_GAXST_ORVSUTIL
#define INCLUDED_GAXST_ORVSUTIL

// The statistics module's "orvs" functions, which hand statistics tables
// to the orvs monitoring system: old dump files are removed by age
// ("cleanupOldFiles"), a table is written as comma-separated text into a
// new dump file ("printStats"), and the "reportstats" alternative of a
// request message that the script sends itself is filled from a table
// ("loadUlvaroStatsRequest").  The tables are read as their provider's last
// "update" left them.
//
// Dump files are named first + "_" + second + "_orvs_stats_" + suffix +
// "." + the real-time clock's whole seconds since the epoch, in the given
// directory: its trailing '/'s are dropped and one '/' is put before the
// name; an empty directory gives the bare name (the current directory).
//
// A failing step of the request is reported as
// "groups/gax/gaxst/gaxst_orvsutil:" + line + " " + the aggregate's error
// + "; while performing: " + the step, with the lines and steps of
// `k_STEPS`; fields set before the failure stay set.
//
// Thread safety: the script thread.
//
//   gaxst::OrvsUtil::printStats(&result, "/var/stats", "42", "app", "main",
//                               provider);

#include <cstdint>
#include <string>
#include <string_view>

class kezm_Aggregate;

namespace kemd {
class ManagedDatum;
}
namespace moxu {
class TableInfoProvider;
}
namespace zuki {
template <class TYPE>
class ObjectWrapper;
}

namespace gaxst {

class StatContextTableInfoProvider;

struct OrvsUtil {
    // A step of filling the request: its line and its expression text.
    struct Step {
        int              line;
        std::string_view expression;
    };

    enum StepIndex {
        e_SELECT,
        e_REQUESTER_ID,
        e_DATATYPE,
        e_TIMESTAMP,
        e_RESIZE_ID_COLUMNS,
        e_SET_ID_COLUMN,
        e_RESIZE_DATA_COLUMNS,
        e_SET_DATA_COLUMN,
        e_RESIZE_ROWS,
        e_RESIZE_VALUES,
        e_SET_VALUE,
        k_NUM_STEPS
    };

    static const Step k_STEPS[k_NUM_STEPS];

    static constexpr const char *k_SOURCE = "groups/gax/gaxst/gaxst_orvsutil";
    static constexpr const char *k_INVALID_ID_COLUMN_COUNT =
                                        "Invalid ID column count specified";

    // "cleanupOldFiles": removes what matches `pattern` and was last
    // modified more than `maxAgeSeconds` ago (negative: also later).
    // Failures are only logged.
    static void cleanupOldFiles(std::string_view pattern, int maxAgeSeconds);

    // "printStats": writes `provider`'s table as comma-separated text into
    // a new dump file (see above).  A file that cannot be made is only
    // logged; a provider whose rows cannot be read stores its error.
    static void printStats(kemd::ManagedDatum           *result,
                           std::string_view              directory,
                           std::string_view              suffix,
                           std::string_view              first,
                           std::string_view              second,
                           StatContextTableInfoProvider *provider);

    // "loadUlvaroStatsRequest": fills the "reportstats" alternative of the
    // message `message` wraps from `provider`'s table; failures in
    // `*result`.
    static void loadUlvaroStatsRequest(
                             kemd::ManagedDatum                  *result,
                             zuki::ObjectWrapper<kezm_Aggregate> *message,
                             int                                  numIdColumns,
                             std::string_view                     requesterId,
                             std::string_view                     datatype,
                             StatContextTableInfoProvider        *provider);

    // The request filling itself, from any table, at `seconds`: 0, or
    // non-zero with the failure's text in `*error`.
    static int fillReport(std::string                   *error,
                          const kezm_Aggregate          &message,
                          int                            numIdColumns,
                          std::string_view               requesterId,
                          std::string_view               datatype,
                          const moxu::TableInfoProvider &table,
                          std::int64_t                   seconds);

    // The directory as the dump file's path begins with it: trailing '/'s
    // replaced by one, empty kept empty.
    static std::string dumpDirectory(std::string_view directory);
};

}  // namespace gaxst

#endif
