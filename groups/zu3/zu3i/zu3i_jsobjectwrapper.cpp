/*
 * Gives native code its operations on one V8 object: calling it, reading and writing fields or
 * elements, and listing or walking them. An operation first opens a `Frame`, which either stores a
 * refusal in the call context or leaves the isolate, a handle scope and the object's context
 * entered until the method returns. After that, datums become V8 values, V8 does the access, and
 * the outcome is turned back into a datum while its handles are still alive. The two walking
 * methods have no caller's context: they use a local one and move its error into the result they
 * return.
 */
#include <zu3i_jsobjectwrapper.h>

#include <zu3i_nameutil.h>
#include <zu3i_scripterrorutil.h>

#include <zu3p_jsobjectadapter.h>
#include <zu3u_valueutil.h>

#include <zukp_engine.h>
#include <zukp_garbagecollectable.h>
#include <zukp_nativearray.h>
#include <zuku_datumutil.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zukt_resultutil.h>

#include <meft_fieldvisitor.h>

#include <kemd_manageddatum.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_managedptr.h>

#include <v8-array-buffer.h>
#include <v8-container.h>
#include <v8-context.h>
#include <v8-exception.h>
#include <v8-function.h>
#include <v8-isolate.h>
#include <v8-object.h>
#include <v8-primitive.h>

#include <optional>
#include <string>

namespace zu3i {
namespace {

// The operations, in the order of `k_OPERATIONS`.
enum Operation {
    e_CALL,
    e_SET_ELEMENT,
    e_SET_FIELD,
    e_GET_FIELD,
    e_GET_ELEMENT,
    e_HAS_FIELD,
    e_FIELD_NAMES,
    e_NUMBER_OF_ELEMENTS
};

// What an operation refuses with, and the one kind it accepts.
struct OperationInfo {
    const char *d_duringGc;
    const char *d_afterDisposal;
    // Compared for equality with the wrapper's `d_kind`, so an operation accepts exactly one kind:
    // a field read, for instance, is refused for arrays and functions although V8 itself would
    // allow it.
    int         d_acceptedKind;
};

// Indexed directly by `Operation`, so a new enumerator needs its row at the same position.
// `e_GET_ELEMENT` is 4 and takes the fifth row, the one with "Cannot get object element during
// GC".
const OperationInfo k_OPERATIONS[] = {
    {"Cannot call object during GC",
     "Cannot call object after engine is disposed",
     zukp::ScriptObject::e_FUNCTION},
    {"Cannot set object element during GC",
     "Cannot set object element after engine is disposed",
     zukp::ScriptObject::e_ARRAY},
    {"Cannot set object field during GC",
     "Cannot set object field after engine is disposed",
     zukp::ScriptObject::e_OBJECT},
    {"Cannot get object field during GC",
     "Cannot get object field after engine is disposed",
     zukp::ScriptObject::e_OBJECT},
    {"Cannot get object element during GC",
     "Cannot get object element after engine is disposed",
     zukp::ScriptObject::e_ARRAY},
    {"Cannot access object field during GC",
     "Cannot access object field after engine is disposed",
     zukp::ScriptObject::e_OBJECT},
    {"Cannot get object field names during GC",
     "Cannot get object field names after engine is disposed",
     zukp::ScriptObject::e_OBJECT},
    {"Cannot get number of object elements during GC",
     "Cannot get number of object elements after engine is disposed",
     zukp::ScriptObject::e_ARRAY},
};

// The type named by the unsupported-operation error of an operation that
// accepts `acceptedKind`, refused for a value of `kind`: operations on
// arrays name every other value "object"; the others name the kind.
const char *unsupportedTypeName(int acceptedKind, int kind)
{
    // A function given to an element operation is reported as "object", while the same function
    // given to a field operation is reported as "function".
    if (acceptedKind == zukp::ScriptObject::e_ARRAY) {
        return "object";
    }
    switch (kind) {
      case zukp::ScriptObject::e_ARRAY:
        return "array";
      case zukp::ScriptObject::e_FUNCTION:
        return "function";
      default:
        return "object";
    }
}


// Stores the exception `tryCatch` caught by a field or element access:
// code 1 with the thrown value's text.  A termination stores nothing.
void storeThrownValue(zukt::CallContext      *context,
                      v8::Isolate            *isolate,
                      v8::Local<v8::Context>  v8Context,
                      v8::TryCatch           *tryCatch)
{
    // `CanContinue` is false when the script is being terminated; there is then no thrown value to
    // describe.
    if (tryCatch->CanContinue()) {
        std::pmr::string text(context->allocator());
        ScriptErrorUtil::valueText(&text, isolate, v8Context,
                                   tryCatch->Exception());
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, text);
    }
    // Comes after the text is taken, because `Reset` drops the caught exception. The walking
    // methods also rely on it: they keep one `TryCatch` for the whole loop, and a leftover
    // exception would make the next item look failed.
    tryCatch->Reset();
}

}  // namespace

// The common frame of every operation: the refusals, then the isolate
// scope, a handle scope and the object's creation context entered.
class JSObjectWrapper::Frame {
  public:
    // The order of the checks decides which refusal is reported when several apply: collection
    // wins over disposal, and a wrong kind wins over an object that is gone. Each refusal returns
    // with `d_ok` still false and no context entered.
    Frame(const JSObjectWrapper *wrapper,
          zukt::CallContext     *context,
          Operation              operation)
    : d_isolateScope(wrapper->d_isolate_p)
    , d_handleScope(wrapper->d_isolate_p)
    , d_ok(false)
    {
        const OperationInfo &info = k_OPERATIONS[operation];
        zu3p::JSObjectAdapter *adapter = wrapper->d_adapter_p;
        // Only a call is refused during termination. Native code run by a script that is being
        // terminated can get here, and this check stops it from starting another function.
        if (operation == e_CALL
            && wrapper->d_isolate_p->IsExecutionTerminating()) {
            context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                              "execution terminating");
            return;
        }
        if (adapter->isInGarbageCollection()) {
            context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                              info.d_duringGc);
            return;
        }
        if (adapter->isDisposed()) {
            context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                              info.d_afterDisposal);
            return;
        }
        if (wrapper->d_kind != info.d_acceptedKind) {
            context->setUnsupportedOperationError(
                unsupportedTypeName(info.d_acceptedKind, wrapper->d_kind));
            return;
        }
        // Empty when the wrapper was made from an empty object or when the handle has been reset
        // since. The kind check comes first, so a gone function asked for a field still gets the
        // unsupported-operation error.
        if (wrapper->d_handle.IsEmpty()) {
            context->setDisposedError();
            return;
        }
        d_object = wrapper->d_handle.Get(wrapper->d_isolate_p);
        // The creation context makes a function run against the globals it was made with,
        // whichever context the caller has entered. The current context is used when V8 has none
        // for the object, and that one can be empty too, hence the check that follows.
        if (!d_object->GetCreationContext().ToLocal(&d_context)) {
            d_context = wrapper->d_isolate_p->GetCurrentContext();
        }
        if (d_context.IsEmpty()) {
            context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                              "The object has no context");
            return;
        }
        d_contextScope.emplace(d_context);
        d_ok = true;
    }

    // Whether the operation may go ahead (else the refusal is stored).
    bool ok() const { return d_ok; }

    v8::Local<v8::Object>  object() const { return d_object; }
    v8::Local<v8::Context> context() const { return d_context; }

  private:
    // Declaration order matters. The isolate must be entered before the handle scope opens, and
    // the handle scope must be open before `d_object` and `d_context` receive handles. Destruction
    // runs backwards, so the context is left before the handles and the isolate go.
    v8::Isolate::Scope                d_isolateScope;
    v8::HandleScope                   d_handleScope;
    // Optional because the context is known only after the checks; it stays empty in a refused
    // frame, which then has no context to leave.
    std::optional<v8::Context::Scope> d_contextScope;
    v8::Local<v8::Object>             d_object;
    v8::Local<v8::Context>            d_context;
    bool                              d_ok;
};

// An empty `object` leaves the handle empty and the kind at `e_OBJECT`. Field operations on such a
// wrapper therefore report a disposed object, while a call or an element operation reports an
// unsupported type.
JSObjectWrapper::JSObjectWrapper(v8::Local<v8::Object>  object,
                                 zu3p::JSObjectAdapter *adapter)
: d_adapter_p(adapter)
, d_kind(e_OBJECT)
, d_isolate_p(v8::Isolate::GetCurrent())
, d_hostedObject_p(nullptr)
{
    if (!object.IsEmpty()) {
        d_handle.Reset(d_isolate_p, object);
        d_kind = object->IsArray()      ? e_ARRAY
                 : object->IsFunction() ? e_FUNCTION
                                        : e_OBJECT;
    }
}

// `kind` is taken as given and not checked against the object. A plain V8 object that hosts a
// native array can thus be passed as kind 1 and accept the element operations.
JSObjectWrapper::JSObjectWrapper(v8::Local<v8::Object>     object,
                                 zu3p::JSObjectAdapter    *adapter,
                                 zukp::GarbageCollectable *hostedObject,
                                 int                       kind)
: d_adapter_p(adapter)
, d_kind(kind)
, d_isolate_p(v8::Isolate::GetCurrent())
, d_hostedObject_p(hostedObject)
{
    if (!object.IsEmpty()) {
        d_handle.Reset(d_isolate_p, object);
    }
}

// Neither the adapter nor the hosted object is released here; the wrapper only points to them.
JSObjectWrapper::~JSObjectWrapper()
{
    d_handle.Reset();
}

kemd::Datum JSObjectWrapper::call(zukp::ScriptObject   *thisObject,
                                  zukt::CallContext    *context,
                                  const zukt::CallArgs &arguments)
{
    Frame frame(this, context, e_CALL);
    if (!frame.ok()) {
        return kemd::Datum::createNull();
    }
    // Keep every script object of the call alive while it runs.
    kemma::LocalSequentialAllocator<1024>        arena;
    // Collected before any conversion, because converting and calling can both allocate on the V8
    // heap and so start a collection that would end an otherwise unreferenced object. Both vectors
    // are declared after the arena and so are destroyed before the memory they use.
    std::pmr::vector<zukp::ScriptObject *>       objects(&arena);
    std::pmr::vector<kyrma::ManagedPtr<zukp::ScriptObject> > kept(&arena);
    for (int i = 0; i < arguments.count(); ++i) {
        zu3u::ValueUtil::collectScriptObjects(&objects, arguments[i]);
    }
    if (thisObject) {
        objects.push_back(thisObject);
    }
    kept.reserve(objects.size());
    zukp::Engine *engine = d_adapter_p->engine();
    for (zukp::ScriptObject *object : objects) {
        // One reference per entry: an object that is both an argument and the receiver is simply
        // held twice. The references are dropped when `kept` goes out of scope, after the result
        // has been converted.
        kept.push_back(engine->makeStrongReference(object));
    }

    std::pmr::vector<v8::Local<v8::Value> > values(&arena);
    values.reserve(arguments.count());
    for (int i = 0; i < arguments.count(); ++i) {
        v8::Local<v8::Value> value =
            zu3u::ValueUtil::toV8Value(arguments[i], d_adapter_p, context);
        // Stops at the first argument that cannot be converted, so the function is never called
        // with a partial list. An error already pending in `context` has the same effect, so
        // callers start with a context that has none.
        if (value.IsEmpty() || context->hasError()) {
            return kemd::Datum::createNull();
        }
        values.push_back(value);
    }

    v8::Local<v8::Value> receiver;
    if (thisObject) {
        // The receiver is wrapped in a datum so that it takes the same conversion as the
        // arguments.
        receiver = zu3u::ValueUtil::toV8Value(
                           zuku::DatumUtil::createScriptObject(thisObject),
                           d_adapter_p,
                           context);
        if (receiver.IsEmpty() || context->hasError()) {
            return kemd::Datum::createNull();
        }
        if (!receiver->IsObject()) {
            context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                              "Invalid 'this' object passed");
            return kemd::Datum::createNull();
        }
    }
    else {
        receiver = frame.context()->Global();
    }

    // Opened after the conversions, so what it catches comes from the function itself. A verbose
    // `TryCatch` also passes the exceptions it catches to the isolate's message listeners.
    v8::TryCatch tryCatch(d_isolate_p);
    tryCatch.SetVerbose(ScriptErrorUtil::verboseExceptions());
    v8::Local<v8::Value> result;
    bool called = frame.object()
                      ->CallAsFunction(frame.context(),
                                       receiver,
                                       int(values.size()),
                                       values.data())
                      .ToLocal(&result);
    // Termination also counts as caught, but then `CanContinue` is false and nothing is stored:
    // the caller sees nil without an error. An ordinary exception is stored in its formatted form,
    // unlike those of field and element accesses.
    if (tryCatch.HasCaught()) {
        if (tryCatch.CanContinue()) {
            ScriptErrorUtil::storeError(context, tryCatch);
        }
        tryCatch.Reset();
        return kemd::Datum::createNull();
    }
    if (!called) {
        return kemd::Datum::createNull();
    }
    // Converted while the frame's handle scope is still open, since `result` is a local handle.
    // The conversion gets `context` too, so it can report a value it has no datum for.
    return zu3u::ValueUtil::fromV8Value(context, d_adapter_p, result);
}

kemd::Datum JSObjectWrapper::setElement(zukt::CallContext *context,
                                        int                index,
                                        const kemd::Datum &value)
{
    Frame frame(this, context, e_SET_ELEMENT);
    if (!frame.ok()) {
        return kemd::Datum::createNull();
    }
    // Converting first means that a value without a V8 form leaves the array untouched.
    v8::Local<v8::Value> v8Value =
                    zu3u::ValueUtil::toV8Value(value, d_adapter_p, context);
    if (v8Value.IsEmpty() || context->hasError()) {
        return kemd::Datum::createNull();
    }
    v8::TryCatch tryCatch(d_isolate_p);
    tryCatch.SetVerbose(ScriptErrorUtil::verboseExceptions());
    // The returned flag is deliberately dropped: an exception from a setter is found through
    // `tryCatch`. Writing past the end follows the script rules, so index 2 of an empty array
    // makes its length 3.
    frame.object()
        ->Set(frame.context(), uint32_t(index), v8Value)
        .FromMaybe(false);
    if (tryCatch.HasCaught()) {
        storeThrownValue(context, d_isolate_p, frame.context(), &tryCatch);
    }
    return kemd::Datum::createNull();
}

kemd::Datum JSObjectWrapper::setField(zukt::CallContext *context,
                                      std::string_view   name,
                                      const kemd::Datum &value)
{
    Frame frame(this, context, e_SET_FIELD);
    if (!frame.ok()) {
        return kemd::Datum::createNull();
    }
    v8::Local<v8::Value> v8Value =
                    zu3u::ValueUtil::toV8Value(value, d_adapter_p, context);
    v8::Local<v8::String> key;
    // The order short-circuits: no name is made once the value has failed, so the first error is
    // the one that stays in `context`.
    if (v8Value.IsEmpty() || context->hasError()
        || !NameUtil::makeName(&key, d_isolate_p, name, context)) {
        return kemd::Datum::createNull();
    }
    v8::TryCatch tryCatch(d_isolate_p);
    tryCatch.SetVerbose(ScriptErrorUtil::verboseExceptions());
    frame.object()->Set(frame.context(), key, v8Value).FromMaybe(false);
    if (tryCatch.HasCaught()) {
        storeThrownValue(context, d_isolate_p, frame.context(), &tryCatch);
    }
    return kemd::Datum::createNull();
}

kemd::Datum JSObjectWrapper::getField(zukt::CallContext *context,
                                      std::string_view   name)
{
    Frame frame(this, context, e_GET_FIELD);
    v8::Local<v8::String> key;
    // A refused frame skips making the name, which keeps the refusal as the stored error.
    if (!frame.ok()
        || !NameUtil::makeName(&key, d_isolate_p, name, context)) {
        return kemd::Datum::createNull();
    }
    v8::TryCatch tryCatch(d_isolate_p);
    tryCatch.SetVerbose(ScriptErrorUtil::verboseExceptions());
    v8::Local<v8::Value> value;
    // A missing field is not a failure: V8 gives undefined, which is converted like any value, so
    // callers can tell it from the nil returned here. This branch is reached when a getter throws
    // or the script is terminated.
    if (!frame.object()->Get(frame.context(), key).ToLocal(&value)
        || tryCatch.HasCaught()) {
        storeThrownValue(context, d_isolate_p, frame.context(), &tryCatch);
        return kemd::Datum::createNull();
    }
    return zu3u::ValueUtil::fromV8Value(context, d_adapter_p, value);
}

kemd::Datum JSObjectWrapper::getElement(zukt::CallContext *context,
                                        int                index)
{
    Frame frame(this, context, e_GET_ELEMENT);
    if (!frame.ok()) {
        return kemd::Datum::createNull();
    }
    v8::TryCatch tryCatch(d_isolate_p);
    tryCatch.SetVerbose(ScriptErrorUtil::verboseExceptions());
    v8::Local<v8::Value> value;
    // Index reads follow the script rules: a hole or an index past the end gives undefined, while
    // an accessor defined on the index runs and may throw.
    if (!frame.object()->Get(frame.context(), uint32_t(index))
             .ToLocal(&value)
        || tryCatch.HasCaught()) {
        storeThrownValue(context, d_isolate_p, frame.context(), &tryCatch);
        return kemd::Datum::createNull();
    }
    return zu3u::ValueUtil::fromV8Value(context, d_adapter_p, value);
}

kemd::Datum JSObjectWrapper::hasField(zukt::CallContext *context,
                                      std::string_view   name)
{
    Frame frame(this, context, e_HAS_FIELD);
    v8::Local<v8::String> key;
    if (!frame.ok()
        || !NameUtil::makeName(&key, d_isolate_p, name, context)) {
        return kemd::Datum::createNull();
    }
    // `Has` looks along the prototype chain, so a plain object also answers true for "toString".
    bool has = frame.object()->Has(frame.context(), key).FromMaybe(false);
    return kemd::Datum::createBoolean(has);
}

bool JSObjectWrapper::fieldNames(zukt::CallContext                  *context,
                                 std::pmr::vector<std::pmr::string> *names)
{
    Frame frame(this, context, e_FIELD_NAMES);
    if (!frame.ok()) {
        return false;
    }
    v8::Local<v8::Array> properties;
    if (!frame.object()->GetPropertyNames(frame.context())
             .ToLocal(&properties)) {
        // The caller's old names are dropped here as well, and the answer is still true: false is
        // kept for refusals.
        names->clear();
        return true;
    }
    uint32_t length = properties->Length();
    // Strings already in the vector are reused, which is why each one is cleared before it is
    // filled. A name that cannot be read stays an empty string, so the vector keeps one entry per
    // property.
    names->resize(length);
    for (uint32_t i = 0; i < length; ++i) {
        v8::Local<v8::Value>  element;
        v8::Local<v8::String> name;
        std::pmr::string     &target = (*names)[i];
        target.clear();
        // Index keys can arrive as numbers, so `ToString` is what turns a key 7 into the name "7".
        if (!properties->Get(frame.context(), i).ToLocal(&element)
            || !element->ToString(frame.context()).ToLocal(&name)) {
            continue;
        }
        int size = name->Utf8Length(d_isolate_p);
        if (size > 0) {
            target.resize(size);
            // The target has exactly the measured size, so there is no room for a terminator: "é"
            // is measured and written as 2 bytes. An unpaired surrogate is written as the
            // replacement character.
            name->WriteUtf8(d_isolate_p,
                            target.data(),
                            size,
                            nullptr,
                            v8::String::NO_NULL_TERMINATION
                                | v8::String::REPLACE_INVALID_UTF8);
        }
    }
    return true;
}

// The returned reference points into `*result` and holds until that is changed. It is null after a
// full walk or one the visitor stopped, and an error datum after a refusal, a throwing getter or a
// value that cannot be converted; items visited before the error have already reached the visitor.
const kemd::Datum &JSObjectWrapper::visitFields(meft::FieldVisitor *visitor,
                                                kemd::ManagedDatum *result)
{
    kemma::LocalSequentialAllocator<512> arena;
    zukt::CallContext                    context(&arena);
    Frame                                frame(this, &context, e_FIELD_NAMES);
    v8::Local<v8::Array>                 properties;
    if (!frame.ok()
        || !frame.object()->GetPropertyNames(frame.context())
                .ToLocal(&properties)) {
        // Names that cannot be listed read as none, as `fieldNames` does.
        zukt::ResultUtil::takeError(&context, result);
        return result->datum();
    }
    const uint32_t length = properties->Length();
    // The visitor takes an `int`, so a larger length is cut to the greatest one. The count is an
    // upper limit and not a promise, since unreadable keys are skipped and the walk may end early.
    visitor->expect(int(length > 0x7fffffff ? 0x7fffffff : length));
    // Reused for all fields to save allocations. The name and value handed to `visit` are
    // overwritten by the next field, so a visitor that wants to keep them must copy them.
    std::string        name;
    kemd::ManagedDatum value(result->allocator());
    v8::TryCatch       tryCatch(d_isolate_p);
    tryCatch.SetVerbose(ScriptErrorUtil::verboseExceptions());
    for (uint32_t i = 0; i < length; ++i) {
        // Frees the handles of each field as the loop goes on; without it they would pile up in
        // the frame's scope until the walk ends.
        v8::HandleScope       scope(d_isolate_p);
        v8::Local<v8::Value>  key;
        v8::Local<v8::String> keyText;
        if (!properties->Get(frame.context(), i).ToLocal(&key)
            || !key->ToString(frame.context()).ToLocal(&keyText)) {
            tryCatch.Reset();
            continue;
        }
        // Three bytes per UTF-16 unit hold any key: one pass over the key
        // instead of measuring it first.
        name.resize(std::size_t(keyText->Length()) * 3);
        // The second `resize` cuts the buffer to the bytes written: a key "é" has one unit, gets 3
        // bytes and ends with 2. A pair of surrogates needs 4 bytes and has 6.
        name.resize(std::size_t(keyText->WriteUtf8(
                         d_isolate_p, name.data(), int(name.size()), nullptr,
                         v8::String::NO_NULL_TERMINATION
                             | v8::String::REPLACE_INVALID_UTF8)));
        v8::Local<v8::Value> field;
        // Uses the original key and not its text, so a numeric key is looked up as the index it
        // is.
        if (!frame.object()->Get(frame.context(), key).ToLocal(&field)
            || tryCatch.HasCaught()) {
            storeThrownValue(&context, d_isolate_p, frame.context(),
                             &tryCatch);
            if (context.hasError()) {
                zukt::ResultUtil::takeError(&context, result);
                return result->datum();
            }
            // A terminating script reads as nil, as `getField` does.
        }
        if (field.IsEmpty()) {
            value.clear();
        }
        else {
            zu3u::ValueUtil::fromV8Value(&value, d_adapter_p, field);
        }
        // This form of the conversion reports its failure in the value itself, as an error datum,
        // so the type is checked before the visitor sees it.
        if (value.datum().type() == kemd::Datum::e_ERROR) {
            result->assign(value.datum());
            return result->datum();
        }
        if (!visitor->visit(name, value.datum())) {
            break;
        }
    }
    // Clears what the caller had in `*result`, so that no older value is taken for the outcome.
    result->clear();
    return result->datum();
}

const kemd::Datum &JSObjectWrapper::visitElements(
                                              meft::ElementVisitor *visitor,
                                              kemd::ManagedDatum   *result)
{
    kemma::LocalSequentialAllocator<512> arena;
    zukt::CallContext                    context(&arena);
    // Uses the counting operation's table row, so a refused walk carries the texts about the
    // number of elements.
    Frame frame(this, &context, e_NUMBER_OF_ELEMENTS);
    if (!frame.ok()) {
        zukt::ResultUtil::takeError(&context, result);
        return result->datum();
    }
    int length = 0;
    // The hosted pointer has another base type, so the cast looks sideways in the native object;
    // it gives null both when nothing is hosted and when the hosted object is no array.
    if (zukp::NativeArray *array =
            dynamic_cast<zukp::NativeArray *>(d_hostedObject_p)) {
        length = array->length();
    }
    else if (frame.object()->IsArray()) {
        length = int(frame.object().As<v8::Array>()->Length());
    }
    // The length is read once, before the first element. Elements that a getter appends during the
    // walk are not visited, and a negative native length is announced as 0 and visits nothing.
    visitor->expect(length < 0 ? 0 : length);
    kemd::ManagedDatum value(result->allocator());
    v8::TryCatch       tryCatch(d_isolate_p);
    tryCatch.SetVerbose(ScriptErrorUtil::verboseExceptions());
    for (int i = 0; i < length; ++i) {
        v8::HandleScope      scope(d_isolate_p);
        v8::Local<v8::Value> element;
        // Even for a hosted native array the elements are read through the V8 object; the native
        // side supplies the length alone.
        if (!frame.object()->Get(frame.context(), uint32_t(i))
                 .ToLocal(&element)
            || tryCatch.HasCaught()) {
            storeThrownValue(&context, d_isolate_p, frame.context(),
                             &tryCatch);
            if (context.hasError()) {
                zukt::ResultUtil::takeError(&context, result);
                return result->datum();
            }
            // A terminating script reads as nil, as `getElement` does.
        }
        if (element.IsEmpty()) {
            value.clear();
        }
        else {
            zu3u::ValueUtil::fromV8Value(&value, d_adapter_p, element);
        }
        if (value.datum().type() == kemd::Datum::e_ERROR) {
            result->assign(value.datum());
            return result->datum();
        }
        if (!visitor->visit(i, value.datum())) {
            break;
        }
    }
    result->clear();
    return result->datum();
}

kemd::Datum JSObjectWrapper::numberOfElements(zukt::CallContext *context)
{
    Frame frame(this, context, e_NUMBER_OF_ELEMENTS);
    if (!frame.ok()) {
        return kemd::Datum::createNull();
    }
    if (zukp::NativeArray *array =
            dynamic_cast<zukp::NativeArray *>(d_hostedObject_p)) {
        return kemd::Datum::createInteger(array->length());
    }
    if (frame.object()->IsArray()) {
        return kemd::Datum::createInteger(
                          int(frame.object().As<v8::Array>()->Length()));
    }
    // Reached when the wrapper was given the array kind but its V8 object is no real array and
    // hosts no native one.
    return kemd::Datum::createInteger(0);
}

}  // namespace zu3i
