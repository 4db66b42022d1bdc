/*
 * Gives typed, checked access to a script value: a Reader wraps a copy of one datum, and a value
 * of the wrong kind ends in a ConversionException that names the path to it. The as methods accept
 * just the exact type, while toInt and toInt64 convert. element and property descend by making a
 * child Reader with a path one step longer. A read from a live script object uses a fresh
 * CallContext, which has to be checked before the answer is used. Datums and path steps made here
 * are left to the allocator, so it must outlive the readers.
 */
#include <zuku_reader.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_valueconverter.h>

#include <zukp_scriptobject.h>

#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>

#include <meft_objectpath.h>

#include <mefs_memoutstream.h>

#include <kemd_datumconvertutil.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace zuku {
namespace {

// A new `TYPE` made from `arguments` in `allocator`, never freed (the
// reader's allocator is an arena).
template <class TYPE, class... ARGS>
TYPE *makeIn(kyrma::Allocator *allocator, ARGS &&...arguments)
{
    // No destructor runs for the object either, so TYPE must not hold anything that its destructor
    // would have to release.
    void *memory = allocator->allocate(sizeof(TYPE));
    if (!memory) {
        throw std::bad_alloc();
    }
    return ::new (memory) TYPE(std::forward<ARGS>(arguments)...);
}

// A copy of `text` in `allocator`, so that a path element does not depend
// on the caller's string.
std::string_view copyText(std::string_view text, kyrma::Allocator *allocator)
{
    // An empty name takes no memory; its view has a null data pointer and length 0.
    if (text.empty()) {
        return std::string_view();
    }
    char *copy = static_cast<char *>(allocator->allocate(text.size()));
    if (!copy) {
        throw std::bad_alloc();
    }
    std::memcpy(copy, text.data(), text.size());
    return std::string_view(copy, text.size());
}

// The element count a script object gives in `context`, or 0 when it gave
// no integer.
int elementCount(const kemd::Datum &answer)
{
    // With a count of 0 every index is out of range, so element refuses them all on such an
    // object.
    int count = 0;
    return kemd::DatumConvertUtil::toInt(&count, answer) == 0 ? count : 0;
}

}  // namespace

const char *Reader::typeName(int type)
{
    // type passes most datum type codes through unchanged, so the plain names here must have the
    // same numbers as the datum types. That is also why the default branch can hand other codes to
    // the datum's own table.
    switch (type) {
      case e_NULL:              return "null";
      case e_INT:               return "int";
      case e_DOUBLE:            return "double";
      case e_STRING:            return "string";
      case e_BOOL:              return "bool";
      case e_DATE:              return "Date";
      case e_TIME:              return "Time";
      case e_DATETIME:          return "Datetime";
      case e_DATETIME_INTERVAL: return "DatetimeInterval";
      case e_INT64:             return "int64";
      case e_ARRAY:             return "Array";
      case e_MAP:               return "Map";
      case e_UNDEFINED:         return "undefined";
      case e_FUNCTION:          return "Function";
      default:
        // ERROR, USERDEFINED, BINARY: their datum type names.
        return kemd::Datum::typeName(type);
    }
}

Reader::Reader(kyrma::Allocator       *allocator,
               const kemd::Datum      &value,
               const meft::ObjectPath *path,
               zukp::ScriptObject     *owner)
: d_value_p(nullptr)
, d_path_p(path)
, d_owner_p(owner)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
    // The copy lives in the allocator and not inside the Reader, so the caller's datum may go away
    // and the copy keeps its address when a child Reader is returned by value.
    d_value_p = makeIn<kemd::Datum>(d_allocator_p, value);
    if (!d_path_p) {
        d_path_p = meft::ObjectPath::processRoot();  // "<root>"
    }
}

// A null object is accepted here, but type then gives e_USERDEFINED, and asScriptObject, length
// and property throw.
Reader::Reader(kyrma::Allocator *allocator, zukp::ScriptObject *object)
: Reader(allocator, DatumUtil::createScriptObject(object))
{}

int Reader::type() const
{
    const kemd::Datum &value = *d_value_p;
    switch (value.type()) {
      // A decimal is reported as undefined, so isFalsy is true for it whatever its value, and
      // error texts call it undefined.
      case kemd::Datum::e_DECIMAL64:
        return e_UNDEFINED;
      case kemd::Datum::e_USERDEFINED:
        if (DatumUtil::isUndefined(value)) {
            return e_UNDEFINED;
        }
        // A script object datum with a null pointer does not enter this branch and ends as
        // e_USERDEFINED. Kinds other than array and function count as maps.
        if (zukp::ScriptObject *object = scriptObject()) {
            switch (object->kind()) {
              case zukp::ScriptObject::e_ARRAY:
                return e_ARRAY;
              case zukp::ScriptObject::e_FUNCTION:
                return e_FUNCTION;
              default:
                return e_MAP;
            }
        }
        return e_USERDEFINED;
      default:
        return value.type();
    }
}

bool Reader::asBool() const
{
    // Nothing is converted, so an integer 1 is refused. The check comes first because theBoolean
    // is meant for a boolean datum alone; the other as methods follow the same order.
    if (type() != e_BOOL) {
        throwExpected("bool");
    }
    return d_value_p->theBoolean();
}

int Reader::asInt() const
{
    // A 64-bit integer is refused even when its value is small; toInt accepts it.
    if (type() != e_INT) {
        throwExpected("integer");
    }
    return d_value_p->theInteger();
}

double Reader::asDouble() const
{
    if (type() != e_DOUBLE) {
        throwExpected("double");
    }
    return d_value_p->theDouble();
}

std::int64_t Reader::asInt64() const
{
    if (type() != e_INT64) {
        throwExpected("integer64");
    }
    return d_value_p->theInteger64();
}

int Reader::toInt() const
{
    const kemd::Datum &value = *d_value_p;
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
        return value.theInteger();
      case kemd::Datum::e_INTEGER64: {
        const std::int64_t wide = value.theInteger64();
        // Without the range test 4294967296 would narrow to 0 and pass for a real value.
        if (wide >= std::numeric_limits<int>::min()
            && wide <= std::numeric_limits<int>::max()) {
            return int(wide);
        }
      } break;
      case kemd::Datum::e_DOUBLE: {
        // NaN fails both comparisons; a whole number in range converts.
        const double number = value.theDouble();
        // Both int limits are exact as doubles, so 2147483647.0 passes and 2147483648.0 does not;
        // 2.5 is stopped by the trunc test. The range test also has to come before the cast, which
        // is undefined for a value that does not fit.
        if (number >= double(std::numeric_limits<int>::min())
            && number <= double(std::numeric_limits<int>::max())
            && number == std::trunc(number)) {
            return int(number);
        }
      } break;
      default:
        break;
    }
    // The cases that break end here too, so a number out of range is reported like a wrong type,
    // for example "Expected: int but received: double".
    throwExpected("int");
}

std::int64_t Reader::toInt64() const
{
    std::int64_t result = 0;
    if (kemd::DatumConvertUtil::toInt64(&result, *d_value_p) != 0) {
        throwExpected("int64");
    }
    return result;
}

// The view is no copy of the text, so the memory behind the datum has to outlive it.
std::string_view Reader::asString() const
{
    if (type() != e_STRING) {
        throwExpected("string");
    }
    // Inline strings point into the reader's own copy of the datum.
    return d_value_p->theString();
}

kemt::Date Reader::asDate() const
{
    if (type() != e_DATE) {
        throwExpected("date");
    }
    return d_value_p->theDate();
}

kemt::Time Reader::asTime() const
{
    if (type() != e_TIME) {
        throwExpected("time");
    }
    return d_value_p->theTime();
}

kemt::Datetime Reader::asDatetime() const
{
    if (type() != e_DATETIME) {
        throwExpected("datetime");
    }
    return d_value_p->theDatetime();
}

kemt::DatetimeInterval Reader::asDatetimeInterval() const
{
    if (type() != e_DATETIME_INTERVAL) {
        throwExpected("datetimeInterval");
    }
    return d_value_p->theDatetimeInterval();
}

zukp::ScriptObject *Reader::asScriptObject() const
{
    // Arrays and functions pass too; the type code and a non-null pointer are what counts.
    zukp::ScriptObject *object = scriptObject();
    if (!object) {
        throwExpected("object");
    }
    return object;
}

int Reader::length() const
{
    if (d_value_p->type() == kemd::Datum::e_ARRAY) {
        return d_value_p->theArray().length();
    }
    // A script object of whatever kind is asked for its count, so a plain object is not refused
    // here but has the length it reports.
    zukp::ScriptObject *object = scriptObject();
    if (!object) {
        throwExpected("array");
    }
    zukt::CallContext context(d_allocator_p);
    const kemd::Datum answer = object->numberOfElements(&context);
    // Must come before elementCount, which could turn a failed read into a length of 0.
    throwIfError(&context);
    return elementCount(answer);
}

Reader Reader::element(int index) const
{
    return element(index, d_allocator_p);
}

Reader Reader::element(int index, kyrma::Allocator *allocator) const
{
    // The child's datum and path step go into this allocator, so a caller can keep the memory for
    // an element apart from this reader's own.
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    if (d_value_p->type() == kemd::Datum::e_ARRAY) {
        const kemd::DatumArrayRef array = d_value_p->theArray();
        if (index < 0 || index >= array.length()) {
            throwInvalidIndex(index);
        }
        return Reader(allocator, array[index],
                      makeIn<meft::ObjectPath>(allocator, index, d_path_p),
                      nullptr);
    }
    zukp::ScriptObject *object = scriptObject();
    if (!object) {
        throwExpected("array");
    }
    // length asks the script object again on each call, so a loop over n elements costs n more
    // count reads. With 3 elements, -1 and 3 are both refused.
    if (index < 0 || index >= length()) {
        throwInvalidIndex(index);
    }
    zukt::CallContext context(allocator);
    const kemd::Datum value = object->getElement(&context, index);
    throwIfError(&context);
    // The object is passed on as the owner of the value read from it; an element of an ARRAY datum
    // has no owner.
    return Reader(allocator, value,
                  makeIn<meft::ObjectPath>(allocator, index, d_path_p), object);
}

Reader Reader::property(std::string_view name) const
{
    if (d_value_p->type() == kemd::Datum::e_MAP) {
        const kemd::Datum *found = d_value_p->theMap().find(name);
        // A missing key is no error but gives a reader on undefined. Going one step further from
        // there throws "Expected: map but received: undefined", with the path of the missing key.
        return child(found ? *found : DatumUtil::undefined(),
                     makeIn<meft::ObjectPath>(
                         d_allocator_p, copyText(name, d_allocator_p),
                         d_path_p),
                     nullptr);
    }
    zukp::ScriptObject *object = scriptObject();
    if (!object) {
        throwExpected("map");
    }
    zukt::CallContext context(d_allocator_p);
    const kemd::Datum value = object->getField(&context, name);
    // An error is raised with this reader's path and not the field's, because the child's path is
    // made only afterwards.
    throwIfError(&context);
    return child(value,
                 makeIn<meft::ObjectPath>(d_allocator_p,
                                          copyText(name, d_allocator_p),
                                          d_path_p),
                 object);
}

void Reader::propertyNames(std::pmr::vector<std::pmr::string> *names) const
{
    if (d_value_p->type() == kemd::Datum::e_MAP) {
        // Names are appended; those already in the caller's list stay.
        for (const kemd::DatumMapEntry &entry : d_value_p->theMap()) {
            names->emplace_back(entry.key());
        }
        return;
    }
    zukp::ScriptObject *object = scriptObject();
    if (!object) {
        throwExpected("map");
    }
    zukt::CallContext                  context(d_allocator_p);
    // The names go to a separate list first, so a read that leaves an error does not change the
    // caller's list.
    std::pmr::vector<std::pmr::string> fields(d_allocator_p);
    object->fieldNames(&context, &fields);
    throwIfError(&context);
    for (const std::pmr::string &field : fields) {
        names->emplace_back(field);
    }
}

bool Reader::hasProperty(std::string_view name) const
{
    std::pmr::vector<std::pmr::string> names(d_allocator_p);
    propertyNames(&names);
    // Only names are compared and no field is read, so a property that holds undefined counts as
    // present, which property cannot tell from a missing map key. Each call lists all the names
    // again.
    for (const std::pmr::string &candidate : names) {
        if (candidate == name) {
            return true;
        }
    }
    return false;
}

bool Reader::isFalsy() const
{
    const kemd::Datum &value = *d_value_p;
    // Containers are not falsy even when empty, nor is the string "0", which has a character; -0.0
    // equals 0.0 and so is falsy.
    switch (type()) {
      case e_UNDEFINED:
      case e_NULL:
        return true;
      case e_BOOL:
        return !value.theBoolean();
      case e_INT:
        return value.theInteger() == 0;
      case e_INT64:
        return value.theInteger64() == 0;
      case e_DOUBLE:
        return value.theDouble() == 0.0;  // false for NaN
      case e_STRING:
        return value.theString().empty();
      default:
        return false;
    }
}

// Callers use the datum or the object right after their check, and toInt has no return after it,
// so this must not come back to them.
void Reader::throwExpected(std::string_view expected) const
{
    mefs::MemOutStream stream(d_allocator_p);
    stream << "Expected: " << expected
           << " but received: " << typeName(type());
    zukt::ConversionException::raise(d_path_p,
                                     zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                                     stream.str(), d_allocator_p);
}

void Reader::throwIfError(const zukt::CallContext *context) const
{
    // The code and message of the pending error are kept; the path added is that of the reader
    // that made the read.
    if (context->hasError()) {
        const kemd::DatumError error = context->pendingError();
        zukt::ConversionException::raise(d_path_p, error.code(),
                                         error.message(), d_allocator_p);
    }
}

zukp::ScriptObject *Reader::scriptObject() const
{
    // A wrong type code and a null pointer both come out as null, so callers need just one test.
    return DatumUtil::isScriptObject(*d_value_p)
               ? DatumUtil::scriptObject(*d_value_p)
               : nullptr;
}

Reader Reader::child(const kemd::Datum      &value,
                     const meft::ObjectPath *path,
                     zukp::ScriptObject     *owner) const
{
    // Uses the reader's own allocator, so everything reached through property shares memory with
    // its parent.
    return Reader(d_allocator_p, value, path, owner);
}

void Reader::throwInvalidIndex(int index) const
{
    // The path raised is that of the container; the index appears in the text alone, as in
    // "invalid index: 7".
    mefs::MemOutStream stream(d_allocator_p);
    stream << std::dec << "invalid index: " << index;
    zukt::ConversionException::raise(d_path_p,
                                     zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                                     stream.str(), d_allocator_p);
}

template <>
void Reader::readValue(std::pmr::u16string *result) const
{
    // Working memory for the conversion; the text itself goes to *result.
    kemma::LocalSequentialAllocator<256> arena(d_allocator_p);
    zukt::CallContext                    context(&arena);
    kemd::DatumError                     failure;
    if (ValueConverter::toWideString(&failure, &arena, result, *d_value_p,
                                     d_path_p, &CallUtil::scriptTypeName)) {
        // A failed conversion is put into the context so that the test below raises it.
        context.copyError(failure);
    }
    if (context.hasError()) {
        // The text names the path already: the exception carries none.
        const kemd::DatumError error = context.pendingError();
        zukt::ConversionException::raise(nullptr, error.code(),
                                         error.message(), d_allocator_p);
    }
}

}  // namespace zuku
