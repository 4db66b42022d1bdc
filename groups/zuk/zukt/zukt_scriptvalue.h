#ifndef INCLUDED_ZUKT_SCRIPTVALUE
#define INCLUDED_ZUKT_SCRIPTVALUE

// How the script's own values travel in a `kemd::Datum`, and the names that
// type errors give them.  Plain data (numbers, strings, dates, arrays, maps)
// is the matching datum; the two values that only a script has are
// USERDEFINED datums:
// - a script object: type code 1, the pointer is its `zukp::ScriptObject`;
// - undefined: type code 2, pointer value 1 (one process-wide datum).
//
// This is the lowest layer of the binding layer, below the engine protocols
// (package zukp), so it knows a script object only as a pointer.  Naming a
// script object needs its kind: zukp_scriptobject registers the function
// that asks for it (`setScriptObjectKindFunction`) during static
// initialisation, which every program holding a script object runs.
// Callers use the public names in package zuku: `zuku::DatumUtil` and
// `zuku::CallUtil::scriptTypeName`.
//
// Thread safety: constant data after static initialisation; any thread.
//
//   kemd::Datum arg = zukt::ScriptValue::undefined();
//   std::pmr::string name;
//   zukt::ScriptValue::typeName(&name, arg);   // "undefined"

#include <kemd_datum.h>

#include <memory_resource>
#include <string>

namespace zukt {

struct ScriptValue {
    // The USERDEFINED type codes of script values.
    enum UserType { e_SCRIPT_OBJECT = 1, e_UNDEFINED = 2 };

    // (script object, as the pointer of its datum) -> its kind (0 object,
    // 1 array, 2 function, see `zukp::ScriptObject::kind`).
    typedef int (*KindFunction)(const void *scriptObject);

    // The process-wide undefined datum (type code 2, pointer value 1).
    static const kemd::Datum &undefined();

    // Whether `value` is a USERDEFINED datum of type code 1, or 2.
    static bool isScriptObject(const kemd::Datum &value)
    {
        return value.type() == kemd::Datum::e_USERDEFINED
               && value.theUdt().type() == e_SCRIPT_OBJECT;
    }
    static bool isUndefined(const kemd::Datum &value)
    {
        return value.type() == kemd::Datum::e_USERDEFINED
               && value.theUdt().type() == e_UNDEFINED;
    }

    // Replaces `*name` with the name of a USERDEFINED `value` in type
    // errors: "undefined" for undefined; for a script object by its kind:
    // "aggregate" (plain object), "array", "function", empty for any other
    // kind; "unknown" for every other user-defined value.
    static void typeName(std::pmr::string *name, const kemd::Datum &value);

    // Installs how `typeName` learns the kind of a script object.  Called
    // by the engine protocols' own static initialisation; until then a
    // script object's kind is unknown (an empty name).
    static void setScriptObjectKindFunction(KindFunction function);
};

}  // namespace zukt

#endif
