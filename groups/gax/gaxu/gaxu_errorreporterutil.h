#ifndef INCLUDED_GAXU_ERRORREPORTERUTIL
#define INCLUDED_GAXU_ERRORREPORTERUTIL

// Fills the `ReportError` request of an error report from what the error
// reporter is given: an error object (a script object or a datum map, read
// through `zuku::Reader`) or a native script exception.  Inputs of the
// wrong shape are skipped (some with a log record), never raised; every
// string lands in the allocator of the request part being filled.
//
// Thread safety: stateless; any thread, on objects that thread owns.  The
// readers are those of the caller's thread.
//
//   gaxmsg::Request request(allocator);
//   gaxu::ErrorReporterUtil::fillFromErrorObject(&request.makeReportError(),
//                                                reader);

#include <gaxmsg_errorreport.h>

#include <gaxp_errorreporter.h>

#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zukt {
class ScriptError;
}
namespace zuku {
class Reader;
}

namespace gaxu {

struct ErrorReporterUtil {
    // Fills `request` from the error object `error`: its string properties
    // "message", "stack", "module", "type", the context's strings
    // ("applicationId", "loadedBundles", "machineOverride" into
    // connectedMachine, "entryPoint", "bundleVersion"), "stackFrames",
    // "userFields" and "bundleContext".  Nothing is filled unless `error`
    // is an object or map.
    static void fillFromErrorObject(gaxmsg::ReportErrorRequest *request,
                                    const zuku::Reader         &error);

    // Fills `request` from the native record `info` (whose `error` must not
    // be null): type, message, formatted stack, frames, module, the
    // non-empty bundle version and entry point, and the user fields.
    static void fillFromScriptError(
                           gaxmsg::ReportErrorRequest                *request,
                           const gaxp::ErrorReporter::ScriptErrorInfo &info);

    // Appends a field for each string property of the object `object`, in
    // the order the reader lists them; other values are skipped.
    static void fillUserFields(std::pmr::vector<gaxmsg::Field> *fields,
                               const zuku::Reader              &object);

    // Appends a field per entry of `map`: strings as they are, other
    // values printed on one line.
    static void fillUserFieldsFromMap(
                               std::pmr::vector<gaxmsg::Field>         *fields,
                               const gaxp::ErrorReporter::UserFields &map);

    // Appends a bundle for each element of the array `value` that is an
    // object with an object "d_descriptor" (its "name", "version" and
    // "hash" strings).
    static void fillBundleContext(std::pmr::vector<gaxmsg::Bundle> *bundles,
                                  const zuku::Reader               &value);

    // Appends a frame for each object element of the array `value`
    // ("symbol", "module", "filename", "line", "column").
    static void fillStackFrames(std::pmr::vector<gaxmsg::StackFrame> *frames,
                                const zuku::Reader                   &value);

    // Appends the location of `error` (when it has one) and then each of
    // its frames.
    static void fillStackFromScriptError(
                                 std::pmr::vector<gaxmsg::StackFrame> *frames,
                                 const zukt::ScriptError              &error);

    // Splits the script name `name` ("bundle:file") at its first ':' into
    // `*bundle` and `*fileName`; without ':' only `*fileName` is set (to
    // the whole name).  Strings made present take `allocator`.
    static void splitScriptName(
                          std::string_view                        name,
                          std::optional<std::pmr::string>        *bundle,
                          std::optional<std::pmr::string>        *fileName,
                          const gaxmsg::MessageAllocator         &allocator);
};

}  // namespace gaxu

#endif
