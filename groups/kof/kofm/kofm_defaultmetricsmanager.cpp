/*
 * Forwards to the manager class, keeping no pointer of its own.
 */
#include <kofm_defaultmetricsmanager.h>

#include <kofm_metricsmanager.h>

namespace kofm {

MetricsManager *DefaultMetricsManager::instance()
{
    return MetricsManager::defaultManager();
}

}  // namespace kofm
