#include <gaxnet_pendingchannelhandle.h>

#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>

#include <mefma_taggedallocatorutil.h>

#include <kemd_datum.h>

namespace gaxnet {
namespace {

// Binds `member` so that it also runs on a disposed handle: `dispose` and
// `isDisposed` must answer after disposal.
template <class MEMBER>
zukt::NativeFunction bindEvenDisposed(MEMBER member)
{
    return [member](zukp::ScriptObject   *self,
                    zukt::CallContext    *context,
                    const zukt::CallArgs &arguments) {
        return zuku::CallUtil::invokeMethodMember(
            [](zukt::CallContext *, zukp::ScriptObject *object)
                -> PendingChannelHandle * {
                return object ? dynamic_cast<PendingChannelHandle *>(
                                    object->hostedObject())
                              : nullptr;
            },
            zuku::TypeNameUtil::name<PendingChannelHandle>(), member, self,
            context, arguments);
    };
}

}  // close unnamed namespace

PendingChannelHandle::PendingChannelHandle(
                                   zukp::Engine              *engine,
                                   zukp::DisposablesRegistry *registry,
                                   zukp::ScriptObject        *callback,
                                   const kemd::Datum         &userData,
                                   kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_callback(callback ? engine->makeStrongReference(callback)
                      : kyrma::ManagedPtr<zukp::ScriptObject>())
, d_handle()
, d_userData(mefma::TaggedAllocatorUtil::allocatorFor(allocator(),
                                                      "d_userData"))
{
    d_userData.hold(engine, userData);
}

PendingChannelHandle::~PendingChannelHandle()
{
    d_userData.clear();
    d_handle.reset();
}

void PendingChannelHandle::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("gaxnet::PendingChannelHandle");
    blueprint->addMethod("dispose",
                         bindEvenDisposed(&PendingChannelHandle::dispose));
    blueprint->addMethod("isDisposed",
                         bindEvenDisposed(&PendingChannelHandle::isDisposed));
}

void PendingChannelHandle::dispose()
{
    AdaptedObject::dispose();
    // Ends the native operation: no further event is produced for it.
    d_handle.reset();
    d_userData.clear();
    d_callback.reset();
}

void PendingChannelHandle::getReferences(
                           std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_callback) {
        references->push_back(d_callback.get());
    }
    d_userData.collect(references);
}

}  // namespace gaxnet
