#ifndef INCLUDED_ZUKM_SCRIPTAGGREGATEUTIL
#define INCLUDED_ZUKM_SCRIPTAGGREGATEUTIL

// Fills schema-driven aggregates from script values: the codec adapter
// fills an aggregate from what a script handed it before encoding it as
// XML, JSON or BER.  The script value is walked through a `zuku::Reader`
// and the aggregate in step, field by field and element by element:
//
// - null and undefined make a nullable aggregate null;
// - int, int64, bool, double, string, Date and Time go through the
//   aggregate's typed setters; a Datetime gives its date to a DATE or
//   DATETZ aggregate, its time to a TIME or TIMETZ one, itself otherwise;
// - an array fills an array aggregate element by element, growing it
//   first and shrinking it after, so that it ends with the script array's
//   length;
// - an object (or map) fills a record's fields by name, selects a choice
//   by name, or, in an array aggregate, addresses the element whose index
//   is the property's int value; a null target is given its default first.
//
// The first failure ends the walk and leaves exactly one ERROR datum in the
// call result, with the aggregate filled as far as it got: code 5
// (UNEXPECTED_TYPE) for a value of the wrong form ("Value is not
// nullable.", "Reader type '<name>' is unsupported.", "Error copying map
// into scalar aggregate field."), code 1 for whatever the aggregate refuses
// (its own message) and for a field that cannot be selected or found.  The
// text is the message, " from " and the path of the value in the script
// argument.  A value nested deeper than `k_MAX_DEPTH`, or a script object
// met again inside itself, fails with code 5 ("Value nested too deeply",
// "Value contains itself") instead of recursing without end.  Nothing
// throws but for memory.
//
// Reader type names in the messages: null, int, double, string, bool,
// error, Date, Time, Datetime, DatetimeInterval, int64, userdefined, Array,
// Map, binary, undefined, Function.
//
// A `NativeValueHandler` may take over object values that wrap a native
// object (the codec adapter stores a blob's bytes into a CHAR_ARRAY and a
// zoned date-time as its UTC DATETIME); an ERROR it leaves in the call
// result is raised again with the reader's path and its own code.
//
// Thread safety: the script thread (the reader's).
//
//   kemd::ManagedDatum result(context->allocator());
//   zukm::ScriptAggregateUtil::setValue(&result, message, reader);
//   if (result.datum().type() == kemd::Datum::e_ERROR) { ... }

#include <functional>
#include <string_view>

class kezm_Aggregate;

namespace kemd {
class ManagedDatum;
}
namespace zukp {
class GarbageCollectable;
}
namespace zuku {
class Reader;
}

namespace zukm {

// (call result, aggregate, native object) -> whether the handler consumed
// the value; it may leave an ERROR datum in the call result.
typedef std::function<bool(kemd::ManagedDatum       *callResult,
                           const kezm_Aggregate     &aggregate,
                           zukp::GarbageCollectable *nativeObject)>
    NativeValueHandler;

struct ScriptAggregateUtil {
    // How many levels of arrays and objects a fill descends.
    static constexpr int k_MAX_DEPTH = 100;

    // Fills `aggregate` from the value under `reader`; on failure leaves
    // the ERROR datum in `*callResult` (which is otherwise untouched).
    static void setValue(kemd::ManagedDatum       *callResult,
                         const kezm_Aggregate     &aggregate,
                         const zuku::Reader       &reader,
                         const NativeValueHandler &handler =
                                                      NativeValueHandler());

    // The array step of `setValue` for an array value.
    static void setArray(kemd::ManagedDatum       *callResult,
                         const kezm_Aggregate     &aggregate,
                         const zuku::Reader       &reader,
                         const NativeValueHandler &handler =
                                                      NativeValueHandler());

    // The object step of `setValue` for an object or map value.
    static void setRecord(kemd::ManagedDatum       *callResult,
                          const kezm_Aggregate     &aggregate,
                          const zuku::Reader       &reader,
                          const NativeValueHandler &handler =
                                                      NativeValueHandler());

    // The part of `aggregate` that the property `name` of the value under
    // `reader` fills: a choice's selection (made), or a record's field
    // (through unnamed fields).  On failure the ERROR datum is left in
    // `*callResult` and the empty aggregate returned.
    static kezm_Aggregate selectField(kemd::ManagedDatum   *callResult,
                                      const kezm_Aggregate &aggregate,
                                      const zuku::Reader   &reader,
                                      std::string_view      name);

    // The name of a reader type in the messages above ("(unknown)" outside
    // 0 .. 16).
    static const char *readerTypeName(int type);
};

}  // namespace zukm

#endif
