#ifndef INCLUDED_MEJMOQ_TESTBROKERADAPTER
#define INCLUDED_MEJMOQ_TESTBROKERADAPTER

// The script class "MoqTestBroker": a test broker (mejmoq_testbroker.h)
// installed in its context's broker service for its broker options, so
// that the subscription tables the context creates with those options
// afterwards subscribe through it.  The class has no member of its own.
//
// - Creation makes the test broker and installs it (`setBroker`); the
//   handle it gets back is kept.
// - `dispose` releases the handle, then the adapter's share of the broker:
//   tables that hold a handle for the same options keep getting the test
//   broker; once every such handle is gone the options fall back to the
//   broker registry.
// - Destruction releases what `dispose` did not.
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<mejmoq::MoqTestBrokerAdapter> broker =
//       kyrma::ManagedPtrUtil::make<mejmoq::MoqTestBrokerAdapter>(
//           allocator, engine, context, context->moqService(), options,
//           allocator);

#include <mejmoq_testbroker.h>

#include <mejp_moqservice.h>

#include <a_moqme_brokeroptions.h>

#include <zuki_adaptedobject.h>

#include <memory>

namespace kyrma {
class Allocator;
}
namespace mejgc {
class Context;
}
namespace zukp {
class Engine;
}
namespace zukt {
class Blueprint;
}

namespace mejmoq {

class MoqTestBrokerAdapter : public zuki::AdaptedObject<MoqTestBrokerAdapter,
                                                        MoqTestBrokerAdapter> {
  public:
    static constexpr char k_CLASS_NAME[] = "MoqTestBroker";

    // A test broker of `context` (not owned; null: none) in `engine`,
    // installed in `service` (not owned; null: installed nowhere) for
    // `options`; memory from `basicAllocator` (null: the default).
    MoqTestBrokerAdapter(zukp::Engine                 *engine,
                         mejgc::Context               *context,
                         mejp::MoqService             *service,
                         const a_moqme::BrokerOptions &options,
                         kyrma::Allocator             *basicAllocator = nullptr);
    ~MoqTestBrokerAdapter() override;

    // Releases the handle, then the broker; once.
    void dispose() override;

    // The class name only.
    static void registerScriptMethods(zukt::Blueprint *blueprint);

    // The test broker; null once disposed.
    const std::shared_ptr<MoqTestBroker> &testBroker() const { return d_broker; }
    const a_moqme::BrokerOptions         &options() const { return d_options; }
    mejgc::Context                       *context() const { return d_context_p; }

  private:
    mejgc::Context                *d_context_p;
    std::shared_ptr<MoqTestBroker> d_broker;
    a_moqme::BrokerOptions         d_options;
    mejp::MoqBrokerHandle          d_handle;  // goes before the broker
};

}  // namespace mejmoq

#endif
