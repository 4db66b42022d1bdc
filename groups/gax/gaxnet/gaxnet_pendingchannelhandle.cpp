#include <gaxnet_pendingchannelhandle.h>

#include <zu3u_valueutil.h>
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
, d_callback_p(callback)
, d_handle()
, d_userData(mefma::TaggedAllocatorUtil::allocatorFor(allocator(),
                                                      "d_userData"))
{
    d_userData.adopt(kemd::Datum::clone(userData, d_userData.allocator()));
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
    d_callback_p = nullptr;
}

void PendingChannelHandle::getReferences(
                           std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_callback_p) {
        references->push_back(d_callback_p);
    }
    zu3u::ValueUtil::collectScriptObjects(references, d_userData.datum());
}

}  // namespace gaxnet
