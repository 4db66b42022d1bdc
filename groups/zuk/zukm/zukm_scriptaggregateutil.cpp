/*
 * Copies a script value into an aggregate by walking both together, and turns the first conversion
 * failure into an error datum. The public functions run a fresh Filler inside guarded, which
 * catches the conversion exception thrown below it and writes it to the call result.
 * Filler::setValue switches on the reader's type: scalars are stored at once, while arrays and
 * maps go to setArray and setRecord, which call setValue again for their parts. The Filler's stack
 * of open containers bounds that recursion, so each container step pairs enter with leave.
 */
#include <zukm_scriptaggregateutil.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>

#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>

#include <kezm_aggregate.h>
#include <konm_elemtype.h>
#include <konm_fielddef.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_datetime.h>
#include <kyrs_assert.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace zukm {
namespace {

typedef konm_ElemType T;

const int k_CODE_UNSPECIFIED = zukt::ErrorCode::e_UNSPECIFIED_ERROR;  // 1
const int k_CODE_UNEXPECTED  = zukt::ErrorCode::e_UNEXPECTED_TYPE;    // 5

// The path comes from the reader passed in, so pass the one on the value at fault: a property's
// reader gives "msg.i", its parent's gives "msg".
[[noreturn]] void raiseAt(const zuku::Reader &reader, int code,
                          std::string_view message)
{
    zukt::ConversionException::raise(reader.path(), code, message,
                                     reader.allocator());
}

// Raises the aggregate's error (code 1, its own text) when `result` is an
// error aggregate.
void check(const kezm_Aggregate &result, const zuku::Reader &reader)
{
    if (result.hasError()) {
        raiseAt(reader, k_CODE_UNSPECIFIED, result.errorDescription());
    }
}

// These types take a name through makeSelection rather than field. CHOICE_ARRAY is an array type
// as well, so selectField exempts it from its array refusal.
bool isChoiceType(int type)
{
    return type == T::CHOICE || type == T::CHOICE_ARRAY
           || type == T::CHOICE_ARRAY_ITEM;
}

// One fill: the handler, and the script objects from the root to the
// current value (to refuse a value that contains itself).
class Filler {
  public:
    // Keeps a reference, so the handler must outlive the Filler. The public functions meet this
    // with a temporary Filler inside the call.
    explicit Filler(const NativeValueHandler &handler)
    : d_handler(handler)
    , d_depth(0)
    {}

    void setValue(kemd::ManagedDatum   *callResult,
                  const kezm_Aggregate &aggregate,
                  const zuku::Reader   &reader);
    void setArray(kemd::ManagedDatum   *callResult,
                  const kezm_Aggregate &aggregate,
                  const zuku::Reader   &reader);
    void setRecord(kemd::ManagedDatum   *callResult,
                   const kezm_Aggregate &aggregate,
                   const zuku::Reader   &reader);
    static kezm_Aggregate selectField(const kezm_Aggregate &aggregate,
                                      const zuku::Reader   &reader,
                                      std::string_view      name);

  private:
    // Enters the container under `reader`, refusing one level too many or
    // a script object already being filled.
    void enter(const zuku::Reader &reader);
    // Skipped when a fill throws. The count is then stale, but the Filler is not used again after
    // a failure.
    void leave() { --d_depth; }

    // Whether the handler consumed the value under `reader` (raising the
    // error it left, if any).
    bool handled(kemd::ManagedDatum   *callResult,
                 const kezm_Aggregate &aggregate,
                 const zuku::Reader   &reader);

    const NativeValueHandler &d_handler;
    // The number of open containers, 0 to k_MAX_DEPTH, and also the next free slot in `d_objects`.
    int                       d_depth;
    // Slots below `d_depth` hold the open containers, outermost first; null stands for one that is
    // not a script object. The pointers are compared, never followed.
    const void               *d_objects[ScriptAggregateUtil::k_MAX_DEPTH + 1];
};

void Filler::enter(const zuku::Reader &reader)
{
    // With a limit of 100, the hundredth container enters at depth 99 and the next one is refused.
    // Testing first keeps the write below inside the array.
    if (d_depth >= ScriptAggregateUtil::k_MAX_DEPTH) {
        raiseAt(reader, k_CODE_UNEXPECTED, "Value nested too deeply");
    }
    const kemd::Datum &value  = reader.value();
    const void        *object = nullptr;
    if (value.type() == kemd::Datum::e_USERDEFINED
        && value.theUdt().type() == 1) {
        object = value.theUdt().data();
        // Compares open ancestors only, so [row, row] is accepted: the first row has left before
        // the second enters.
        for (int i = 0; i < d_depth; ++i) {
            if (d_objects[i] == object) {
                raiseAt(reader, k_CODE_UNEXPECTED, "Value contains itself");
            }
        }
    }
    d_objects[d_depth++] = object;
}

bool Filler::handled(kemd::ManagedDatum   *callResult,
                     const kezm_Aggregate &aggregate,
                     const zuku::Reader   &reader)
{
    const kemd::Datum &value = reader.value();
    // The UDT type has to be tested before the cast below, because 1 is what marks the pointer as
    // a ScriptObject. A false result sends the value on to setRecord.
    if (!d_handler || value.type() != kemd::Datum::e_USERDEFINED
        || value.theUdt().type() != 1) {
        return false;
    }
    zukp::GarbageCollectable *native =
        static_cast<zukp::ScriptObject *>(value.theUdt().data())
            ->hostedObject();
    if (!native || !d_handler(callResult, aggregate, native)) {
        return false;
    }
    if (callResult->datum().type() == kemd::Datum::e_ERROR) {
        // The exception is built before the clear, since its code and message are read from the
        // datum being cleared. The path is added here because the handler is not given the reader.
        const kemd::DatumError error = callResult->datum().theError();
        zukt::ConversionException exception(error.code(), error.message(),
                                            reader.path(),
                                            reader.allocator());
        callResult->clear();
        throw exception;
    }
    return true;
}

void Filler::setValue(kemd::ManagedDatum   *callResult,
                      const kezm_Aggregate &aggregate,
                      const zuku::Reader   &reader)
{
    const int type = reader.type();
    switch (type) {
      case zuku::Reader::e_NULL:
      case zuku::Reader::e_UNDEFINED: {
        const konm_FieldDef *field = aggregate.fieldDefinition();
        // An aggregate without a field definition counts as not nullable.
        if (!field || !field->isNullable()) {
            raiseAt(reader, k_CODE_UNEXPECTED, "Value is not nullable.");
        }
        aggregate.makeNull();
        check(aggregate, reader);
        return;
      }
      case zuku::Reader::e_INT:
        return check(aggregate.storeValue(reader.asInt()), reader);
      case zuku::Reader::e_INT64:
        return check(aggregate.storeValue(reader.asInt64()), reader);
      case zuku::Reader::e_BOOL:
        return check(aggregate.storeValue(reader.asBool()), reader);
      case zuku::Reader::e_DOUBLE:
        return check(aggregate.storeValue(reader.asDouble()), reader);
      case zuku::Reader::e_STRING:
        return check(aggregate.storeValue(reader.asString()), reader);
      case zuku::Reader::e_DATE:
        return check(aggregate.storeValue(reader.asDate()), reader);
      case zuku::Reader::e_TIME:
        return check(aggregate.storeValue(reader.asTime()), reader);
      case zuku::Reader::e_DATETIME: {
        const kemt::Datetime value = reader.asDatetime();
        // The aggregate's type picks the part stored: 2020-05-06 07:08:09 gives 2020-05-06 to a
        // DATETZ and 07:08:09 to a TIMETZ. Other types are offered the whole value and may refuse
        // it.
        switch (aggregate.dataType()) {
          case T::DATE:
          case T::DATETZ:
            return check(aggregate.storeValue(value.date()), reader);
          case T::TIME:
          case T::TIMETZ:
            return check(aggregate.storeValue(value.time()), reader);
          default:
            return check(aggregate.storeValue(value), reader);
        }
      }
      case zuku::Reader::e_ARRAY:
        return setArray(callResult, aggregate, reader);
      case zuku::Reader::e_MAP:
        // Asked before setRecord because a wrapped native object may be meant for a scalar, which
        // setRecord refuses outright.
        if (handled(callResult, aggregate, reader)) {
            return;
        }
        return setRecord(callResult, aggregate, reader);
      default:
        raiseAt(reader, k_CODE_UNEXPECTED,
                "Reader type '"
                    + std::string(ScriptAggregateUtil::readerTypeName(type))
                    + "' is unsupported.");
    }
}

void Filler::setArray(kemd::ManagedDatum   *callResult,
                      const kezm_Aggregate &aggregate,
                      const zuku::Reader   &reader)
{
    enter(reader);
    const int  n       = reader.length();
    const bool isArray = T::isArrayType(aggregate.dataType());
    // A longer array is left alone until its elements are filled. A non-array goes to resize even
    // when the script array is empty, so that case gets the aggregate's answer too.
    if (!isArray || aggregate.length() < n) {
        // Not an array: the resize reports what the aggregate is.
        check(aggregate.resize(n), reader);
    }
    for (int i = 0; i < n; ++i) {
        const kezm_Aggregate element = aggregate.elementAt(i);
        const zuku::Reader   item    = reader.element(i);
        check(element, item);
        setValue(callResult, element, item);
    }
    // Five elements filled from [7, 8] are overwritten at 0 and 1, then cut to 2. A failure in the
    // loop skips this step and leaves the surplus in place.
    if (isArray && aggregate.length() > n) {
        check(aggregate.resize(n), reader);
    }
    leave();
}

kezm_Aggregate Filler::selectField(const kezm_Aggregate &aggregate,
                                   const zuku::Reader   &reader,
                                   std::string_view      name)
{
    const int        type = aggregate.dataType();
    const std::string text(name);
    if (T::isArrayType(type) && type != T::CHOICE_ARRAY) {
        raiseAt(reader, k_CODE_UNSPECIFIED,
                "Attempted to set array element using field name '" + text
                    + "'.");
    }
    if (isChoiceType(type)) {
        // Unlike the lookup below, this changes the aggregate, and nothing here undoes the
        // selection if filling it fails later.
        const kezm_Aggregate selection = aggregate.makeSelection(text.c_str());
        if (selection.hasError()) {
            raiseAt(reader, k_CODE_UNSPECIFIED,
                    "Field '" + text + "' selection failed.");
        }
        return selection;
    }
    const kezm_Aggregate field = aggregate.field(text.c_str());
    if (field.hasError()) {
        raiseAt(reader, k_CODE_UNSPECIFIED,
                "Field '" + text + "' lookup failed.");
    }
    return field;
}

void Filler::setRecord(kemd::ManagedDatum   *callResult,
                       const kezm_Aggregate &aggregate,
                       const zuku::Reader   &reader)
{
    if (T::isScalarType(aggregate.dataType())) {
        raiseAt(reader, k_CODE_UNEXPECTED,
                "Error copying map into scalar aggregate field.");
    }
    enter(reader);
    std::pmr::vector<std::pmr::string> names(reader.allocator());
    reader.propertyNames(&names);
    const int  count   = int(names.size());
    const bool isArray = T::isArrayType(aggregate.dataType());
    if (isArray && aggregate.length() < count) {
        check(aggregate.resize(count), reader);
    }
    for (const std::pmr::string &name : names) {
        // Read before the target is looked up, so a property whose read throws leaves its field or
        // selection as it was.
        const zuku::Reader property = reader.property(name);
        // In an array, an int property is both the index and the value then stored: {second: 1}
        // writes 1 to element 1. Other properties go by name, which selectField refuses for arrays
        // except a CHOICE_ARRAY.
        kezm_Aggregate     target =
            isArray && property.type() == zuku::Reader::e_INT
                ? aggregate.elementAt(property.asInt())
                : selectField(aggregate, reader, name);
        check(target, property);
        const bool wasNull = target.isNull();
        if (wasNull) {
            target.makeValue();
        }
        try {
            setValue(callResult, target, property);
        }
        catch (...) {
            // A target that was null before a failed fill stays null.
            if (wasNull) {
                target.makeNull();
            }
            // Passed on so that each enclosing setRecord can restore its own null target as the
            // walk unwinds.
            throw;
        }
    }
    if (isArray && aggregate.length() > count) {
        check(aggregate.resize(count), reader);
    }
    leave();
}

// Runs `step`, storing a conversion failure in `*callResult`.
template <class STEP>
void guarded(kemd::ManagedDatum *callResult, const STEP &step)
{
    KYRS_ASSERT(callResult);
    // Other exceptions, such as one from allocation, pass through to the caller.
    try {
        // Success writes nothing to the call result here, so a caller must pass it in empty to
        // tell success from failure.
        step();
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionErrorDatum(callResult, exception);
    }
}

}  // close unnamed namespace

const char *ScriptAggregateUtil::readerTypeName(int type)
{
    // Indexed by the reader's type number, so the order must follow that numbering. The bound
    // comes from the table: 17 names make 16 the last valid index.
    static const char *const k_NAMES[] = {
        "null",     "int",              "double", "string", "bool",
        "error",    "Date",             "Time",   "Datetime",
        "DatetimeInterval", "int64",    "userdefined",
        "Array",    "Map",              "binary", "undefined", "Function"};
    return type >= 0 && type < int(sizeof k_NAMES / sizeof *k_NAMES)
               ? k_NAMES[type]
               : "(unknown)";
}

void ScriptAggregateUtil::setValue(kemd::ManagedDatum       *callResult,
                                   const kezm_Aggregate     &aggregate,
                                   const zuku::Reader       &reader,
                                   const NativeValueHandler &handler)
{
    guarded(callResult, [&] {
        Filler(handler).setValue(callResult, aggregate, reader);
    });
}

void ScriptAggregateUtil::setArray(kemd::ManagedDatum       *callResult,
                                   const kezm_Aggregate     &aggregate,
                                   const zuku::Reader       &reader,
                                   const NativeValueHandler &handler)
{
    // Goes past the type switch, so the caller must already know that the reader is on an array.
    guarded(callResult, [&] {
        Filler(handler).setArray(callResult, aggregate, reader);
    });
}

void ScriptAggregateUtil::setRecord(kemd::ManagedDatum       *callResult,
                                    const kezm_Aggregate     &aggregate,
                                    const zuku::Reader       &reader,
                                    const NativeValueHandler &handler)
{
    // Goes past the type switch and so does not offer the outermost value to the handler; values
    // nested in it are still offered.
    guarded(callResult, [&] {
        Filler(handler).setRecord(callResult, aggregate, reader);
    });
}

kezm_Aggregate ScriptAggregateUtil::selectField(
                                          kemd::ManagedDatum   *callResult,
                                          const kezm_Aggregate &aggregate,
                                          const zuku::Reader   &reader,
                                          std::string_view      name)
{
    kezm_Aggregate result;
    // The assignment does not happen when selectField throws, which is how a failure returns the
    // empty aggregate.
    guarded(callResult,
            [&] { result = Filler::selectField(aggregate, reader, name); });
    return result;
}

}  // namespace zukm
