/*
 * Supplies the shared undefined datum and names user-defined datums for type errors. typeName
 * sorts by type code first and asks the registered function only about script objects.
 */
#include <zukt_scriptvalue.h>

#include <atomic>

namespace zukt {
namespace {

// Set once during static initialisation; read from any thread after.
std::atomic<ScriptValue::KindFunction> s_kindFunction{nullptr};

}  // namespace

const kemd::Datum &ScriptValue::undefined()
{
    static const kemd::Datum k_UNDEFINED =
        kemd::Datum::createUdt(reinterpret_cast<void *>(1), e_UNDEFINED);
    return k_UNDEFINED;
}

void ScriptValue::typeName(std::pmr::string *name, const kemd::Datum &value)
{
    // Tested first; undefined's pointer value 1 is a marker, not an address, and must not reach
    // the kind function.
    if (isUndefined(value)) {
        *name = "undefined";
        return;
    }
    if (!isScriptObject(value)) {
        *name = "unknown";
        return;
    }
    const KindFunction kindOf = s_kindFunction.load(std::memory_order_acquire);
    const void        *object = value.theUdt().data();
    // With no function registered or a null object the kind becomes -1, which falls to the default
    // and gives an empty name.
    switch (kindOf && object ? kindOf(object) : -1) {
      case 0:
        *name = "aggregate";
        return;
      case 1:
        *name = "array";
        return;
      case 2:
        *name = "function";
        return;
      default:
        name->clear();
        return;
    }
}

void ScriptValue::setScriptObjectKindFunction(KindFunction function)
{
    // Pairs with the acquire load in typeName; null is accepted and takes the function out again.
    s_kindFunction.store(function, std::memory_order_release);
}

}  // namespace zukt
