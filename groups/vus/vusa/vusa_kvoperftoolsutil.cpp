/*
 * Turns the readings of an optional library into script arrays, one of texts and one of integers.
 * Both getters take the same path: test that the entry point is set, let it fill a zeroed stack
 * array, limit the count it answers, append that many entries to a builder and hand the committed
 * array to the result slot. They share no state, so neither needs the other called first.
 */
#include <vusa_kvoperftoolsutil.h>

#include <vibu_perftools.h>

#include <zukt_blueprint.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_manageddatum.h>

#include <algorithm>
#include <cstring>

namespace vusa {
namespace {

// The filled count, kept within the room offered.
int filled(int answer)
{
    // An answer of 99 becomes 30 and -1 becomes 0, so the loops below stay inside their stack
    // arrays.
    return std::clamp(answer, 0, KvoPerfToolsUtil::k_CAPACITY);
}

}  // close unnamed namespace

KvoPerfToolsUtil::KvoPerfToolsUtil(zukp::Engine *engine, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
}

void KvoPerfToolsUtil::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("KvoPerfToolsUtil");
    blueprint->addMethod("getSampledMetricNames",
                         bindAdapterMethod(&KvoPerfToolsUtil::getSampledMetricNames));
    blueprint->addMethod("getSampledMetrics",
                         bindAdapterMethod(&KvoPerfToolsUtil::getSampledMetrics));
}

kemd::Datum KvoPerfToolsUtil::getSampledMetricNames(kemd::ManagedDatum *result)
{
    kemd::DatumArrayBuilder builder(0, result->allocator());
    if (vibu::PerfTools::GetSampledMetricNames) {
        const char *names[k_CAPACITY] = {};
        const int   count = filled(vibu::PerfTools::GetSampledMetricNames(names, k_CAPACITY));
        for (int i = 0; i < count; ++i) {
            // A slot that was counted but left unset is still null here; it becomes an empty text,
            // since strlen must not get a null pointer.
            const char       *name = names[i] ? names[i] : "";
            const kemd::Datum value =
                kemd::Datum::copyString(std::string_view(name, std::strlen(name)),
                                        result->allocator());
            // Until append succeeds the copied text has no other owner, so a throwing append has
            // to destroy it here.
            try {
                builder.append(&value, 1);
            }
            catch (...) {
                kemd::Datum::destroy(value, result->allocator());
                throw;
            }
        }
    }
    result->adopt(builder.commit());
    return result->datum();
}

kemd::Datum KvoPerfToolsUtil::getSampledMetrics(kemd::ManagedDatum *result)
{
    kemd::DatumArrayBuilder builder(0, result->allocator());
    if (vibu::PerfTools::GetSampledMetrics) {
        int       metrics[k_CAPACITY] = {};
        const int count = filled(vibu::PerfTools::GetSampledMetrics(metrics, k_CAPACITY));
        for (int i = 0; i < count; ++i) {
            const kemd::Datum value = kemd::Datum::createInteger(metrics[i]);
            builder.append(&value, 1);
        }
    }
    result->adopt(builder.commit());
    return result->datum();
}

}  // namespace vusa
