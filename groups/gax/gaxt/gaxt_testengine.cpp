/*
 * Keeps the script objects it makes in `d_objects` and hands out handles that do not own them:
 * releasing one adds 1 to `d_released` and leaves the object in place. Writes pass through
 * `setField`, which logs them in `d_writes` before the base class handles them. Plain objects and
 * functions are really made; the remaining operations return an empty handle, false or nothing.
 */
#include <gaxt_testengine.h>

#include <zukp_context.h>
#include <zukp_garbagecollectable.h>
#include <zukp_nativeaggregate.h>
#include <zukp_nativearray.h>
#include <zukt_scriptvalue.h>

#include <kemd_datum.h>

namespace gaxt {

kemd::Datum TestEngine::Object::setField(zukt::CallContext *context,
                                         std::string_view   name,
                                         const kemd::Datum &value)
{
    // Logged before the base class answers, so a write that it refuses is in the log too. The
    // value is kept as text, and the entry stays readable once the datum is gone.
    d_engine_p->d_writes.push_back(
                           Write{this, std::string(name), describe(value)});
    return zukp::TestScriptObject::setField(context, name, value);
}

TestEngine::TestEngine()
: d_released(0)
{}

TestEngine::~TestEngine() = default;

std::string TestEngine::describe(const kemd::Datum &value)
{
    // The script tests come first, so such a value is named as one whatever datum type carries it;
    // an integer falls through to its type name.
    if (zukt::ScriptValue::isUndefined(value)) {
        return "undefined";
    }
    if (zukt::ScriptValue::isScriptObject(value)) {
        return "object";
    }
    if (value.type() == kemd::Datum::e_NIL) {
        return "null";
    }
    if (value.type() == kemd::Datum::e_STRING) {
        return "string:" + std::string(value.theString());
    }
    return kemd::Datum::typeName(value.type());
}

TestEngine::Object *TestEngine::object(int index) const
{
    // `index` must lie between 0 and `numObjects()` - 1.
    return d_objects[std::size_t(index)].get();
}

std::string TestEngine::read(int index, std::string_view name) const
{
    const kemd::Datum *value = object(index)->field(name);
    return value ? describe(*value) : "absent";
}

kyrma::ManagedPtr<zukp::ScriptObject> TestEngine::newObject()
{
    // The vector holds pointers, so objects keep their addresses as it grows. The deleter receives
    // the counter's address, which is why the engine must outlive its handles.
    d_objects.push_back(std::make_unique<Object>(this));
    return kyrma::ManagedPtr<zukp::ScriptObject>(
        d_objects.back().get(), &d_released,
        [](void *, void *released) { ++*static_cast<int *>(released); });
}

kyrma::ManagedPtr<zukp::ScriptObject> TestEngine::anonymousFunction(
                                          const zukt::NativeFunction &function)
{
    kyrma::ManagedPtr<zukp::ScriptObject> made = newObject();
    // `newObject` has just appended the object, so `back()` is the one behind `made`.
    d_objects.back()->d_function = function;
    return made;
}

kyrma::ManagedPtr<zukp::ScriptObject> TestEngine::newArray()
{
    return kyrma::ManagedPtr<zukp::ScriptObject>();
}

kyrma::ManagedPtr<zukp::Context> TestEngine::createContext()
{
    return kyrma::ManagedPtr<zukp::Context>();
}

kyrma::ManagedPtr<zukp::ScriptObject> TestEngine::makeStrongReference(
                                                        zukp::ScriptObject *)
{
    return kyrma::ManagedPtr<zukp::ScriptObject>();
}

kyrma::ManagedPtr<zukp::ScriptObject> TestEngine::makeWeakReference(
                                                    zukp::ScriptObject *,
                                                    std::function<void()>)
{
    // The callback is dropped and never called.
    return kyrma::ManagedPtr<zukp::ScriptObject>();
}

kyrma::ManagedPtr<zukp::ScriptObject> TestEngine::wrapNativeArray(
                                         kyrma::ManagedPtr<zukp::NativeArray>)
{
    return kyrma::ManagedPtr<zukp::ScriptObject>();
}

kyrma::ManagedPtr<zukp::ScriptObject> TestEngine::wrapNativeAggregate(
                                     kyrma::ManagedPtr<zukp::NativeAggregate>)
{
    return kyrma::ManagedPtr<zukp::ScriptObject>();
}

kyrma::ManagedPtr<zukp::ScriptObject> TestEngine::createObject(
                                  kyrma::ManagedPtr<zukp::GarbageCollectable>,
                                  std::string_view)
{
    return kyrma::ManagedPtr<zukp::ScriptObject>();
}

void TestEngine::registerBlueprint(std::string_view, const zukt::Blueprint &)
{}

void TestEngine::beginGuard() {}

void TestEngine::endGuard() {}

bool TestEngine::hasBlueprint(std::string_view)
{
    return false;
}

}  // namespace gaxt
