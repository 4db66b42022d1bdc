#ifndef INCLUDED_GAXP_ERRORREPORTER
#define INCLUDED_GAXP_ERRORREPORTER

// Reports errors that script applications meet (script exceptions, error
// objects handed over by scripts or the shell, fatal conditions) to the
// error-report service.  Reporting is fire and forget: the result says
// only whether the report was handed on, never whether it arrived.
//
// Thread safety: implementations must accept calls of `reportScriptError`
// from any thread (the watchdog reports from its own thread) while the
// script thread calls `reportGenericError`.
//
//   gaxp::ErrorReporter::ScriptErrorInfo info;
//   info.module = bundleName;
//   info.error  = &scriptError;
//   info.type   = "slowEvent";
//   reporter->reportScriptError(info);

#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kemd {
class Datum;
}
namespace zukt {
class ScriptError;
}
namespace zuku {
class Reader;
}

namespace gaxp {

class ErrorReporter {
  public:
    // Extra key/value pairs attached to a report.
    typedef std::pmr::unordered_map<std::pmr::string, kemd::Datum> UserFields;

    // A script exception and what is known about where it happened.  The
    // referenced texts and objects belong to the caller and must outlive
    // the call.
    struct ScriptErrorInfo {
        std::string_view         module;         // the report's module text
        std::string_view         bundleVersion;  // may be empty
        std::string_view         entryPoint;     // may be empty
        const zukt::ScriptError *error = nullptr;
        const UserFields        *userFields = nullptr;  // may be null
        std::string_view         type;           // the error's type text
    };

    virtual ~ErrorReporter();

    // Reports the script exception of `info` (`info.error` must not be
    // null); 0 when the report was handed on, else a nested error code.
    virtual int reportScriptError(const ScriptErrorInfo &info) = 0;

    // Reports the error object `error` reads (a script object or a datum
    // map; anything else gives a report with empty fields); 0 when the
    // report was handed on, else a nested error code.
    virtual int reportGenericError(const zuku::Reader &error) = 0;
};

}  // namespace gaxp

#endif
