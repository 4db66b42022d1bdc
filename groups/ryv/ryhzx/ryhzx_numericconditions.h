#ifndef INCLUDED_RYHZX_NUMERICCONDITIONS
#define INCLUDED_RYHZX_NUMERICCONDITIONS

// The setting that lets worksheet formulas take numbers where they expect
// logicals (a number is true when it is not 0).  Each runtime may set it
// on or off; a runtime that has not set it follows the process-wide
// default, which is off at start and, once switched on (the data layer's
// compatibility switch), stays on for the rest of the process.  The
// worksheet function "not" reads it here, and so does the evaluation of
// conditions.
//
// Thread safety: any thread; the default is one atomic flag (switching it
// on publishes nothing else).
//
//   if (ryhzx::NumericConditions::isOn(runtime)) { /* read a number */ }

namespace ryhzx {
class Runtime;
}

namespace ryhzx {

struct NumericConditions {
    // The runtime's own setting when it has one, else the process-wide
    // default (the default also when `runtime` is null).
    static bool isOn(const ryhzx::Runtime *runtime);

    // The process-wide default.
    static bool processDefault();

    // Switches the process-wide default on, for good.
    static void enableProcessDefault();
};

}  // namespace ryhzx

#endif
