/*
 * Turns one script argument datum into a native value constructed in storage that the caller
 * provides, or throws a conversion exception naming the argument. Simple types are read straight
 * from the datum; the others go through rules that report failure by return value, and shared
 * helpers run the rule and turn its failure into the exception. Arrays apply the same kind of rule
 * to each element. A path object carries the argument's position into the error message. When a
 * conversion throws, nothing that needs destroying is left in the storage, so the caller destroys
 * only values that were returned to it.
 */
#include <zuku_argumentconverter.h>

#include <kemt_datetime.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_valueconverter.h>

#include <zukp_scriptobject.h>

#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>

#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_datumconvertutil.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <memory_resource>
#include <new>
#include <type_traits>

namespace zuku {
namespace {

// Both levels are allocator-aware, so each string appended to the vector allocates from the
// vector's own resource.
typedef std::pmr::vector<std::pmr::string> StringVector;

// The binding layer's names of script values, for every type error here.
const meft::UserTypeNamer &scriptNamer()
{
    // Built once, on the first call. The rules take the namer by reference, so it has to outlive
    // the calls that use it.
    static const meft::UserTypeNamer k_NAMER = &CallUtil::scriptTypeName;
    return k_NAMER;
}

// The path of argument `index`, on the converter's stack.
meft::ObjectPath argumentPath(int index)
{
    // The parent is the root of the argument list, so index 1 reads as arguments[1] in a message.
    // The caller must keep the path alive while a rule or an error being built holds its address.
    return meft::ObjectPath(index, meft::ObjectPath::argumentsRoot());
}

// Throws the conversion failure {`code`, `failure`'s message}.  The
// message was allocated from `allocator` for this failure: the exception
// takes a copy and the original goes back.
[[noreturn]] void throwFailure(int                     code,
                               const kemd::DatumError &failure,
                               kyrma::Allocator       *allocator)
{
    // Must come before the deallocation: `failure` only refers to the message's characters, and
    // the exception needs them for its copy.
    zukt::ConversionException exception(code, failure.message(), nullptr,
                                        allocator);
    // The message is a view of const characters, hence the cast. A failure passed to this function
    // must carry a message from this same allocator; one that refers to a literal would be handed
    // back to an allocator that never gave it out.
    allocator->deallocate(const_cast<char *>(failure.message().data()));
    throw exception;
}

// Throws the type error for `wanted` and `value` at `path`, with `code`.
[[noreturn]] void raiseTypeError(int                     code,
                                 std::string_view        wanted,
                                 const kemd::Datum      &value,
                                 const meft::ObjectPath &path,
                                 kyrma::Allocator       *allocator)
{
    // Only the message of the error built here is used; the code thrown is the `code` passed in.
    // That is how a mistyped string view reports `e_UNEXPECTED_TYPE` while a mistyped bool reports
    // `k_TYPE_ERROR_CODE`.
    throwFailure(code,
                 meft::DatumConversionUtil::typeError(allocator, wanted, value,
                                                      &path, scriptNamer()),
                 allocator);
}

// Throws the error pending in `context`, which a script object stored, and
// frees the stored error.
[[noreturn]] void throwContextError(zukt::CallContext *context)
{
    // The caller has to have seen `hasError()` return true, since the pending error is read here
    // without a test.
    const kemd::DatumError    error = context->pendingError();
    zukt::ConversionException exception(error.code(), error.message(),
                                        nullptr, context->allocator());
    // The stored error is destroyed only now, after the exception has taken its code and message
    // from it.
    kemd::Datum::destroy(context->error(), context->allocator());
    throw exception;
}

// A conversion rule in the error-value style of the datum conversions:
// (failure out, allocator, result out, value, path, namer) -> 0 or not.
template <class RESULT>
using Rule = int (*)(kemd::DatumError *,
                     kyrma::Allocator *,
                     RESULT *,
                     const kemd::Datum &,
                     const meft::ObjectPath *,
                     const meft::UserTypeNamer &);

// Applies `rule` to `value` at `path`, throwing its failure with the
// failure's own code.
template <class RESULT>
void applyRule(std::type_identity_t<Rule<RESULT>>  rule,
               RESULT                             *result,
               const kemd::Datum                  &value,
               const meft::ObjectPath             &path,
               kyrma::Allocator                   *allocator)
{
    kemd::DatumError failure;
    // The rule fills `failure` only when it returns nonzero. Its message comes from `allocator`,
    // so that same allocator must go on to `throwFailure`, which gives the message back to it.
    if (0 != rule(&failure, allocator, result, value, &path, scriptNamer())) {
        throwFailure(failure.code(), failure, allocator);
    }
}

// Constructs a TYPE in `storage` (with `allocator` when TYPE takes one)
// and fills it from argument `index` by `rule`; on failure destroys it
// again and throws.
template <class TYPE>
TYPE *convertByRule(std::type_identity_t<Rule<TYPE>>  rule,
                    void                             *storage,
                    int                               index,
                    const kemd::Datum                &argument,
                    kyrma::Allocator                 *allocator)
{
    // A null allocator is replaced once, up front, so that the target, the rule and a failure
    // message all use the same source of memory.
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    TYPE             *target;
    // A type such as `std::pmr::string` must be given its allocator at construction, because its
    // resource cannot be changed afterwards. Types without one are value-initialized, so an int
    // starts as 0 and a pointer as null.
    if constexpr (std::uses_allocator_v<TYPE,
                                        std::pmr::polymorphic_allocator<>>) {
        target = new (storage) TYPE(a);
    }
    else {
        target = new (storage) TYPE();
    }
    // The target is already a live object when the rule runs. A caller that gets an exception
    // instead of a pointer will not destroy it, so it has to be destroyed here, or memory held by
    // a partly filled string would be lost.
    try {
        // The temporary path lives until the end of this statement, which covers both the rule and
        // the building of its error message.
        applyRule<TYPE>(rule, target, argument, argumentPath(index), a);
    }
    catch (...) {
        target->~TYPE();
        throw;
    }
    return target;
}

// Constructs in `storage` the value that `rule`, a conversion of the base
// library ((result out, value) -> 0 or not), reads from argument `index`;
// throws the type error for `wanted` when it reads nothing.
template <class TYPE>
TYPE *convertByBaseRule(int (*rule)(TYPE *, const kemd::Datum &),
                        std::string_view   wanted,
                        void              *storage,
                        int                index,
                        const kemd::Datum &argument,
                        kyrma::Allocator  *allocator)
{
    // The rule writes to a local, so `storage` stays empty until it has succeeded and a failure
    // needs no cleanup. Starting from 0 limits TYPE to types that accept it, such as the numeric
    // ones used here.
    TYPE result = 0;
    if (0 != rule(&result, argument)) {
        // A base rule gives no message or code of its own, so both are supplied here, with
        // `wanted` as the name of the expected type.
        raiseTypeError(meft::DatumConversionUtil::k_TYPE_ERROR_CODE, wanted,
                       argument, argumentPath(index),
                       kyrma::DefaultAllocator::orDefault(allocator));
    }
    return new (storage) TYPE(result);
}

// Returns a view of the argument's own characters without copying them, so the argument must
// outlive the result. Only a STRING datum is accepted; nothing is converted to text. A mismatch
// carries `e_UNEXPECTED_TYPE`, unlike the bool reader's `k_TYPE_ERROR_CODE`, so a handler that
// tests codes has to know both.
std::string_view readStringRef(const kemd::Datum &argument,
                               int                index,
                               kyrma::Allocator  *allocator)
{
    if (argument.type() != kemd::Datum::e_STRING) {
        raiseTypeError(zukt::ErrorCode::e_UNEXPECTED_TYPE, "string", argument,
                       argumentPath(index),
                       kyrma::DefaultAllocator::orDefault(allocator));
    }
    return argument.theString();
}

// Applies no truthiness: the integer 1 or a null is a type error, not true or false. The optional
// converter therefore has to test for null and undefined before it calls this.
bool readBool(const kemd::Datum &argument,
              int                index,
              kyrma::Allocator  *allocator)
{
    if (argument.type() != kemd::Datum::e_BOOLEAN) {
        raiseTypeError(meft::DatumConversionUtil::k_TYPE_ERROR_CODE, "bool",
                       argument, argumentPath(index),
                       kyrma::DefaultAllocator::orDefault(allocator));
    }
    return argument.theBoolean();
}

// Appends element `index` of the array at `arrayPath`, converted by
// `rule`.
template <class ELEMENT>
void appendElement(std::type_identity_t<Rule<ELEMENT>>  rule,
                   std::pmr::vector<ELEMENT>           *target,
                   const kemd::Datum                   &element,
                   int                                  index,
                   const meft::ObjectPath              &arrayPath,
                   kyrma::Allocator                    *allocator)
{
    // The element is appended first and filled in place, which gives a string the vector's
    // allocator from the start. If the rule throws, the unfinished element stays at the back, and
    // `convertArray` destroys it with the whole vector.
    target->emplace_back();
    // The element's path links to the array's path, so a failure in element 2 of argument 1 can be
    // reported with both indexes. The link is a plain pointer to a path that the caller keeps on
    // its stack.
    applyRule<ELEMENT>(rule, &target->back(), element,
                       meft::ObjectPath(index, &arrayPath), allocator);
}

// Fills `target` from the elements of the array-like script object
// `object`, asking it through a local call context over `allocator`.
template <class ELEMENT>
void readScriptArray(std::type_identity_t<Rule<ELEMENT>>  rule,
                     std::pmr::vector<ELEMENT>           *target,
                     zukp::ScriptObject                  *object,
                     const meft::ObjectPath              &path,
                     kyrma::Allocator                    *allocator)
{
    // The object reports its errors through this context, so `hasError()` is tested after each
    // call and before the returned datum is used. The context shares `allocator` with the
    // `destroy` calls below, which free the datums the object returned.
    zukt::CallContext context(allocator);
    const kemd::Datum count = object->numberOfElements(&context);
    if (context.hasError()) {
        throwContextError(&context);
    }
    int length = 0;
    // A count that does not convert, or a negative one, reads as an empty array. Without the test
    // a length of -1 would become the largest `std::size_t` in the `reserve` below.
    if (0 != kemd::DatumConvertUtil::toInt(&length, count) || length < 0) {
        length = 0;   // the engine answers with an INTEGER; be safe anyway
    }
    // The count is freed as soon as it has been read, so none of the failure paths below has to
    // deal with it.
    kemd::Datum::destroy(count, allocator);
    // One allocation serves all `length` elements, so none of them is moved while the loop
    // appends.
    target->reserve(std::size_t(length));
    // The length is read once, before the loop. If reading an element changes the array, the loop
    // still asks for the indexes from 0 to `length` - 1.
    for (int j = 0; j < length; ++j) {
        const kemd::Datum element = object->getElement(&context, j);
        if (context.hasError()) {
            throwContextError(&context);
        }
        // The loop owns `element` and must free it on both ways out: in the handler when its
        // conversion throws, after it otherwise. The exception has its own copy of the message by
        // then, so freeing the element does not disturb it.
        try {
            appendElement<ELEMENT>(rule, target, element, j, path, allocator);
        }
        catch (...) {
            kemd::Datum::destroy(element, allocator);
            throw;
        }
        kemd::Datum::destroy(element, allocator);
    }
}

// Constructs in `storage` the vector of the elements of argument `index`
// (an ARRAY datum or an array-like script object), each converted by
// `rule`; on failure destroys it again and throws.
template <class ELEMENT>
std::pmr::vector<ELEMENT> *convertArray(std::type_identity_t<Rule<ELEMENT>>  rule,
                                        void                                *storage,
                                        int                                  index,
                                        const kemd::Datum                   *argument,
                                        kyrma::Allocator                    *allocator)
{
    typedef std::pmr::vector<ELEMENT> Vector;
    kyrma::Allocator *a      = kyrma::DefaultAllocator::orDefault(allocator);
    // Constructed empty and therefore complete from here on, so the handler below can destroy it
    // however many elements have been appended.
    Vector           *target = new (storage) Vector(a);
    try {
        const meft::ObjectPath path = argumentPath(index);
        // A script object is asked for its elements through calls that can fail, while an ARRAY
        // datum is read directly. Both ways append through `appendElement`, so the same rule and
        // the same error paths apply to either.
        if (DatumUtil::isScriptObject(*argument)) {
            readScriptArray<ELEMENT>(rule, target, DatumUtil::scriptObject(*argument), path, a);
        }
        else if (argument->type() == kemd::Datum::e_ARRAY) {
            // These elements still belong to the argument, so none is destroyed here, unlike the
            // datums a script object returns.
            const kemd::DatumArrayRef array = argument->theArray();
            target->reserve(std::size_t(array.length()));
            for (int j = 0; j < array.length(); ++j) {
                appendElement<ELEMENT>(rule, target, array[j], j, path, a);
            }
        }
        else {
            // A null argument ends here too: it is a type error and does not stand for an empty
            // vector.
            raiseTypeError(meft::DatumConversionUtil::k_TYPE_ERROR_CODE,
                           "array", *argument, path, a);
        }
    }
    catch (...) {
        // Releases the elements converted so far together with the vector's block; the exception
        // then goes on unchanged.
        target->~Vector();
        throw;
    }
    return target;
}

}  // close unnamed namespace

                        // ----------------------------------
                        // struct ArgumentConverter_NativeUtil
                        // ----------------------------------

zukp::GarbageCollectable *
ArgumentConverter_NativeUtil::hostedObject(const kemd::Datum &argument)
{
    if (!DatumUtil::isScriptObject(argument)) {
        // A null result does not tell its cause: the argument may not be a script object, its
        // object pointer may be null, or the object itself may have answered null.
        return nullptr;
    }
    const zukp::ScriptObject *object = DatumUtil::scriptObject(argument);
    return object ? object->hostedObject() : nullptr;
}

// Two tests are needed because null is a NIL datum while undefined is a separate value that
// `DatumUtil` recognizes. The optional converters call this first: either value gives an empty
// optional, while a present value still has to pass the conversion.
bool ArgumentConverter_NativeUtil::isNullOrUndefined(
                                                   const kemd::Datum &argument)
{
    return argument.type() == kemd::Datum::e_NIL
           || DatumUtil::isUndefined(argument);
}

// Makes `raiseTypeError` reachable from outside the unnamed namespace, with the argument's path
// and the default allocator filled in. It does not return, so a caller needs no value to fall back
// on after it.
void ArgumentConverter_NativeUtil::throwTypeError(std::string_view   wanted,
                                                  const kemd::Datum &argument,
                                                  int                index,
                                                  kyrma::Allocator  *allocator)
{
    raiseTypeError(meft::DatumConversionUtil::k_TYPE_ERROR_CODE, wanted,
                   argument, argumentPath(index),
                   kyrma::DefaultAllocator::orDefault(allocator));
}

                        // ------------------------
                        // struct ArgumentConverter
                        // ------------------------

template <>
std::string_view *ArgumentConverter<std::string_view>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // The reading is done before the view is constructed, so when it throws, `storage` holds
    // nothing. The bool converter relies on the same order.
    return new (storage) std::string_view(
                                   readStringRef(*argument, index, allocator));
}

template <>
kemd::Datum *ArgumentConverter<kemd::Datum>::convert(
                                                void              *storage,
                                                int,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *)
{
    // Accepts every datum, undefined included. The copy shares the argument's data and owns none
    // of it, so it must not be passed to `Datum::destroy`.
    return new (storage) kemd::Datum(*argument);
}

template <>
Reader *ArgumentConverter<Reader>::convert(void              *storage,
                                           int                index,
                                           const kemd::Datum *argument,
                                           kyrma::Allocator  *allocator)
{
    // Neither the type nor the value of the argument is tested here. The reader is asked for a
    // type later, and an error such as an integer read as a string appears only then.
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    // A path on this function's stack, as the other converters use, would be gone by the time the
    // reader raises an error.
    void *block = allocator->allocate(sizeof(meft::ObjectPath));
    // Placement new does not test its address, so a null block has to be stopped before it gets
    // there.
    if (!block) {
        throw std::bad_alloc();
    }
    // The reader and the errors it raises later refer to the path: it
    // lives as long as the call's arena.
    const meft::ObjectPath *path = ::new (block)
                     meft::ObjectPath(index, meft::ObjectPath::argumentsRoot());
    return new (storage) Reader(allocator, *argument, path);
}

template <>
std::pmr::string *ArgumentConverter<std::pmr::string>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // TYPE has to be written out: `storage` is a void pointer and the rule's parameter type is
    // wrapped in `std::type_identity_t`, so neither lets the compiler deduce it.
    return convertByRule<std::pmr::string>(
        &meft::DatumConversionUtil::toString, storage, index, *argument,
        allocator);
}

template <>
std::pmr::u16string *ArgumentConverter<std::pmr::u16string>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    return convertByRule<std::pmr::u16string>(
        &ValueConverter::toWideString, storage, index, *argument, allocator);
}

template <>
bool *ArgumentConverter<bool>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    return new (storage) bool(readBool(*argument, index, allocator));
}

template <>
int *ArgumentConverter<int>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // An INTEGER is the int it holds, whatever the rule's path and namer:
    // taken here, the most common argument skips the rule's set-up.
    if (argument->type() == kemd::Datum::e_INTEGER) {
        return new (storage) int(argument->theInteger());
    }
    // Any other datum type, a DOUBLE for instance, is left to the rule, and a failure is thrown
    // with the rule's own code.
    return convertByRule<int>(&meft::DatumConversionUtil::toInt, storage,
                              index, *argument, allocator);
}

template <>
kemt::Datetime *ArgumentConverter<kemt::Datetime>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // The value is default-constructed first and then filled by the rule, so this type must keep a
    // default constructor.
    return convertByRule<kemt::Datetime>(&meft::DatumConversionUtil::toDatetime,
                                         storage, index, *argument,
                                         allocator);
}

template <>
unsigned int *ArgumentConverter<unsigned int>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // There is no shortcut for an INTEGER datum as there is for int: it may hold a negative
    // number, which an unsigned int cannot represent, so the rule has to see it.
    return convertByRule<unsigned int>(
        &meft::DatumConversionUtil::toUnsignedInt, storage, index, *argument,
        allocator);
}

template <>
std::int64_t *ArgumentConverter<std::int64_t>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // TYPE is deduced from the rule's result pointer here. The text "int64" is only the expected
    // type's name in the error message and does not affect what is accepted.
    return convertByBaseRule(&kemd::DatumConvertUtil::toInt64, "int64",
                             storage, index, *argument, allocator);
}

template <>
double *ArgumentConverter<double>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // Whatever nonzero value the rule returns, the exception carries `k_TYPE_ERROR_CODE`; the
    // return value itself is dropped.
    return convertByBaseRule(&kemd::DatumConvertUtil::toDouble, "double",
                             storage, index, *argument, allocator);
}

template <>
std::optional<int> *ArgumentConverter<std::optional<int>>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // Null and a missing argument give an empty optional, while the integer 0 gives an optional
    // that holds 0. Callers must therefore test for presence and not for zero.
    if (ArgumentConverter_NativeUtil::isNullOrUndefined(*argument)) {
        return new (storage) std::optional<int>();
    }
    // Trivially destructible: a failure leaves nothing to undo.
    std::optional<int> *target = new (storage) std::optional<int>(0);
    // `&**target` is the address of the int inside the optional. The optional was made holding 0
    // so that this int exists for the rule to write to; an empty one must not be dereferenced.
    applyRule<int>(&meft::DatumConversionUtil::toInt, &**target, *argument,
                   argumentPath(index),
                   kyrma::DefaultAllocator::orDefault(allocator));
    return target;
}

template <>
std::optional<std::int64_t> *
ArgumentConverter<std::optional<std::int64_t>>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    if (ArgumentConverter_NativeUtil::isNullOrUndefined(*argument)) {
        return new (storage) std::optional<std::int64_t>();
    }
    // Left uninitialized because it serves as the storage of the plain converter, which either
    // constructs the value in it or throws before it is read.
    std::int64_t value;
    // Going through the plain converter keeps the accepted values and the error the same for int64
    // and its optional form.
    ArgumentConverter<std::int64_t>::convert(&value, index, argument,
                                             allocator);
    return new (storage) std::optional<std::int64_t>(value);
}

template <>
std::optional<bool> *ArgumentConverter<std::optional<bool>>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // Null and false stay distinct: null gives an empty optional, false an optional that holds
    // false.
    if (ArgumentConverter_NativeUtil::isNullOrUndefined(*argument)) {
        return new (storage) std::optional<bool>();
    }
    return new (storage) std::optional<bool>(
                                        readBool(*argument, index, allocator));
}

template <>
std::optional<std::string_view> *
ArgumentConverter<std::optional<std::string_view>>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // Must come before the reading, since `readStringRef` throws on every datum that is not a
    // STRING, null among them.
    if (ArgumentConverter_NativeUtil::isNullOrUndefined(*argument)) {
        return new (storage) std::optional<std::string_view>();
    }
    // The view inside the optional still points into the argument, so it is valid only as long as
    // the argument is.
    return new (storage) std::optional<std::string_view>(
                                   readStringRef(*argument, index, allocator));
}

template <>
StringVector *ArgumentConverter<StringVector>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // The rule runs once for each element, so a single element that fails ends the whole
    // conversion and no shortened vector is returned.
    return convertArray<std::pmr::string>(&meft::DatumConversionUtil::toString,
                                          storage, index, argument, allocator);
}

template <>
std::pmr::vector<int> *ArgumentConverter<std::pmr::vector<int>>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // Each element goes through the rule, INTEGER datums too; the shortcut in the int converter
    // serves single arguments only.
    return convertArray<int>(&meft::DatumConversionUtil::toInt, storage,
                             index, argument, allocator);
}

// Defined without `template <>` because the whole struct is specialized for this pointer type,
// whereas the definitions above specialize only the member function.
zukp::ScriptObject **ArgumentConverter<zukp::ScriptObject *>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // What is constructed in `storage` is the pointer, null until the rule sets it. Destroying
    // that value later ends the pointer only and does not touch the script object.
    return convertByRule<zukp::ScriptObject *>(
        &ValueConverter::toScriptObject, storage, index, *argument, allocator);
}

}  // namespace zuku
