/*
 * Keeps a cloned datum together with strong references to the script objects in it, and changes
 * both in the same call so that no reference outlives the value it was taken for.
 */
#include <gaxnet_heldvalue.h>

#include <zu3u_valueutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>

#include <kyrma_defaultallocator.h>

namespace gaxnet {

HeldValue::HeldValue(kyrma::Allocator *basicAllocator)
: d_value(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_references(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

void HeldValue::hold(zukp::Engine *engine, const kemd::Datum &value)
{
    std::pmr::vector<zukp::ScriptObject *> objects(allocator());
    zu3u::ValueUtil::collectScriptObjects(&objects, value);
    std::pmr::vector<kyrma::ManagedPtr<zukp::ScriptObject>> references(
        allocator());
    references.reserve(objects.size());
    for (zukp::ScriptObject *object : objects) {
        references.push_back(engine->makeStrongReference(object));
    }
    // The new references already exist here and the clone is made before the old value goes, so
    // this holder's own datum can be passed in. The swapped-out references are released on return.
    d_value.adopt(kemd::Datum::clone(value, allocator()));
    d_references.swap(references);
}

void HeldValue::holdPlain(const kemd::Datum &value)
{
    d_value.adopt(kemd::Datum::clone(value, allocator()));
    d_references.clear();
}

void HeldValue::clear()
{
    d_value.clear();
    d_references.clear();
}

void HeldValue::collect(std::pmr::vector<zukp::ScriptObject *> *objects) const
{
    for (const kyrma::ManagedPtr<zukp::ScriptObject> &reference :
         d_references) {
        // Borrowed pointers, good only while something such as this holder still references the
        // objects.
        objects->push_back(reference.get());
    }
}

}  // namespace gaxnet
