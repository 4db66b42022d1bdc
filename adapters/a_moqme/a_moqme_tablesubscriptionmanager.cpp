/*
 * Every subscription call in this class returns -1 and reads none of its arguments, which is why
 * the parameters are unnamed. No table is changed, and the callbacks given to `subscribe` are
 * neither kept nor run.
 */
#include <a_moqme_tablesubscriptionmanager.h>

namespace a_moqme {

// Defaulted here and not in the class, so the destructor's code is generated in this source file
// alone.
TableSubscriptionManager::~TableSubscriptionManager() = default;

int TableSubscriptionManager::subscribe(tukb::IndexedTable *,
                                        const moqit::ModelDescriptor &,
                                        const Names &,
                                        const Names &,
                                        bool,
                                        bool,
                                        const PropertiesCallback &,
                                        const PropertiesCallback &)
{
    return -1;
}

int TableSubscriptionManager::resubscribe(tukb::IndexedTable *,
                                          const moqit::ModelDescriptor &,
                                          const Names &,
                                          const Names &,
                                          bool,
                                          bool)
{
    return -1;
}

int TableSubscriptionManager::unsubscribe(tukb::IndexedTable *)
{
    return -1;
}

}  // namespace a_moqme
