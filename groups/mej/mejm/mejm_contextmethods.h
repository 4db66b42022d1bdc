#ifndef INCLUDED_MEJM_CONTEXTMETHODS
#define INCLUDED_MEJM_CONTEXTMETHODS

// The members of the script class "DatamodelContext" that act on the
// context itself rather than make objects, in the shapes that
// `mejm::ContextBinding` binds (the context first, then the error holder
// where the member has one, then the script arguments):
//   "configureApplication" (string, string): the control-file driven start
//       of the recorder; the second string is not used
//   "launchRecorder" (archive name, options): the archive's file path, or
//       the recorder's error (code 1)
//   "stopRecorder", "recordMarker" (text): the recorder's
//   "memoryProfile": a map of the statistics of every model, by name
//   "getServiceId" (name): "DataLayer" 1, "TokenProvider" 3 (exact);
//       "serviceName argument is not recognized" (code 1) otherwise
//   "setTransactionUBFunction" (object): the transaction error function
//   "makeIfJatCompatible": the process-wide default of worksheet runtimes
//       that take numbers as conditions switches on, for good, for every
//       runtime whose own setting is not set
//   "enableTlaSerialization", "enableTerminalDataSourceTime" (boolean):
//       the context's switches
//   "getVersion": "1.0.0"
//   "enableJatDateFunctions", "enableDispose", "enableSwitchCaseFunctions",
//   "enableCountdownVariable", "enableDecimalRounding",
//   "enableOldTimeValueFunction": `noEffect`
// A member with a holder leaves its value there (made with the holder's
// allocator) and returns it.
//
// "memoryProfile" walks the context's nodes in the registry's order; a
// node whose object's kind is "Model", that is a model and reports
// statistics, has a non-empty name and non-null statistics gives one entry
// (models of one name one entry each).
//
// Thread safety: the script thread.
//
//   const kemd::Datum &v = mejm::ContextMethods::getVersion(context, &holder);

#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace zukp {
class ScriptObject;
}

namespace mejm {

class DatamodelContext;

struct ContextMethods {
    static constexpr char k_VERSION[] = "1.0.0";

    static void configureApplication(DatamodelContext *context,
                                     std::string_view  application,
                                     std::string_view  unused);

    static const kemd::Datum &launchRecorder(DatamodelContext   *context,
                                             kemd::ManagedDatum *holder,
                                             std::string_view    name,
                                             std::string_view    options);

    static void stopRecorder(DatamodelContext *context);

    static const kemd::Datum &memoryProfile(DatamodelContext   *context,
                                            kemd::ManagedDatum *holder);

    static const kemd::Datum &getServiceId(DatamodelContext   *context,
                                           kemd::ManagedDatum *holder,
                                           std::string_view    name);

    static void recordMarker(DatamodelContext *context, std::string_view text);

    static void setTransactionUBFunction(DatamodelContext   *context,
                                         zukp::ScriptObject *function);

    static void noEffect(DatamodelContext *context);

    static void makeIfJatCompatible(DatamodelContext *context);

    static void enableTlaSerialization(DatamodelContext *context);

    static void enableTerminalDataSourceTime(DatamodelContext *context,
                                             bool              on);

    static const kemd::Datum &getVersion(DatamodelContext   *context,
                                         kemd::ManagedDatum *holder);
};

}  // namespace mejm

#endif
