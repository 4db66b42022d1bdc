/*
 * Turns a blueprint's constants, accessors and methods into a V8 constructor whose instances share
 * one prototype. The members go onto a function template, and newInstance calls the function made
 * from it. Accessor callbacks find the native wrapper through the receiver, exchange values as
 * Datums and turn call-context errors into script exceptions. Method functions are made on first
 * access and cached weakly, so makeFunction, functionDied and the destructor all work on the same
 * MethodBinding. V8 holds raw pointers to bindings and blueprint entries, so both must stay where
 * they are while callbacks can run.
 */
#include <zu3i_blueprintprototype.h>

#include <zu3p_jsobjectadapter.h>
#include <zu3p_scriptobjectvalue.h>
#include <zu3u_functionutil.h>
#include <zu3u_valueutil.h>

#include <zukt_callcontext.h>

#include <mefma_taggedallocatorutil.h>

#include <kivl_logstream.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <v8-container.h>
#include <v8-context.h>
#include <v8-exception.h>
#include <v8-external.h>
#include <v8-function.h>
#include <v8-isolate.h>
#include <v8-object.h>
#include <v8-primitive.h>
#include <v8-template.h>

#include <string_view>

namespace zu3i {
namespace {

KIVL_LOG_SET_CATEGORY("ZU3I.BLUEPRINTPROTOTYPE");

// Throws Error "cannot <verb> property '<name>': 'this' object is not the
// correct type".
void throwWrongThis(v8::Isolate          *isolate,
                    const char           *verb,
                    v8::Local<v8::String> name)
{
    // Name and message both live in this local arena, so the exception is thrown before the
    // function returns.
    kemma::LocalSequentialAllocator<256> arena;
    std::string_view property = zu3p::JSObjectAdapter::toUtf8(name, &arena);
    std::pmr::string message(&arena);
    message.append("cannot ").append(verb).append(" property '");
    message.append(property).append("': 'this' object is not the correct type");
    zu3u::ValueUtil::throwError(isolate, message);
}

// The wrapper of `receiver` while its engine lives, or null after throwing:
// Error "No This" without a receiver, the wrong-`this` Error (naming `verb`
// and `name`) when `receiver` wraps no native object, and the string
// `disposedMessage` once the engine is disposed.
zu3p::ScriptObjectValue *liveWrapper(v8::Isolate          *isolate,
                                     v8::Local<v8::Object>  receiver,
                                     v8::Local<v8::String>  name,
                                     const char            *verb,
                                     const char            *disposedMessage)
{
    // The order of the checks matters: an empty handle must not reach findTemplateWrapper, and a
    // null wrapper has no adapter to ask.
    if (receiver.IsEmpty()) {
        zu3u::ValueUtil::throwError(isolate, "No This");
        return nullptr;
    }
    zu3p::ScriptObjectValue *wrapper =
        zu3p::JSObjectAdapter::findTemplateWrapper(receiver);
    if (!wrapper) {
        throwWrongThis(isolate, verb, name);
        return nullptr;
    }
    if (wrapper->adapter()->isDisposed()) {
        zu3u::ValueUtil::throwString(isolate, disposedMessage);
        return nullptr;
    }
    return wrapper;
}

}  // namespace

// One per method entry: what the method getter needs.
struct BlueprintPrototype::MethodBinding {
    BlueprintPrototype           *d_prototype_p;
    const zukt::Blueprint::Entry *d_entry_p;   // in `d_blueprint`
    v8::Global<v8::Function>      d_function;  // weak; empty until made
};

// V8 hands these callbacks an untyped pointer in info.Data(): a blueprint entry for the accessors,
// a MethodBinding for the methods. The casts must match what the constructor wrapped in
// v8::External for the same callback, since nothing checks the type.
struct BlueprintPrototype::Callbacks {
    static void accessorGetter(v8::Local<v8::String>                    name,
                               const v8::PropertyCallbackInfo<v8::Value> &info)
    {
        v8::Isolate    *isolate = info.GetIsolate();
        v8::HandleScope scope(isolate);
        auto *entry = static_cast<const zukt::Blueprint::Entry *>(
            info.Data().As<v8::External>()->Value());
        // This() is the object the script read from, whereas the accessor sits on its prototype;
        // the native wrapper has to come from the former.
        zu3p::ScriptObjectValue *wrapper = liveWrapper(
            isolate, info.This(), name, "access",
            "Cannot get native object property after engine is disposed");
        if (!wrapper) {
            return;
        }
        zu3p::JSObjectAdapter *adapter = wrapper->adapter();
        kemma::LocalSequentialAllocator<128> arena;
        zukt::CallContext                    context(&arena);
        // The value may use memory of the local arena, so it is converted to a V8 value before the
        // function returns.
        kemd::Datum value = entry->getter()(wrapper, &context);
        if (!context.hasError()) {
            v8::Local<v8::Value> result =
                zu3u::ValueUtil::toV8Value(value, adapter, &context);
            if (!context.hasError()) {
                info.GetReturnValue().Set(result);
                return;
            }
        }
        // Reached when the getter failed or when its value could not be converted; either way the
        // error is in the same context.
        zu3u::ValueUtil::throwError(isolate, context.pendingError().message());
    }

    static void accessorSetter(v8::Local<v8::String>                 name,
                               v8::Local<v8::Value>                  value,
                               const v8::PropertyCallbackInfo<void> &info)
    {
        v8::Isolate    *isolate = info.GetIsolate();
        v8::HandleScope scope(isolate);
        auto *entry = static_cast<const zukt::Blueprint::Entry *>(
            info.Data().As<v8::External>()->Value());
        zu3p::ScriptObjectValue *wrapper = liveWrapper(
            isolate, info.This(), name, "set",
            "Cannot set native object property after engine is disposed");
        if (!wrapper) {
            return;
        }
        zu3p::JSObjectAdapter *adapter = wrapper->adapter();
        kemma::LocalSequentialAllocator<512> arena;
        zukt::CallContext                    context(&arena);
        kemd::Datum datum =
                      zu3u::ValueUtil::fromV8Value(&context, adapter, value);
        // The setter is not called with a value that failed to convert. The check after it then
        // serves both failures.
        if (!context.hasError()) {
            entry->setter()(wrapper, &context, datum);
        }
        if (context.hasError()) {
            zu3u::ValueUtil::throwError(isolate,
                                        context.pendingError().message());
        }
    }

    // V8 requires a weak callback of this kind to reset the handle. The emptied d_function is also
    // what makes the next methodGetter call build a new function.
    static void functionDied(const v8::WeakCallbackInfo<MethodBinding> &info)
    {
        info.GetParameter()->d_function.Reset();
    }

    // Makes the binding's function; false when it cannot be made.
    static bool makeFunction(v8::Isolate *isolate, MethodBinding *binding)
    {
        v8::HandleScope     scope(isolate);
        BlueprintPrototype *prototype = binding->d_prototype_p;
        // The context handle is weak and may have become empty since construction. The function is
        // made in this context and not in the calling script's, because one cached function serves
        // all callers.
        v8::Local<v8::Context> context = prototype->d_context.Get(isolate);
        if (context.IsEmpty()) {
            return false;
        }
        v8::Local<v8::Function> function =
            zu3u::FunctionUtil::makeFunction(isolate,
                                             context,
                                             binding->d_entry_p->method(),
                                             prototype->d_allocator_p,
                                             prototype->d_adapter_p);
        if (function.IsEmpty()) {
            return false;
        }
        binding->d_function.Reset(isolate, function);
        // Weak, so the cache alone does not keep a function alive. For example, numCachedMethods
        // goes from 0 to 1 on the first access and back to 0 once the script has dropped the
        // function and V8 has collected it.
        binding->d_function.SetWeak(binding,
                                    &functionDied,
                                    v8::WeakCallbackType::kParameter);
        return true;
    }

    // Every access of a method comes here: the cached function is handed
    // over straight from its persistent handle, with no handle made (the
    // handles of the rare first access live in a scope of their own).
    static void methodGetter(v8::Local<v8::String>,
                             const v8::PropertyCallbackInfo<v8::Value> &info)
    {
        v8::Isolate *isolate = info.GetIsolate();
        auto *binding = static_cast<MethodBinding *>(
            info.Data().As<v8::External>()->Value());
        // The receiver plays no part in reading a method, so the adapter comes from the prototype,
        // and there is no check for a wrong `this` as in the accessors.
        if (binding->d_prototype_p->d_adapter_p->isDisposed()) {
            zu3u::ValueUtil::throwString(isolate,
                    "Cannot get native object method after engine is disposed");
            return;
        }
        // On failure no return value is set, and since d_function is still empty the next access
        // tries again.
        if (binding->d_function.IsEmpty() && !makeFunction(isolate, binding)) {
            return;
        }
        info.GetReturnValue().Set(binding->d_function);
    }
};

// Builds everything up front except the method functions. A member whose name or constant cannot
// be converted is logged and left out while the others go on. Only a failing GetFunction ends the
// work early; d_constructor then stays empty and newInstance returns an empty handle. The
// initializers of d_blueprint and d_methods use d_allocator_p, so it must be declared ahead of
// them.
BlueprintPrototype::BlueprintPrototype(zu3p::JSObjectAdapter  *adapter,
                                       v8::Isolate            *isolate,
                                       v8::Local<v8::Context>  context,
                                       const zukt::Blueprint  &blueprint,
                                       kyrma::Allocator       *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(
      mefma::TaggedAllocatorUtil::allocatorFor(
          kyrma::DefaultAllocator::orDefault(basicAllocator),
          "zu3i::BlueprintPrototype")))
, d_blueprint(blueprint, d_allocator_p)
, d_isolate_p(isolate)
, d_adapter_p(adapter)
, d_methods(d_allocator_p)
{
    v8::HandleScope    scope(isolate);
    v8::Context::Scope contextScope(context);
    d_context.Reset(isolate, context);
    // Weak, so this object does not keep the context alive. Once the context is collected, Get
    // returns an empty handle, which makeFunction and newInstance both test for.
    d_context.SetWeak();

    v8::Local<v8::FunctionTemplate> functionTemplate =
                                          v8::FunctionTemplate::New(isolate);
    kemma::LocalSequentialAllocator<512> arena;
    std::pmr::string className("Native$", &arena);
    // A blueprint named "Point" gives the class "Native$Point", one without a name
    // "Native$Unknown".
    className.append(d_blueprint.name().empty() ? std::string_view("Unknown")
                                                : d_blueprint.name());
    v8::Local<v8::String> name;
    // Zero means success here. A name that cannot be made is no reason to stop: the template just
    // gets no class name.
    if (zu3u::ValueUtil::newString(&name, isolate, className, true) == 0) {
        functionTemplate->SetClassName(name);
    }
    // Reserves one slot in each instance that native code can use and script cannot see.
    functionTemplate->InstanceTemplate()->SetInternalFieldCount(1);
    v8::Local<v8::ObjectTemplate> prototype =
                                      functionTemplate->PrototypeTemplate();

    // Constants that are objects wait for the prototype object.
    std::pmr::vector<std::pair<v8::Local<v8::String>, v8::Local<v8::Value>>>
        objectConstants(&arena);
    for (const zukt::Blueprint::EntryMap::value_type &entry :
         d_blueprint.entries()) {
        v8::Local<v8::String> key;
        if (zu3u::ValueUtil::newString(&key, isolate, entry.first, true)) {
            KIVL_LOG_ERROR << "'" << d_blueprint.name() << "': member name "
                           << "too long, left out";
            continue;
        }
        const zukt::Blueprint::Entry &member = entry.second;
        switch (member.kind()) {
          case zukt::Blueprint::Entry::e_CONSTANT: {
            // A new call context for each constant keeps the error of one from condemning those
            // after it.
            zukt::CallContext    callContext(&arena);
            v8::Local<v8::Value> value = zu3u::ValueUtil::toV8Value(
                                   member.constant(), adapter, &callContext);
            if (value.IsEmpty() || callContext.hasError()) {
                KIVL_LOG_ERROR << "'" << d_blueprint.name() << "': constant '"
                               << entry.first << "' cannot be converted";
                // Inside the switch, continue still applies to the loop, so it moves on to the
                // next member.
                continue;
            }
            // A V8 template accepts primitive values and other templates but no ordinary objects,
            // so these are put aside and defined on the finished prototype object below.
            if (value->IsObject()) {
                objectConstants.emplace_back(key, value);
            }
            else {
                prototype->Set(key, value, v8::None);
            }
          } break;
          case zukt::Blueprint::Entry::e_ACCESSOR: {
            // The member is part of d_blueprint, the copy held by this object, so the pointer does
            // not depend on the caller's blueprint. The const_cast is needed because External::New
            // takes a plain void pointer; the callbacks cast it back to const.
            prototype->SetAccessor(
                key,
                member.getter() ? &Callbacks::accessorGetter : nullptr,
                member.setter() ? &Callbacks::accessorSetter : nullptr,
                v8::External::New(isolate,
                                  const_cast<zukt::Blueprint::Entry *>(
                                      &member)),
                v8::DEFAULT,
                v8::DontDelete);
          } break;
          case zukt::Blueprint::Entry::e_METHOD: {
            // Each binding gets a block of its own, because its address is kept by v8::External
            // and by the weak handle. Stored by value in d_methods, bindings would move whenever
            // the vector grew.
            void *block = d_allocator_p->allocate(sizeof(MethodBinding));
            MethodBinding *binding =
                          ::new (block) MethodBinding{this, &member, {}};
            d_methods.push_back(binding);
            // Methods are accessors too, which is what puts off making a function until a script
            // first reads it. Without a setter and with ReadOnly, the script cannot replace them.
            prototype->SetAccessor(
                key,
                &Callbacks::methodGetter,
                nullptr,
                v8::External::New(isolate, binding),
                v8::DEFAULT,
                v8::PropertyAttribute(v8::ReadOnly | v8::DontDelete));
          } break;
          default:
            break;
        }
    }

    v8::Local<v8::Function> constructor;
    // This must follow the loop: members added to a template after its function has been made do
    // not reach that function.
    if (!functionTemplate->GetFunction(context).ToLocal(&constructor)) {
        KIVL_LOG_ERROR << "'" << d_blueprint.name()
                       << "': V8 could not make the constructor";
        return;
    }
    d_template.Reset(isolate, functionTemplate);
    d_constructor.Reset(isolate, constructor);

    v8::Local<v8::Value> prototypeObject;
    // The prototype object exists only now that the constructor does. DefineOwnProperty uses the
    // same attributes as the template's Set above, so object constants and primitive ones look
    // alike to a script.
    if (!objectConstants.empty()
        && constructor
               ->Get(context, v8::String::NewFromUtf8Literal(isolate,
                                                             "prototype"))
               .ToLocal(&prototypeObject)
        && prototypeObject->IsObject()) {
        for (const auto &constant : objectConstants) {
            if (prototypeObject.As<v8::Object>()
                    ->DefineOwnProperty(context, constant.first,
                                        constant.second, v8::None)
                    .IsNothing()) {
                KIVL_LOG_ERROR << "'" << d_blueprint.name()
                               << "': a constant cannot be set";
            }
        }
    }
}

BlueprintPrototype::~BlueprintPrototype()
{
    // Get below makes local handles, which need an open scope.
    v8::HandleScope scope(d_isolate_p);
    for (MethodBinding *binding : d_methods) {
        if (!binding->d_function.IsEmpty()) {
            // Releasing needs the live function, so it comes before the handle is reset. Bindings
            // that were never read, or whose function has died, have nothing to release here.
            zu3u::FunctionUtil::releaseFunctionData(
                                     binding->d_function.Get(d_isolate_p));
            // The weak callback is given the binding's address, so it must be cancelled before the
            // block is freed.
            binding->d_function.ClearWeak();
            binding->d_function.Reset();
        }
        // Counterpart of the placement new in the constructor: the destructor runs first, then the
        // block goes back to the same allocator.
        binding->~MethodBinding();
        d_allocator_p->deallocate(binding);
    }
    d_methods.clear();
    d_constructor.Reset();
    d_template.Reset();
    d_context.Reset();
}

// Returns an empty handle when the context is gone, when construction had failed, or when V8
// cannot create the object, so the caller has to test the result.
v8::Local<v8::Object> BlueprintPrototype::newInstance()
{
    v8::EscapableHandleScope scope(d_isolate_p);
    v8::Local<v8::Context>   context = d_context.Get(d_isolate_p);
    if (context.IsEmpty() || d_constructor.IsEmpty()) {
        return v8::Local<v8::Object>();
    }
    v8::Context::Scope    contextScope(context);
    v8::Local<v8::Object> instance;
    if (!d_constructor.Get(d_isolate_p)->NewInstance(context).ToLocal(
                                                                 &instance)) {
        return v8::Local<v8::Object>();
    }
    // Escape moves this one handle into the caller's scope, which must therefore be open; the
    // other handles made here end with the function.
    return scope.Escape(instance);
}

int BlueprintPrototype::numCachedMethods() const
{
    int count = 0;
    for (const MethodBinding *binding : d_methods) {
        // Adds 1 for a binding that holds a function and 0 for an empty one, so the count can fall
        // again after a garbage collection.
        count += !binding->d_function.IsEmpty();
    }
    return count;
}

}  // namespace zu3i
