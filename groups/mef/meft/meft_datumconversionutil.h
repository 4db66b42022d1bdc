#ifndef INCLUDED_MEFT_DATUMCONVERSIONUTIL
#define INCLUDED_MEFT_DATUMCONVERSIONUTIL

// The typed conversions of script values (datums) into native values, with
// one set of acceptance rules and one error text, so that a script sees the
// same words whichever adapter it called:
//
//   Type Error: expected 'int', but received 'string' from <root>.count
//
// The received name is the lower-case name of the datum's kind, or, for a
// USERDEFINED datum when a `UserTypeNamer` is given, the namer's text; the
// " from " part is there only when the caller knows the path.
//
// Two error styles exist side by side:
// - error-value style: (error out, allocator, result out, value, path,
//   namer) -> int: 0 with the result stored, or -1 with `*error` filled
//   (code -1, the message allocated from the allocator and owned by the
//   caller) and the result untouched;
// - datum-error style: (call result, result out, value, path, namer): on a
//   mismatch the call result becomes an ERROR datum (code -1, the same
//   text) and the result is untouched; the caller tests the call result.
// No conversion throws on a mismatch.
//
// Requires: a path (when given) and its names outlive the call.  Thread
// safety: stateless; any thread (the namer runs on the calling thread).
//
//   kemd::ManagedDatum result(allocator);
//   meft::DatumConversionUtil::setTypeError(&result, "int", value, &path);
//   // result: error(-1,'Type Error: expected 'int', but received ...')

#include <meft_usertypenamer.h>

#include <kemd_datum.h>

#include <kemd_manageddatum.h>
#include <meft_objectpath.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kemt {
class DatetimeTz;
}
namespace kyrma {
class Allocator;
}

namespace meft {

class ElementVisitor;
class FieldVisitor;
struct DatumConversionUtil_PartConverter;

struct DatumConversionUtil {
    // The code of every type error.
    static constexpr int k_TYPE_ERROR_CODE = -1;

    // Writes the type-error text for a value `received` where `expected`
    // was wanted, with " from " and the printed `path` when `path` is not
    // null; a USERDEFINED value is named by `namer` when it is not empty.
    // Returns `stream`.
    static std::ostream &printTypeError(std::ostream       &stream,
                                        std::string_view    expected,
                                        const kemd::Datum  &received,
                                        const ObjectPath   *path  = nullptr,
                                        const UserTypeNamer &namer = nullptr);

    // Error-value style: sets `*error` to code -1 and the type-error text,
    // whose characters are allocated from `allocator` (null: the default
    // allocator) and belong to the caller (free them with that allocator's
    // `deallocate(error->message().data())`).  Returns -1.  Allocation
    // failure propagates with `*error` untouched.
    static int typeError(kemd::DatumError    *error,
                         kyrma::Allocator    *allocator,
                         std::string_view     expected,
                         const kemd::Datum   &received,
                         const ObjectPath    *path  = nullptr,
                         const UserTypeNamer &namer = nullptr);

    // {`code`, a copy of `text` allocated from `allocator` (null: the
    // default)}; an empty text allocates nothing.  The caller frees the
    // text with that allocator.  Allocation failure throws.
    static kemd::DatumError makeError(kyrma::Allocator *allocator,
                                      int               code,
                                      std::string_view  text);

    // The same error as a value: {-1, text allocated from `allocator`}.
    static kemd::DatumError typeError(kyrma::Allocator    *allocator,
                                      std::string_view     expected,
                                      const kemd::Datum   &received,
                                      const ObjectPath    *path  = nullptr,
                                      const UserTypeNamer &namer = nullptr);

    // Datum-error style: stores in `*result` an ERROR datum with code -1 and
    // the type-error text, made with `result`'s own allocator (the previous
    // value is destroyed; `received` may be that value).  Returns -1.
    static int setTypeError(kemd::ManagedDatum  *result,
                            std::string_view     expected,
                            const kemd::Datum   &received,
                            const ObjectPath    *path  = nullptr,
                            const UserTypeNamer &namer = nullptr);

    // Conversions from a script value.  Each is listed with what it
    // accepts; anything else is a type error naming the expected type in
    // quotes.  No conversion accepts BOOLEAN, DECIMAL64 or a string of
    // digits as a number.  Range tests of INTEGER64 values compare the full
    // 64-bit value.  Whole-number tests of DOUBLE values truncate toward
    // zero and accept only when the truncation converted back equals the
    // value exactly (3.0 and -0.0 pass; 3.5, NaN and infinities fail).

    // INTEGER (converted, rounding when needed); DOUBLE when it lies within
    // the float range and equals its rounding to float within relative
    // tolerance 1e-5 or absolute tolerance 1e-24; INTEGER64 when converting
    // it to float and back gives the same integer.  Returns 0 with the
    // result stored, else 1 with no message.
    static int toFloat(float *result, const kemd::Datum &value);

    // INTEGER or INTEGER64 in [-32768, 32767]: "short".
    static void toShort(kemd::ManagedDatum  *callResult,
                        short               *result,
                        const kemd::Datum   &value,
                        const ObjectPath    *path  = nullptr,
                        const UserTypeNamer &namer = nullptr);

    // INTEGER or INTEGER64 in [0, 65535]: "unsigned short".
    static int  toUnsignedShort(kemd::DatumError    *error,
                                kyrma::Allocator    *allocator,
                                unsigned short      *result,
                                const kemd::Datum   &value,
                                const ObjectPath    *path  = nullptr,
                                const UserTypeNamer &namer = nullptr);
    static void toUnsignedShort(kemd::ManagedDatum  *callResult,
                                unsigned short      *result,
                                const kemd::Datum   &value,
                                const ObjectPath    *path  = nullptr,
                                const UserTypeNamer &namer = nullptr);

    // INTEGER; INTEGER64 in [-2147483648, 2147483647]; a whole DOUBLE in
    // that range: "int".
    static int  toInt(kemd::DatumError    *error,
                      kyrma::Allocator    *allocator,
                      int                 *result,
                      const kemd::Datum   &value,
                      const ObjectPath    *path  = nullptr,
                      const UserTypeNamer &namer = nullptr);
    static void toInt(kemd::ManagedDatum  *callResult,
                      int                 *result,
                      const kemd::Datum   &value,
                      const ObjectPath    *path  = nullptr,
                      const UserTypeNamer &namer = nullptr);

    // INTEGER >= 0; INTEGER64 in [0, 4294967295]; a whole DOUBLE >= 0.0 in
    // that range: "unsigned int".
    static int  toUnsignedInt(kemd::DatumError    *error,
                              kyrma::Allocator    *allocator,
                              unsigned int        *result,
                              const kemd::Datum   &value,
                              const ObjectPath    *path  = nullptr,
                              const UserTypeNamer &namer = nullptr);
    static void toUnsignedInt(kemd::ManagedDatum  *callResult,
                              unsigned int        *result,
                              const kemd::Datum   &value,
                              const ObjectPath    *path  = nullptr,
                              const UserTypeNamer &namer = nullptr);

    // INTEGER; INTEGER64 in [-2147483648, 2147483647]; no DOUBLE: "long".
    // (A script's long is 32 bits whatever the width of `long` here.)
    static int  toLong(kemd::DatumError    *error,
                       kyrma::Allocator    *allocator,
                       long                *result,
                       const kemd::Datum   &value,
                       const ObjectPath    *path  = nullptr,
                       const UserTypeNamer &namer = nullptr);
    static void toLong(kemd::ManagedDatum  *callResult,
                       long                *result,
                       const kemd::Datum   &value,
                       const ObjectPath    *path  = nullptr,
                       const UserTypeNamer &namer = nullptr);

    // INTEGER >= 0; INTEGER64 in [0, 4294967295]; no DOUBLE: "unsigned
    // long".
    static int  toUnsignedLong(kemd::DatumError    *error,
                               kyrma::Allocator    *allocator,
                               unsigned long       *result,
                               const kemd::Datum   &value,
                               const ObjectPath    *path  = nullptr,
                               const UserTypeNamer &namer = nullptr);
    static void toUnsignedLong(kemd::ManagedDatum  *callResult,
                               unsigned long       *result,
                               const kemd::Datum   &value,
                               const ObjectPath    *path  = nullptr,
                               const UserTypeNamer &namer = nullptr);

    // INTEGER; INTEGER64; a whole DOUBLE within the 64-bit range: "int64".
    static int toInt64(kemd::DatumError    *error,
                       kyrma::Allocator    *allocator,
                       long long           *result,
                       const kemd::Datum   &value,
                       const ObjectPath    *path  = nullptr,
                       const UserTypeNamer &namer = nullptr);

    // BOOLEAN only: "bool".
    static int toBool(kemd::DatumError    *error,
                      kyrma::Allocator    *allocator,
                      bool                *result,
                      const kemd::Datum   &value,
                      const ObjectPath    *path  = nullptr,
                      const UserTypeNamer &namer = nullptr);

    // NIL makes `*result` null (0).  Anything else makes it present (an
    // empty string in `allocator`'s memory, kept after a failure) and
    // converts it as `toString` / `toUnsignedInt` do.
    static int toOptionalString(kemd::DatumError                *error,
                                kyrma::Allocator                *allocator,
                                std::optional<std::pmr::string> *result,
                                const kemd::Datum               &value,
                                const ObjectPath    *path  = nullptr,
                                const UserTypeNamer &namer = nullptr);
    static int toOptionalUnsigned(kemd::DatumError            *error,
                                  kyrma::Allocator            *allocator,
                                  std::optional<unsigned int> *result,
                                  const kemd::Datum           &value,
                                  const ObjectPath    *path  = nullptr,
                                  const UserTypeNamer &namer = nullptr);

    // STRING only: the result's contents are replaced by its characters
    // (allocated with the result's own allocator): "string".  The
    // datum-error forms ignore `namer` and always print the kind name.
    static int  toString(kemd::DatumError    *error,
                         kyrma::Allocator    *allocator,
                         std::pmr::string    *result,
                         const kemd::Datum   &value,
                         const ObjectPath    *path  = nullptr,
                         const UserTypeNamer &namer = nullptr);
    static int  toString(kemd::DatumError    *error,
                         kyrma::Allocator    *allocator,
                         std::string         *result,
                         const kemd::Datum   &value,
                         const ObjectPath    *path  = nullptr,
                         const UserTypeNamer &namer = nullptr);
    static void toString(kemd::ManagedDatum  *callResult,
                         std::pmr::string    *result,
                         const kemd::Datum   &value,
                         const ObjectPath    *path  = nullptr,
                         const UserTypeNamer &namer = nullptr);
    static void toString(kemd::ManagedDatum  *callResult,
                         std::string         *result,
                         const kemd::Datum   &value,
                         const ObjectPath    *path  = nullptr,
                         const UserTypeNamer &namer = nullptr);

    // DATETIME only: the date-time: "datetime".
    static int toDatetime(kemd::DatumError    *error,
                          kyrma::Allocator    *allocator,
                          kemt::Datetime      *result,
                          const kemd::Datum   &value,
                          const ObjectPath    *path  = nullptr,
                          const UserTypeNamer &namer = nullptr);

    // DATETIME only: that date-time with offset 0: "datetime".
    static int toDatetimeTz(kemd::DatumError    *error,
                            kyrma::Allocator    *allocator,
                            kemt::DatetimeTz    *result,
                            const kemd::Datum   &value,
                            const ObjectPath    *path  = nullptr,
                            const UserTypeNamer &namer = nullptr);

    // STRING only: `*result` refers to the datum's own characters (valid
    // as long as the datum); else the "string" type error, -1.
    static int convertToStringRef(kemd::DatumError  *error,
                                  kyrma::Allocator  *allocator,
                                  std::string_view  *result,
                                  const kemd::Datum &value,
                                  const ObjectPath  *path = nullptr);

    // NIL: `*result` becomes null, 0.  Anything else: `*result` becomes an
    // engaged empty reference, then is converted as by
    // `convertToStringRef` (so a failure leaves it engaged and empty).
    static int convertToOptionalStringRef(
                                    kemd::DatumError                *error,
                                    kyrma::Allocator                *allocator,
                                    std::optional<std::string_view> *result,
                                    const kemd::Datum               &value,
                                    const ObjectPath *path = nullptr);

    // Stores into a call result.  Each destroys the previous value with
    // the result's allocator (after making the new one, so the input may
    // refer into the previous value).

    // INTEGER when `value` <= 2147483647, else INTEGER64.
    static void assignUnsigned(kemd::ManagedDatum *result, unsigned value);

    // INTEGER when `value` <= 2147483647, else DOUBLE of the same value.
    static void assignUnsignedAsDouble(kemd::ManagedDatum *result,
                                       unsigned            value);

    // DATETIME of the UTC time of `value` (its local date-time minus its
    // offset in minutes).
    static void assignUtcDatetime(kemd::ManagedDatum     *result,
                                  const kemt::DatetimeTz &value);

    // STRING holding a copy of `value`.
    static void assignString(kemd::ManagedDatum *result,
                             std::string_view    value);

    // When `*result` is an ERROR datum: the same code with the message
    // `prefix` followed by the old message (an error without a message
    // gets `prefix` alone; an empty text gives a code-only error).  Any
    // other value is left as it is.
    static void prefixErrorMessage(kemd::ManagedDatum *result,
                                   std::string_view    prefix);

    // Conversion of a script value into a generated value
    //
    // `convert` reads `source` into `*target`, which is one of:
    // - a record: a class with `manipulateAttributes(manipulator)`, which
    //   calls `manipulator(&attribute, name)` for each attribute in
    //   declaration order and returns the first non-zero result;
    // - a choice: a class with `static int lookupSelectionId(name)` (-1 for
    //   an unknown name), `int makeSelection(id)` (0 on success) and
    //   `manipulateSelection(manipulator)`, which calls
    //   `manipulator(&value, name)` for the current selection (a selection
    //   without value passes a `std::monostate`);
    // - an array (`std::vector`, `std::pmr::vector`): elements appended;
    // - a nullable value (`std::optional`); a text (`std::string`,
    //   `std::pmr::string`); `std::monostate`, a record without attributes.
    // A record or choice is read from a MAP datum or a script object (a
    // USERDEFINED datum of type 1, read through the installed
    // `ScriptObjectAccess`); an array from an ARRAY datum or a script
    // array; a nullable is made null by NIL or undefined.  Attributes
    // absent from the source keep their values and unknown names are
    // ignored; a choice read from an empty map is left as it was.
    //
    // Returns 0, or a code whose decimal digits name the failing step at
    // each level from the outermost inward (k: 1 reading the map, 2 an
    // attribute; for a choice 2 "single element map", 3 making the
    // selection, 4 its value; -13 an unknown selection name, without
    // message).  `*error` holds the innermost failure's message, allocated
    // from `allocator` (null: the default) and owned by the caller.  A
    // code that would leave the range of `int` stays at `INT_MIN`; values
    // nested deeper than `k_MAX_CONVERT_DEPTH` fail with code -1 and
    // "Value nested too deeply".  Parts converted before a failure keep
    // their new values.  Never throws but for memory.
    template <class TYPE>
    static int convert(kemd::DatumError    *error,
                       kyrma::Allocator    *allocator,
                       TYPE                *target,
                       const kemd::Datum   &source,
                       const ObjectPath    *path  = nullptr,
                       const UserTypeNamer &namer = nullptr);

    // How deep `convert` descends before refusing a value.
    static constexpr int k_MAX_CONVERT_DEPTH = 200;

    // How `convert` reads script objects: each operation leaves NIL (or the
    // answer) in `*holder`, or an ERROR datum.  The binding layer installs
    // its own during static initialisation; until then a script object is
    // read as any other non-map, non-array value.
    struct ScriptObjectAccess {
        void (*fieldNames)(void                               *object,
                           std::pmr::vector<std::pmr::string> *names,
                           kemd::ManagedDatum                 *holder);
        void (*getField)(void               *object,
                         std::string_view    name,
                         kemd::ManagedDatum *holder);
        void (*numberOfElements)(void *object, kemd::ManagedDatum *holder);
        void (*getElement)(void               *object,
                           int                 index,
                           kemd::ManagedDatum *holder);
        // 0 a plain object, 1 an array, 2 a function (the clone of script
        // values tells them apart; `convert` does not ask).
        int (*kind)(void *object);
        // Optional (null: read `fieldNames`, then `getField` for each): an
        // object's fields in one pass, into `visitor`, nil or the error of
        // the failed read left in `*holder`.
        void (*visitFields)(void               *object,
                            FieldVisitor       *visitor,
                            kemd::ManagedDatum *holder);
        // Optional likewise (null: `numberOfElements`, then `getElement`):
        // an array's elements in one pass.
        void (*visitElements)(void               *object,
                              ElementVisitor     *visitor,
                              kemd::ManagedDatum *holder);
    };

    // Installs `access` (null: none); it must outlive its use.
    static void setScriptObjectAccess(const ScriptObjectAccess *access);
    static const ScriptObjectAccess *scriptObjectAccess();

    // The names and values of a record's or choice's source for one step.
    class NameMap {
      public:
        explicit NameMap(kyrma::Allocator *allocator);
        NameMap(const NameMap &)            = delete;
        NameMap &operator=(const NameMap &) = delete;
        ~NameMap();

        // The value under `name`, or null.
        const kemd::Datum *find(std::string_view name) const;
        int                size() const { return int(d_entries.size()); }

        // The one entry's name and value; requires `size() == 1`.
        std::string_view   firstName() const;
        const kemd::Datum &firstValue() const;

        // Stores `value` under `name` (replacing an earlier one); `value`
        // must outlive the map, or be `keep`'s own copy.
        void               put(std::string_view name, const kemd::Datum &value);
        kemd::ManagedDatum *keep();

      private:
        struct Hash {
            using is_transparent = void;
            std::size_t operator()(std::string_view name) const
            {
                return std::hash<std::string_view>()(name);
            }
        };
        struct Equal {
            using is_transparent = void;
            bool operator()(std::string_view a, std::string_view b) const
            {
                return a == b;
            }
        };
        kyrma::Allocator *d_allocator_p;
        std::pmr::unordered_map<std::pmr::string, kemd::Datum, Hash, Equal>
                                              d_entries;
        std::pmr::vector<kemd::ManagedDatum *> d_kept;  // owned
    };

    // ---- Sequences

    // The element conversion of `toVector`: (error, allocator, element
    // out, element value, element path, namer) -> 0, or -1 with `*error`
    // filled.
    template <class ELEMENT>
    using ElementConverter = std::function<int(kemd::DatumError *,
                                               kyrma::Allocator *,
                                               ELEMENT *,
                                               const kemd::Datum &,
                                               const ObjectPath *,
                                               const UserTypeNamer &)>;

    // Appends to `*result` the elements of `source`, an ARRAY datum or an
    // array-like script object (read through the installed
    // `ScriptObjectAccess`), each converted by `convert` with its path
    // `parent[j]`.  Returns 0, or -1 with `*error` filled (its text
    // allocated from `allocator`, null: the default): the type error
    // "array" for another value, the error the script object reported
    // while its length or an element was read, the element's own error, or
    // code 1 "vector<...>::reserve(newCapacity): vector too long" when the
    // length exceeds `maxLength`.  Room is reserved for the elements an
    // ARRAY datum holds, and for at most `k_SCRIPT_RESERVE` of a script
    // object's (whose length alone proves nothing), so no allocation
    // follows an unchecked length.  After a failure `*result` keeps the
    // elements appended so far.
    template <class ELEMENT>
    static int toVector(kemd::DatumError                  *error,
                        kyrma::Allocator                  *allocator,
                        std::pmr::vector<ELEMENT>         *result,
                        const kemd::Datum                 &source,
                        const ObjectPath                  *parent,
                        const UserTypeNamer               &namer,
                        const ElementConverter<ELEMENT>   &convert,
                        std::size_t                        maxLength)
    {
        const ObjectPath *base = parent ? parent
                                        : ObjectPath::argumentsRoot();
        int               length = 0;
        if (arrayLength(error, allocator, &length, source, base, namer)) {
            return -1;
        }
        if (std::size_t(length) > maxLength) {
            return vectorTooLong(error, allocator);
        }
        result->reserve(result->size() + reservation(source, length));
        return forEachElement(
            error, allocator, source, length, base,
            [&](const kemd::Datum &element, const ObjectPath *path) {
                ELEMENT value{};
                if (convert(error, allocator, &value, element, path, namer)) {
                    return -1;
                }
                result->push_back(value);
                return 0;
            });
    }

    // The handle-list form: elements as `toInt`, at most
    // `k_MAX_INT_VECTOR` of them.
    static int toVector(kemd::DatumError      *error,
                        kyrma::Allocator      *allocator,
                        std::pmr::vector<int> *result,
                        const kemd::Datum     &source,
                        const ObjectPath      *parent,
                        const UserTypeNamer   &namer = nullptr);

    // The most 4-byte elements whose size in bytes fits in 32 bits.
    static constexpr std::size_t k_MAX_INT_VECTOR = 1073741823;

    // The most elements of a script object reserved before they are read.
    static constexpr std::size_t k_SCRIPT_RESERVE = 1024;

    // What to reserve for the `length` elements `source` reports: all of an
    // array datum's, at most `k_SCRIPT_RESERVE` of a script object's (its
    // length is only a claim: a sparse array says what it likes).
    static std::size_t reservation(const kemd::Datum &source, int length)
    {
        return source.type() == kemd::Datum::e_ARRAY
                   ? std::size_t(length)
                   : std::min(std::size_t(length), k_SCRIPT_RESERVE);
    }

    // Sets `*error` to code 1 and "vector<...>::reserve(newCapacity):
    // vector too long"; returns -1.
    static int vectorTooLong(kemd::DatumError *error, kyrma::Allocator *allocator);

    // Steps of `convert` shared by every type.  `toMap` builds the name map
    // of a record or choice (-1 on failure); `arrayLength` and
    // `arrayElement` read a script or datum array (-1 on failure, the value
    // of element `index` left in `*holder` for a script array, or pointed
    // to by `*element`).
    static int toMap(kemd::DatumError    *error,
                     kyrma::Allocator    *allocator,
                     NameMap             *result,
                     const kemd::Datum   &source,
                     const ObjectPath    *path,
                     const UserTypeNamer &namer);
    static int arrayLength(kemd::DatumError    *error,
                           kyrma::Allocator    *allocator,
                           int                 *length,
                           const kemd::Datum   &source,
                           const ObjectPath    *path,
                           const UserTypeNamer &namer);
    static int arrayElement(kemd::DatumError   *error,
                            kyrma::Allocator   *allocator,
                            const kemd::Datum **element,
                            kemd::ManagedDatum *holder,
                            const kemd::Datum  &source,
                            int                 index);

    // Calls `body(element, elementPath)` for the first `length` elements
    // of the array `source` in order, each path `parent[index]`; -1 when
    // an element cannot be read (`*error` filled) or `body` returns
    // non-zero, else 0.
    template <class BODY>
    static int forEachElement(kemd::DatumError  *error,
                              kyrma::Allocator  *allocator,
                              const kemd::Datum &source,
                              int                length,
                              const ObjectPath  *parent,
                              BODY             &&body)
    {
        for (int index = 0; index < length; ++index) {
            kemd::ManagedDatum holder(allocator);
            const kemd::Datum *element = nullptr;
            if (arrayElement(error, allocator, &element, &holder, source,
                             index)) {
                return -1;
            }
            const ObjectPath elementPath(index, parent);
            if (body(*element, &elementPath)) {
                return -1;
            }
        }
        return 0;
    }

    // `code` * 10 - `step`, staying at `INT_MIN` instead of overflowing.
    static int nestCode(int code, int step);

    // Sets `*error` to code -1 and "Value nested too deeply"; returns -1.
    static int depthError(kemd::DatumError *error, kyrma::Allocator *allocator);

  private:
    template <class TYPE>
    static int convertAt(kemd::DatumError    *error,
                         kyrma::Allocator    *allocator,
                         TYPE                *target,
                         const kemd::Datum   &source,
                         const ObjectPath    *path,
                         const UserTypeNamer &namer,
                         int                  depth);

    friend struct DatumConversionUtil_PartConverter;
};

// ============================================================================
//                            TEMPLATE DEFINITIONS
// ============================================================================

template <class TYPE>
struct DatumConversionUtil_IsOptional : std::false_type {};
template <class TYPE>
struct DatumConversionUtil_IsOptional<std::optional<TYPE>> : std::true_type {};

template <class TYPE>
struct DatumConversionUtil_IsVector : std::false_type {};
template <class TYPE, class ALLOC>
struct DatumConversionUtil_IsVector<std::vector<TYPE, ALLOC>>
: std::true_type {};

// A manipulator that does nothing, to recognise the visiting operations.
struct DatumConversionUtil_NoManipulator {
    template <class TYPE>
    int operator()(TYPE *, std::string_view) const
    {
        return 0;
    }
};

template <class TYPE>
concept DatumConversionUtil_Record =
    requires(TYPE &value, DatumConversionUtil_NoManipulator &manipulator) {
        { value.manipulateAttributes(manipulator) } -> std::same_as<int>;
    };

template <class TYPE>
concept DatumConversionUtil_Choice =
    requires(TYPE &value, std::string_view name,
             DatumConversionUtil_NoManipulator &manipulator) {
        { TYPE::lookupSelectionId(name) } -> std::same_as<int>;
        { value.makeSelection(0) } -> std::same_as<int>;
        { value.manipulateSelection(manipulator) } -> std::same_as<int>;
    };

// The manipulator that converts each visited part from its source.
struct DatumConversionUtil_PartConverter {
    kemd::DatumError    *d_error_p;
    kyrma::Allocator    *d_allocator_p;
    const UserTypeNamer *d_namer_p;
    const ObjectPath    *d_path_p;
    int                  d_depth;

    // For a record: the mapped value of each attribute, when present.
    const DatumConversionUtil::NameMap *d_map_p;
    // For a choice: the selection's value.
    const kemd::Datum                  *d_value_p;

    template <class TYPE>
    int operator()(TYPE *part, std::string_view name) const;
};

template <class TYPE>
int DatumConversionUtil_PartConverter::operator()(TYPE            *part,
                                                  std::string_view name) const
{
    const kemd::Datum *value = d_value_p;
    if (d_map_p) {
        value = d_map_p->find(name);
        if (!value) {
            return 0;  // absent: keeps its value
        }
    }
    const ObjectPath partPath(name, d_path_p);
    return DatumConversionUtil::convertAt(d_error_p, d_allocator_p, part,
                                          *value, &partPath, *d_namer_p,
                                          d_depth + 1);
}

template <class TYPE>
int DatumConversionUtil::convert(kemd::DatumError    *error,
                                 kyrma::Allocator    *allocator,
                                 TYPE                *target,
                                 const kemd::Datum   &source,
                                 const ObjectPath    *path,
                                 const UserTypeNamer &namer)
{
    return convertAt(error, allocator, target, source, path, namer, 0);
}

template <class TYPE>
int DatumConversionUtil::convertAt(kemd::DatumError    *error,
                                   kyrma::Allocator    *allocator,
                                   TYPE                *target,
                                   const kemd::Datum   &source,
                                   const ObjectPath    *path,
                                   const UserTypeNamer &namer,
                                   int                  depth)
{
    if (depth > k_MAX_CONVERT_DEPTH) {
        return depthError(error, allocator);
    }
    if constexpr (std::is_same_v<TYPE, std::pmr::string>
                  || std::is_same_v<TYPE, std::string>) {
        return toString(error, allocator, target, source, path, namer);
    }
    else if constexpr (std::is_same_v<TYPE, std::monostate>) {
        NameMap map(allocator);
        const int rc = toMap(error, allocator, &map, source, path, namer);
        return rc ? nestCode(rc, 1) : 0;
    }
    else if constexpr (DatumConversionUtil_IsOptional<TYPE>::value) {
        if (source.type() == kemd::Datum::e_NIL
            || (source.type() == kemd::Datum::e_USERDEFINED
                && source.theUdt().type() == 2)) {
            target->reset();
            return 0;
        }
        target->emplace();
        return convertAt(error, allocator, &**target, source, path, namer,
                         depth + 1);
    }
    else if constexpr (DatumConversionUtil_IsVector<TYPE>::value) {
        int length = 0;
        if (arrayLength(error, allocator, &length, source, path, namer)) {
            return -1;
        }
        target->reserve(target->size() + reservation(source, length));
        return forEachElement(
            error, allocator, source, length, path,
            [&](const kemd::Datum &element, const ObjectPath *elementPath) {
                target->emplace_back();
                if (convertAt(error, allocator, &target->back(), element,
                              elementPath, namer, depth + 1)) {
                    target->pop_back();
                    return -1;
                }
                return 0;
            });
    }
    else if constexpr (DatumConversionUtil_Record<TYPE>) {
        NameMap map(allocator);
        int rc = toMap(error, allocator, &map, source, path, namer);
        if (rc) {
            return nestCode(rc, 1);
        }
        const DatumConversionUtil_PartConverter converter = {
            error, allocator, &namer, path, depth, &map, nullptr};
        rc = target->manipulateAttributes(converter);
        return rc ? nestCode(rc, 2) : 0;
    }
    else if constexpr (DatumConversionUtil_Choice<TYPE>) {
        NameMap map(allocator);
        int rc = toMap(error, allocator, &map, source, path, namer);
        if (rc) {
            return nestCode(rc, 1);
        }
        if (map.size() == 0) {
            return 0;
        }
        if (map.size() > 1) {
            typeError(error, allocator, "single element map", source, path,
                      namer);
            return -2;
        }
        const int id = TYPE::lookupSelectionId(map.firstName());
        if (id < 0) {
            return -13;
        }
        rc = target->makeSelection(id);
        if (rc) {
            return nestCode(rc, 3);
        }
        const DatumConversionUtil_PartConverter converter = {
            error, allocator, &namer, path, depth, nullptr, &map.firstValue()};
        rc = target->manipulateSelection(converter);
        return rc ? nestCode(rc, 4) : 0;
    }
    else {
        static_assert(!sizeof(TYPE *), "no conversion for this type");
        return -1;
    }
}

}  // namespace meft

#endif
