/*
 * Translates between worksheet values and datums with one recursive switch per direction, each
 * paired with a helper that walks containers and calls back into the switch. Going to datums, the
 * switch can return false and still have written an error datum, so its callers adopt or destroy
 * the result either way. Going to values, a small struct of borrowed pointers says where texts,
 * vectors and error frames are made, and it is rebuilt at each array so that everything below
 * belongs to that array's allocator. The public functions clear their target first, because nil
 * input succeeds without writing anything.
 */
#include <ryhzx_valuetodatumutil.h>

#include <ryhzx_allocatorstore.h>
#include <ryhzx_runtime.h>
#include <ryhzx_worksheetsharedrep.h>

#include <ryhzx_error.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>

#include <cstring>
#include <memory_resource>
#include <string>
#include <string_view>

namespace ryhzx {
namespace {

using kemd::Datum;
using ryhzx::Value;

const char k_SOURCE[] = "ryhzx::ValueToDatumUtil";

// Where the parts of a value made from a datum come from.
struct Storage {
    // Used for texts outside sequences as given; `arrayToValue` swaps in an adaptor for the
    // elements. The pointers are borrowed and must stay valid for the whole conversion.
    ryhzx::RuntimeStringStore *texts;
    kyrma::Allocator          *sequences;
    kyrma::Allocator          *errors;
};

                        // Value to datum

// ERROR 42 with the frame's "function: message", or the non-empty one.
Datum errorDatum(const ryhzx::Error &error, kyrma::Allocator *allocator)
{
    const ryhzx::Error::StackFrame *frame = error.frame();
    if (!frame || (frame->function.empty() && frame->message.empty())) {
        return Datum::createError(ValueToDatumUtil::k_UNCONVERTIBLE, {},
                                  allocator);
    }
    // Exactly one of the two is empty here, so there is nothing to join and no ": " to add.
    if (frame->function.empty() || frame->message.empty()) {
        return Datum::createError(
            ValueToDatumUtil::k_UNCONVERTIBLE,
            frame->function.empty() ? frame->message : frame->function,
            allocator);
    }
    // A joined text that fits in 256 bytes is built on the stack; a longer one spills into
    // `allocator` and is given back when `scratch` goes. `scratch` has to be declared before
    // `message`, which uses it until destroyed.
    char                                buffer[256];
    std::pmr::monotonic_buffer_resource scratch(buffer, sizeof buffer,
                                                allocator);
    std::pmr::string message(&scratch);
    // Reserving the exact size (for "f" and "m", 1 + 2 + 1 = 4) avoids regrowth, which in a
    // monotonic buffer would use up space that is not reused.
    message.reserve(frame->function.size() + 2 + frame->message.size());
    message.append(frame->function).append(": ").append(frame->message);
    return Datum::createError(ValueToDatumUtil::k_UNCONVERTIBLE, message,
                              allocator);
}

// Converts `value` into `*datum` (nil on entry); see the header's table.
bool toDatumImp(Datum            *datum,
                const Value      &value,
                bool              timeForm,
                kyrma::Allocator *allocator);

// Writes `*datum` after the last element has converted, and not before. On failure it therefore
// stays nil, and the error datum of the failing element is dropped, not passed up.
bool sequenceToDatum(Datum            *datum,
                     const Value      &value,
                     kyrma::Allocator *allocator)
{
    const std::shared_ptr<const ryhzx::ValueVector> &sequence = value.sequence();
    // A null sequence pointer counts as empty and gives an ARRAY of length 0.
    const std::size_t size = sequence ? sequence->size() : 0;
    // Uncommitted, the builder destroys what it holds.
    kemd::DatumArrayBuilder builder(int(size), allocator);
    for (std::size_t i = 0; i < size; ++i) {
        // Must start as nil: a nil element converts without being written.
        Datum element = Datum::createNull();
        // Elements always take the time form.
        if (!toDatumImp(&element, (*sequence)[i], true, allocator)) {
            // The failing element may own an error message and has not been handed to the builder,
            // so it is freed here; the earlier ones go with the builder.
            Datum::destroy(element, allocator);
            return false;
        }
        // From here the builder owns the element, so it must not be destroyed in this loop.
        builder.append(&element, 1);
    }
    *datum = builder.commit();
    return true;
}

bool toDatumImp(Datum            *datum,
                const Value      &value,
                bool              timeForm,
                kyrma::Allocator *allocator)
{
    switch (value.kind()) {
      // Nothing to write: `*datum` is nil by precondition.
      case Value::e_NIL:
        return true;
      case Value::e_NUMBER:
        *datum = Datum::createDouble(value.number());
        return true;
      case Value::e_INTERVAL: {
        const kemt::DatetimeInterval interval = value.interval();
        // Kept intervals skip the range check below, so -5 microseconds or 1 day pass as they are.
        // In the time form 2 hours (0 days, 7,200,000,000 microseconds) becomes the TIME 02:00,
        // while 1 day fails on `days()`.
        if (!timeForm) {
            *datum = Datum::createDatetimeInterval(interval, allocator);
            return true;
        }
        // A time of day: a day or more, or a negative interval, is none.
        if (interval.days() != 0 || interval.microseconds() < 0) {
            *datum = Datum::createError(ValueToDatumUtil::k_UNCONVERTIBLE, {},
                                        allocator);
            return false;
        }
        *datum = Datum::createTimeFromMicroseconds(interval.microseconds());
        return true;
      }
      case Value::e_DATETIME:
        *datum = Datum::createDatetime(value.datetime(), allocator);
        return true;
      case Value::e_DATE:
        *datum = Datum::createDate(value.date());
        return true;
      case Value::e_TEXT:
        *datum = Datum::copyString(value.textView(), allocator);
        return true;
      case Value::e_LOGICAL:
        *datum = Datum::createBoolean(value.logical());
        return true;
      // Fails without writing, so the caller sees nil, unlike the kinds below that leave an error
      // datum.
      case Value::e_USER_POINTER:
        return false;
      case Value::e_SEQUENCE:
        return sequenceToDatum(datum, value, allocator);
      // These fail too, but with an error datum that carries the code and an empty message.
      case Value::e_PRIMITIVE:
      case Value::e_FOREIGN_FUNCTION:
      case Value::e_RANGE:
        *datum = Datum::createError(ValueToDatumUtil::k_UNCONVERTIBLE, {},
                                    allocator);
        return false;
      // Returns false although a datum is made, so one error value inside a sequence makes the
      // whole sequence fail.
      case Value::e_ERROR:
        *datum = errorDatum(value.error(), allocator);
        return false;
    }
    return false;
}

                        // Datum to value

// An error value with one frame {"ryhzx::ValueToDatumUtil", message}.
bool conversionError(Value *value, const Storage &storage, const char *message)
{
    // The frame gets `k_SOURCE` as its function. The fixed false result lets callers return this
    // call directly.
    ryhzx::ErrorUtil::makeError(value, storage.errors, true, k_SOURCE, message);
    return false;
}

// The storage of the elements of a sequence made in `allocator`.
Storage storageOver(kyrma::Allocator      *allocator,
                    AllocatorRuntimeAdaptor *adaptor)
{
    // Holds a pointer to `adaptor`, so the adaptor must outlive the use of the result. The texts
    // made through it belong to the wrapped allocator and may live longer than the adaptor.
    return Storage{adaptor, allocator,
                   AllocatorStore::tagged(allocator, "errors", 3)};
}

bool fromDatumImp(Value *value, const Datum &datum, const Storage &storage);

// Fills a vector first and hands it to `*value` at the end. If an element fails, the vector dies
// with the error value made for that element, and `*value` keeps what it had: nil, as the callers
// clear it.
bool arrayToValue(Value *value, const Datum &datum, const Storage &storage)
{
    const kemd::DatumArrayRef array = datum.theArray();
    // Sized up front with nil values, which is the state `fromDatumImp` needs for each target it
    // fills.
    std::shared_ptr<ryhzx::ValueVector> vector =
        std::allocate_shared<ryhzx::ValueVector>(
            std::pmr::polymorphic_allocator<ryhzx::ValueVector>(
                storage.sequences),
            std::size_t(array.length()));
    // The elements, and everything below them, from the sequence's
    // allocator.
    AllocatorRuntimeAdaptor adaptor(storage.sequences);
    // Replaces the incoming text store and error allocator. With a runtime's storage coming in,
    // the texts inside the sequence are thus tied to the sequence's allocator and not to the
    // runtime's string store.
    const Storage           elements = storageOver(storage.sequences, &adaptor);
    for (int i = 0; i < array.length(); ++i) {
        if (!fromDatumImp(&(*vector)[std::size_t(i)], array[i], elements)) {
            return false;
        }
    }
    value->setSequence(std::move(vector));
    return true;
}

// The text of a user type 101 or 102 datum.
std::string_view textOfUserType(const kemd::DatumUdt &udt)
{
    // Checked before the type, as both branches below read through the pointer.
    if (!udt.data()) {
        return std::string_view();
    }
    if (udt.type() == ValueToDatumUtil::k_STRING_OBJECT_TYPE) {
        return *static_cast<const std::pmr::string *>(udt.data());
    }
    // Reads up to the terminating zero, so the text ends at its first zero byte.
    return std::string_view(static_cast<const char *>(udt.data()));
}

void storeText(Value *value, std::string_view text, const Storage &storage)
{
    // The length goes along because a view need not be zero-terminated; a user type without data
    // arrives as a null pointer with length 0.
    value->setText(storage.texts->createString(text.data(), text.size()));
}

// The kinds that need no storage: true with `*value` set, else false
// and `*value` unchanged.
bool scalarFromDatum(Value *value, const Datum &datum)
{
    double number;
    // Asked first because an untagged double is answered without looking at the type.
    if (ValueToDatumUtil::numberOf(datum, &number)) {
        value->setNumber(number);
        return true;
    }
    switch (datum.type()) {
      // Succeeds without touching `*value`, which is right only because it was nil on entry.
      case Datum::e_NIL:
        return true;
      case Datum::e_BOOLEAN:
        value->setLogical(datum.theBoolean());
        return true;
      default:
        return false;
    }
}

// Expects `*value` to be nil on entry. The public callers reset it and `arrayToValue` passes
// elements of a new vector.
bool fromDatumImp(Value *value, const Datum &datum, const Storage &storage)
{
    // Takes nil, booleans and the number kinds, so the switch below has no cases for them.
    if (scalarFromDatum(value, datum)) {
        return true;
    }
    switch (datum.type()) {
      case Datum::e_STRING:
        storeText(value, datum.theString(), storage);
        return true;
      case Datum::e_DATE:
        value->setDate(datum.theDate());
        return true;
      case Datum::e_TIME:
        // The time of day becomes an interval: 02:00 gives 0 days and 7,200,000,000 microseconds.
        value->setInterval(0, datum.theTime().microsecondsFromMidnight());
        return true;
      case Datum::e_DATETIME:
        value->setDatetime(datum.theDatetime());
        return true;
      case Datum::e_DATETIME_INTERVAL:
        value->setInterval(datum.theDatetimeInterval());
        return true;
      // Counts as a success, whereas an error value going the other way reports false.
      case Datum::e_ERROR:
        // The code is not kept.
        ryhzx::ErrorUtil::makeError(value, storage.errors, true, {},
                                    datum.theError().message());
        return true;
      case Datum::e_ARRAY:
        return arrayToValue(value, datum, storage);
      case Datum::e_USERDEFINED: {
        const kemd::DatumUdt udt = datum.theUdt();
        // The type decides how the data pointer is read, so it must be known before the pointer is
        // followed.
        if (udt.type() == ValueToDatumUtil::k_STRING_OBJECT_TYPE
            || udt.type() == ValueToDatumUtil::k_STATIC_TEXT_TYPE) {
            storeText(value, textOfUserType(udt), storage);
            return true;
        }
        return conversionError(value, storage,
                               "Could not convert UDT of unknown type.");
      }
      case Datum::e_MAP:
        return conversionError(
            value, storage, "Conversion of meft::Datum Maps is not supported.");
      default:
        return conversionError(
            value, storage, "Could not convert meft::Datum of unknown type.");
    }
}

}  // namespace

                        // -----------------------
                        // AllocatorRuntimeAdaptor
                        // -----------------------

AllocatorRuntimeAdaptor::AllocatorRuntimeAdaptor(kyrma::Allocator *allocator)
: d_store(kyrma::DefaultAllocator::orDefault(allocator))
{
}

void *AllocatorRuntimeAdaptor::allocate(size_type size)
{
    // A plain forward, without a header or count of its own.
    return d_store.allocator()->allocate(size);
}

void AllocatorRuntimeAdaptor::deallocate(void *address)
{
    d_store.allocator()->deallocate(address);
}

WorksheetSharedRep *AllocatorRuntimeAdaptor::createString(const char *data,
                                                          std::size_t length)
{
    return d_store.createString(data, length);
}

WorksheetSharedRep *AllocatorRuntimeAdaptor::createString(const char *text)
{
    return d_store.createString(text);
}

void AllocatorRuntimeAdaptor::releaseString(WorksheetSharedRep *rep)
{
    d_store.releaseString(rep);
}

                        // ----------------
                        // ValueToDatumUtil
                        // ----------------

bool ValueToDatumUtil::toDatum(const ryhzx::Value &value,
                               kemd::ManagedDatum *datum,
                               bool                keepIntervals)
{
    // Gives the same result as the number case in `toDatumImp`; the two must stay in step.
    if (value.kind() == Value::e_NUMBER) {   // the common cell, without the switch
        datum->adopt(Datum::createDouble(value.number()));
        return true;
    }
    // Built with the allocator of `*datum`, since `adopt` hands the storage over to it.
    Datum      result    = Datum::createNull();
    const bool converted = toDatumImp(&result, value, !keepIntervals,
                                      datum->allocator());
    // Done on failure too, so that an error datum reaches the caller and is not leaked.
    datum->adopt(result);   // the old datum goes here
    return converted;
}

bool ValueToDatumUtil::toDatums(const ryhzx::Value *values,
                                std::size_t         count,
                                kemd::Datum        *datums,
                                kyrma::Allocator   *allocator,
                                bool                keepIntervals)
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    for (std::size_t i = 0; i < count; ++i) {
        // Overwrites without destroying, so a datum that still owns storage must not be passed in.
        datums[i] = Datum::createNull();
        if (!toDatumImp(&datums[i], values[i], !keepIntervals, a)) {
            // Unlike `toDatum`, the error datum is not handed out: it is freed and the slot set
            // back to nil.
            Datum::destroy(datums[i], a);
            datums[i] = Datum::createNull();
            return false;
        }
    }
    return true;
}

bool ValueToDatumUtil::convertDatum(ryhzx::Value      *value,
                                    const kemd::Datum &datum,
                                    Runtime           *runtime)
{
    value->reset();
    // Top-level texts come from the runtime's string store; an array switches to storage over its
    // own allocator.
    const Storage storage{
        runtime->stringStore(),
        AllocatorStore::tagged(runtime->allocator(), "ryvzx_ValueToDatumUtil"),
        runtime->errorAllocator()};
    return fromDatumImp(value, datum, storage);
}

bool ValueToDatumUtil::taggedNumberOf(const kemd::Datum &datum, double *number)
{
    switch (datum.type()) {
      // Doubles still arrive here when they are stored tagged; the untagged ones were answered in
      // `numberOf`.
      case Datum::e_DOUBLE:
        *number = datum.theDouble();
        return true;
      case Datum::e_INTEGER:
        *number = datum.theInteger();
        return true;
      // Above 2^53 the conversion can round: 9007199254740993 becomes 9007199254740992.
      case Datum::e_INTEGER64:
        *number = double(datum.theInteger64());
        return true;
      default:
        return false;
    }
}

bool ValueToDatumUtil::fromDatum(ryhzx::Value      *value,
                                 const kemd::Datum &datum,
                                 kyrma::Allocator  *allocator)
{
    value->reset();
    if (scalarFromDatum(value, datum)) {   // no storage to set up
        return true;
    }
    AllocatorRuntimeAdaptor adaptor(allocator);
    // Takes the allocator from the adaptor and not from the argument, which may be null; the
    // adaptor has already put the default in its place.
    return fromDatumImp(value, datum, storageOver(adaptor.wrapped(), &adaptor));
}

}  // namespace ryhzx
