/*
 * Maps type names to creators and makes a script object by looking up the name and calling the
 * creator found. The engine pointer is only kept for the accessor; creators bring what they need
 * themselves. A creator must be registered before its name is asked for.
 */
#include <zuki_objectfactory.h>

#include <mefma_taggedallocatorutil.h>

#include <kivl_logstream.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <tuple>
#include <utility>

namespace zuki {
namespace {

KIVL_LOG_SET_CATEGORY("ZUKI.OBJECTFACTORY");

}  // namespace

ObjectFactory::ObjectFactory(zukp::Engine     *engine,
                             kyrma::Allocator *basicAllocator)
: d_engine_p(engine)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factories(kyrma::DefaultAllocator::orDefault(
      mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, "d_factories")))
{
    // Lets the table hold one name per bucket on average before it grows.
    d_factories.max_load_factor(1.0f);
}

ObjectFactory::~ObjectFactory() = default;

void ObjectFactory::registerFactory(std::string_view typeName,
                                    const Creator   &creator)
{
    FactoryMap::iterator found = d_factories.find(typeName);
    if (found != d_factories.end()) {
        found->second = creator;
        return;
    }
    // Builds the key inside the map's node from the view, so its text takes the map's memory
    // resource; the creator is copied.
    d_factories.emplace(std::piecewise_construct,
                        std::forward_as_tuple(typeName),
                        std::forward_as_tuple(creator));
}

bool ObjectFactory::hasFactory(std::string_view typeName) const
{
    return d_factories.find(typeName) != d_factories.end();
}

void ObjectFactory::create(kyrma::ManagedPtr<zukp::ScriptObject> *result,
                           zukt::CallContext                     *argument,
                           std::string_view                       typeName) const
{
    FactoryMap::const_iterator found = d_factories.find(typeName);
    if (found == d_factories.end()) {
        KIVL_LOG_ERROR << "create: no factory for '" << typeName << "'";
        // Empties the result, so an object from an earlier call cannot pass for a new one.
        result->reset();
        return;
    }
    *result = found->second(argument);
}

}  // namespace zuki
