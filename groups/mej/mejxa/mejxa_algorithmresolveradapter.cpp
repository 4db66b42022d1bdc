/*
 * Lets script objects act as algorithm resolvers: one kind maps names to script factories and
 * wraps the factory anew on each resolve, the other chains the resolvers of further adapters.
 * Script calls arrive through the methods bound in each `blueprint`, while native code takes the
 * resolver through `resolver()`, which shares ownership. Script objects are held as raw pointers,
 * so whatever is stored here must also be reported by `getReferences`. A refused registration or
 * addition is logged, stored as an error and changes nothing.
 */
#include <mejxa_algorithmresolveradapter.h>

#include <mejxa_scriptalgorithmfactory.h>

#include <mejgc_context.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>

#include <kemd_manageddatum.h>

#include <kemma_localsequentialallocator.h>

#include <kivl_logstream.h>

#include <kyrma_defaultallocator.h>

KIVL_LOG_SET_CATEGORY("MEJXA.ALGORITHMRESOLVERADAPTER");

namespace mejxa {
namespace {

// Only reports: it does not throw, so the caller must return right after it to leave its own state
// unchanged.
void refuse(kemd::ManagedDatum *result, std::string_view message)
{
    KIVL_LOG_ERROR << message;
    zuku::CallUtil::setUnspecifiedError(result, message);
}

}  // namespace

AlgorithmResolverAdapter::~AlgorithmResolverAdapter() = default;

// ---- AlgorithmResolverContext

AlgorithmResolverContext::AlgorithmResolverContext(mejgc::Context *context)
: d_context_p(context)
{
}

AlgorithmResolverContext::~AlgorithmResolverContext() = default;

int AlgorithmResolverContext::createNode()
{
    return d_context_p ? d_context_p->createNode() : 0;
}

// A reference is returned, so the case without a context needs an empty pointer that lives as long
// as this object; a local one would dangle.
const std::shared_ptr<tucp::Session> &AlgorithmResolverContext::debugSession()
{
    return d_context_p ? d_context_p->debugSession() : d_none;
}

int AlgorithmResolverContext::recordingLevel()
{
    return d_context_p ? d_context_p->recordingLevel() : 0;
}

// ---- ScriptAlgorithmResolver

ScriptAlgorithmResolver::ScriptAlgorithmResolver(kyrma::Allocator *basicAllocator,
                                                 zukp::Engine     *engine,
                                                 mejgc::Context   *context)
: d_allocator_p(basicAllocator)
, d_engine_p(engine)
, d_context_p(context)
{
}

ScriptAlgorithmResolver::~ScriptAlgorithmResolver() = default;

// The factory's shape is checked before the name, so an object without `getAlgorithm` gets that
// message even when its name is already taken. `{ getAlgorithm: 5 }` has the field but fails the
// function test. On success `result` is left untouched.
void ScriptAlgorithmResolver::registerFactory(kemd::ManagedDatum *result,
                                              std::string_view    name,
                                              zukp::ScriptObject *factory)
{
    kemma::LocalSequentialAllocator<4096> arena(
        kyrma::DefaultAllocator::orDefault(d_allocator_p));
    // Declared after the arena it allocates from, and therefore destroyed before it.
    kemd::ManagedDatum member(&arena);
    if (factory) {
        factory->getField("getAlgorithm", &member);
    }
    if (!factory || zuku::DatumUtil::isUndefined(member.datum())) {
        refuse(result, k_NO_GET_ALGORITHM);
        return;
    }
    // The kind may be read only once the datum is known to hold a script object, so the order of
    // the two tests matters.
    if (!zuku::DatumUtil::isScriptObject(member.datum()) ||
        zuku::DatumUtil::scriptObject(member.datum())->kind() !=
            zukp::ScriptObject::e_FUNCTION) {
        refuse(result, k_NOT_A_FUNCTION);
        return;
    }
    // `std::less<>` lets the map be searched by `string_view` without building a string. `emplace`
    // alone would also keep the first factory, but silently; the check turns a second registration
    // of `a` into "Name, 'a', already has a registered factory".
    if (d_factories.find(name) != d_factories.end()) {
        kemma::LocalSequentialAllocator<512> text;
        std::pmr::string message("Name, '", &text);
        message.append(name);
        message.append("', already has a registered factory");
        refuse(result, message);
        return;
    }
    d_factories.emplace(std::string(name), factory);
}

// An unknown name gives an empty pointer and no error, so the caller must test the result. Two
// calls with the same known name return two distinct adaptors over one script object, and
// `numCreatedFactories` grows by two.
std::shared_ptr<tuzxa::AlgorithmFactory> ScriptAlgorithmResolver::resolve(
                                                        std::string_view name)
{
    FactoryMap::const_iterator it = d_factories.find(name);
    if (it == d_factories.end()) {
        return nullptr;
    }
    // `d_allocator_p` may be null and is replaced by the default only for this allocation; the
    // adaptor receives the pointer as it was given.
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(d_allocator_p);
    std::shared_ptr<AlgorithmFactoryAdaptor> adaptor =
        std::allocate_shared<AlgorithmFactoryAdaptor>(
            std::pmr::polymorphic_allocator<AlgorithmFactoryAdaptor>(allocator),
            d_allocator_p, d_engine_p, d_context_p, it->second);
    // The share kept here lets the adaptor's handles still be reported after the caller has
    // dropped its own pointer.
    d_createdFactories.insert(adaptor);
    return adaptor;
}

void ScriptAlgorithmResolver::collectExpressionHandles(
                        std::pmr::vector<zukp::ScriptObject *> *handles) const
{
    // Handles are appended without clearing the vector or removing duplicates: a factory
    // registered under two names is pushed twice.
    for (const FactoryMap::value_type &entry : d_factories) {
        handles->push_back(entry.second);
    }
    for (const std::shared_ptr<AlgorithmFactoryAdaptor> &adaptor : d_createdFactories) {
        adaptor->collectExpressionHandles(handles);
    }
}

zukp::ScriptObject *ScriptAlgorithmResolver::factory(std::string_view name) const
{
    FactoryMap::const_iterator it = d_factories.find(name);
    return it == d_factories.end() ? nullptr : it->second;
}

// ---- ScriptAlgorithmResolverAdapter

ScriptAlgorithmResolverAdapter::ScriptAlgorithmResolverAdapter(
                                            zukp::Engine     *engine,
                                            mejgc::Context   *context,
                                            kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_context_p(context)
, d_resolver(std::allocate_shared<ScriptAlgorithmResolver>(
      std::pmr::polymorphic_allocator<ScriptAlgorithmResolver>(allocator()),
      basicAllocator, engine, context))
{
    // The resolver exists only once the members are built, so it is handed to the base in the
    // body, as a second owner beside `d_resolver`.
    setNative(kyrma::ManagedPtrUtil::share(d_resolver, allocator()));
}

ScriptAlgorithmResolverAdapter::~ScriptAlgorithmResolverAdapter() = default;

void ScriptAlgorithmResolverAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName(k_CLASS_NAME);
    blueprint->addMethod("registerFactory",
                         bindMethod(&ScriptAlgorithmResolver::registerFactory));
}

std::shared_ptr<tuzxa::AlgorithmResolver> ScriptAlgorithmResolverAdapter::resolver()
{
    return d_resolver;
}

void ScriptAlgorithmResolverAdapter::getReferences(
                        std::pmr::vector<zukp::ScriptObject *> *references)
{
    d_resolver->collectExpressionHandles(references);
    if (d_context_p) {
        // A context may have no script handle, and a null must not reach the list of references.
        if (zukp::ScriptObject *handle = d_context_p->scriptHandle()) {
            references->push_back(handle);
        }
    }
}

// ---- SequentialAlgorithmResolverAdapter

SequentialAlgorithmResolverAdapter::SequentialAlgorithmResolverAdapter(
                                            zukp::Engine     *engine,
                                            mejgc::Context   *context,
                                            kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_context_p(context)
, d_resolverContext(context)
, d_resolver(std::allocate_shared<tuzxa::SequentialAlgorithmResolver>(
      std::pmr::polymorphic_allocator<tuzxa::SequentialAlgorithmResolver>(allocator()),
      allocator()))
, d_addedResolvers(allocator())
{
    d_addedResolvers.max_load_factor(1.0f);
    setNative(kyrma::ManagedPtrUtil::share(d_resolver, allocator()));
}

SequentialAlgorithmResolverAdapter::~SequentialAlgorithmResolverAdapter() = default;

void SequentialAlgorithmResolverAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName(k_CLASS_NAME);
    // Bound to the adapter rather than to the native chain, because adding must also record the
    // script object and pass on the context.
    blueprint->addMethod("addResolver",
                         bindAdapterMethod(&SequentialAlgorithmResolverAdapter::addResolver));
}

// A null argument, an object hosting something else, and an adapter whose resolver is already gone
// all end in an empty `shared` and the same refusal. So does adding after `dispose`, when
// `d_resolver` is empty. Nothing is changed until these tests have passed.
void SequentialAlgorithmResolverAdapter::addResolver(kemd::ManagedDatum *result,
                                                     zukp::ScriptObject *resolver)
{
    AlgorithmResolverAdapter *added =
        resolver ? dynamic_cast<AlgorithmResolverAdapter *>(resolver->hostedObject())
                 : nullptr;
    std::shared_ptr<tuzxa::AlgorithmResolver> shared = added ? added->resolver() : nullptr;
    if (!shared || !d_resolver) {
        refuse(result, k_NOT_A_RESOLVER);
        return;
    }
    added->setContext(&d_resolverContext);
    // The set holds an object once however often it is added, while the chain is handed the
    // resolver on every call.
    d_addedResolvers.insert(resolver);
    d_resolver->addResolver(std::move(shared));
}

std::shared_ptr<tuzxa::AlgorithmResolver> SequentialAlgorithmResolverAdapter::resolver()
{
    return d_resolver;
}

void SequentialAlgorithmResolverAdapter::getReferences(
                        std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_context_p) {
        if (zukp::ScriptObject *handle = d_context_p->scriptHandle()) {
            references->push_back(handle);
        }
    }
    for (zukp::ScriptObject *object : d_addedResolvers) {
        references->push_back(object);
    }
}

// Repeated calls do nothing. Resetting gives up only this adapter's share, so code that took the
// chain through `resolver()` keeps it; afterwards `resolver()` returns an empty pointer.
void SequentialAlgorithmResolverAdapter::dispose()
{
    if (isDisposed()) {
        return;
    }
    d_resolver.reset();
    AdaptedObject::dispose();
}

}  // namespace mejxa
