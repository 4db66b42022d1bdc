/*
 * Lets scripts choose how one metric of the default metrics manager is published, and supplies
 * static helpers that list the publication types, check a number and publish everything. A script
 * call first passes its number through toPublicationType, then joins the stored prefix and the
 * category and looks the metric up in the manager's registry. The manager is fetched and tested
 * for null at each use, so the adapter holds no pointer to it between calls.
 */
#include <gaxst_kivmconfigurationutiladapter.h>

#include <kofm_defaultmetricsmanager.h>
#include <kofm_metricdescription.h>
#include <kofm_metricsmanager.h>

#include <mefma_taggedallocatorutil.h>

#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>

#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

namespace gaxst {

KivmConfigurationUtilAdapter::KivmConfigurationUtilAdapter(zukp::Engine     *engine,
                                                           std::string_view  prefix,
                                                           kyrma::Allocator *allocator)
: AdaptedObject(engine, nullptr, allocator)
, d_prefix(prefix, mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "d_prefix"))
{
}

void KivmConfigurationUtilAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("KivmConfigurationUtilAdapter");
    blueprint->addMethod(
        "setPreferredPublicationType",
        bindAdapterMethod(&KivmConfigurationUtilAdapter::setPreferredPublicationType));
}

void KivmConfigurationUtilAdapter::publicationTypes(kemd::ManagedDatum *result)
{
    kemd::DatumMapBuilder map(kivm_PublicationType::k_NUM_VALUES,
                              kyrma::DefaultAllocator::orDefault(result->allocator()));
    // The loop index is both the enumerator and the integer scripts pass back, which relies on the
    // types being numbered from 0 without gaps.
    for (int i = 0; i < kivm_PublicationType::k_NUM_VALUES; ++i) {
        map.pushBack(
            kivm_PublicationType::toAscii(static_cast<kivm_PublicationType::Value>(i)),
            kemd::Datum::createInteger(i));
    }
    result->adopt(map.commit());
}

int KivmConfigurationUtilAdapter::toPublicationType(kivm_PublicationType::Value *type,
                                                    kemd::ManagedDatum          *result,
                                                    int                          number)
{
    // On failure the error is already in `result`, so a caller only has to return.
    if (kivm_PublicationType::fromInt(type, number) != 0) {
        zuku::CallUtil::setUnspecifiedError(result, k_NOT_A_PUBLICATION_TYPE);
        return 1;
    }
    return 0;
}

void KivmConfigurationUtilAdapter::publishMetrics()
{
    if (kofm::MetricsManager *manager = kofm::DefaultMetricsManager::instance()) {
        manager->publishAll();
    }
}

void KivmConfigurationUtilAdapter::setPreferredPublicationType(kemd::ManagedDatum *result,
                                                               std::string_view    category,
                                                               std::string_view    name,
                                                               int type) const
{
    kivm_PublicationType::Value value;
    // Checked before the manager is fetched, so a bad number is reported even where no manager is
    // installed.
    if (toPublicationType(&value, result, type) != 0) {
        return;
    }
    // No separator is inserted: prefix "app." and category "cpu" look up "app.cpu", while prefix
    // "app" would look up "appcpu".
    std::pmr::string fullCategory(d_prefix, allocator());
    fullCategory.append(category);
    if (kofm::MetricsManager *manager = kofm::DefaultMetricsManager::instance()) {
        manager->metricRegistry()
            .getId(fullCategory, name)
            ->setPreferredPublicationType(value);
    }
}

}  // namespace gaxst
