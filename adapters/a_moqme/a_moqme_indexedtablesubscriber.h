#ifndef INCLUDED_A_MOQME_INDEXEDTABLESUBSCRIBER
#define INCLUDED_A_MOQME_INDEXEDTABLESUBSCRIBER

// Subscribes one indexed table to one data model and keeps it filled: it
// shapes the table's columns after the requested fields, sends SUBSCRIBE,
// RESUBSCRIBE, UNSUBSCRIBE and RECAP REQUEST requests to the engine, and
// applies every update and recap of the model to the table
// (`a_moqme::MessageDatumUtil::applyMessage`).  The subscriber alone shapes
// the table: it starts without columns; when it is keyed by a named column,
// column 0 is that key and column 1 + i shows field i, otherwise column i.
//
// A column survives a change of request only when both its name and its
// field stay the same; any other column is dropped and created anew, empty.
//
// The engine calls the delivery slots from its threads; they only wrap the
// message and hand it to the event dispatcher (the script thread), where
// every handler and every public operation runs.  A validity token bound
// into each queued delivery lets the destructor drop the late ones.
//
// Thread safety: public operations on the dispatcher's thread; the delivery
// slots from any thread.
//
//   a_moqme::IndexedTableSubscriber subscriber(&table, engine, dispatcher, &pool);
//   subscriber.subscribe(descriptor, {"bid"}, {"Bid"}, true, true, {}, {});

#include <moqip_subscriber2.h>

#include <moqit_fieldset.h>
#include <moqit_modeldescriptor.h>
#include <moqit_publisherrequest.h>
#include <moqit_recordpool.h>
#include <moqmsg_messagereader.h>

#include <moxu_symbol.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kyrma { class Allocator; }
namespace mefp { class EventDispatcher; }
namespace moqip { class Publisher2; }
namespace moqit { class SubscriberData; class SubscriberEvent; class SubscriberResponse; }
namespace moxu { class AtomicValidator; }
namespace tukb { class IndexedTable; }

namespace a_moqme {

class IndexedTableSubscriber : public moqip::Subscriber2 {
  public:
    // Called with the key-value pairs of a message's metadata (or data)
    // options.
    typedef std::function<void(const moqmsg::PropertyMap &)> PropertiesCallback;
    typedef moqit::RecordPool<moqit::PublisherRequest>       RequestPool;

    // The subscription id of every request.
    static constexpr std::uint64_t k_SUBSCRIPTION_ID = 1;

    // Fills `table` (not owned) from requests handed to `requestSink`;
    // deliveries run through `dispatcher`, or at once when it is null.
    IndexedTableSubscriber(tukb::IndexedTable     *table,
                           moqip::Publisher2      *requestSink,
                           mefp::EventDispatcher  *dispatcher,
                           RequestPool            *requestPool,
                           kyrma::Allocator       *basicAllocator = nullptr);

    // Drops deliveries still queued; sends nothing.
    ~IndexedTableSubscriber() override;

    // 0, or -1 when already subscribed.  `fieldNames` and `columnNames`
    // have the same length and no column is named after the key column.
    int subscribe(const moqit::ModelDescriptor   &descriptor,
                  const std::vector<std::string> &fieldNames,
                  const std::vector<std::string> &columnNames,
                  bool                            recapModel,
                  bool                            clearOnDisconnect,
                  const PropertiesCallback       &metadataCallback,
                  const PropertiesCallback       &dataCallback);

    // 0; -1 when not subscribed, -2 for another model.
    virtual int resubscribe(const moqit::ModelDescriptor   &descriptor,
                            const std::vector<std::string> &fieldNames,
                            const std::vector<std::string> &columnNames,
                            bool                            recapModel,
                            bool                            clearOnDisconnect);

    // Empties the table of rows and columns: 0, or -1 when not subscribed.
    virtual int unsubscribe();

    // ---- moqip::Subscriber2
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> event) override;
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> response) override;
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> response) override;
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override;
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data) override;
    const char *name() const override { return d_name.c_str(); }

    bool isSubscribed() const { return d_subscribed; }

    // Field id to table column, from the last successful response.
    const std::map<std::uint32_t, int> &fieldColumns() const { return d_fieldColumns; }

  private:
    template <class RECORD>
    void deliver(void (IndexedTableSubscriber::*handler)(const RECORD &),
                 kyrma::ManagedPtr<const RECORD> record);

    void processEvent(const moqit::SubscriberEvent &event);
    void processResponse(const moqit::SubscriberResponse &response);
    void processData(const moqit::SubscriberData &data);

    void sendSubscribe();
    kyrma::ManagedPtr<moqit::PublisherRequest> newRequest(moqit::PublisherRequest::Type type);
    void setColumns(const std::vector<std::string> &columnNames,
                    const std::vector<std::string> &fieldNames);
    void rebuildFieldColumns();
    bool keyed() const;

    kyrma::Allocator                        *d_allocator_p;
    tukb::IndexedTable                      *d_table_p;
    moqip::Publisher2                       *d_requestSink_p;
    mefp::EventDispatcher                   *d_dispatcher_p;
    RequestPool                             *d_requestPool_p;
    std::shared_ptr<moxu::AtomicValidator>   d_validator;
    bool                                     d_subscribed = false;
    moqit::ModelDescriptor                   d_descriptor;
    std::vector<moxu::Symbol>                d_fieldNames;
    bool                                     d_recapModel        = true;
    bool                                     d_clearOnDisconnect = true;
    PropertiesCallback                       d_metadataCallback;
    PropertiesCallback                       d_dataCallback;
    std::int32_t                             d_nextRequestId = 1;
    std::shared_ptr<const moqit::FieldMap>   d_fieldMap;
    std::map<std::uint32_t, int>             d_fieldColumns;
    std::string                              d_name;
};

}  // namespace a_moqme

#endif
