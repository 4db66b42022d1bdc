#ifndef INCLUDED_ZUKU_READER
#define INCLUDED_ZUKU_READER

// Reads a structured script value (an options object, an array of
// records, nested values) with typed accessors.  When the value does not
// have the expected form, a read throws `zukt::ConversionException` whose
// path says where in the argument the problem is ("arguments[1].items[2]"),
// and the invoker that called the adapter turns it into the call's error.
//
// Values arrive as datums: plain data directly, script objects and
// undefined as USERDEFINED datums (zuku_datumutil.h).  The reader's type is
// the datum type, refined for script values: a plain script object counts
// as a map (13), a script array as an array (12), a script function as a
// function (16); undefined, and also a DECIMAL64 datum, as undefined (15).
// Mismatches say "Expected: <wanted> but received: <type name>" with code
// UNSPECIFIED_ERROR; type names: null, int, double, string, bool, Date,
// Time, Datetime, DatetimeInterval, int64, Array, Map, undefined,
// Function (ERROR, USERDEFINED and BINARY by their datum type names).
//
// Requires: storage the value refers to (string bytes, array and map
// blocks) outlives the reader.  A reader keeps a shallow copy of the value,
// its path and its children in its allocator and never frees them: use it
// with the call context's arena.  Thread safety: the script thread.
//
//   zuku::Reader options(allocator, args[0], &argumentPath);
//   int width = options.property("width").asInt();
//   for (int i = 0; i < options.property("items").length(); ++i) { ... }

#include <zuku_typenameutil.h>

#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>

#include <kemd_datum.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace meft {
class ObjectPath;
}
namespace zukp {
class ScriptObject;
}
namespace zukt {
class CallContext;
}

namespace zuku {

class Reader {
  public:
    // The reader value types.
    enum Type {
        e_NULL              = 0,
        e_INT               = 1,
        e_DOUBLE            = 2,
        e_STRING            = 3,
        e_BOOL              = 4,
        e_ERROR             = 5,
        e_DATE              = 6,
        e_TIME              = 7,
        e_DATETIME          = 8,
        e_DATETIME_INTERVAL = 9,
        e_INT64             = 10,
        e_USERDEFINED       = 11,
        e_ARRAY             = 12,
        e_MAP               = 13,
        e_BINARY            = 14,
        e_UNDEFINED         = 15,
        e_FUNCTION          = 16
    };

    // The name of a reader type in mismatch messages (see above).
    static const char *typeName(int type);

    // A reader of `value` reached by `path` (null: a new root named
    // "<root>") inside the script object `owner` (null for a top-level
    // value or an element of a plain array), allocating from `allocator`
    // (null: the default allocator).  Never throws but for memory.
    Reader(kyrma::Allocator       *allocator,
           const kemd::Datum      &value,
           const meft::ObjectPath *path  = nullptr,
           zukp::ScriptObject     *owner = nullptr);

    // A reader of the script object `object` that native code holds, with
    // a root path named "<root>" and no owner.
    Reader(kyrma::Allocator *allocator, zukp::ScriptObject *object);

    // The reader value type.
    int type() const;

    // Typed reads: the value when the type matches, else the mismatch
    // error naming the wanted type (in quotes here).
    bool         asBool() const;     // BOOLEAN: "bool"
    int          asInt() const;      // INTEGER: "integer"
    double       asDouble() const;   // DOUBLE (NaN as quiet NaN): "double"
    std::int64_t asInt64() const;    // INTEGER64: "integer64"

    // INTEGER, INTEGER64 within 32 bits, or a whole DOUBLE within 32 bits:
    // "int".
    int toInt() const;

    // Any value the datum's 64-bit conversion accepts (INTEGER, INTEGER64,
    // an integral DOUBLE, a STRING holding an integer;
    // `kemd::DatumConvertUtil::toInt64`): "int64".
    std::int64_t toInt64() const;

    // The STRING's bytes, valid as long as the reader's allocator (and the
    // value's storage): "string".
    std::string_view asString() const;

    kemt::Date             asDate() const;              // "date"
    kemt::Time             asTime() const;              // "time"
    kemt::Datetime         asDatetime() const;          // "datetime"
    kemt::DatetimeInterval asDatetimeInterval() const;  // "datetimeInterval"

    // A script object of any kind: "object".
    zukp::ScriptObject *asScriptObject() const;

    // Loads `*result` with the value in the form TYPE.  One form exists:
    // `std::pmr::u16string`, the UTF-16 text of a STRING of valid UTF-8.
    // A failure raises the type error (code -1; wanted "string", or
    // "UTF-8 string" for invalid UTF-8) whose text ends with " from " and
    // the reader's path, named once.
    template <class TYPE>
    void readValue(TYPE *result) const;

    // The native object of class NATIVE that the value (a script object)
    // hosts; for anything else (not a script object, hosting nothing or
    // an object of another class) the mismatch error naming NATIVE's
    // run-time type name.  (`toBlob` is this for the native blob class.)
    template <class NATIVE>
    NATIVE *toNative() const;

    // The number of elements of an ARRAY datum, or of a script object (as
    // it answers); otherwise the mismatch error with "array".
    int length() const;

    // Element `index` of an ARRAY datum or of a script object, as a reader
    // whose path ends in "[index]" (owner: the script object).  An index
    // outside [0, length) raises code 1 "invalid index: <index>".
    // Otherwise the mismatch error with "array".
    Reader element(int index) const;

    // The same element read into `allocator` (null: the default), so a
    // caller can give each element short-lived scratch storage: the new
    // reader's copy, its path and every read through it come from there.
    Reader element(int index, kyrma::Allocator *allocator) const;

    // The value under `name` in a MAP datum (undefined when missing), or
    // the field `name` of a script object, as a reader whose path ends in
    // "." name (owner: the script object).  Otherwise the mismatch error
    // with "map".
    Reader property(std::string_view name) const;

    // Appends the keys of a MAP datum in map order, or the field names of a
    // script object; otherwise the mismatch error with "map".
    void propertyNames(std::pmr::vector<std::pmr::string> *names) const;

    // Whether `name` is among the property names (exact comparison).
    bool hasProperty(std::string_view name) const;

    // The script notion of falsy on the reader type: true for undefined,
    // null, false, INTEGER 0, INTEGER64 0, DOUBLE 0.0 (either sign) and the
    // empty string; false for everything else (NaN, objects, arrays,
    // functions, dates and times included).
    bool isFalsy() const;

    // Raises the mismatch error: code 1, "Expected: " `expected` " but
    // received: " the reader's type name, the reader's path.
    [[noreturn]] void throwExpected(std::string_view expected) const;

    // When `context` holds an error, raises it (its code and message) with
    // the reader's path; otherwise returns.
    void throwIfError(const zukt::CallContext *context) const;

    // The value (a copy of its datum), its path, the script object it was
    // read from (or null), and the allocator.
    const kemd::Datum      &value() const { return *d_value_p; }
    const meft::ObjectPath *path() const { return d_path_p; }
    zukp::ScriptObject     *owner() const { return d_owner_p; }
    kyrma::Allocator       *allocator() const { return d_allocator_p; }

  private:
    // The script object of the value, or null when it is not one.
    zukp::ScriptObject *scriptObject() const;

    // A child reader of `value` at `path` inside `owner`.
    Reader child(const kemd::Datum      &value,
                 const meft::ObjectPath *path,
                 zukp::ScriptObject     *owner) const;

    // Raises code 1 "invalid index: <index>".
    [[noreturn]] void throwInvalidIndex(int index) const;

    kemd::Datum            *d_value_p;      // copy of the value's datum
    const meft::ObjectPath *d_path_p;
    zukp::ScriptObject     *d_owner_p;
    kyrma::Allocator       *d_allocator_p;
};

template <>
void Reader::readValue(std::pmr::u16string *result) const;

template <class NATIVE>
NATIVE *Reader::toNative() const
{
    zukp::ScriptObject *object = scriptObject();
    NATIVE             *native =
        object ? dynamic_cast<NATIVE *>(object->hostedObject()) : nullptr;
    if (!native) {
        throwExpected(TypeNameUtil::name<NATIVE>());
    }
    return native;
}

}  // namespace zuku

#endif
