#ifndef INCLUDED_ZUKU_DATUMUTIL
#define INCLUDED_ZUKU_DATUMUTIL

// Script values in a `kemd::Datum`: plain data is the matching datum; a
// script object is a USERDEFINED datum of type code 1 whose pointer is its
// `zukp::ScriptObject`; the script value undefined is the USERDEFINED datum
// of type code 2 with pointer value 1, one process-wide datum (a missing
// argument reads as it).  Script objects never arrive as ARRAY or MAP
// datums.
//
// Thread safety: pure functions; any thread.
//
//   if (zuku::DatumUtil::isScriptObject(argument)) {
//       zukp::ScriptObject *object = zuku::DatumUtil::scriptObject(argument);
//   }

#include <zukt_scriptvalue.h>

#include <kemd_datum.h>

#include <memory_resource>
#include <vector>

namespace zukp {
class ScriptObject;
}

namespace zuku {

struct DatumUtil {
    // Whether `value` is a script object (type code 1), or undefined (2).
    static bool isScriptObject(const kemd::Datum &value)
    {
        return zukt::ScriptValue::isScriptObject(value);
    }
    static bool isUndefined(const kemd::Datum &value)
    {
        return zukt::ScriptValue::isUndefined(value);
    }

    // The process-wide undefined datum.
    static const kemd::Datum &undefined()
    {
        return zukt::ScriptValue::undefined();
    }

    // The datum of `object` (type code 1; nothing is allocated).
    static kemd::Datum createScriptObject(zukp::ScriptObject *object)
    {
        return kemd::Datum::createUdt(object,
                                      zukt::ScriptValue::e_SCRIPT_OBJECT);
    }

    // The script object of `value`.  Requires `isScriptObject(value)`.
    static zukp::ScriptObject *scriptObject(const kemd::Datum &value)
    {
        return static_cast<zukp::ScriptObject *>(value.theUdt().data());
    }

    // Appends to `*objects` every script object in `value`: the value
    // itself, or the elements of an ARRAY and the values of a MAP, in
    // order and recursively.
    static void collectScriptObjects(
                                std::pmr::vector<zukp::ScriptObject *> *objects,
                                const kemd::Datum                      &value);
};

}  // namespace zuku

#endif
