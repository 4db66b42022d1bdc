#ifndef INCLUDED_MEJNS_MODEL
#define INCLUDED_MEJNS_MODEL

// A model of a data-model context (script class "Model"): the unit that
// groups tables, views and expression triggers and owns the expression
// environment they evaluate in.  It keeps the options it was made with
// (`mejt::ModelOptions`), the environment (handed to the context's RTD
// service, whose holder runs the environment's compute passes; the model
// keeps that holder), a 16-byte guid (bytes 0-9 zero, bytes 10-15 the node
// id as a sign-extended 48-bit big-endian number) and an instrumentor that
// it holds but does not report to.
//
// Script members: the common object members, then the read-only "guid"
// ("00000000-0000-0000-0000-000000000005" for node 5), recorded as
// "getGuid".  Its statistics for the context (`getStatistics`) are
// {"model": the allocator counters, "tables": the statistics of each named
// table among its dependents, or null when none gave any}.
//
// Thread safety: the script thread.
//
//   mejns::Model model(engine, context, rtd, nullptr, options, "m",
//                      allocator, environment);
//   std::string guid = model.guidText();

#include <mejpi_objectpartialimp.h>

#include <mejgc_model.h>
#include <mejp_instrumentable.h>
#include <mejp_statisticsclient.h>
#include <mejt_modeloptions.h>

#include <kyrma_managedptr.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mejp {
class Disposable;
class RtdService;
}
namespace mejt {
struct SubscriptionIdentity;
}
namespace tukp {
class Instrumentor;
}
namespace zukt {
class Blueprint;
}

namespace mejns {

class Model : public mejpi::ObjectPartialImp<Model, mejgc::Model>,
              public mejp::StatisticsClient,
              public mejp::Instrumentable {
  public:
    static constexpr const char k_OBJECT_TYPE[] = "Model";

    typedef std::array<std::uint8_t, 16> Guid;

    // The model `name` of `context`; `rtdService` (null: none, the
    // environment is kept as it is) wraps `environment` for the node with
    // `identity` (null: none).
    Model(zukp::Engine                                 *engine,
          mejgc::Context                               *context,
          mejp::RtdService                             *rtdService,
          const mejt::SubscriptionIdentity             *identity,
          const mejt::ModelOptions                     &options,
          std::string_view                              name,
          kyrma::Allocator                             *basicAllocator,
          const std::shared_ptr<tuzz::LumoEnvironment> &environment);

    ~Model() override;

    static void registerScriptMethods(zukt::Blueprint *blueprint);

    // The guid of `nodeId` and its 36-character text.
    static Guid        makeGuid(int nodeId);
    static std::string formatGuid(const Guid &guid);

    // ---- mejgc::Model

    const mejt::ModelOptions &options() const override { return d_options; }
    std::shared_ptr<tuzz::LumoEnvironment> environment() const override
    {
        return d_environment;
    }

    // ---- mejp::StatisticsClient

    void getStatistics(kemd::ManagedDatum *result) override;

    // ---- mejp::Instrumentable

    std::string_view setInstrumentor(
              const std::shared_ptr<tukp::Instrumentor> &instrumentor) override;
    void clearInstrumentor() override;

    // ---- own

    // "guid": the text as a string datum in `*result`, recorded.
    const kemd::Datum &getGuid(kemd::ManagedDatum *result) const;

    const Guid &guid() const { return d_guid; }
    const std::shared_ptr<tukp::Instrumentor> &instrumentor() const
    {
        return d_instrumentor;
    }

    void releaseResources() override;

  private:
    mejt::ModelOptions                      d_options;
    std::shared_ptr<tuzz::LumoEnvironment>  d_environment;
    kyrma::ManagedPtr<mejp::Disposable>     d_environmentHolder;
    Guid                                    d_guid;
    std::shared_ptr<tukp::Instrumentor>     d_instrumentor;
};

}  // namespace mejns

#endif
