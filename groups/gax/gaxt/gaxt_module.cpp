#include <gaxt_module.h>

#include <mefma_taggedallocatorutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_scriptvalue.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

namespace gaxt {

Module::Interface::Interface(const kemd::Datum &value,
                             std::string_view   name,
                             kyrma::Allocator  *allocator)
: d_value(allocator)
, d_name(name, allocator)
{
    d_value.assign(value);
}

Module::Module(zukp::Engine *engine, kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_container(mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p,
                                                       "d_container"))
, d_engine_p(engine)
, d_interfaces(mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p,
                                                        "d_interfaces"))
, d_moduleAllocator_p(mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p,
                                                               "module"))
, d_scriptObject(engine->newObject())
, d_registry(mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p,
                                                      "d_registry"))
, d_state(e_NEW)
{}

Module::~Module()
{
    dispose();
}

int Module::defineProperty(std::string_view name, const kemd::Datum &value)
{
    if (!d_scriptObject) {
        return -1;
    }
    kemma::LocalSequentialAllocator<1024> arena(d_allocator_p);
    kemd::ManagedDatum                    result(&arena);
    d_scriptObject->setField(name, value, &result);
    if (result.datum().type() == kemd::Datum::e_ERROR) {
        return -1;
    }
    d_interfaces.emplace_back(value, name, d_allocator_p);
    return 0;
}

int Module::addObjectValue(std::string_view name, zukp::ScriptObject *object)
{
    const kemd::Datum value =
        object ? kemd::Datum::createUdt(object,
                                        zukt::ScriptValue::e_SCRIPT_OBJECT)
               : kemd::Datum::createNull();
    const int rc = defineProperty(name, value);
    return rc ? rc * 10 - 2 : 0;
}

int Module::addFunction(std::string_view            name,
                        const zukt::NativeFunction &function)
{
    kyrma::ManagedPtr<zukp::ScriptObject> made =
                                          d_engine_p->anonymousFunction(function);
    if (!made) {
        return -11;
    }
    // The property keeps the function; the handle goes at once.
    const int rc = defineProperty(
        name, kemd::Datum::createUdt(made.get(),
                                     zukt::ScriptValue::e_SCRIPT_OBJECT));
    return rc ? rc * 10 - 1 : 0;
}

int Module::addStringValue(std::string_view name, std::string_view value)
{
    kemma::LocalSequentialAllocator<1024> arena(d_allocator_p);
    kemd::ManagedDatum                    text(&arena);
    text.adopt(kemd::Datum::copyString(value, &arena));
    const int rc = defineProperty(name, text.datum());
    return rc ? rc * 10 - 2 : 0;
}

int Module::importModule(const Module &other)
{
    d_interfaces.reserve(d_interfaces.size() + other.d_interfaces.size());
    for (const Interface &entry : other.d_interfaces) {
        if (const int rc = defineProperty(entry.d_name, entry.d_value.datum())) {
            return rc;
        }
    }
    return 0;
}

int Module::start()
{
    if (d_state != e_NEW) {
        return 0;
    }
    if (const int rc = d_container.startAll()) {
        dispose();
        return rc * 10 - 1;
    }
    d_state = e_STARTED;
    return 0;
}

void Module::stop()
{
    if (d_state == e_STARTED) {
        d_container.stopAll();
        d_state = e_STOPPED;
    }
}

void Module::dispose()
{
    if (d_state == e_DISPOSED) {
        return;
    }
    stop();
    d_state = e_DISPOSED;
    d_registry.dispose();
    if (d_scriptObject) {
        for (const Interface &entry : d_interfaces) {
            // Scripts that still hold the module see the value gone.
            kemma::LocalSequentialAllocator<1024> arena(d_allocator_p);
            kemd::ManagedDatum                    result(&arena);
            d_scriptObject->setField(entry.d_name,
                                     zukt::ScriptValue::undefined(), &result);
        }
    }
    d_scriptObject.reset();
    d_interfaces.clear();
    d_container.destroyAll();
}

zukp::DisposablesRegistry &Module::disposablesRegistry()
{
    return d_registry;
}

}  // namespace gaxt
