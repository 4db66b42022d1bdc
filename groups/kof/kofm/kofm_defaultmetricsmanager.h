#ifndef INCLUDED_KOFM_DEFAULTMETRICSMANAGER
#define INCLUDED_KOFM_DEFAULTMETRICSMANAGER

// The process-wide default metrics manager, as the script statistics read
// it: null until a program installs one (`MetricsManager::
// setDefaultManager`); nothing in Sorvel installs one.  This is the same
// pointer that `MetricsManager::defaultManager` returns.
//
// Thread safety: any thread; the pointer is read atomically.
//
//   if (kofm::MetricsManager *manager = kofm::DefaultMetricsManager::instance()) {
//       manager->publishAll();
//   }

namespace kofm {

class MetricsManager;

struct DefaultMetricsManager {
    // The installed default manager, or null.
    static MetricsManager *instance();
};

}  // namespace kofm

#endif
