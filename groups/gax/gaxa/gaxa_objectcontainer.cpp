#include <gaxa_objectcontainer.h>

#include <mefma_taggedallocatorutil.h>
#include <zuki_factoryutil.h>
#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <string>

namespace gaxa {
namespace {

void fail(zukt::CallContext *context, const std::string &message)
{
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, message);
}

}  // close unnamed namespace

ObjectContainer::ObjectContainer(zukp::Engine              *engine,
                                 zukp::DisposablesRegistry *registry,
                                 kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_containers(mefma::TaggedAllocatorUtil::allocatorFor(allocator(),
                                                        "d_containers"))
{
    kyrma::Allocator *native =
        mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "native");
    setNative(kyrma::ManagedPtrUtil::make<moxu::ObjectContainer>(native,
                                                                 native));
}

ObjectContainer::~ObjectContainer()
{
    dispose();
}

zukp::ScriptObject *ObjectContainer::create(
                                       zukp::Engine              *engine,
                                       zukp::DisposablesRegistry *registry,
                                       kyrma::Allocator          *allocator)
{
    return zuki::FactoryUtil::createConstructor(
        engine,
        [registry](zukt::CallContext *, const zukt::CallArgs &,
                   zukp::Engine *e, kyrma::Allocator *a)
            -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
            return kyrma::ManagedPtrUtil::make<ObjectContainer>(a, e,
                                                                registry, a);
        },
        &ObjectContainer::blueprint,
        zuku::TypeNameUtil::name<ObjectContainer>(), allocator);
}

void ObjectContainer::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("gaxa::ObjectContainer");
    blueprint->addMethod("addAlias", bindAdapterMethod(&ObjectContainer::addAlias));
    blueprint->addMethod("addAliases",
                         bindAdapterMethod(&ObjectContainer::addAliases));
    // On the native container: a wrong 'this' names its class.
    blueprint->addMethod(
        "has",
        [](zukp::ScriptObject *self, zukt::CallContext *context,
           const zukt::CallArgs &arguments) {
            return zuku::CallUtil::invokeMethodMember(
                &ObjectContainer::resolveThis,
                zuku::TypeNameUtil::name<moxu::ObjectContainer>(),
                &moxu::ObjectContainer::has, self, context, arguments);
        });
}

void ObjectContainer::dispose()
{
    if (isDisposed()) {
        return;
    }
    if (moxu::ObjectContainer *container = native()) {
        container->stopAll();
        container->destroyAll();
    }
    d_containers.clear();
    // Releasing the aliased objects may have run code that disposed this.
    if (isDisposed()) {
        return;
    }
    AdaptedObject::dispose();
}

void ObjectContainer::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    references->reserve(references->size() + d_containers.size());
    for (ObjectContainer *source : d_containers) {
        if (zukp::ScriptObject *object = source->scriptObject()) {
            references->push_back(object);
        }
    }
}

bool ObjectContainer::alias(zukt::CallContext *context,
                            ObjectContainer   *source,
                            std::string_view   name,
                            std::string_view   alias)
{
    // Each of these would otherwise reach the native container's contract
    // checks or a released container.
    moxu::ObjectContainer *from = source->native();
    if (source->isDisposed() || !from) {
        fail(context, "The source ObjectContainer has been disposed");
        return false;
    }
    if (!from->has(name)) {
        fail(context, "No object named '" + std::string(name)
                          + "' in the source ObjectContainer");
        return false;
    }
    const std::string_view as = alias.empty() ? name : alias;
    if (native()->has(as)) {
        fail(context, "An object named '" + std::string(as)
                          + "' is already in this ObjectContainer");
        return false;
    }
    return 0 == native()->importObject(*from, name, as);
}

void ObjectContainer::addAlias(zukt::CallContext              *context,
                               ObjectContainer                *source,
                               std::string_view                name,
                               std::optional<std::string_view> alias)
{
    d_containers.insert(source);
    this->alias(context, source, name, alias ? *alias : std::string_view());
}

void ObjectContainer::addAliases(zukt::CallContext  *context,
                                 ObjectContainer    *source,
                                 const zuku::Reader &aliases)
{
    d_containers.insert(source);
    std::pmr::vector<std::pmr::string> names(context->allocator());
    aliases.propertyNames(&names);  // "Expected: map ..." unless one
    for (const std::pmr::string &name : names) {
        const zuku::Reader value = aliases.property(name);
        const std::string_view as = value.type() == zuku::Reader::e_STRING
                                        ? value.asString()
                                        : std::string_view(name);
        if (!alias(context, source, name, as)) {
            return;  // the aliases made so far stay
        }
    }
}

}  // namespace gaxa
