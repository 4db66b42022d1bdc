/*
 * Implements a script object that tests set up by hand with fields, elements, a function and
 * failures to report. Each call-context operation first asks `admit` for the kind it needs and
 * returns null or false when refused. Values are stored as copies in the object's own allocator
 * and cloned into the context's allocator when read. The element pass and the number read at the
 * end work without a caller's context, so they test failure and kind themselves.
 */
#include <zukp_testscriptobject.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_resultutil.h>
#include <zukt_scriptvalue.h>

#include <meft_fieldvisitor.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <utility>

namespace zukp {
namespace {

// The type name the engine's unsupported-operation errors give `kind`.
const char *kindName(int kind)
{
    // The name goes into texts such as 'Type "array" does not support this operation.'; each kind
    // without a case of its own is called "object".
    switch (kind) {
      case ScriptObject::e_ARRAY:
        return "array";
      case ScriptObject::e_FUNCTION:
        return "function";
      default:
        return "object";
    }
}

}  // namespace

TestScriptObject::TestScriptObject(int kind, kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_kind(kind)
, d_fields(d_allocator_p)
, d_elements(d_allocator_p)
, d_fieldFailures(d_allocator_p)
, d_hostedObject_p(nullptr)
, d_numOperations(0)
{}

TestScriptObject::~TestScriptObject() = default;

void TestScriptObject::putField(std::string_view name, const kemd::Datum &value)
{
    // An existing name is overwritten in place and keeps its position, so names are unique and
    // listed in order of first insertion.
    Field *field = findField(name);
    if (!field) {
        d_fields.push_back(Field{std::pmr::string(name, d_allocator_p),
                                 kemd::ManagedDatum(d_allocator_p)});
        // Taken after push_back, which may move the fields; for the same reason a pointer from
        // `field` does not survive the adding of a new field.
        field = &d_fields.back();
    }
    field->d_value.assign(value);
}

void TestScriptObject::pushElement(const kemd::Datum &value)
{
    // The empty holder comes first so that `assign` copies the value into this object's allocator.
    d_elements.emplace_back(d_allocator_p);
    d_elements.back().assign(value);
}

void TestScriptObject::setFunction(zukt::NativeFunction function)
{
    d_function = std::move(function);
}

void TestScriptObject::setHostedObject(GarbageCollectable *object)
{
    d_hostedObject_p = object;
}

void TestScriptObject::failEverything(int code, std::string_view message)
{
    // Replaces an earlier failure, if there was one.
    d_failure.emplace(Failure{code, std::pmr::string(message, d_allocator_p)});
}

void TestScriptObject::failField(std::string_view name,
                                 int              code,
                                 std::string_view message)
{
    // Added without a search for the name. getField takes the first match, so failing "x" with
    // code 3 and then with 5 still reports 3.
    d_fieldFailures.push_back(Field{std::pmr::string(name, d_allocator_p),
                                    kemd::ManagedDatum(d_allocator_p)});
    d_fieldFailures.back().d_value.adopt(
        kemd::Datum::createError(code, message, d_allocator_p));
}

// A null pointer means that the name is absent, which differs from a field whose value is a null
// datum.
const kemd::Datum *TestScriptObject::field(std::string_view name) const
{
    for (const Field &field : d_fields) {
        if (field.d_name == name) {
            return &field.d_value.datum();
        }
    }
    return nullptr;
}

TestScriptObject::Field *TestScriptObject::findField(std::string_view name)
{
    for (Field &field : d_fields) {
        if (field.d_name == name) {
            return &field;
        }
    }
    return nullptr;
}

void TestScriptObject::refuse(zukt::CallContext *context)
{
    // The configured failure goes first, so an object set to fail reports it even where the kind
    // would be refused as well.
    if (d_failure) {
        context->setError(d_failure->d_code, d_failure->d_message);
    }
    else {
        context->setUnsupportedOperationError(kindName(d_kind));
    }
}

kemd::Datum TestScriptObject::call(ScriptObject         *thisObject,
                                   zukt::CallContext    *context,
                                   const zukt::CallArgs &arguments)
{
    if (!admit(context, e_FUNCTION)) {
        return kemd::Datum::createNull();
    }
    // Invoked without a check, so setFunction must come before the first call.
    return d_function(thisObject, context, arguments);
}

kemd::Datum TestScriptObject::setElement(zukt::CallContext *context,
                                         int                index,
                                         const kemd::Datum &value)
{
    // `admit` runs before the index test, so a refusal is recorded for a negative index too. On an
    // admitted object a negative index changes nothing and sets no error.
    if (admit(context, e_ARRAY) && index >= 0) {
        // Fills the gap with undefined: for an empty array and index 1 two elements are added,
        // then the second gets the value.
        while (int(d_elements.size()) <= index) {
            d_elements.emplace_back(d_allocator_p);
            d_elements.back().adopt(zukt::ScriptValue::undefined());
        }
        d_elements[std::size_t(index)].assign(value);
    }
    // Null on success and on refusal alike; only the context tells them apart.
    return kemd::Datum::createNull();
}

kemd::Datum TestScriptObject::setField(zukt::CallContext *context,
                                       std::string_view   name,
                                       const kemd::Datum &value)
{
    if (admit(context, e_OBJECT)) {
        putField(name, value);
    }
    return kemd::Datum::createNull();
}

kemd::Datum TestScriptObject::getField(zukt::CallContext *context,
                                       std::string_view   name)
{
    if (!admit(context, e_OBJECT)) {
        return kemd::Datum::createNull();
    }
    // Looked up before the stored fields, so a failing name reports its error even if it also has
    // a value. hasField does not consult this list.
    for (const Field &failure : d_fieldFailures) {
        if (failure.d_name == name) {
            context->copyError(failure.d_value.datum().theError());
            return kemd::Datum::createNull();
        }
    }
    const kemd::Datum *value = field(name);
    // The clone keeps the result independent of later changes to the field. An absent name gives
    // undefined without an error.
    return value ? kemd::Datum::clone(*value, context->allocator())
                 : zukt::ScriptValue::undefined();
}

kemd::Datum TestScriptObject::getElement(zukt::CallContext *context,
                                         int                index)
{
    if (!admit(context, e_ARRAY)) {
        return kemd::Datum::createNull();
    }
    // Reading outside the range is no error: with two elements, both -1 and 2 give undefined.
    if (index < 0 || index >= numElements()) {
        return zukt::ScriptValue::undefined();
    }
    return kemd::Datum::clone(element(index), context->allocator());
}

kemd::Datum TestScriptObject::hasField(zukt::CallContext *context,
                                       std::string_view   name)
{
    if (!admit(context, e_OBJECT)) {
        return kemd::Datum::createNull();
    }
    return kemd::Datum::createBoolean(field(name) != nullptr);
}

bool TestScriptObject::fieldNames(zukt::CallContext                  *context,
                                  std::pmr::vector<std::pmr::string> *names)
{
    if (!admit(context, e_OBJECT)) {
        return false;
    }
    // Sets the exact length, so names left from an earlier use are overwritten or dropped.
    names->resize(d_fields.size());
    for (std::size_t i = 0; i < d_fields.size(); ++i) {
        (*names)[i].assign(d_fields[i].d_name);
    }
    return true;
}

kemd::Datum TestScriptObject::numberOfElements(zukt::CallContext *context)
{
    if (!admit(context, e_ARRAY)) {
        return kemd::Datum::createNull();
    }
    return kemd::Datum::createInteger(numElements());
}

const kemd::Datum &TestScriptObject::visitElements(meft::ElementVisitor *visitor,
                                                   kemd::ManagedDatum   *result)
{
    if (d_failure || d_kind != e_ARRAY) {
        // The context only for the refusal: the pass itself needs none.
        kemma::LocalSequentialAllocator<512> arena(d_allocator_p);
        zukt::CallContext                    context(&arena);
        // The answer is ignored because the test above already settled the refusal; the call is
        // made for the error it leaves, which is then moved into `result`.
        admit(&context, e_ARRAY);
        zukt::ResultUtil::takeError(&context, result);
        return result->datum();
    }
    ++d_numOperations;
    result->clear();
    const int length = numElements();
    visitor->expect(length);
    // The announced length is fixed, so elements added by the visitor are not visited. The live
    // count is tested again in case the visitor shortens the array, which keeps `i` in range.
    for (int i = 0; i < length && i < numElements(); ++i) {
        if (!visitor->visit(i, element(i))) {
            break;
        }
    }
    return result->datum();
}

int TestScriptObject::readNumbers(kemd::Datum *numbers, int capacity, int *length)
{
    if (d_failure || d_kind != e_ARRAY) {
        // Refusal has no error text here, and `*length` is left untouched.
        return -1;
    }
    ++d_numOperations;
    *length       = numElements();
    // `*length` reports the full size even when the buffer is smaller: five elements and a
    // capacity of 3 give a length of 5 and at most 3 values.
    const int end = std::min(*length, capacity);
    int       read = 0;
    // Stops at the first element that is not its own copy, since the plain assignment below
    // duplicates no block. If the third element is such a one, the result is 2.
    while (read < end && element(read).isOwnCopy()) {
        numbers[read] = element(read);
        ++read;
    }
    return read;
}

}  // namespace zukp
