/*
 * Lets script use native arrays and aggregates as if they were plain JavaScript objects. Each
 * prototype object builds one V8 object template whose interceptors are the static handlers here,
 * and stamps instances from it on request. On a script access V8 calls a handler, which finds the
 * wrapper behind the receiver, casts its hosted object to the native type, converts between V8
 * values and datums, and calls the native method. Native errors collect in a call context local to
 * the handler. Reads and writes rethrow them to script, while deletes report them only as a false
 * result.
 */
#include <zu3i_nativeprototype.h>

#include <zu3p_jsobjectadapter.h>
#include <zu3p_scriptobjectvalue.h>
#include <zu3u_valueutil.h>

#include <zukp_garbagecollectable.h>
#include <zukp_nativeaggregate.h>
#include <zukp_nativearray.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <kemma_localsequentialallocator.h>

#include <v8-container.h>
#include <v8-context.h>
#include <v8-exception.h>
#include <v8-isolate.h>
#include <v8-object.h>
#include <v8-primitive.h>
#include <v8-template.h>

#include <string_view>

namespace zu3i {
namespace {

// The wrapper of `receiver` and its hosted object as a NATIVE, or nulls.
template <class NATIVE>
NATIVE *resolve(zu3p::ScriptObjectValue **wrapper,
                v8::Local<v8::Object>     receiver)
{
    *wrapper = receiver.IsEmpty()
                   ? nullptr
                   : zu3p::JSObjectAdapter::findTemplateWrapper(receiver);
    // The wrapper is tested before use because a receiver without one, or an empty handle, must
    // end here with null.
    if (!*wrapper) {
        return nullptr;
    }
    // The cast also gives null when the hosted object is of another type. In that case `*wrapper`
    // is still set, so callers must test the returned pointer and not the wrapper.
    return dynamic_cast<NATIVE *>((*wrapper)->hostedObject());
}

// As `resolve`, throwing Error "No This" when there is no NATIVE.
template <class NATIVE>
NATIVE *resolveOrThrow(zu3p::ScriptObjectValue **wrapper,
                       v8::Isolate              *isolate,
                       v8::Local<v8::Object>     receiver)
{
    NATIVE *native = resolve<NATIVE>(wrapper, receiver);
    // Once this has thrown, the caller must return at once without setting a return value. The
    // query, delete and enumerate handlers use plain `resolve` instead, so a foreign receiver
    // there raises no exception.
    if (!native) {
        zu3u::ValueUtil::throwError(isolate, "No This");
    }
    return native;
}

// ---- native arrays

struct ArrayHandlers {
    typedef zukp::NativeArray Native;

    // Reads one element in two steps that can each fail: the native fetch, then the conversion to
    // V8. The context is checked after each, so a failed fetch is never converted.
    static void getter(uint32_t                                   index,
                       const v8::PropertyCallbackInfo<v8::Value> &info)
    {
        v8::Isolate             *isolate = info.GetIsolate();
        v8::HandleScope          scope(isolate);
        zu3p::ScriptObjectValue *wrapper;
        Native *array = resolveOrThrow<Native>(&wrapper, isolate, info.This());
        if (!array) {
            return;
        }
        // The arena comes before the context that allocates from it, so it is destroyed after it.
        // The datum may refer to arena memory and must be converted before this handler returns.
        kemma::LocalSequentialAllocator<512> arena;
        zukt::CallContext                    context(&arena);
        kemd::Datum element = array->getElement(&context, index);
        if (context.hasError()) {
            zu3u::ValueUtil::throwError(isolate,
                                        context.pendingError().message());
            return;
        }
        v8::Local<v8::Value> value =
            zu3u::ValueUtil::toV8Value(element, wrapper->adapter(), &context);
        if (context.hasError()) {
            zu3u::ValueUtil::throwString(isolate,
                                         context.pendingError().message());
            return;
        }
        // The return slot belongs to V8's callback frame, so the value survives the closing of the
        // local handle scope without being escaped.
        info.GetReturnValue().Set(value);
    }

    // Converts the script value to a datum and stores it at `index`. There is no bounds check
    // here, so an index past the end is left for the native array to accept or refuse.
    static void setter(uint32_t                                   index,
                       v8::Local<v8::Value>                       value,
                       const v8::PropertyCallbackInfo<v8::Value> &info)
    {
        v8::Isolate             *isolate = info.GetIsolate();
        v8::HandleScope          scope(isolate);
        zu3p::ScriptObjectValue *wrapper;
        Native *array = resolveOrThrow<Native>(&wrapper, isolate, info.This());
        if (!array) {
            return;
        }
        kemma::LocalSequentialAllocator<512> arena;
        zukt::CallContext                    context(&arena);
        kemd::Datum datum =
            zu3u::ValueUtil::fromV8Value(&context, wrapper->adapter(), value);
        // The store is skipped when the conversion failed, which leaves the array untouched. The
        // check below then covers an error from either step.
        if (!context.hasError()) {
            array->setElement(&context, index, datum);
        }
        if (context.hasError()) {
            zu3u::ValueUtil::throwError(isolate,
                                        context.pendingError().message());
            return;
        }
        // Setting a return value tells V8 that the write was handled. Without it V8 would go on to
        // store the property on the wrapper object itself.
        info.GetReturnValue().Set(value);
    }

    static void query(uint32_t                                     index,
                      const v8::PropertyCallbackInfo<v8::Integer> &info)
    {
        v8::HandleScope          scope(info.GetIsolate());
        zu3p::ScriptObjectValue *wrapper;
        Native *array = resolve<Native>(&wrapper, info.This());
        // A negative length counts as zero, as casting it straight to unsigned would make nearly
        // every index look present. With length 3, index 2 is reported and index 3 is not; with
        // length -1 none are.
        if (array && index < unsigned(std::max(array->length(), 0))) {
            // `None` means a plain writable, enumerable and deletable property. Leaving the return
            // value unset is what says that the index is absent.
            info.GetReturnValue().Set(int32_t(v8::None));
        }
    }

    // Deleting stores null in the element and does not call `setLength`, so later elements are not
    // shifted down by this handler. An error from the store makes the result of the delete false
    // and its message is dropped.
    static void deleter(uint32_t                                     index,
                        const v8::PropertyCallbackInfo<v8::Boolean> &info)
    {
        v8::HandleScope          scope(info.GetIsolate());
        zu3p::ScriptObjectValue *wrapper;
        Native *array = resolve<Native>(&wrapper, info.This());
        if (!array) {
            return;
        }
        kemma::LocalSequentialAllocator<512> arena;
        zukt::CallContext                    context(&arena);
        array->setElement(&context, index, kemd::Datum::createNull());
        info.GetReturnValue().Set(!context.hasError());
    }

    // Lists the indices as integers from zero, so an array of length 3 yields 0, 1, 2. Elements
    // holding null are listed too, since only the length is consulted.
    static void enumerator(const v8::PropertyCallbackInfo<v8::Array> &info)
    {
        v8::Isolate             *isolate = info.GetIsolate();
        v8::HandleScope          scope(isolate);
        zu3p::ScriptObjectValue *wrapper;
        Native *array = resolve<Native>(&wrapper, info.This());
        if (!array) {
            return;
        }
        int                    length  = std::max(array->length(), 0);
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        v8::Local<v8::Array>   indices = v8::Array::New(isolate, length);
        for (int i = 0; i < length; ++i) {
            // Nothing here means that a V8 exception is already pending, so the handler leaves
            // without a result and throws nothing more.
            if (indices->Set(context, uint32_t(i),
                             v8::Integer::New(isolate, i)).IsNothing()) {
                return;
            }
        }
        info.GetReturnValue().Set(indices);
    }

    static void lengthGetter(v8::Local<v8::String>,
                             const v8::PropertyCallbackInfo<v8::Value> &info)
    {
        v8::HandleScope          scope(info.GetIsolate());
        zu3p::ScriptObjectValue *wrapper;
        Native *array = resolveOrThrow<Native>(&wrapper, info.GetIsolate(),
                                               info.This());
        if (!array) {
            return;
        }
        info.GetReturnValue().Set(int32_t(array->length()));
    }

    // Accepts only numbers that are whole and fit in 32 unsigned bits. The values -1, 1.5 and the
    // string "3" all raise a RangeError, and the native array is not touched.
    static void lengthSetter(v8::Local<v8::String>,
                             v8::Local<v8::Value>                  value,
                             const v8::PropertyCallbackInfo<void> &info)
    {
        v8::Isolate             *isolate = info.GetIsolate();
        v8::HandleScope          scope(isolate);
        zu3p::ScriptObjectValue *wrapper;
        Native *array = resolveOrThrow<Native>(&wrapper, isolate, info.This());
        if (!array) {
            return;
        }
        if (!value->IsUint32()) {
            v8::String::Utf8Value text(isolate, value);
            kemma::LocalSequentialAllocator<256> arena;
            std::pmr::string message(
                "cannot set array length to invalid value '", &arena);
            // The text pointer is null when the value cannot be converted to a string, for
            // instance because its `toString` throws. For -1 the finished message reads: cannot
            // set array length to invalid value '-1'.
            message.append(*text ? std::string_view(*text, text.length())
                                 : std::string_view("<null>"));
            message.push_back('\'');
            v8::Local<v8::String> messageText;
            (void)zu3u::ValueUtil::newString(&messageText, isolate, message);
            isolate->ThrowException(v8::Exception::RangeError(messageText));
            return;
        }
        kemma::LocalSequentialAllocator<512> arena;
        zukt::CallContext                    context(&arena);
        // The type check above has already passed, so the conversion cannot fail and the fallback
        // of 0 only satisfies the interface.
        array->setLength(&context,
                         value->Uint32Value(isolate->GetCurrentContext())
                             .FromMaybe(0));
        if (context.hasError()) {
            zu3u::ValueUtil::throwString(isolate,
                                         context.pendingError().message());
        }
    }
};

// ---- native aggregates

// The UTF-8 name of a property, in an arena that also serves the call.
struct NamedCall {
    // Declaration order matters: the context and the name are both built with this arena, so it
    // must be constructed first and destroyed last. The name is a view that may point into the
    // arena, so it must not be used after the NamedCall is gone.
    kemma::LocalSequentialAllocator<128> d_arena;
    zukt::CallContext                    d_context;
    std::string_view                     d_name;

    // The cast to String is unchecked. It holds because the aggregate template intercepts string
    // names only, so a symbol never arrives here.
    explicit NamedCall(v8::Local<v8::Name> name)
    : d_context(&d_arena)
    , d_name(zu3p::JSObjectAdapter::toUtf8(name.As<v8::String>(), &d_arena))
    {
    }
};

struct AggregateHandlers {
    typedef zukp::NativeAggregate Native;

    static void getter(v8::Local<v8::Name>                        name,
                       const v8::PropertyCallbackInfo<v8::Value> &info)
    {
        v8::Isolate             *isolate = info.GetIsolate();
        v8::HandleScope          scope(isolate);
        zu3p::ScriptObjectValue *wrapper;
        Native *aggregate =
            resolveOrThrow<Native>(&wrapper, isolate, info.This());
        if (!aggregate) {
            return;
        }
        NamedCall call(name);
        // Returning without a value lets V8 continue its ordinary lookup and find the built-in
        // methods on the object's prototype. Converting a wrapper to a primitive, as in string
        // concatenation, depends on them.
        if (call.d_name == "valueOf" || call.d_name == "toString") {
            return;
        }
        kemd::Datum field = aggregate->getField(&call.d_context, call.d_name);
        if (call.d_context.hasError()) {
            zu3u::ValueUtil::throwError(isolate,
                                        call.d_context.pendingError().message());
            return;
        }
        // An undefined field is answered explicitly, which ends the lookup here. Merely returning
        // would let V8 search the object and its prototype chain for the same name.
        if (zuku::DatumUtil::isUndefined(field)) {
            info.GetReturnValue().SetUndefined();
            return;
        }
        v8::Local<v8::Value> value = zu3u::ValueUtil::toV8Value(
                                   field, wrapper->adapter(), &call.d_context);
        if (call.d_context.hasError()) {
            zu3u::ValueUtil::throwError(isolate,
                                        call.d_context.pendingError().message());
            return;
        }
        info.GetReturnValue().Set(value);
    }

    // Follows the same path as the array setter: convert, store only if that worked, throw on any
    // error, and return the value to mark the write as handled.
    static void setter(v8::Local<v8::Name>                        name,
                       v8::Local<v8::Value>                       value,
                       const v8::PropertyCallbackInfo<v8::Value> &info)
    {
        v8::Isolate             *isolate = info.GetIsolate();
        v8::HandleScope          scope(isolate);
        zu3p::ScriptObjectValue *wrapper;
        Native *aggregate =
            resolveOrThrow<Native>(&wrapper, isolate, info.This());
        if (!aggregate) {
            return;
        }
        NamedCall   call(name);
        kemd::Datum datum = zu3u::ValueUtil::fromV8Value(
                                   &call.d_context, wrapper->adapter(), value);
        if (!call.d_context.hasError()) {
            aggregate->setField(&call.d_context, call.d_name, datum);
        }
        if (call.d_context.hasError()) {
            zu3u::ValueUtil::throwError(isolate,
                                        call.d_context.pendingError().message());
            return;
        }
        info.GetReturnValue().Set(value);
    }

    // Answers whether a name exists, as for the `in` operator, by asking `hasField` without
    // reading the field. An unset return value means the aggregate has no such field.
    static void query(v8::Local<v8::Name>                          name,
                      const v8::PropertyCallbackInfo<v8::Integer> &info)
    {
        v8::HandleScope          scope(info.GetIsolate());
        zu3p::ScriptObjectValue *wrapper;
        Native *aggregate = resolve<Native>(&wrapper, info.This());
        if (!aggregate) {
            return;
        }
        NamedCall call(name);
        if (aggregate->hasField(call.d_name)) {
            info.GetReturnValue().Set(int32_t(v8::None));
        }
    }

    // A delete becomes a store of null through `setField`. Whether the name is then still reported
    // depends on the aggregate's own `hasField` and `fieldNames`.
    static void deleter(v8::Local<v8::Name>                          name,
                        const v8::PropertyCallbackInfo<v8::Boolean> &info)
    {
        v8::HandleScope          scope(info.GetIsolate());
        zu3p::ScriptObjectValue *wrapper;
        Native *aggregate = resolve<Native>(&wrapper, info.This());
        if (!aggregate) {
            return;
        }
        NamedCall call(name);
        aggregate->setField(&call.d_context, call.d_name,
                            kemd::Datum::createNull());
        info.GetReturnValue().Set(!call.d_context.hasError());
    }

    static void enumerator(const v8::PropertyCallbackInfo<v8::Array> &info)
    {
        v8::Isolate             *isolate = info.GetIsolate();
        v8::HandleScope          scope(isolate);
        zu3p::ScriptObjectValue *wrapper;
        Native *aggregate = resolve<Native>(&wrapper, info.This());
        if (!aggregate) {
            return;
        }
        kemma::LocalSequentialAllocator<1024> arena;
        std::pmr::vector<std::pmr::string>    names(&arena);
        // The names are copied into strings that use the local arena, so they are valid only until
        // this handler returns. The loop turns each into a V8 string before then.
        aggregate->fieldNames(&names);
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        v8::Local<v8::Array>   result  = v8::Array::New(isolate, int(names.size()));
        for (std::size_t i = 0; i < names.size(); ++i) {
            v8::Local<v8::String> text;
            // `newString` returns true on failure, the opposite of `NameUtil::makeName`, so this
            // branch is the error path. It gives up the whole listing and does not return a
            // partial one.
            if (zu3u::ValueUtil::newString(&text, isolate, names[i])) {
                return;
            }
            if (result->Set(context, uint32_t(i), text).IsNothing()) {
                return;
            }
        }
        info.GetReturnValue().Set(result);
    }
};

// A template with one internal field, configured by `configure`.
template <class CONFIGURE>
void makeTemplate(v8::Global<v8::ObjectTemplate> *handle,
                  v8::Global<v8::Context>        *contextHandle,
                  v8::Isolate                    *isolate,
                  v8::Local<v8::Context>          context,
                  CONFIGURE                       configure)
{
    v8::HandleScope scope(isolate);
    contextHandle->Reset(isolate, context);
    // The context handle is weak so that this prototype does not keep the context alive. Once the
    // context is collected the handle reads as empty, which `instanceOf` checks.
    contextHandle->SetWeak();
    v8::Local<v8::ObjectTemplate> objectTemplate =
                                            v8::ObjectTemplate::New(isolate);
    // The internal field must be declared before any instance is made, because V8 fixes the number
    // of fields per object from the template.
    objectTemplate->SetInternalFieldCount(1);
    // The callback runs synchronously inside the handle scope above, so it may create local
    // handles freely. Only the global handle set afterwards keeps the template alive.
    configure(objectTemplate);
    handle->Reset(isolate, objectTemplate);
}

// Creates one object from the stored template in the stored context. Callers must test the result,
// which is empty when the context has been collected or when V8 cannot instantiate the template.
v8::Local<v8::Object> instanceOf(v8::Isolate                    *isolate,
                                 v8::Global<v8::Context>        &contextHandle,
                                 v8::Global<v8::ObjectTemplate> &handle)
{
    v8::EscapableHandleScope scope(isolate);
    v8::Local<v8::Context>   context = contextHandle.Get(isolate);
    if (context.IsEmpty()) {
        return v8::Local<v8::Object>();
    }
    // Entering the context here means the caller need not have one entered.
    v8::Context::Scope    contextScope(context);
    v8::Local<v8::Object> instance;
    if (!handle.Get(isolate)->NewInstance(context).ToLocal(&instance)) {
        return v8::Local<v8::Object>();
    }
    // The instance has to be escaped, since the other local handles made here die with this scope.
    return scope.Escape(instance);
}

}  // namespace

NativeArrayPrototype::NativeArrayPrototype(v8::Isolate           *isolate,
                                           v8::Local<v8::Context> context)
: d_isolate_p(isolate)
{
    // Elements and `length` need separate hooks: the indexed handler sees integer keys only, so
    // `length` is installed as a named accessor. Other names behave as on an ordinary object.
    makeTemplate(&d_template, &d_context, isolate, context,
                 [isolate](v8::Local<v8::ObjectTemplate> objectTemplate) {
        objectTemplate->SetHandler(v8::IndexedPropertyHandlerConfiguration(
            &ArrayHandlers::getter,
            &ArrayHandlers::setter,
            &ArrayHandlers::query,
            &ArrayHandlers::deleter,
            &ArrayHandlers::enumerator));
        objectTemplate->SetAccessor(
            v8::String::NewFromUtf8Literal(isolate, "length",
                                           v8::NewStringType::kInternalized),
            &ArrayHandlers::lengthGetter,
            &ArrayHandlers::lengthSetter,
            v8::Local<v8::Value>(),
            v8::DEFAULT,
            v8::None);
    });
}

// Resetting the handles needs a live isolate, so the prototype must be destroyed before the
// isolate is disposed.
NativeArrayPrototype::~NativeArrayPrototype()
{
    d_template.Reset();
    d_context.Reset();
}

v8::Local<v8::Object> NativeArrayPrototype::newInstance()
{
    return instanceOf(d_isolate_p, d_context, d_template);
}

NativeAggregatePrototype::NativeAggregatePrototype(
                                           v8::Isolate           *isolate,
                                           v8::Local<v8::Context> context)
: d_isolate_p(isolate)
{
    makeTemplate(&d_template, &d_context, isolate, context,
                 [](v8::Local<v8::ObjectTemplate> objectTemplate) {
        // Restricting interception to strings lets symbol keys such as `Symbol.toPrimitive` take
        // V8's normal path, and it is what makes the string cast in `NamedCall` valid.
        objectTemplate->SetHandler(v8::NamedPropertyHandlerConfiguration(
            &AggregateHandlers::getter,
            &AggregateHandlers::setter,
            &AggregateHandlers::query,
            &AggregateHandlers::deleter,
            &AggregateHandlers::enumerator,
            v8::Local<v8::Value>(),
            v8::PropertyHandlerFlags::kOnlyInterceptStrings));
    });
}

NativeAggregatePrototype::~NativeAggregatePrototype()
{
    d_template.Reset();
    d_context.Reset();
}

// The result may be empty, under the same conditions as for arrays.
v8::Local<v8::Object> NativeAggregatePrototype::newInstance()
{
    return instanceOf(d_isolate_p, d_context, d_template);
}

}  // namespace zu3i
