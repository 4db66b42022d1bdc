/*
 * Converts kemd::Datum values, map datums and script objects alike, into HTTP request records and
 * option records, and HTTP response records back into datums. Reads come in two linked styles:
 * `fromDatum` walks a record's keys through a zuku::Reader and leaves an ERROR datum on failure,
 * while `convert` returns a nonzero status and fills a DatumError. Nested records alternate
 * between the two, so a failure deep inside is thrown, caught and thrown again at each record
 * level. Targets are changed in place, and fields read before a failure keep their new values.
 * Writes fill a reused slot and hand its content to a builder.
 */
#include <zukm_httpdatumconversion.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>

#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>

#include <klanet_routeoverride.h>
#include <klanet_serviceinformation.h>
#include <klanet_useridentification.h>

#include <kemb_stringutil.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datumarrayutil.h>
#include <kemd_datummapbuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_iso8601util.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace zukm {
namespace {

using Conv = HttpDatumConversion;

const int k_UNSPECIFIED = zukt::ErrorCode::e_UNSPECIFIED_ERROR;  // 1
const int k_UNEXPECTED  = zukt::ErrorCode::e_UNEXPECTED_TYPE;    // 5

const char k_UNSAFE_TEXT[] = "Header text must not contain CR, LF or NUL";
const char k_BAD_METHOD[] =
                       "Unable to convert to kivnet_HttpRequestMethod::Value";
const char k_BAD_ENCODING[] =
                    "Unable to convert to kivnet_HttpTransferEncoding::Value";
const char k_BAD_EXTENDED[] =
                       "Supports only strings and array of strings as values";

// Script values (undefined, script objects) are named as scripts know them.
const meft::UserTypeNamer &namer()
{
    // Built on the first call and shared afterwards; C++ makes the initialization of a
    // function-local static safe between threads.
    static const meft::UserTypeNamer s_namer(&zuku::CallUtil::scriptTypeName);
    return s_namer;
}

// Fills `*result` with `code` and a copy of `text` in `allocator`; -1.
int fail(kemd::DatumError *result,
         kyrma::Allocator *allocator,
         int               code,
         std::string_view  text)
{
    *result = meft::DatumConversionUtil::makeError(allocator, code, text);
    // The constant return lets a caller fill the error and leave in one statement, `return
    // fail(...)`.
    return -1;
}

// Copies the error `held` (an ERROR datum) into `*result`; -1.
int failWith(kemd::DatumError  *result,
             kyrma::Allocator  *allocator,
             const kemd::Datum &held)
{
    // The text is copied by `fail` because `held` normally belongs to a local ManagedDatum of the
    // caller, which ends before the caller's own caller looks at `*result`.
    const kemd::DatumError error = held.theError();
    return fail(result, allocator, error.code(), error.message());
}

// Throws with the reader's own path. As this never returns, the code after a call may rely on the
// checked condition without an `else`.
[[noreturn]] void raise(const zuku::Reader &reader, int code,
                        std::string_view text)
{
    zukt::ConversionException::raise(reader.path(), code, text,
                                     reader.allocator());
}

// Unpacks a DatumError that a status-returning conversion filled, so that its code and text go on
// as an exception.
[[noreturn]] void raise(const zuku::Reader     &reader,
                        const kemd::DatumError &error)
{
    raise(reader, error.code(), error.message());
}

// Whether `text` could end a header line or the request line early.
bool isUnsafe(std::string_view text)
{
    // The length 3 is spelled out because a view built from the bare literal would stop at the NUL
    // and search for CR and LF alone.
    return text.find_first_of(std::string_view("\r\n\0", 3))
           != std::string_view::npos;
}

// A string for a request: the "string" rules, then the wire's.
int readText(kemd::DatumError       *result,
             kyrma::Allocator       *allocator,
             std::pmr::string       *target,
             const kemd::Datum      &value,
             const meft::ObjectPath *path)
{
    // The type is checked first, since `theString()` may be called only on a STRING datum. On both
    // failures `*target` keeps its old text.
    if (value.type() != kemd::Datum::e_STRING) {
        // Through the namer, so that script values are named.
        return meft::DatumConversionUtil::typeError(result, allocator,
                                                    "string", value, path,
                                                    namer());
    }
    const std::string_view text = value.theString();
    if (isUnsafe(text)) {
        // The error text says nothing of where the value was; callers that hold a reader add its
        // path when they raise. A value such as "a\r\nb" ends here.
        return fail(result, allocator, k_UNSPECIFIED, k_UNSAFE_TEXT);
    }
    // Copies the characters into the target's own memory resource, so the field does not depend on
    // the life of the datum.
    target->assign(text);
    return 0;
}

// The allocator of a record's members (records are made with ours).
kyrma::Allocator *allocatorOf(std::pmr::memory_resource *resource)
{
    // The cast gives null when the resource is not a kyrma::Allocator, for instance a standard pmr
    // resource, and `orDefault` is there for that case.
    return kyrma::DefaultAllocator::orDefault(
                                 dynamic_cast<kyrma::Allocator *>(resource));
}

// Raises `error`, whose text `allocator` holds, with the property's path;
// the text is freed once the exception has its copy.
[[noreturn]] void raiseAndFree(const zuku::Reader     &property,
                               const kemd::DatumError &error,
                               kyrma::Allocator       *allocator)
{
    // The exception must be built before the deallocation below, because `error.message()` is only
    // a view of the text that is about to be freed.
    zukt::ConversionException exception(error.code(), error.message(),
                                        property.path(),
                                        property.allocator());
    // An empty message has no text to give back. The const_cast is needed because the view exposes
    // const characters while `deallocate` takes a plain pointer.
    if (!error.message().empty()) {
        allocator->deallocate(const_cast<char *>(error.message().data()));
    }
    throw exception;
}

// ---- Property reads: raise with the property's path.  `allocator` is
// the record's, for fresh optional values.

void readField(const zuku::Reader &property,
               std::pmr::string   *field,
               kyrma::Allocator   *)
{
    // The error text is made in the property's allocator and not in the record's, so this overload
    // uses plain `raise` and frees nothing, unlike the template below.
    kemd::DatumError error;
    if (readText(&error, property.allocator(), field, property.value(),
                 property.path())) {
        raise(property, error);
    }
}

// A non-template overload, so it is preferred to the template for `int` fields. The unnamed last
// parameter is there to give the overloads one shape for `readKey`.
void readField(const zuku::Reader &property, int *field, kyrma::Allocator *)
{
    kemd::DatumError error;
    if (meft::DatumConversionUtil::toInt(&error, property.allocator(), field,
                                         property.value(), property.path(),
                                         namer())) {
        raise(property, error);
    }
}

void readField(const zuku::Reader &property,
               std::optional<int> *field,
               kyrma::Allocator   *)
{
    // Goes to the Reader::readValue specialization at the end of the code, which comes back to the
    // `int` overload above once it has ruled out nil and undefined.
    property.readValue(field);
}

void readField(const zuku::Reader &property,
               Conv::Method       *field,
               kyrma::Allocator   *)
{
    // Also served by a Reader::readValue specialization, which raises with this property's path.
    property.readValue(field);
}

// Takes the field types that have no overload above: optional values, lists and nested records.
// The choice of `Conv::convert` by the type of `field` is what makes one `readKey` line work for
// all of them.
template <class FIELD>
void readField(const zuku::Reader &property,
               FIELD              *field,
               kyrma::Allocator   *allocator)
{
    // Here the record's allocator serves two ends, the fresh values placed in the field and the
    // text of a possible error. That allocator may outlive this read by far, so the text has to be
    // freed explicitly on the way out.
    kemd::DatumError error;
    if (Conv::convert(&error, allocator, field, property.value(),
                      property.path())) {
        raiseAndFree(property, error, allocator);
    }
}

// Reads the property `key` of `record` into `field` unless it is falsy.
template <class FIELD>
void readKey(const zuku::Reader &record,
             const char         *key,
             FIELD              *field,
             kyrma::Allocator   *allocator)
{
    // A falsy property is skipped and does not reset the field, so reading into a record that
    // already holds values leaves such a field as it was.
    const zuku::Reader property = record.property(key);
    if (!property.isFalsy()) {
        readField(property, field, allocator);
    }
}

// Runs `body` on a reader of `value`; a conversion failure becomes the
// ERROR datum in `*error`, its path appended.
template <class BODY>
void readRecord(kemd::ManagedDatum     *error,
                const kemd::Datum      &value,
                const meft::ObjectPath *path,
                BODY                  &&body)
{
    // Declared outside the try block so that it is still alive in the handler: exceptions raised
    // through a reader are given the reader's allocator, and their text may lie in this arena.
    kemma::LocalSequentialAllocator<256> arena;
    try {
        const zuku::Reader reader(&arena, value, path);
        // The body writes straight into the caller's record. When it throws at its third key, the
        // first two fields have already been changed and are not rolled back.
        body(reader);
    }
    catch (const zukt::ConversionException &exception) {
        // Conversion failures are the one kind handled here; others, such as a failed allocation,
        // pass on to the caller. `*error` is not touched on success, so callers that test it
        // afterwards must pass one that holds no error.
        zuku::CallUtil::setConversionErrorDatum(error, exception);
    }
}

// A record read in the conversion-result convention.
template <class RECORD>
int convertRecord(kemd::DatumError       *result,
                  kyrma::Allocator       *allocator,
                  RECORD                 *target,
                  const kemd::Datum      &value,
                  const meft::ObjectPath *path)
{
    // `fromDatum` returns void, so the type of this fresh datum is the one sign of failure. It
    // would be misread if a datum with an older error were reused.
    kemd::ManagedDatum error(allocator);
    Conv::fromDatum(&error, target, value, path);
    if (error.datum().type() == kemd::Datum::e_ERROR) {
        // The error datum ends with this function; `failWith` moves its code and a copy of its
        // text into memory the caller can free.
        return failWith(result, allocator, error.datum());
    }
    return 0;
}

bool isAbsent(const kemd::Datum &value)
{
    // Just these two count as absent. An empty string, a zero or false is a value here and goes on
    // to the conversion.
    return value.type() == kemd::Datum::e_NIL
           || zuku::DatumUtil::isUndefined(value);
}

// The optional kinds: null for undefined and nil, else a fresh default
// (made of `args`) made present and converted by `convertValue`.
template <class TYPE, class CONVERT, class... ARGS>
int convertOptional(std::optional<TYPE> *target,
                    const kemd::Datum   &value,
                    CONVERT            &&convertValue,
                    ARGS &&...args)
{
    // An absent value is a success that empties the optional, dropping what it held before.
    if (isAbsent(value)) {
        target->reset();
        return 0;
    }
    // The old value is destroyed before the new one is read. If the conversion then fails, the
    // optional stays present with its default or a partly read value, so a caller must go by the
    // status and not by `has_value()`.
    target->emplace(std::forward<ARGS>(args)...);
    // The converter receives a plain pointer to the value inside the optional, so it need not know
    // about optionals.
    return convertValue(&**target);
}

// Appends the elements of an array datum or array-like script object,
// each appended by `element` (reader of the element, the list) unless it
// fails; a failure of the script object is returned as it reported it.
template <class TYPE, class ELEMENT>
int convertList(kemd::DatumError       *result,
                kyrma::Allocator       *allocator,
                Conv::List<TYPE>       *target,
                const kemd::Datum      &value,
                const meft::ObjectPath *path,
                ELEMENT               &&element)
{
    // Script objects of every kind get past this test; whether one can be read as a list is found
    // out by the Reader calls below.
    if (value.type() != kemd::Datum::e_ARRAY
        && !zuku::DatumUtil::isScriptObject(value)) {
        return meft::DatumConversionUtil::typeError(result, allocator,
                                                    "array", value, path,
                                                    namer());
    }
    // Holds the readers' working memory and outlives the try block, as in `readRecord`.
    kemma::LocalSequentialAllocator<256> arena;
    try {
        const zuku::Reader list(&arena, value, path);
        const int          length = list.length();
        // Elements are added behind existing ones and the list is not cleared: with 2 elements
        // present and an array of 3, room for 5 is reserved.
        target->reserve(target->size() + std::size_t(length));
        for (int i = 0; i < length; ++i) {
            // `element` has filled `*result` itself when it returns nonzero, so the status is
            // passed on unchanged. The elements appended so far stay in the list.
            if (const int rc = element(list.element(i), target)) {
                return rc;
            }
        }
    }
    catch (const zukt::ConversionException &exception) {
        // Reached when the reader itself fails, for example while it gets the length or an
        // element. The text is copied because the exception's own memory may be the arena, which
        // is about to go.
        return fail(result, allocator, exception.code(), exception.message());
    }
    return 0;
}

// An enumerator of `ENUM` (a table with `fromString`) into an error datum,
// as the binding layer's setters word it (no path); `unknown` is the text
// for a string that names none.
template <class ENUM>
void enumFromDatum(kemd::ManagedDatum    *error,
                   typename ENUM::Value  *target,
                   const kemd::Datum     &value,
                   const char            *unknown)
{
    // A type mismatch gets a null path here, so the error has no location until a caller that
    // holds a reader raises it again.
    if (value.type() != kemd::Datum::e_STRING) {
        zuku::CallUtil::setTypeError(error, "string", value, nullptr,
                                     namer());
        return;
    }
    const std::string_view text = value.theString();
    // A nonzero return means that the text names no enumerator. The length goes along because a
    // datum's string view need not end in NUL.
    if (ENUM::fromString(target, text.data(), int(text.size()))) {
        zuku::CallUtil::setUnspecifiedError(error, unknown);
    }
}

void methodFromDatum(kemd::ManagedDatum *error,
                     Conv::Method       *target,
                     const kemd::Datum  &value)
{
    // Ties the table to its message in one place. Besides this namespace, the Reader
    // specialization for methods at the end of the code calls it, so a single property fails with
    // the same words as an element of a list.
    enumFromDatum<kivnet_HttpRequestMethod>(error, target, value,
                                            k_BAD_METHOD);
}

// The enumerator read in the conversion-result convention.
template <class ENUM>
int convertEnum(kemd::DatumError     *result,
                kyrma::Allocator     *allocator,
                typename ENUM::Value *target,
                const kemd::Datum    &value,
                const char           *unknown)
{
    // Same pattern as `convertRecord`: a fresh datum collects the error and its type decides the
    // status.
    kemd::ManagedDatum error(allocator);
    enumFromDatum<ENUM>(&error, target, value, unknown);
    if (error.datum().type() == kemd::Datum::e_ERROR) {
        return failWith(result, allocator, error.datum());
    }
    return 0;
}

// Appends the value of `item` converted by `convertValue(&element, value)`
// to `*list`; -1, nothing appended, when the conversion fails.
template <class TYPE, class CONVERT>
int appendElement(const zuku::Reader &item,
                  Conv::List<TYPE>   *list,
                  CONVERT           &&convertValue)
{
    // For an enum type this starts without a defined value, which is why it may be used only after
    // the conversion has succeeded.
    TYPE element;
    if (convertValue(&element, item.value())) {
        return -1;
    }
    list->push_back(element);
    return 0;
}

// ---- Extended fields

// The entry of `fields` whose name equals `name` without regard to case.
kivnet_HttpExtendedHeaderFields::iterator findCaseless(
                                     kivnet_HttpExtendedHeaderFields *fields,
                                     std::string_view                 name)
{
    // A linear search, since the map's own order or hash need not treat "Via" and "via" as equal.
    // The first match in the map's order is returned, or `end()` when there is none.
    return std::find_if(fields->begin(), fields->end(), [&](auto &entry) {
        return kemb::StringUtil::areEqualCaseless(entry.first, name);
    });
}

// Adds one value under a name and merges names that differ in case alone. For "X-Id" with "1" and
// then "x-id" with "2" the map gets a single entry, "X-Id", with the values "1" and "2": the
// spelling seen first is kept.
void appendExtended(kivnet_HttpExtendedHeaderFields *fields,
                    std::string_view                 name,
                    std::string_view                 value)
{
    auto entry = findCaseless(fields, name);
    if (entry == fields->end()) {
        // Key and list are both made with the map's allocator, because `name` may lie in a
        // reader's arena that ends before the map does.
        entry = fields->emplace(std::pmr::string(name, fields->get_allocator()),
                                std::pmr::vector<std::pmr::string>(
                                    fields->get_allocator()))
                    .first;
    }
    // The pmr vector hands its own resource to the new string, so the value is copied into the
    // map's memory too.
    entry->second.emplace_back(value);
}

// The extended-fields read's own failures carry no path of their own:
// the record reads around it add theirs.
[[noreturn]] void raiseHere(const zuku::Reader &reader, int code,
                            std::string_view text)
{
    // The null path is the whole difference from `raise`; naming the reader's path here as well
    // would have it appear twice once the surrounding read adds its own.
    zukt::ConversionException::raise(nullptr, code, text, reader.allocator());
}

// Reads an object whose keys are free header names, each with a string or an array of strings. The
// names come from the value itself, so they are checked for line breaks as strictly as the values
// are.
void readExtended(const zuku::Reader              &reader,
                  kivnet_HttpExtendedHeaderFields *target)
{
    // Goes by the Reader's type and not by the datum's, so a script object that the Reader regards
    // as a map is accepted too.
    if (reader.type() != zuku::Reader::e_MAP) {
        const kemd::DatumError error = meft::DatumConversionUtil::typeError(
            reader.allocator(), "object", reader.value(), nullptr, namer());
        raiseHere(reader, k_UNEXPECTED, error.message());
    }
    // The names are kept in the reader's allocator; `appendExtended` copies those that are stored.
    std::pmr::vector<std::pmr::string> names(reader.allocator());
    reader.propertyNames(&names);
    for (const std::pmr::string &name : names) {
        // Checked before the property is fetched, so a bad name is refused whatever its value is.
        // Names handled earlier in the loop have already been added to `*target`.
        if (isUnsafe(name)) {
            raise(reader, k_UNSPECIFIED, k_UNSAFE_TEXT);
        }
        const zuku::Reader property = reader.property(name);
        const kemd::Datum &value    = property.value();
        // The plain string is dealt with first and ends this round, so the code below can assume a
        // list or a failure.
        if (value.type() == kemd::Datum::e_STRING) {
            if (isUnsafe(value.theString())) {
                raise(property, k_UNSPECIFIED, k_UNSAFE_TEXT);
            }
            appendExtended(target, name, value.theString());
            continue;
        }
        if (property.type() != zuku::Reader::e_ARRAY) {
            raiseHere(reader, k_UNSPECIFIED, k_BAD_EXTENDED);
        }
        // With an empty array the loop does not run and `appendExtended` is not called: {"X-A":
        // []} adds no entry for X-A.
        const int length = property.length();
        for (int i = 0; i < length; ++i) {
            // Held by value, so that it does not depend on the Reader that `element(i)` yields for
            // this one statement.
            const kemd::Datum element = property.element(i).value();
            if (element.type() != kemd::Datum::e_STRING) {
                kemd::DatumError error = meft::DatumConversionUtil::typeError(
                    reader.allocator(), "string", element, reader.path(),
                    namer());
                // Only the text of the error is carried over; its code is set anew and its path
                // left out, for the reason given at `raiseHere`.
                raiseHere(reader, k_UNEXPECTED, error.message());
            }
            // An unsafe element is reported with the path of the property, without the index of
            // the element.
            if (isUnsafe(element.theString())) {
                raise(property, k_UNSPECIFIED, k_UNSAFE_TEXT);
            }
            // One call for each element, so ["a", "b"] under one name ends as two values of the
            // same entry, in array order.
            appendExtended(target, name, element.theString());
        }
    }
}

// ---- Writes

// Builds a map of `capacity` keys with `body(put)`, where `put(key, slot)`
// appends the value a slot writer left (nil skipped, errors end it).
template <class BODY>
const kemd::Datum &writeRecord(kemd::ManagedDatum *result,
                               int                 capacity,
                               BODY              &&body)
{
    // The result's allocator is used for the builder and the slot alike, so the finished map can
    // be adopted by `*result` without a copy.
    kyrma::Allocator     *allocator = result->allocator();
    kemd::DatumMapBuilder builder(capacity, allocator);
    // One slot serves all keys in turn. `put` is called with the datum a writer has just left in
    // this slot; passing a datum from elsewhere would be wrong, because what gets appended is the
    // slot's content and not `value`.
    kemd::ManagedDatum    slot(allocator);
    bool                  failed = false;
    auto put = [&](const char *key, const kemd::Datum &value) {
        // Arguments are evaluated before the call, so the writers of later keys still run after a
        // failure. This test keeps the first error and drops what they produce.
        if (failed) {
            return;
        }
        if (value.type() == kemd::Datum::e_ERROR) {
            // Replaces whatever `*result` held by a copy of the error; the slot keeps its own,
            // which goes when the slot is cleared or reused.
            result->assign(value);
            failed = true;
            return;
        }
        // This is how null optionals and empty lists come to have no key in the map, instead of a
        // key with a nil value.
        if (value.type() == kemd::Datum::e_NIL) {
            return;
        }
        // `release` gives up ownership to the builder, which leaves the slot free for the next
        // writer. The keys passed in this code are string literals, so they outlive the map.
        builder.pushBack(key, slot.release());
    };
    // The body also gets the slot's address, since the writers it calls need it as their own
    // `result`.
    body(put, &slot);
    // After a failure the builder is left uncommitted, and `*result` keeps the error assigned in
    // `put`.
    if (!failed) {
        result->adopt(builder.commit());
    }
    return result->datum();
}

// Writes an array by letting `write` fill one slot per element, and reports an empty list as nil,
// so that `writeRecord` leaves its key out.
template <class TYPE, class WRITE>
const kemd::Datum &writeList(kemd::ManagedDatum     *result,
                             const Conv::List<TYPE> &values,
                             WRITE                 &&write)
{
    if (values.empty()) {
        result->clear();
        return result->datum();
    }
    kyrma::Allocator       *allocator = result->allocator();
    kemd::DatumArrayBuilder builder(int(values.size()), allocator);
    kemd::ManagedDatum      slot(allocator);
    for (const TYPE &value : values) {
        const kemd::Datum &written = write(&slot, value);
        // The first element that fails ends the write, and the elements already in the builder are
        // not handed over. The error is copied because the slot ends with this function.
        if (written.type() == kemd::Datum::e_ERROR) {
            result->assign(written);
            return result->datum();
        }
        // A named variable is needed because `append` takes a pointer to its elements. From here
        // the builder owns the value.
        const kemd::Datum element = slot.release();
        builder.append(&element, 1);
    }
    result->adopt(builder.commit());
    return result->datum();
}

// Returns the datum itself, so that the call can stand directly as the second argument of `put` in
// `writeRecord`.
const kemd::Datum &writeString(kemd::ManagedDatum *result,
                               std::string_view    value)
{
    meft::DatumConversionUtil::assignString(result, value);
    return result->datum();
}

const kemd::Datum &writeStrings(kemd::ManagedDatum                   *result,
                                const Conv::List<std::pmr::string> &values)
{
    // An empty list becomes nil here as in `writeList`; without this test it would go to
    // `fromStrings` and its key could turn up in the record.
    if (values.empty()) {
        result->clear();
    }
    else {
        kemd::DatumArrayUtil::fromStrings(result, values);
    }
    return result->datum();
}

const kemd::Datum &writeInt(kemd::ManagedDatum *result, int value)
{
    // No allocator is passed for a plain integer, in contrast to the 64-bit form further down.
    result->adopt(kemd::Datum::createInteger(value));
    return result->datum();
}

// Nil for a null `value`, else what `write(*value)` leaves in `*result`.
template <class TYPE, class WRITE>
const kemd::Datum &writeOptional(kemd::ManagedDatum        *result,
                                 const std::optional<TYPE> &value,
                                 WRITE                    &&write)
{
    // The nil left here makes `writeRecord` skip the key.
    if (!value) {
        result->clear();
        return result->datum();
    }
    // What `write` returns is ignored: it has to leave its value in the same `*result`, or the
    // return below would hand out stale content.
    write(*value);
    return result->datum();
}

// ---- Option records

// The property `key` of the option record `value` (a map datum or a plain
// script object), or undefined; -1 with the script object's failure.
int optionProperty(kemd::DatumError   *result,
                   kyrma::Allocator   *allocator,
                   kemd::ManagedDatum *holder,
                   const kemd::Datum  &value,
                   const char         *key)
{
    // The caller must have checked `value` with `isOptionRecord`, since anything that is not a map
    // datum is taken for a script object below and dereferenced.
    if (value.type() == kemd::Datum::e_MAP) {
        const kemd::Datum *found = value.theMap().find(key);
        // `find` gives null for a missing key. That is turned into undefined, so that maps and
        // script objects look the same to `readOptions`.
        holder->assign(found ? *found : zuku::DatumUtil::undefined());
        return 0;
    }
    // A field read of a script object has no status; a failure arrives as an ERROR datum in
    // `holder` and is turned into one here.
    zuku::DatumUtil::scriptObject(value)->getField(key, holder);
    if (holder->datum().type() == kemd::Datum::e_ERROR) {
        return failWith(result, allocator, holder->datum());
    }
    return 0;
}

// Whether `value` can hold options: a map datum or a plain script object.
bool isOptionRecord(const kemd::Datum &value)
{
    // The order matters: `scriptObject()` is asked for its kind only after `isScriptObject()` has
    // said yes. Script arrays and other special kinds are refused, unlike in `convertList`.
    return value.type() == kemd::Datum::e_MAP
           || (zuku::DatumUtil::isScriptObject(value)
               && zuku::DatumUtil::scriptObject(value)->kind()
                      == zukp::ScriptObject::e_OBJECT);
}

// Reads the option record `value` key by key: `field(key, value, path)`
// converts one present key and returns 0 or its status.
template <class FIELD>
int readOptions(kemd::DatumError            *result,
                kyrma::Allocator            *allocator,
                const kemd::Datum           &value,
                const meft::ObjectPath      *path,
                std::initializer_list<const char *> keys,
                FIELD                      &&field)
{
    kemma::LocalSequentialAllocator<256> arena;
    // Stands in when the caller gives no path, so that a key's error still reads as a place below
    // "<root>". It lives on the stack, so `base` must not be kept after the call.
    const meft::ObjectPath               root("<root>");
    const meft::ObjectPath              *base = path ? path : &root;
    if (!isOptionRecord(value)) {
        // Built in the arena; `failWith` copies its text to the caller's allocator before the
        // arena ends.
        kemd::ManagedDatum error(&arena);
        zuku::CallUtil::setTypeError(&error, "map", value, base, namer());
        return failWith(result, allocator, error.datum());
    }
    kemd::ManagedDatum holder(&arena);
    // Keys are taken in the order of the list and not in that of the value. When several are bad,
    // the earliest one listed determines the error, and the setters for the keys before it have
    // already run.
    for (const char *key : keys) {
        // Drops the previous key's value, so the arena datum does not carry over into the next
        // lookup.
        holder.clear();
        if (optionProperty(result, allocator, &holder, value, key)) {
            // These statuses are for a failing property read; a value that was read but cannot be
            // converted gets its status from `field`.
            return std::strcmp(key, "timestamp") == 0 ? -2 : -1;
        }
        // Undefined skips the key and leaves the target's value alone. Nil is not skipped, unlike
        // in `isAbsent`, and goes to the converter as a present value.
        if (zuku::DatumUtil::isUndefined(holder.datum())) {
            continue;
        }
        // Links the key to its parent for one round of the loop, so an error names the option and
        // not just the record.
        const meft::ObjectPath keyPath(key, base);
        if (const int status = field(key, holder.datum(), &keyPath)) {
            return status;
        }
    }
    return 0;
}

// Maps a failure of `toInt` to the fixed status -2, which `convertOptions` hands out for numeric
// options; the details are in `*result`.
int optionInt(kemd::DatumError       *result,
              kyrma::Allocator       *allocator,
              int                    *target,
              const kemd::Datum      &value,
              const meft::ObjectPath *path)
{
    return meft::DatumConversionUtil::toInt(result, allocator, target, value,
                                            path, namer())
               ? -2
               : 0;
}

// The unsigned twin of `optionInt`, with the same status.
int optionUnsigned(kemd::DatumError       *result,
                   kyrma::Allocator       *allocator,
                   unsigned               *target,
                   const kemd::Datum      &value,
                   const meft::ObjectPath *path)
{
    return meft::DatumConversionUtil::toUnsignedInt(result, allocator, target,
                                                    value, path, namer())
               ? -2
               : 0;
}

// The "timestamp" of a user identification: an ISO 8601 string (to UTC)
// or a DATETIME as it is.
int optionTimestamp(kemd::DatumError       *result,
                    kyrma::Allocator       *allocator,
                    kemt::Datetime         *target,
                    const kemd::Datum      &value,
                    const meft::ObjectPath *path)
{
    if (value.type() == kemd::Datum::e_STRING) {
        const std::string_view text = value.theString();
        // A nonzero return means that the text is no ISO 8601 date and time. The string is bounded
        // by its length, not by a NUL.
        if (kemt::Iso8601Util::parseDatetime(target, text.data(),
                                             int(text.size()))) {
            // This overload of `typeError` returns the error, so its text can be kept while the
            // code is set to `k_UNEXPECTED`. The text stays in `allocator`, where the caller finds
            // it through `*result`.
            const kemd::DatumError error = meft::DatumConversionUtil::typeError(
                allocator, "datetime/string", value, path, namer());
            *result = kemd::DatumError(k_UNEXPECTED, error.message());
            // Statuses tell the two failures apart: -3 for a string that does not parse, -4 below
            // for a value of another type.
            return -3;
        }
        return 0;
    }
    // Taken without any shift, as this type has no offset to apply.
    if (value.type() == kemd::Datum::e_DATETIME) {
        *target = value.theDatetime();
        return 0;
    }
    // The overload used here fills `*result` itself, and its return value is dropped in favour of
    // -4.
    meft::DatumConversionUtil::typeError(result, allocator, "datetime", value,
                                         path, namer());
    return -4;
}

}  // namespace

// ---- Record reads

void HttpDatumConversion::fromDatum(kemd::ManagedDatum       *error,
                                    kivnet_HttpRequestHeader *target,
                                    const kemd::Datum        &value,
                                    const meft::ObjectPath   *path)
{
    // One member stands for the whole header here. For the nested parts this allocator carries
    // error text only, because each part's own `fromDatum` works out an allocator from its own
    // members again.
    kyrma::Allocator *a = allocatorOf(target->basicFields().contentEncoding.get_allocator().resource());
    readRecord(error, value, path, [&](const zuku::Reader &reader) {
        // The three parts are read in this order, and the first failure ends the read: a bad
        // "requestFields" leaves the basic fields already filled and the extended ones untouched.
        readKey(reader, "basicFields", &target->basicFields(), a);
        readKey(reader, "requestFields", &target->requestFields(), a);
        readKey(reader, "extendedFields", &target->extendedFields(), a);
    });
}

void HttpDatumConversion::fromDatum(kemd::ManagedDatum           *error,
                                    kivnet_HttpBasicHeaderFields *target,
                                    const kemd::Datum            &value,
                                    const meft::ObjectPath       *path)
{
    kyrma::Allocator *a = allocatorOf(target->contentEncoding.get_allocator().resource());
    // The order of the lines decides which of several bad fields is reported, since the first
    // failure leaves the body. How a field is read follows from its type alone; a new field of a
    // known type needs one more line here and one in `toDatum`.
    readRecord(error, value, path, [&](const zuku::Reader &reader) {
        readKey(reader, "contentEncoding", &target->contentEncoding, a);
        readKey(reader, "contentLanguage", &target->contentLanguage, a);
        readKey(reader, "via", &target->via, a);
        readKey(reader, "cacheControl", &target->cacheControl, a);
        readKey(reader, "connection", &target->connection, a);
        readKey(reader, "pragma", &target->pragma, a);
        readKey(reader, "trailer", &target->trailer, a);
        readKey(reader, "upgrade", &target->upgrade, a);
        readKey(reader, "warning", &target->warning, a);
        readKey(reader, "contentLocation", &target->contentLocation, a);
        readKey(reader, "contentMd5", &target->contentMd5, a);
        readKey(reader, "contentRange", &target->contentRange, a);
        readKey(reader, "date", &target->date, a);
        readKey(reader, "expires", &target->expires, a);
        readKey(reader, "lastModified", &target->lastModified, a);
        readKey(reader, "contentType", &target->contentType, a);
        readKey(reader, "transferEncoding", &target->transferEncoding, a);
        readKey(reader, "allow", &target->allow, a);
        readKey(reader, "contentLength", &target->contentLength, a);
    });
}

void HttpDatumConversion::fromDatum(kemd::ManagedDatum             *error,
                                    kivnet_HttpRequestHeaderFields *target,
                                    const kemd::Datum              &value,
                                    const meft::ObjectPath         *path)
{
    kyrma::Allocator *a = allocatorOf(target->accept.get_allocator().resource());
    // Mixes the same kinds of field as the basic record, with "maxForwards" going by way of the
    // Reader's `readValue` if it is an optional int. Keys that are not named here are ignored
    // without an error.
    readRecord(error, value, path, [&](const zuku::Reader &reader) {
        readKey(reader, "accept", &target->accept, a);
        readKey(reader, "acceptCharset", &target->acceptCharset, a);
        readKey(reader, "acceptEncoding", &target->acceptEncoding, a);
        readKey(reader, "acceptLanguage", &target->acceptLanguage, a);
        readKey(reader, "authorization", &target->authorization, a);
        readKey(reader, "expect", &target->expect, a);
        readKey(reader, "from", &target->from, a);
        readKey(reader, "ifMatch", &target->ifMatch, a);
        readKey(reader, "ifNoneMatch", &target->ifNoneMatch, a);
        readKey(reader, "ifRange", &target->ifRange, a);
        readKey(reader, "proxyAuthorization", &target->proxyAuthorization, a);
        readKey(reader, "range", &target->range, a);
        readKey(reader, "referer", &target->referer, a);
        readKey(reader, "te", &target->te, a);
        readKey(reader, "userAgent", &target->userAgent, a);
        readKey(reader, "ifModifiedSince", &target->ifModifiedSince, a);
        readKey(reader, "ifUnmodifiedSince", &target->ifUnmodifiedSince, a);
        readKey(reader, "host", &target->host, a);
        readKey(reader, "maxForwards", &target->maxForwards, a);
    });
}

void HttpDatumConversion::fromDatum(kemd::ManagedDatum     *error,
                                    kivnet_HttpRequestLine *target,
                                    const kemd::Datum      &value,
                                    const meft::ObjectPath *path)
{
    kyrma::Allocator *a = allocatorOf(target->requestUri.get_allocator().resource());
    // The URI is checked for CR, LF and NUL like the other texts: "/a\r\nb" fails, and what
    // `requestUri` held before stays.
    readRecord(error, value, path, [&](const zuku::Reader &reader) {
        readKey(reader, "requestUri", &target->requestUri, a);
        readKey(reader, "majorVersion", &target->majorVersion, a);
        readKey(reader, "minorVersion", &target->minorVersion, a);
        readKey(reader, "method", &target->method, a);
    });
}

void HttpDatumConversion::fromDatum(kemd::ManagedDatum     *error,
                                    kivnet_HttpContentType *target,
                                    const kemd::Datum      &value,
                                    const meft::ObjectPath *path)
{
    kyrma::Allocator *a = allocatorOf(target->type.get_allocator().resource());
    // Used for a nested "contentType" as well as on its own. In the nested case its ERROR datum
    // goes back through `convertRecord` and is raised again by the enclosing record.
    readRecord(error, value, path, [&](const zuku::Reader &reader) {
        readKey(reader, "type", &target->type, a);
        readKey(reader, "subType", &target->subType, a);
        readKey(reader, "charset", &target->charset, a);
        readKey(reader, "boundary", &target->boundary, a);
        readKey(reader, "id", &target->id, a);
        readKey(reader, "name", &target->name, a);
    });
}

void HttpDatumConversion::fromDatum(kemd::ManagedDatum     *error,
                                    kivnet_HttpViaRecord   *target,
                                    const kemd::Datum      &value,
                                    const meft::ObjectPath *path)
{
    kyrma::Allocator *a = allocatorOf(target->protocolVersion.get_allocator().resource());
    // Reached once per element when a list of such records is read, with the element's path, so an
    // error can name the record it is in.
    readRecord(error, value, path, [&](const zuku::Reader &reader) {
        readKey(reader, "protocolVersion", &target->protocolVersion, a);
        readKey(reader, "protocolName", &target->protocolName, a);
        readKey(reader, "comment", &target->comment, a);
        readKey(reader, "viaHost", &target->viaHost, a);
    });
}

void HttpDatumConversion::fromDatum(kemd::ManagedDatum     *error,
                                    kivnet_HttpHost        *target,
                                    const kemd::Datum      &value,
                                    const meft::ObjectPath *path)
{
    kyrma::Allocator *a = allocatorOf(target->name.get_allocator().resource());
    // As in the other records, a property that is falsy leaves the member as the constructor or an
    // earlier read set it.
    readRecord(error, value, path, [&](const zuku::Reader &reader) {
        readKey(reader, "name", &target->name, a);
        readKey(reader, "port", &target->port, a);
    });
}

void HttpDatumConversion::fromDatum(kemd::ManagedDatum              *error,
                                    kivnet_HttpExtendedHeaderFields *target,
                                    const kemd::Datum               &value,
                                    const meft::ObjectPath          *path)
{
    // Adds to what the map already holds: a name present in another case gets further values and
    // no second entry. The map is not cleared first, so a caller who wants only the new fields
    // must pass an empty one.
    readRecord(error, value, path, [&](const zuku::Reader &reader) {
        readExtended(reader, target);
    });
}

// ---- Field-level reads

int HttpDatumConversion::convert(kemd::DatumError       *result,
                                 kyrma::Allocator       *allocator,
                                 Text                   *target,
                                 const kemd::Datum      &value,
                                 const meft::ObjectPath *path)
{
    // The last argument constructs the fresh string. It goes through `orDefault` because a pmr
    // allocator must not be made from a null resource.
    return convertOptional(
        target, value,
        [&](std::pmr::string *text) {
            // On a wrong type or unsafe text the optional stays present with an empty string, and
            // the nonzero status is what tells the caller.
            return readText(result, allocator, text, value, path);
        },
        kyrma::DefaultAllocator::orDefault(allocator));
}

int HttpDatumConversion::convert(kemd::DatumError                *result,
                                 kyrma::Allocator                *allocator,
                                 std::optional<kemt::DatetimeTz> *target,
                                 const kemd::Datum               &value,
                                 const meft::ObjectPath          *path)
{
    // Starts from a default-made value, as no constructor arguments are passed on; the conversion
    // overwrites it when it succeeds.
    return convertOptional(target, value, [&](kemt::DatetimeTz *when) {
        return meft::DatumConversionUtil::toDatetimeTz(result, allocator, when,
                                                       value, path, namer());
    });
}

int HttpDatumConversion::convert(kemd::DatumError         *result,
                                 kyrma::Allocator         *allocator,
                                 std::optional<long long> *target,
                                 const kemd::Datum        &value,
                                 const meft::ObjectPath   *path)
{
    // The fresh value starts at zero, so a failed conversion does not leave an earlier number
    // behind in the optional.
    return convertOptional(
        target, value,
        [&](long long *number) {
            return meft::DatumConversionUtil::toInt64(result, allocator,
                                                      number, value, path,
                                                      namer());
        },
        0LL);
}

int HttpDatumConversion::convert(
                             kemd::DatumError                      *result,
                             kyrma::Allocator                      *allocator,
                             std::optional<kivnet_HttpContentType> *target,
                             const kemd::Datum                     &value,
                             const meft::ObjectPath                *path)
{
    // The record is created with `allocator`, so its strings and optionals share the memory of the
    // record around it; the nested `fromDatum` finds that allocator again through the member's
    // resource.
    return convertOptional(
        target, value,
        [&](kivnet_HttpContentType *type) {
            // A failure halfway, say at "charset", leaves the optional present with "type" and
            // "subType" filled in.
            return convertRecord(result, allocator, type, value, path);
        },
        allocator);
}

int HttpDatumConversion::convert(kemd::DatumError               *result,
                                 kyrma::Allocator               *allocator,
                                 std::optional<kivnet_HttpHost> *target,
                                 const kemd::Datum              &value,
                                 const meft::ObjectPath         *path)
{
    // Same course as for the content type: undefined and nil empty the optional, and anything else
    // must be readable as a record.
    return convertOptional(
        target, value,
        [&](kivnet_HttpHost *host) {
            return convertRecord(result, allocator, host, value, path);
        },
        allocator);
}

int HttpDatumConversion::convert(kemd::DatumError       *result,
                                 kyrma::Allocator       *allocator,
                                 List<std::pmr::string> *target,
                                 const kemd::Datum      &value,
                                 const meft::ObjectPath *path)
{
    return convertList(result, allocator, target, value, path,
                       [&](const zuku::Reader &item, List<std::pmr::string> *list) {
                           // Made with the list's allocator, so that the move into the list below
                           // can take over the buffer and need not copy the characters.
                           std::pmr::string text(list->get_allocator());
                           // The element's own path is passed, so a type error can name its index.
                           // With ["a", 5] the list gets "a" and the call then returns -1.
                           if (readText(result, allocator, &text, item.value(),
                                        item.path())) {
                               return -1;
                           }
                           list->push_back(std::move(text));
                           return 0;
                       });
}

int HttpDatumConversion::convert(kemd::DatumError           *result,
                                 kyrma::Allocator           *allocator,
                                 List<kivnet_HttpViaRecord> *target,
                                 const kemd::Datum          &value,
                                 const meft::ObjectPath     *path)
{
    // Unlike in the string and enumerator lists, a failing element stays in the list, as its last
    // and partly read entry.
    return convertList(result, allocator, target, value, path,
                       [&](const zuku::Reader &item,
                           List<kivnet_HttpViaRecord> *list) {
                           // Appended first: the fields read before a
                           // failure stay, as in any record read.
                           list->emplace_back(allocatorOf(
                               list->get_allocator().resource()));
                           // `back()` is the entry just made. The pointer stays valid during the
                           // read because nothing is added to the list until it returns.
                           return convertRecord(result, allocator,
                                                &list->back(), item.value(),
                                                item.path());
                       });
}

int HttpDatumConversion::convert(kemd::DatumError       *result,
                                 kyrma::Allocator       *allocator,
                                 List<TransferEncoding> *target,
                                 const kemd::Datum      &value,
                                 const meft::ObjectPath *path)
{
    return convertList(result, allocator, target, value, path,
                       [&](const zuku::Reader &item, List<TransferEncoding> *list) {
                           // A temporary takes the enumerator and is appended after success, so a
                           // name that is not known leaves no placeholder in the list.
                           return appendElement(
                               item, list,
                               [&](TransferEncoding  *encoding,
                                   const kemd::Datum &element) {
                                   // No path is given: the enumerator overload ignores it, so an
                                   // error says what is wrong but not at which index.
                                   return convert(result, allocator, encoding,
                                                  element);
                               });
                       });
}

int HttpDatumConversion::convert(kemd::DatumError       *result,
                                 kyrma::Allocator       *allocator,
                                 List<Method>           *target,
                                 const kemd::Datum      &value,
                                 const meft::ObjectPath *path)
{
    return convertList(result, allocator, target, value, path,
                       [&](const zuku::Reader &item, List<Method> *list) {
                           return appendElement(
                               item, list,
                               [&](Method *method, const kemd::Datum &element) {
                                   // Same route as for the transfer encodings, but by way of
                                   // `convertMethodList`, so the elements of a method list have an
                                   // entry point of their own.
                                   return convertMethodList(result, allocator,
                                                            method, element);
                               });
                       });
}

int HttpDatumConversion::convert(kemd::DatumError       *result,
                                 kyrma::Allocator       *allocator,
                                 Method                 *target,
                                 const kemd::Datum      &value,
                                 const meft::ObjectPath *)
{
    // The path parameter is unnamed because enumerator errors carry none. A single method in a
    // record does not come here but goes through the Reader specialization, which does add the
    // path.
    return convertEnum<kivnet_HttpRequestMethod>(result, allocator, target,
                                                 value, k_BAD_METHOD);
}

int HttpDatumConversion::convert(kemd::DatumError       *result,
                                 kyrma::Allocator       *allocator,
                                 TransferEncoding       *target,
                                 const kemd::Datum      &value,
                                 const meft::ObjectPath *)
{
    // Differs from the method overload in its table and message alone.
    return convertEnum<kivnet_HttpTransferEncoding>(result, allocator, target,
                                                    value, k_BAD_ENCODING);
}

int HttpDatumConversion::convertMethodList(kemd::DatumError       *result,
                                           kyrma::Allocator       *allocator,
                                           Method                 *target,
                                           const kemd::Datum      &value,
                                           const meft::ObjectPath *path)
{
    // Forwards without change, so a method in a list is judged by the same names and fails with
    // the same text as a single one.
    return convert(result, allocator, target, value, path);
}

int HttpDatumConversion::convert(kemd::DatumError             *result,
                                 kyrma::Allocator             *allocator,
                                 kivnet_HttpBasicHeaderFields *target,
                                 const kemd::Datum            &value,
                                 const meft::ObjectPath       *path)
{
    // The status form of the matching `fromDatum`. The `readField` template lands here for nested
    // records, so the reads of a header recurse through this pair: readKey, readField, convert,
    // convertRecord, fromDatum, readKey.
    return convertRecord(result, allocator, target, value, path);
}

int HttpDatumConversion::convert(kemd::DatumError               *result,
                                 kyrma::Allocator               *allocator,
                                 kivnet_HttpRequestHeaderFields *target,
                                 const kemd::Datum              &value,
                                 const meft::ObjectPath         *path)
{
    return convertRecord(result, allocator, target, value, path);
}

int HttpDatumConversion::convert(kemd::DatumError                *result,
                                 kyrma::Allocator                *allocator,
                                 kivnet_HttpExtendedHeaderFields *target,
                                 const kemd::Datum               &value,
                                 const meft::ObjectPath          *path)
{
    // Errors of the extended fields may arrive without a path; the enclosing `readField` supplies
    // the property's when it raises them again.
    return convertRecord(result, allocator, target, value, path);
}

int HttpDatumConversion::convert(kemd::DatumError       *result,
                                 kyrma::Allocator       *allocator,
                                 kivnet_HttpContentType *target,
                                 const kemd::Datum      &value,
                                 const meft::ObjectPath *path)
{
    return convertRecord(result, allocator, target, value, path);
}

int HttpDatumConversion::convert(kemd::DatumError       *result,
                                 kyrma::Allocator       *allocator,
                                 kivnet_HttpViaRecord   *target,
                                 const kemd::Datum      &value,
                                 const meft::ObjectPath *path)
{
    return convertRecord(result, allocator, target, value, path);
}

int HttpDatumConversion::convert(kemd::DatumError       *result,
                                 kyrma::Allocator       *allocator,
                                 kivnet_HttpHost        *target,
                                 const kemd::Datum      &value,
                                 const meft::ObjectPath *path)
{
    return convertRecord(result, allocator, target, value, path);
}

// ---- Option records

namespace {

// The overloads of `convertOptions` are told apart by the target type. This one takes integers for
// all four keys and converts them before it looks at which key it has.
int convertOptions(kemd::DatumError           *result,
                   kyrma::Allocator           *allocator,
                   klanet::ServiceInformation *target,
                   const kemd::Datum          &value,
                   const meft::ObjectPath     *path)
{
    return readOptions(
        result, allocator, value, path,
        {"serviceId", "serviceVersionMajor", "serviceVersionMinor",
         "serviceVersionPatch"},
        [&](std::string_view key, const kemd::Datum &field,
            const meft::ObjectPath *keyPath) {
            int number = 0;
            // `*result` is filled by `optionInt`, so only the status is left to return. The
            // setters are not reached, and the target keeps its value for this key.
            if (optionInt(result, allocator, &number, field, keyPath)) {
                return -2;
            }
            // The version parts are stored as single bytes, so just the low eight bits are kept: 3
            // stays 3, and 258 becomes 2. The service id below uses the full number.
            const std::uint8_t low = std::uint8_t(number);
            if (key == "serviceId") {
                target->setServiceId(std::uint32_t(number));
            }
            else if (key == "serviceVersionMajor") {
                target->setMajorVersion(low);
            }
            else if (key == "serviceVersionMinor") {
                target->setMinorVersion(low);
            }
            else {
                // The last branch stands for "serviceVersionPatch", the one listed key that is
                // left. A key added to the list above needs a branch of its own, or it would end
                // up here.
                target->setPatchVersion(low);
            }
            return 0;
        });
}

int convertOptions(kemd::DatumError           *result,
                   kyrma::Allocator           *allocator,
                   klanet::UserIdentification *target,
                   const kemd::Datum          &value,
                   const meft::ObjectPath     *path)
{
    using Setter = void (klanet::UserIdentification::*)(std::uint32_t);
    // Pairs each key with its setter, for the options that are set from an unsigned 32-bit number.
    // A key must appear both here and in the list given to `readOptions`: one missing there is not
    // looked up, and one missing here is converted but not stored.
    const struct {
        const char *d_key;
        Setter      d_set;
    } k_FIELDS[] = {
        {"source", &klanet::UserIdentification::setSource},
        {"sid", &klanet::UserIdentification::setSid},
        {"uuid", &klanet::UserIdentification::setUuid},
        {"terminalSerialNumber",
         &klanet::UserIdentification::setTerminalSerialNumber},
        {"pindex", &klanet::UserIdentification::setPindex},
        {"machineNumber", &klanet::UserIdentification::setMachineNumber},
        {"luw", &klanet::UserIdentification::setLuw},
        {"firmNumber", &klanet::UserIdentification::setFirmNumber},
        {"pricingNumber", &klanet::UserIdentification::setPricingNumber},
        {"pid", &klanet::UserIdentification::setPid},
        {"workstationId", &klanet::UserIdentification::setWorkstationId},
        {"reflectByte", &klanet::UserIdentification::setReflectByte},
    };
    // The order of this list is the order of the setter calls, with the timestamp last, so a bad
    // timestamp is noticed after the other options have been set.
    return readOptions(
        result, allocator, value, path,
        {"source", "sid", "uuid", "terminalSerialNumber", "pindex",
         "machineNumber", "luw", "firmNumber", "pricingNumber", "pid",
         "workstationId", "reflectByte", "tsRouting", "timestamp"},
        [&](std::string_view key, const kemd::Datum &field,
            const meft::ObjectPath *keyPath) {
            // Has to come before the numeric path, because `optionInt` expects a number and a
            // timestamp is a string or a DATETIME.
            if (key == "timestamp") {
                kemt::Datetime when;
                if (const int status = optionTimestamp(result, allocator,
                                                       &when, field,
                                                       keyPath)) {
                    // Passed on as it is, so that the caller can still tell -3 from -4.
                    return status;
                }
                target->setTimestamp(when);
                return 0;
            }
            int number = 0;
            if (optionInt(result, allocator, &number, field, keyPath)) {
                return -2;
            }
            // Kept out of the table because its setter gets the signed number, while the table's
            // setters take a std::uint32_t.
            if (key == "tsRouting") {
                target->setTsRouting(number);
                return 0;
            }
            for (const auto &f : k_FIELDS) {
                // Compares the characters, as `key` is a string_view. The keys in the table differ
                // from one another, so one setter runs although the loop does not stop at the
                // match.
                if (key == f.d_key) {
                    (target->*f.d_set)(std::uint32_t(number));
                }
            }
            return 0;
        });
}

int convertOptions(kemd::DatumError       *result,
                   kyrma::Allocator       *allocator,
                   klanet::RouteOverride  *target,
                   const kemd::Datum      &value,
                   const meft::ObjectPath *path)
{
    return readOptions(
        result, allocator, value, path,
        {"machine", "instance", "isAdvisory", "groupId"},
        [&](std::string_view key, const kemd::Datum &field,
            const meft::ObjectPath *keyPath) {
            if (key == "isAdvisory") {
                // Converts straight into the target's flag; the two branches after it bring the
                // other kinds of failure to the same status, -2.
                return meft::DatumConversionUtil::toBool(
                           result, allocator, &target->isAdvisory, field,
                           keyPath, namer())
                           ? -2
                           : 0;
            }
            if (key == "groupId") {
                // A separate optional takes the result first, so `target->groupId` keeps its old
                // value when the conversion fails.
                std::optional<unsigned> group;
                if (meft::DatumConversionUtil::toOptionalUnsigned(
                        result, allocator, &group, field, keyPath,
                        namer())) {
                    return -2;
                }
                target->groupId = group;
                return 0;
            }
            // Two keys are left at this point, "machine" and "instance", and the choice of the
            // target pointer treats everything that is not "machine" as the latter.
            return optionUnsigned(result, allocator,
                                  key == "machine" ? &target->machine
                                                   : &target->instance,
                                  field, keyPath);
        });
}

}  // close unnamed namespace

// The enable_if takes this template out of overload resolution for targets the trait does not
// accept, so the record overloads of `convert` stay unaffected.
template <class OPTIONS>
std::enable_if_t<HttpOptionRecord_Imp<OPTIONS>::value, int>
HttpDatumConversion::convert(kemd::DatumError       *result,
                             kyrma::Allocator       *allocator,
                             OPTIONS                *target,
                             const kemd::Datum      &value,
                             const meft::ObjectPath *path)
{
    // Picks the `convertOptions` overload by the type of `target`; a further option type needs an
    // overload there before it can be used here.
    return convertOptions(result, allocator, target, value, path);
}

// The template's body is not visible to other translation units, so each option type has to be
// instantiated here to be linkable. A new one without its line would compile for callers and then
// fail to link.
template int HttpDatumConversion::convert<klanet::ServiceInformation>(
    kemd::DatumError *, kyrma::Allocator *, klanet::ServiceInformation *,
    const kemd::Datum &, const meft::ObjectPath *);
template int HttpDatumConversion::convert<klanet::UserIdentification>(
    kemd::DatumError *, kyrma::Allocator *, klanet::UserIdentification *,
    const kemd::Datum &, const meft::ObjectPath *);
template int HttpDatumConversion::convert<klanet::RouteOverride>(
    kemd::DatumError *, kyrma::Allocator *, klanet::RouteOverride *,
    const kemd::Datum &, const meft::ObjectPath *);

// ---- Writes

const kemd::Datum &HttpDatumConversion::toDatum(
                                        kemd::ManagedDatum              *result,
                                        const kivnet_HttpResponseHeader &value)
{
    // The capacity equals the number of `put` calls, and this holds for the other records too; it
    // must grow when a key is added. Nested records are written into the slot, each with a builder
    // and slot of its own.
    return writeRecord(result, 3, [&](auto &put, kemd::ManagedDatum *slot) {
        put("basicFields", toDatum(slot, value.basicFields()));
        put("responseFields", toDatum(slot, value.responseFields()));
        put("extendedFields", toDatum(slot, value.extendedFields()));
    });
}

const kemd::Datum &HttpDatumConversion::toDatum(
                                   kemd::ManagedDatum                 *result,
                                   const kivnet_HttpBasicHeaderFields &value)
{
    // Uses the same key names as the read of this record, so a map written here can be read back.
    // Of the 19 possible keys, those with null or empty-list values are left out, and a record
    // with just a date gives a map with one key.
    return writeRecord(result, 19, [&](auto &put, kemd::ManagedDatum *slot) {
        put("contentEncoding", writeStrings(slot, value.contentEncoding));
        put("contentLanguage", writeStrings(slot, value.contentLanguage));
        put("via", toDatum(slot, value.via));
        put("cacheControl", toDatum(slot, value.cacheControl));
        put("connection", toDatum(slot, value.connection));
        put("pragma", toDatum(slot, value.pragma));
        put("trailer", toDatum(slot, value.trailer));
        put("upgrade", toDatum(slot, value.upgrade));
        put("warning", toDatum(slot, value.warning));
        put("contentLocation", toDatum(slot, value.contentLocation));
        put("contentMd5", toDatum(slot, value.contentMd5));
        put("contentRange", toDatum(slot, value.contentRange));
        put("date", toDatum(slot, value.date));
        put("expires", toDatum(slot, value.expires));
        put("lastModified", toDatum(slot, value.lastModified));
        put("contentType", toDatum(slot, value.contentType));
        put("transferEncoding", toDatum(slot, value.transferEncoding));
        put("allow", toDatum(slot, value.allow));
        put("contentLength", toDatum(slot, value.contentLength));
    });
}

const kemd::Datum &HttpDatumConversion::toDatum(
                                kemd::ManagedDatum                    *result,
                                const kivnet_HttpResponseHeaderFields &value)
{
    // Written but not read back in this code: the response fields have no `fromDatum` counterpart
    // here, whereas the request fields have no `toDatum`.
    return writeRecord(result, 9, [&](auto &put, kemd::ManagedDatum *slot) {
        put("acceptRanges", toDatum(slot, value.acceptRanges));
        put("eTag", toDatum(slot, value.eTag));
        put("location", toDatum(slot, value.location));
        put("proxyAuthenticate", toDatum(slot, value.proxyAuthenticate));
        put("retryAfter", toDatum(slot, value.retryAfter));
        put("server", toDatum(slot, value.server));
        put("vary", toDatum(slot, value.vary));
        put("wwwAuthenticate", toDatum(slot, value.wwwAuthenticate));
        put("age", toDatum(slot, value.age));
    });
}

const kemd::Datum &HttpDatumConversion::toDatum(
                                            kemd::ManagedDatum          *result,
                                            const kivnet_HttpStatusLine &value)
{
    // All four values are plain members and not optionals. An integer datum is not nil, so a
    // status code or version of 0 still gets its key.
    return writeRecord(result, 4, [&](auto &put, kemd::ManagedDatum *slot) {
        put("reasonPhrase", writeString(slot, value.reasonPhrase));
        put("majorVersion", writeInt(slot, value.majorVersion));
        put("minorVersion", writeInt(slot, value.minorVersion));
        put("statusCode", writeInt(slot, value.statusCode));
    });
}

const kemd::Datum &HttpDatumConversion::toDatum(
                                           kemd::ManagedDatum           *result,
                                           const kivnet_HttpContentType &value)
{
    // "type" and "subType" are written as strings in any case, while the four after them go
    // through the optional overloads and vanish from the map when null.
    return writeRecord(result, 6, [&](auto &put, kemd::ManagedDatum *slot) {
        put("type", writeString(slot, value.type));
        put("subType", writeString(slot, value.subType));
        put("charset", toDatum(slot, value.charset));
        put("boundary", toDatum(slot, value.boundary));
        put("id", toDatum(slot, value.id));
        put("name", toDatum(slot, value.name));
    });
}

const kemd::Datum &HttpDatumConversion::toDatum(
                                             kemd::ManagedDatum         *result,
                                             const kivnet_HttpViaRecord &value)
{
    // Called for each element of a "via" list, where the map it leaves in the slot becomes one
    // element of the array.
    return writeRecord(result, 4, [&](auto &put, kemd::ManagedDatum *slot) {
        put("protocolVersion", writeString(slot, value.protocolVersion));
        put("protocolName", toDatum(slot, value.protocolName));
        put("comment", toDatum(slot, value.comment));
        put("viaHost", toDatum(slot, value.viaHost));
    });
}

const kemd::Datum &HttpDatumConversion::toDatum(kemd::ManagedDatum    *result,
                                                const kivnet_HttpHost &value)
{
    // The name is written directly, whereas the port depends on the `toDatum` overload for its
    // type, which yields nil for a null optional.
    return writeRecord(result, 2, [&](auto &put, kemd::ManagedDatum *slot) {
        put("name", writeString(slot, value.name));
        put("port", toDatum(slot, value.port));
    });
}

const kemd::Datum &HttpDatumConversion::toDatum(
                                kemd::ManagedDatum                    *result,
                                const kivnet_HttpExtendedHeaderFields &value)
{
    // Caseless order, whatever order the map keeps.
    std::vector<const kivnet_HttpExtendedHeaderFields::value_type *> entries;
    // Pointers are sorted instead of entries, which avoids copying names and value lists. They
    // stay valid because `value` is not changed in the meantime.
    entries.reserve(value.size());
    for (const auto &entry : value) {
        entries.push_back(&entry);
    }
    // Makes the result independent of the map's own order: names "b", "A", "C" come out as "A",
    // "b", "C". Being stable, the sort leaves names that differ in case alone in the order the map
    // gave them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto *lhs, const auto *rhs) {
                         return kemb::StringUtil::lowerCaseCompare(
                                    lhs->first, rhs->first)
                                < 0;
                     });
    kyrma::Allocator               *allocator = result->allocator();
    // The names come from the record and may be gone before the datum is, so this write uses the
    // builder that owns its keys instead of the one in `writeRecord`.
    kemd::DatumMapOwningKeysBuilder builder(int(entries.size()), 0,
                                            allocator);
    kemd::ManagedDatum              slot(allocator);
    for (const auto *entry : entries) {
        // A single value is written as a plain string and several as an array: ["1"] becomes "1",
        // while ["1", "2"] stays a list. The read accepts both shapes, so the result can be read
        // again.
        if (entry->second.size() == 1) {
            writeString(&slot, entry->second.front());
        }
        else {
            // A name without values also comes this way and keeps its key, where `writeStrings`
            // would give nil for an empty list.
            kemd::DatumArrayUtil::fromStrings(&slot, entry->second);
        }
        // Hands the slot's value to the builder, so the next round can fill the slot afresh.
        builder.pushBack(entry->first, slot.release());
    }
    result->adopt(builder.commit());
    return result->datum();
}

const kemd::Datum &HttpDatumConversion::toDatum(kemd::ManagedDatum *result,
                                                Method              value)
{
    return writeString(result, kivnet_HttpRequestMethod::toAscii(value));
}

const kemd::Datum &HttpDatumConversion::toDatum(kemd::ManagedDatum *result,
                                                TransferEncoding    value)
{
    return writeString(result, kivnet_HttpTransferEncoding::toAscii(value));
}

const kemd::Datum &HttpDatumConversion::toDatum(kemd::ManagedDatum *result,
                                                const Text         &value)
{
    // The lambda captures `result`, the same object that `writeOptional` returns from; the other
    // optional overloads below depend on this as well.
    return writeOptional(result, value, [&](std::string_view text) {
        writeString(result, text);
    });
}

const kemd::Datum &HttpDatumConversion::toDatum(
                                kemd::ManagedDatum                    *result,
                                const std::optional<kemt::DatetimeTz> &value)
{
    // The value is written in UTC, so the offset it was held with is not kept in the datum.
    return writeOptional(result, value, [&](const kemt::DatetimeTz &when) {
        meft::DatumConversionUtil::assignUtcDatetime(result, when);
    });
}

const kemd::Datum &HttpDatumConversion::toDatum(
                          kemd::ManagedDatum                          *result,
                          const std::optional<kivnet_HttpContentType> &value)
{
    // When present, the record becomes a nested map through the overload for the plain type; when
    // null, the enclosing record gets no key.
    return writeOptional(result, value,
                         [&](const kivnet_HttpContentType &type) {
                             toDatum(result, type);
                         });
}

const kemd::Datum &HttpDatumConversion::toDatum(kemd::ManagedDatum       *result,
                                                const std::optional<int> &value)
{
    return writeOptional(result, value, [&](int number) {
        writeInt(result, number);
    });
}

const kemd::Datum &HttpDatumConversion::toDatum(
                                       kemd::ManagedDatum             *result,
                                       const std::optional<long long> &value)
{
    // The 64-bit form is given the result's allocator, and it has to be that one because `*result`
    // adopts the datum and later frees it with its own.
    return writeOptional(result, value, [&](long long number) {
        result->adopt(kemd::Datum::createInteger64(number,
                                                   result->allocator()));
    });
}

const kemd::Datum &HttpDatumConversion::toDatum(
                                   kemd::ManagedDatum               *result,
                                   const List<kivnet_HttpViaRecord> &value)
{
    // The explicit return type keeps the reference that `toDatum` returns. A deduced type would
    // drop it and copy the Datum for each element.
    return writeList(result, value,
                     [](kemd::ManagedDatum         *slot,
                        const kivnet_HttpViaRecord &via)
                         -> const kemd::Datum & { return toDatum(slot, via); });
}

const kemd::Datum &HttpDatumConversion::toDatum(
                                         kemd::ManagedDatum           *result,
                                         const List<TransferEncoding> &value)
{
    return writeList(result, value,
                     [](kemd::ManagedDatum *slot, TransferEncoding encoding)
                         -> const kemd::Datum & {
                         return toDatum(slot, encoding);
                     });
}

const kemd::Datum &HttpDatumConversion::toDatum(kemd::ManagedDatum *result,
                                                const List<Method> &value)
{
    return writeList(result, value,
                     [](kemd::ManagedDatum *slot, Method method)
                         -> const kemd::Datum & {
                         return toDatum(slot, method);
                     });
}

}  // namespace zukm

namespace zuku {

template <>
void Reader::readValue(kivnet_HttpRequestMethod::Value *result) const
{
    // Collects the error in the same form as `convertEnum`, but raises it at the end instead of
    // returning a status.
    kemd::ManagedDatum error(allocator());
    zukm::methodFromDatum(&error, result, value());
    if (error.datum().type() == kemd::Datum::e_ERROR) {
        // Adds this reader's path, which the enumerator error itself lacks. `error` is still alive
        // while the exception is being made from its text.
        zukm::raise(*this, error.datum().theError());
    }
}

template <>
void Reader::readValue(std::optional<int> *result) const
{
    // Nil and undefined empty the optional and are no failure; a number, including 0, goes on to
    // the conversion.
    if (zukm::isAbsent(value())) {
        result->reset();
        return;
    }
    // The number goes into a local first, so `*result` keeps its old state when `readField`
    // throws.
    int number = 0;
    // The null allocator is harmless because the `int` overload does not use that parameter, and
    // overload resolution prefers it to the template.
    zukm::readField(*this, &number, nullptr);
    *result = number;
}

}  // namespace zuku
