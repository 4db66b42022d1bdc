#ifndef INCLUDED_MEFT_SCRIPTVALUEUTIL
#define INCLUDED_MEFT_SCRIPTVALUEUTIL

// Detached copies of script values.  A script value may hold live script
// objects (objects, arrays, functions) and undefined, which mean something
// only while the engine runs; native code that keeps a value beyond the call
// (an application's arguments, a message to another application, a stored
// setting) first clones it into a datum made only of plain kinds and owned
// by one allocator:
//
// - a script object (USERDEFINED of type 1) is read through the installed
//   `DatumConversionUtil::ScriptObjectAccess`: a plain object becomes a MAP
//   of its properties in the order the object reports them (undefined and
//   function values left out), an array an ARRAY, a function NIL;
// - undefined (USERDEFINED of type 2) becomes NIL; any other user-defined
//   value fails with code 1 "Unknown user defined type", a script object of
//   an unknown kind with code 1 "Unknown ScriptObject type";
// - ARRAY and MAP datums are walked the same way (MAP entries holding
//   undefined or a function left out); every other kind is deep-copied.
// Maps own copies of their keys and keep the order of their entries.
//
// A failure ends the walk; its text is "While cloning value reached from "
// + the path of the value where it happened + ": " + its own message.  A
// failing script-object operation gives the script error's code and message,
// with the object's path (the element's path for an element read).  A value
// nested deeper than `k_MAX_DEPTH`, or an object met again inside itself,
// fails with code 1 and "Value nested too deeply" or "Value contains
// itself": the walk is recursive and a self-containing object would
// otherwise never end.  Nothing throws but for memory.
//
// Requires: the path (when given) outlives the call.  Thread safety:
// stateless; the script objects belong to the calling thread.
//
//   kemd::ManagedDatum arguments(allocator);
//   meft::ObjectPath   root("arguments");
//   meft::ScriptValueUtil::clone(&arguments, &root, scriptValue);

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}

namespace meft {

class ObjectPath;

struct ScriptValueUtil {
    // How many containers deep a clone descends before refusing the value
    // (the limit the script-value JSON writer keeps).
    static constexpr int k_MAX_DEPTH = 100;

    // Stores in `*result` the clone of `value`, made with the result's
    // allocator, or an ERROR datum with the failure's code and text; the
    // previous value is destroyed in either case.  Temporaries come from a
    // 64-byte stack buffer backed by the result's allocator.  `path` null:
    // the process root.
    static void clone(kemd::ManagedDatum *result,
                      const ObjectPath   *path,
                      const kemd::Datum  &value);

    // Returns the clone of `value` made with `holder->allocator()`, owned
    // by the caller; on failure calls `holder->setError(code, text)` (an
    // empty text stores the code alone) and returns NIL.  `HOLDER` is a
    // call's error holder such as `zukt::CallContext`.
    template <class HOLDER>
    static kemd::Datum clone(HOLDER            *holder,
                             const ObjectPath  *path,
                             const kemd::Datum &value);

    // The walk itself: returns true with `*result` the clone (allocated
    // from `allocator`, null: the default), or false with `*error` the
    // failure, its text allocated from `scratch` (which is never freed
    // here) and `*result` untouched.
    static bool cloneValue(kemd::Datum       *result,
                           kemd::DatumError  *error,
                           kyrma::Allocator  *allocator,
                           kyrma::Allocator  *scratch,
                           const ObjectPath  *path,
                           const kemd::Datum &value);
};

// ============================================================================
//                            TEMPLATE DEFINITIONS
// ============================================================================

template <class HOLDER>
kemd::Datum ScriptValueUtil::clone(HOLDER            *holder,
                                   const ObjectPath  *path,
                                   const kemd::Datum &value)
{
    kyrma::Allocator *allocator = holder->allocator();
    kemma::LocalSequentialAllocator<64> scratch(allocator);
    kemd::Datum      result;
    kemd::DatumError error;
    if (cloneValue(&result, &error, allocator, &scratch, path, value)) {
        return result;
    }
    holder->setError(error.code(), error.message());
    return kemd::Datum::createNull();
}

}  // namespace meft

#endif
