#ifndef INCLUDED_MEFS_LOGRECORDUTIL
#define INCLUDED_MEFS_LOGRECORDUTIL

// Log records as data: the lookup of a named user field, and the record as
// one compact JSON object (the lines of the structured console log).
//
// User fields are read as name/value pairs: a string at an even position
// names the value after it.  Records of scripts carry "appConsoleData" (the
// script's console data) and usually "appDescriptor" (the application).
//
// JSON members, in order: "processID", "threadID", "level", "category",
// "message", "source" ("SCRIPT" with "scriptData" and, when there is a
// descriptor, "applications": [descriptor]; or "NATIVE" with
// "applications": the descriptors the caller's source gives), and
// "timestamp" (YYYY-MM-DDThh:mm:ss.sss).  Strings are escaped as JSON;
// bytes that are not UTF-8 become U+FFFD so that every line stays valid.
//
// Thread safety: reentrant.
//
//   mefs::LogRecordUtil::printJson(file, record, runningApplications);
//   file << '\n';

#include <kyrma_managedptr.h>

#include <functional>
#include <iosfwd>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

class kivl_Record;

namespace mefs {

struct LogRecordUtil {
    // The descriptors of the running script applications, one JSON string
    // each; an empty pointer when there are none.
    typedef std::vector<std::string>                     ApplicationList;
    typedef std::function<kyrma::ManagedPtr<ApplicationList>()>
        ApplicationSource;

    static constexpr const char *k_CONSOLE_DATA = "appConsoleData";
    static constexpr const char *k_DESCRIPTOR   = "appDescriptor";

    // The string value that follows the first name (at an even position)
    // equal to `name`, or null.
    static const std::pmr::string *findUserField(const kivl_Record &record,
                                                 std::string_view   name);

    // Writes `record` as one JSON object (no line end) to `stream` in one
    // write; `source` (may be empty) is asked only for native records.
    static void printJson(std::ostream            &stream,
                          const kivl_Record       &record,
                          const ApplicationSource &source);
};

}  // namespace mefs

#endif
