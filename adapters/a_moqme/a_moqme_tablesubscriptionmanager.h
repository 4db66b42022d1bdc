#ifndef INCLUDED_A_MOQME_TABLESUBSCRIPTIONMANAGER
#define INCLUDED_A_MOQME_TABLESUBSCRIPTIONMANAGER

// The protocol through which the data layer subscribes its tables to data
// models.  A slot table is shown a view of a store that the manager keeps
// filled; an indexed table is filled in place by a subscriber of its own.
// Each operation exists for both kinds of table as an overload; a manager
// that serves only slot tables keeps the indexed defaults, which refuse
// with -1.
//
// Results: 0 for success, negative for failure (see the implementation).
//
// Thread safety: the script thread, unless the implementation says more.
//
//   a_moqme::TableSubscriptionManager *manager = broker->tableSubscriptionManager();
//   manager->subscribe(&slot, descriptor, {"bid"}, {"Bid"}, true, true, {}, {});

#include <moqmsg_messagereader.h>

#include <functional>
#include <string>
#include <vector>

namespace moqit { class ModelDescriptor; }
namespace tukb { class IndexedTable; }
namespace tukx { class SlotTableTransformer; }

namespace a_moqme {

class TableSubscriptionManager {
  public:
    // Called with the key-value pairs of a model's metadata, or of one
    // message's data groups.  An empty function object means none.
    typedef std::function<void(const moqmsg::PropertyMap &)> PropertiesCallback;
    typedef std::vector<std::string>                         Names;

    virtual ~TableSubscriptionManager();

    // The i-th field name is shown under the i-th column name.
    virtual int subscribe(tukx::SlotTableTransformer   *table,
                          const moqit::ModelDescriptor &descriptor,
                          const Names                  &fieldNames,
                          const Names                  &columnNames,
                          bool                          recapModel,
                          bool                          clearOnDisconnect,
                          const PropertiesCallback     &metadataCallback,
                          const PropertiesCallback     &subscriptionDataCallback) = 0;

    // -1 unless overridden.
    virtual int subscribe(tukb::IndexedTable           *table,
                          const moqit::ModelDescriptor &descriptor,
                          const Names                  &fieldNames,
                          const Names                  &columnNames,
                          bool                          recapModel,
                          bool                          clearOnDisconnect,
                          const PropertiesCallback     &metadataCallback,
                          const PropertiesCallback     &subscriptionDataCallback);

    virtual int resubscribe(tukx::SlotTableTransformer   *table,
                            const moqit::ModelDescriptor &descriptor,
                            const Names                  &fieldNames,
                            const Names                  &columnNames,
                            bool                          recapModel,
                            bool                          clearOnDisconnect) = 0;

    // -1 unless overridden.
    virtual int resubscribe(tukb::IndexedTable           *table,
                            const moqit::ModelDescriptor &descriptor,
                            const Names                  &fieldNames,
                            const Names                  &columnNames,
                            bool                          recapModel,
                            bool                          clearOnDisconnect);

    virtual int unsubscribe(tukx::SlotTableTransformer *table) = 0;

    // -1 unless overridden.
    virtual int unsubscribe(tukb::IndexedTable *table);
};

}  // namespace a_moqme

#endif
