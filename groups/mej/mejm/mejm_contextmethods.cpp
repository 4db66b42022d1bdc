/*
 * Carries out the operations that are called on a DatamodelContext, many of them by forwarding
 * straight to the context. Those with a result put it into the caller's holder and return a
 * reference to the holder's datum, which is valid only while the holder keeps it. Text and maps
 * are built with the holder's allocator, because the holder later frees them. A failed launch or
 * lookup leaves an error datum in the holder instead of a value.
 */
#include <mejm_contextmethods.h>

#include <mejm_contextbinding.h>
#include <mejm_datamodelcontext.h>

#include <mejgc_contextnode.h>
#include <mejgc_object.h>

#include <ryhzee_evaluationmachine.h>

#include <zuku_callutil.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>

#include <string>

namespace mejm {
namespace {

KIVL_LOG_SET_CATEGORY("MEJM.CONTEXTMETHODS");

}  // close unnamed namespace

// The second string is accepted but ignored.
void ContextMethods::configureApplication(DatamodelContext *context,
                                          std::string_view  application,
                                          std::string_view)
{
    context->configureApplication(application);
}

const kemd::Datum &ContextMethods::launchRecorder(DatamodelContext   *context,
                                                  kemd::ManagedDatum *holder,
                                                  std::string_view    name,
                                                  std::string_view    options)
{
    // Serves both outcomes: the error message when the context returns nonzero, the result string
    // when it returns 0.
    std::string text;
    if (0 != context->launchRecorder(&text, name, options)) {
        KIVL_LOGF_ERROR("launchRecorder: %s", text.c_str());
        zuku::CallUtil::setUnspecifiedError(holder, text);
    }
    else {
        holder->adopt(kemd::Datum::copyString(text, holder->allocator()));
    }
    return holder->datum();
}

void ContextMethods::stopRecorder(DatamodelContext *context)
{
    context->stopRecorder();
}

// Builds a map from model name to statistics. Nodes without an object, of another kind, without a
// name or without the needed interfaces are left out.
const kemd::Datum &ContextMethods::memoryProfile(DatamodelContext   *context,
                                                 kemd::ManagedDatum *holder)
{
    typedef ContextArgumentTypes::Model            Model;
    typedef ContextArgumentTypes::StatisticsClient StatisticsClient;

    kemd::DatumMapOwningKeysBuilder profile(0, 0, holder->allocator());
    kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> nodes = context->nodes();
    // A null iterator skips the loop, leaving the map without entries.
    while (nodes && nodes->hasNext()) {
        mejgc::Object *object = nodes->next()->object();
        if (!object || object->kindName() != "Model") {
            continue;
        }
        // The kind name alone does not prove the C++ type, so both interfaces are checked by cast
        // before use.
        auto *statistics = dynamic_cast<StatisticsClient *>(object);
        if (!dynamic_cast<Model *>(object) || !statistics
            || object->name().empty()) {
            continue;
        }
        // Shares the map's allocator because ownership may move there. A nil value is not added
        // and is freed here with its holder.
        kemd::ManagedDatum value(holder->allocator());
        statistics->getStatistics(&value);
        if (value.datum().type() != kemd::Datum::e_NIL) {
            profile.pushBack(object->name(), value.datum());
            value.release();  // the builder's now
        }
    }
    holder->adopt(profile.commit());
    return holder->datum();
}

const kemd::Datum &ContextMethods::getServiceId(DatamodelContext   *context,
                                                kemd::ManagedDatum *holder,
                                                std::string_view    name)
{
    int id = 0;
    if (0 != context->getServiceId(&id, name)) {
        // The name is a view that need not end in a null character, so its length is passed along.
        // It goes to the log only; the caller's error has fixed text.
        KIVL_LOGF_DEBUG("getServiceId: unknown service '%.*s'",
                        int(name.size()), name.data());
        zuku::CallUtil::setUnspecifiedError(
                                 holder, "serviceName argument is not recognized");
    }
    else {
        holder->adopt(kemd::Datum::createInteger(id));
    }
    return holder->datum();
}

void ContextMethods::recordMarker(DatamodelContext *context,
                                  std::string_view  text)
{
    context->recordMarker(text);
}

void ContextMethods::setTransactionUBFunction(DatamodelContext   *context,
                                              zukp::ScriptObject *function)
{
    context->setTransactionErrorFunction(function);
}

void ContextMethods::noEffect(DatamodelContext *)
{
}

// Does not touch the context: the switch is a static function of the evaluation machine, so it is
// not tied to the context it was called on.
void ContextMethods::makeIfJatCompatible(DatamodelContext *)
{
    ryhzee::EvaluationMachine::enableNumericConditions();
}

void ContextMethods::enableTlaSerialization(DatamodelContext *context)
{
    context->enableTlaSerialization();
}

void ContextMethods::enableTerminalDataSourceTime(DatamodelContext *context,
                                                  bool              on)
{
    context->enableTerminalDataSourceTime(on);
}

const kemd::Datum &ContextMethods::getVersion(DatamodelContext   *,
                                              kemd::ManagedDatum *holder)
{
    // Copied even though the text is constant, so that the holder owns what it will free.
    holder->adopt(kemd::Datum::copyString(k_VERSION, holder->allocator()));
    return holder->datum();
}

}  // namespace mejm
