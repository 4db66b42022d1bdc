/*
 * Keeps a raw pointer to a wrapper on its V8 object, boxed in an External, and reads it back.
 * Attaching, detaching and finding choose between internal field 0 and a private value by the same
 * test, exactly one internal field, so that test must change in all three together. Field reads
 * take a shortcut through V8's object layout when the build and a run-time probe allow it, and
 * otherwise use the public API. Nothing here owns or frees a wrapper.
 */
#include <zu3p_jsobjectadapter.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <v8.h>

namespace zu3p {
namespace {

// The context for private-value access: the entered one, else the object's
// own.
v8::Local<v8::Context> contextFor(v8::Local<v8::Object> object)
{
    v8::Isolate           *isolate = object->GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    // ToLocal fills the context as a side effect of the test, so the return below serves both
    // sources; an empty result means neither exists.
    if (context.IsEmpty() && !object->GetCreationContext().ToLocal(&context)) {
        return v8::Local<v8::Context>();
    }
    return context;
}

ScriptObjectValue *fromExternal(v8::Local<v8::Value> value)
{
    // A detached or never used place holds undefined and so yields null. The cast cannot check its
    // target, so the place must hold only Externals made by attachWrapper.
    if (value.IsEmpty() || !value->IsExternal()) {
        return nullptr;
    }
    return static_cast<ScriptObjectValue *>(value.As<v8::External>()->Value());
}

// Whether a field's tagged value and an External's pointer are plain words
// in place (V8's own inline field read makes the same assumption).
#if !defined(V8_ENABLE_CHECKS) && !defined(V8_COMPRESS_POINTERS) \
    && !defined(V8_SANDBOXED_EXTERNAL_POINTERS)
constexpr bool k_WRAPPER_FIELDS_IN_PLACE = true;
#else
// Makes wrapperInField skip its direct read and use GetInternalField.
constexpr bool k_WRAPPER_FIELDS_IN_PLACE = false;
#endif

using Address   = v8::internal::Address;
using Internals = v8::internal::Internals;

// The instance type of V8's External objects, when an External's pointer
// sits right after its object header (checked on a probe made here), else
// -1.  Every method call reads its receiver's wrapper: in place, that
// read needs no handle and none of V8's out-of-line type checks.
int externalTypeInPlace(v8::Isolate *isolate)
{
    // Only its address matters: a known pointer value to look for inside the External.
    static char             s_probe;
    v8::HandleScope         scope(isolate);
    v8::Local<v8::External> probe  = v8::External::New(isolate, &s_probe);
    // The handle points to a slot, and that slot holds the tagged address of the object.
    const Address           object = *reinterpret_cast<const Address *>(*probe);
    const Address           value =
        Internals::ReadRawField<Address>(object, Internals::kJSObjectHeaderSize);
    // Finding the probe's address in that word confirms the layout. Any other value gives -1,
    // which turns the direct read off.
    return value == reinterpret_cast<Address>(&s_probe)
               ? Internals::GetInstanceType(object)
               : -1;
}

}  // namespace

JSObjectAdapter::~JSObjectAdapter() = default;

const bool *JSObjectAdapter::disposedFlag() const
{
    return nullptr;
}

v8::Local<v8::Private> JSObjectAdapter::wrapperKey(v8::Isolate *isolate)
{
    // Only the key's handle leaves this scope; the name string's handle ends with it. ForApi looks
    // the name up in a registry of the isolate, hence the same key on each call.
    v8::EscapableHandleScope scope(isolate);
    v8::Local<v8::Private>   key = v8::Private::ForApi(
        isolate,
        v8::String::NewFromUtf8Literal(isolate,
                                       "zu3i::Engine:wrapper",
                                       v8::NewStringType::kInternalized));
    return scope.Escape(key);
}

void JSObjectAdapter::attachWrapper(ScriptObjectValue     *wrapper,
                                    v8::Local<v8::Object>  object,
                                    v8::Local<v8::Private> key)
{
    v8::Isolate           *isolate = object->GetIsolate();
    v8::HandleScope        scope(isolate);
    v8::Local<v8::Value>   external = v8::External::New(isolate, wrapper);
    if (object->InternalFieldCount() == 1) {
        object->SetInternalField(0, external);
        return;
    }
    v8::Local<v8::Context> context = contextFor(object);
    // Without a context nothing is stored, and a later findWrapper answers null.
    if (!context.IsEmpty()) {
        (void)object->SetPrivate(context, key, external);
    }
}

void JSObjectAdapter::detachWrapper(v8::Local<v8::Object>  object,
                                    v8::Local<v8::Private> key)
{
    v8::Isolate    *isolate = object->GetIsolate();
    v8::HandleScope scope(isolate);
    if (object->InternalFieldCount() == 1) {
        // Undefined is not an External, so both the direct and the API read answer null
        // afterwards.
        object->SetInternalField(0, v8::Undefined(isolate));
        return;
    }
    v8::Local<v8::Context> context = contextFor(object);
    if (!context.IsEmpty()) {
        (void)object->SetPrivate(context, key, v8::Undefined(isolate));
    }
}

ScriptObjectValue *JSObjectAdapter::findWrapper(v8::Local<v8::Object>  object,
                                                v8::Local<v8::Private> key)
{
    if (object->InternalFieldCount() == 1) {
        return wrapperInField(object);
    }
    v8::Local<v8::Context> context = contextFor(object);
    v8::Local<v8::Value>   value;
    // A missing private value reads as undefined, not as a failure, and is turned into null by
    // fromExternal.
    if (context.IsEmpty() || !object->GetPrivate(context, key).ToLocal(&value)) {
        return nullptr;
    }
    return fromExternal(value);
}

ScriptObjectValue *JSObjectAdapter::findTemplateWrapper(
    v8::Local<v8::Object> object)
{
    // Wider than the test in findWrapper: one field or more will do, as no private value is
    // consulted.
    if (object->InternalFieldCount() < 1) {
        return nullptr;
    }
    return wrapperInField(object);
}

ScriptObjectValue *JSObjectAdapter::wrapperInField(v8::Local<v8::Object> object)
{
    // An API object keeps its internal fields right after its header, as
    // V8's own inline field read assumes; other kinds are asked of V8.
    const Address address = *reinterpret_cast<const Address *>(*object);
    const int     type    = Internals::GetInstanceType(address);
    if (k_WRAPPER_FIELDS_IN_PLACE && type >= Internals::kFirstJSApiObjectType
        && type <= Internals::kLastJSApiObjectType) {
        // Probed once per process, with the isolate of the first object to get here; later calls
        // reuse the answer.
        static const int s_externalType = externalTypeInPlace(object->GetIsolate());
        if (s_externalType >= 0) {
            const Address field = Internals::ReadRawField<Address>(
                address, Internals::kJSObjectHeaderSize);
            // The tag test must come first, since a small integer in the field is no address and
            // its type cannot be read. A heap object of another type, such as undefined, also
            // gives null.
            if (!Internals::HasHeapObjectTag(field)
                || Internals::GetInstanceType(field) != s_externalType) {
                return nullptr;
            }
            return reinterpret_cast<ScriptObjectValue *>(
                Internals::ReadRawField<Address>(field,
                                                 Internals::kJSObjectHeaderSize));
        }
    }
    return fromExternal(object->GetInternalField(0));
}

std::string_view JSObjectAdapter::toUtf8(v8::Local<v8::String> string,
                                         kyrma::Allocator     *allocator)
{
    v8::Isolate *isolate = v8::Isolate::GetCurrent();
    // Counts bytes without a terminator: a string holding only U+00E9 gives 2. The block has
    // exactly this size, so the write must leave the terminator out, and the result is no C
    // string.
    int          length  = string->Utf8Length(isolate);
    if (length == 0) {
        return std::string_view();
    }
    allocator   = kyrma::DefaultAllocator::orDefault(allocator);
    char *bytes = static_cast<char *>(allocator->allocate(length));
    string->WriteUtf8(isolate,
                      bytes,
                      length,
                      nullptr,
                      v8::String::NO_NULL_TERMINATION |
                          v8::String::REPLACE_INVALID_UTF8);
    return std::string_view(bytes, length);
}

}  // namespace zu3p
