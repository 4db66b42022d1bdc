/*
 * Implements a small engine adapter for tests, in which V8 objects and their wrappers refer to
 * each other. Objects and functions made here pass through `wrap`, which attaches one wrapper to
 * each object under a private key. Wrappers hold their object weakly, so new objects, arrays and
 * anonymous functions go out through `makeStrongReference`, whose cell keeps the object alive
 * until the managed pointer lets go. Destruction first cuts the links on the V8 side, then frees
 * the wrappers.
 */
#include <zu3u_testadapter.h>

#include <zu3u_functionutil.h>

#include <zukp_context.h>
#include <zukp_garbagecollectable.h>
#include <zukp_nativeaggregate.h>
#include <zukp_nativearray.h>
#include <zukp_script.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kyrma_defaultallocator.h>

#include <v8.h>

#include <string>

namespace zu3u {
namespace {

// V8 requires a weak callback to reset its handle. The parameter is the handle itself, and this
// reset is what turns `isAlive` false.
void forgetObject(const v8::WeakCallbackInfo<v8::Global<v8::Object>> &info)
{
    info.GetParameter()->Reset();
}

// A strong reference handed out by `makeStrongReference`.
struct StrongCell {
    // Not weak, so the V8 object lives at least as long as the cell.
    v8::Global<v8::Object> handle;
    // Points at the adapter's own counter, so the adapter must outlive its strong references.
    int                   *alive;
};

}  // namespace

// ----------------------------------------------------------------------------
// TestObjectValue

TestObjectValue::TestObjectValue(v8::Isolate           *isolate,
                                 v8::Local<v8::Object>  object,
                                 TestAdapter           *adapter)
: d_handle(std::make_unique<v8::Global<v8::Object>>(isolate, object))
, d_adapter_p(adapter)
, d_isolate_p(isolate)
, d_kind(object->IsArray()      ? e_ARRAY
         : object->IsFunction() ? e_FUNCTION
                                : e_OBJECT)
{
    // The handle passes its own address to the callback, so that address must not change while the
    // wrapper lives; this is why it sits on the heap. From here on the wrapper no longer keeps the
    // object alive.
    d_handle->SetWeak(d_handle.get(), forgetObject,
                      v8::WeakCallbackType::kParameter);
}

// Destroying the `v8::Global` resets it, which also cancels the weak callback, so V8 keeps no
// pointer to the freed handle.
TestObjectValue::~TestObjectValue() = default;

zukp::GarbageCollectable *TestObjectValue::hostedObject() const
{
    return nullptr;
}

v8::Global<v8::Object> *TestObjectValue::handle()
{
    return d_handle.get();
}

const v8::Global<v8::Object> *TestObjectValue::handle() const
{
    return d_handle.get();
}

v8::Isolate *TestObjectValue::isolate() const
{
    return d_isolate_p;
}

zu3p::JSObjectAdapter *TestObjectValue::adapter() const
{
    return d_adapter_p;
}

bool TestObjectValue::isAlive() const
{
    return !d_handle->IsEmpty();
}

// ----------------------------------------------------------------------------
// TestAdapter

struct TestAdapter::NamedFunction {
    std::string         name;
    // Not owned: one of the wrappers in `d_wrappers`.
    zukp::ScriptObject *object;
};

TestAdapter::TestAdapter(v8::Isolate *isolate, kyrma::Allocator *basicAllocator)
: d_isolate_p(isolate)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    v8::HandleScope scope(isolate);
    // Kept as a global handle because a local one ends with `scope`, while `wrap` and the
    // destructor need the key later.
    d_wrapperKey = std::make_unique<v8::Global<v8::Private>>(
        isolate, wrapperKey(isolate));
}

TestAdapter::~TestAdapter()
{
    // Detach every wrapper from its object, so that no V8 object keeps a
    // pointer to a destroyed wrapper.
    v8::HandleScope scope(d_isolate_p);
    for (const std::unique_ptr<NamedFunction> &function : d_functions) {
        // The cast holds because `namedFunction` stores only results of `wrap`. A function that V8
        // has already collected has an empty handle and is skipped.
        auto *value = static_cast<TestObjectValue *>(function->object);
        if (value->isAlive()) {
            FunctionUtil::releaseFunctionData(value->handle()->Get(d_isolate_p));
        }
    }
    v8::Local<v8::Private> key = d_wrapperKey->Get(d_isolate_p);
    for (const std::unique_ptr<TestObjectValue> &wrapper : d_wrappers) {
        if (wrapper->isAlive()) {
            detachWrapper(wrapper->handle()->Get(d_isolate_p), key);
        }
    }
}

zukp::ScriptObject *TestAdapter::wrap(v8::Local<v8::Object> object)
{
    v8::HandleScope        scope(d_isolate_p);
    v8::Local<v8::Private> key = d_wrapperKey->Get(d_isolate_p);
    if (zu3p::ScriptObjectValue *found = findWrapper(object, key)) {
        return found;
    }
    // The list may grow and move its `unique_ptr`s, but the wrappers themselves stay in place, so
    // the pointer attached to the object remains valid. An entry stays after its object is
    // collected, until the adapter goes.
    d_wrappers.push_back(
        std::make_unique<TestObjectValue>(d_isolate_p, object, this));
    attachWrapper(d_wrappers.back().get(), object, key);
    return d_wrappers.back().get();
}

kyrma::ManagedPtr<zukp::Context> TestAdapter::createContext()
{
    return kyrma::ManagedPtr<zukp::Context>();
}

kyrma::ManagedPtr<zukp::Script> TestAdapter::compileScript(
                                                zukt::CallContext *context,
                                                std::string_view,
                                                std::string_view)
{
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                      "the test adapter compiles no scripts");
    return kyrma::ManagedPtr<zukp::Script>();
}

// The deleter of the managed pointers made below. It ignores the object, which `d_wrappers` owns;
// deleting the cell resets its handle and so ends the hold on the V8 object.
void TestAdapter::releaseStrongReference(void *, void *cell)
{
    StrongCell *strong = static_cast<StrongCell *>(cell);
    --*strong->alive;
    delete strong;
}

kyrma::ManagedPtr<zukp::ScriptObject> TestAdapter::makeStrongReference(
                                                    zukp::ScriptObject *object)
{
    StrongCell *cell = new StrongCell;
    cell->alive      = &d_strongReferencesAlive;
    v8::Global<v8::Object> *handle =
        static_cast<zu3p::ScriptObjectValue *>(object)->handle();
    // For a collected object the cell stays empty, yet the reference still counts. `Get` makes a
    // local handle, so the caller must have a handle scope open.
    if (!handle->IsEmpty()) {
        cell->handle.Reset(d_isolate_p, handle->Get(d_isolate_p));
    }
    // Two references to one object give 2 made and 2 alive; releasing one leaves 2 and 1.
    ++d_strongReferencesMade;
    ++d_strongReferencesAlive;
    return kyrma::ManagedPtr<zukp::ScriptObject>(
        object, cell, &TestAdapter::releaseStrongReference);
}

kyrma::ManagedPtr<zukp::ScriptObject> TestAdapter::makeWeakReference(
                                                    zukp::ScriptObject *,
                                                    std::function<void()>)
{
    return kyrma::ManagedPtr<zukp::ScriptObject>();
}

kyrma::ManagedPtr<zukp::ScriptObject> TestAdapter::wrapNativeArray(
                                          kyrma::ManagedPtr<zukp::NativeArray>)
{
    return kyrma::ManagedPtr<zukp::ScriptObject>();
}

kyrma::ManagedPtr<zukp::ScriptObject> TestAdapter::wrapNativeAggregate(
                                      kyrma::ManagedPtr<zukp::NativeAggregate>)
{
    return kyrma::ManagedPtr<zukp::ScriptObject>();
}

zukp::ScriptObject *TestAdapter::namedFunction(
                                        std::string_view            name,
                                        const zukt::NativeFunction &function)
{
    // The name alone decides: a second call with the same name but another `function` returns the
    // first object.
    for (const std::unique_ptr<NamedFunction> &known : d_functions) {
        if (known->name == name) {
            return known->object;
        }
    }
    v8::HandleScope         scope(d_isolate_p);
    v8::Local<v8::Function> made = FunctionUtil::makeFunction(
        d_isolate_p, d_isolate_p->GetCurrentContext(), function,
        d_allocator_p, this);
    // A failure is not recorded, so the next call with this name tries again.
    if (made.IsEmpty()) {
        return nullptr;
    }
    d_functions.push_back(std::make_unique<NamedFunction>(
        NamedFunction{std::string(name), wrap(made)}));
    return d_functions.back()->object;
}

kyrma::ManagedPtr<zukp::ScriptObject> TestAdapter::anonymousFunction(
                                         const zukt::NativeFunction &function)
{
    v8::HandleScope         scope(d_isolate_p);
    v8::Local<v8::Function> made = FunctionUtil::makeAnonymousFunction(
        d_isolate_p, d_isolate_p->GetCurrentContext(), function,
        d_allocator_p, this);
    if (made.IsEmpty()) {
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    // The wrapper is weak, so without the strong reference a collection after `scope` closes could
    // take the function.
    return makeStrongReference(wrap(made));
}

kyrma::ManagedPtr<zukp::ScriptObject> TestAdapter::createObject(
                                 kyrma::ManagedPtr<zukp::GarbageCollectable>,
                                 std::string_view)
{
    return kyrma::ManagedPtr<zukp::ScriptObject>();
}

void TestAdapter::registerBlueprint(std::string_view, const zukt::Blueprint &)
{
}

kyrma::ManagedPtr<zukp::ScriptObject> TestAdapter::newObject()
{
    v8::HandleScope scope(d_isolate_p);
    // Made while `scope` still holds the new object; afterwards the cell's handle keeps it alive.
    return makeStrongReference(wrap(v8::Object::New(d_isolate_p)));
}

kyrma::ManagedPtr<zukp::ScriptObject> TestAdapter::newArray()
{
    v8::HandleScope scope(d_isolate_p);
    return makeStrongReference(wrap(v8::Array::New(d_isolate_p, 0)));
}

bool TestAdapter::hasBlueprint(std::string_view)
{
    return false;
}

}  // namespace zu3u
