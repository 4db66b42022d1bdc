/*
 * Keeps a table in step with a subscription: it sends requests to a sink and applies the answers
 * and messages that come back. Subscribing lays out the table's columns and remembers a field name
 * for each; a successful response then brings the map from field names to message field ids, and
 * the two are joined into a map from id to column, which data messages are applied with. What
 * comes in is passed through the dispatcher, if there is one, and checked against a validator, so
 * nothing runs for a destroyed subscriber. Column layout must precede the request, because answers
 * are read against it.
 */
#include <a_moqme_indexedtablesubscriber.h>

#include <a_moqme_messagedatumutil.h>

#include <moqmsg_headerutil.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberevent.h>
#include <moqit_subscriberresponse.h>
#include <moqip_publisher2.h>

#include <tukb_indexedtable.h>
#include <tukb_transactionguard.h>
#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukxi_rowpermutation.h>

#include <mefp_eventdispatcher.h>
#include <moxu_atomicvalidator.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <memory_resource>
#include <set>
#include <sstream>
#include <unordered_map>

namespace a_moqme {
namespace {

KIVL_LOG_SET_CATEGORY("A_MOQME.INDEXEDTABLESUBSCRIBER");

std::vector<moxu::Symbol> symbolsOf(const std::vector<std::string> &names)
{
    std::vector<moxu::Symbol> symbols;
    symbols.reserve(names.size());
    for (const std::string &name : names) {
        symbols.emplace_back(name);
    }
    return symbols;
}

}  // close unnamed namespace

// The table, sink, dispatcher and pool are kept as plain pointers and never freed here, so they
// must outlive their use. A null dispatcher means that deliveries run on the thread that brings
// them. The name contains the object's address, which tells live subscribers apart.
IndexedTableSubscriber::IndexedTableSubscriber(tukb::IndexedTable    *table,
                                               moqip::Publisher2     *requestSink,
                                               mefp::EventDispatcher *dispatcher,
                                               RequestPool           *requestPool,
                                               kyrma::Allocator      *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_table_p(table)
, d_requestSink_p(requestSink)
, d_dispatcher_p(dispatcher)
, d_requestPool_p(requestPool)
, d_validator(std::make_shared<moxu::AtomicValidator>())
, d_descriptor(d_allocator_p)
{
    std::ostringstream name;
    name << "InxedTableSubscriber(" << static_cast<const void *>(this) << ")";
    d_name = name.str();
}

IndexedTableSubscriber::~IndexedTableSubscriber()
{
    d_validator->invalidate();   // queued deliveries are dropped
}

// In a keyed table column 0 holds the key and field i sits in column i + 1; otherwise field i sits
// in column i.
bool IndexedTableSubscriber::keyed() const
{
    return d_table_p->keyColumn().kind() == tukp::ColumnId::e_NAME
           && !d_table_p->keyColumn().name().empty();
}

// ---- Requests

kyrma::ManagedPtr<moqit::PublisherRequest>
IndexedTableSubscriber::newRequest(moqit::PublisherRequest::Type type)
{
    // Fills in what all requests share. Model, fields and request ids are left to the caller.
    kyrma::ManagedPtr<moqit::PublisherRequest> request = d_requestPool_p->getObject();
    request->type           = type;
    request->subscriber     = this;
    request->subscriptionId = k_SUBSCRIPTION_ID;
    return request;
}

// Builds the request from the stored state alone, so it can be repeated after a lost publisher or
// a retryable failure. Each call takes fresh ids: with the counter at 5 and a recap wanted, the
// request gets 5 and the recap 6; without a recap the recap id is the largest 32-bit value and the
// counter moves by one.
void IndexedTableSubscriber::sendSubscribe()
{
    auto request   = newRequest(moqit::PublisherRequest::e_SUBSCRIBE);
    request->model = d_descriptor;
    for (const moxu::Symbol &field : d_fieldNames) {
        request->fields.insert(field);
    }
    request->requestId      = std::uint32_t(d_nextRequestId++);
    request->recapRequestId = d_recapModel ? std::uint32_t(d_nextRequestId++)
                                           : std::uint32_t(-1);
    d_requestSink_p->processRequest(std::move(request));
}

int IndexedTableSubscriber::subscribe(const moqit::ModelDescriptor   &descriptor,
                                      const std::vector<std::string> &fieldNames,
                                      const std::vector<std::string> &columnNames,
                                      bool                            recapModel,
                                      bool                            clearOnDisconnect,
                                      const PropertiesCallback       &metadataCallback,
                                      const PropertiesCallback       &dataCallback)
{
    // A second subscribe is refused before anything changes; resubscribe is the way to change a
    // live one.
    if (d_subscribed) {
        return -1;
    }
    d_descriptor        = descriptor;
    d_recapModel        = recapModel;
    d_clearOnDisconnect = clearOnDisconnect;
    d_metadataCallback  = metadataCallback;
    d_dataCallback      = dataCallback;
    // Set before the request goes out: without a dispatcher an answer may be handled inside
    // processRequest, and a retry is sent only while this is true.
    d_subscribed        = true;
    setColumns(columnNames, fieldNames);
    sendSubscribe();
    return 0;
}

int IndexedTableSubscriber::resubscribe(const moqit::ModelDescriptor   &descriptor,
                                        const std::vector<std::string> &fieldNames,
                                        const std::vector<std::string> &columnNames,
                                        bool                            recapModel,
                                        bool                            clearOnDisconnect)
{
    if (!d_subscribed) {
        return -1;
    }
    // Only fields, columns and flags can change here. Another model is refused with -2 and needs
    // an unsubscribe first.
    if (!(descriptor == d_descriptor)) {
        return -2;
    }
    // The old fields are copied now because setColumns overwrites them.
    std::set<moxu::Symbol> before;
    if (recapModel) {
        before.insert(d_fieldNames.begin(), d_fieldNames.end());
    }
    d_recapModel        = recapModel;
    d_clearOnDisconnect = clearOnDisconnect;
    setColumns(columnNames, fieldNames);
    // The field map from the last response is still held, so fields it already names get their new
    // columns at once. Until then the ids would point at the old positions.
    rebuildFieldColumns();

    auto resubscribe   = newRequest(moqit::PublisherRequest::e_RESUBSCRIBE);
    resubscribe->model = d_descriptor;
    for (const moxu::Symbol &field : d_fieldNames) {
        resubscribe->fields.insert(field);
    }
    resubscribe->requestId = std::uint32_t(d_nextRequestId++);
    d_requestSink_p->processRequest(std::move(resubscribe));

    // Only fields that were not subscribed before need a recap: going from {bid} to {bid, ask}
    // asks for ask alone. With no new field, no recap request is sent and no id is used.
    if (recapModel) {
        auto recap = newRequest(moqit::PublisherRequest::e_RECAP_REQUEST);
        for (const moxu::Symbol &field : d_fieldNames) {
            if (!before.count(field)) {
                recap->fields.insert(field);
            }
        }
        if (!recap->fields.empty()) {
            recap->requestId = std::uint32_t(d_nextRequestId++);
            d_requestSink_p->processRequest(std::move(recap));
        }
    }
    return 0;
}

int IndexedTableSubscriber::unsubscribe()
{
    if (!d_subscribed) {
        return -1;
    }
    // Rows and columns, the key column included, go in one transaction.
    tukb::TransactionGuard transaction(d_table_p);
    if (d_table_p->numRows() > 0) {
        d_table_p->removeRows(tukt::IndexRange{0, d_table_p->numRows()});
    }
    if (d_table_p->numColumns() > 0) {
        d_table_p->removeCols(tukt::IndexRange{0, d_table_p->numColumns()});
    }
    transaction.end();
    // The state is cleared before the request is sent, so an answer handled during the send cannot
    // start a new subscription. The request carries no model and is identified by subscriber and
    // subscription id.
    d_subscribed = false;
    d_descriptor.reset();
    d_fieldNames.clear();
    d_fieldMap.reset();
    d_fieldColumns.clear();
    d_requestSink_p->processRequest(newRequest(moqit::PublisherRequest::e_UNSUBSCRIBE));
    return 0;
}

// ---- Columns

void IndexedTableSubscriber::setColumns(const std::vector<std::string> &columnNames,
                                        const std::vector<std::string> &fieldNames)
{
    // Changes the layout while keeping columns whose name and field are both unchanged. Example: a
    // keyed table with columns key, A, B for fields a, b is asked for columns B, C with fields b,
    // c. The targets become 0, 2, -1: the key stays, B is kept from position 2, C is new, and A,
    // named by no target, is removed. The two name lists run in parallel and must have the same
    // length.
    const bool isKeyed = keyed();
    const int  first   = isKeyed ? 1 : 0;
    std::unordered_map<std::string, int> current;
    for (int c = 0; c < d_table_p->numColumns(); ++c) {
        current.emplace(std::string(d_table_p->columnInfo(c).name), c);
    }

    // For each final column, the current column it keeps or -1.
    std::vector<int> target;
    if (isKeyed) {
        target.push_back(d_table_p->numColumns() > 0 ? 0 : -1);
    }
    std::vector<bool> used(std::size_t(d_table_p->numColumns()), false);
    for (std::size_t j = 0; j < columnNames.size(); ++j) {
        const auto found = current.find(columnNames[j]);
        int        keep  = -1;
        // A match on the key column does not count, since its cells belong to the key.
        if (found != current.end() && found->second >= first) {
            const std::size_t oldField = std::size_t(found->second - first);
            // The field must match too, or the column would show old values of another field under
            // the same name. A column can be kept once; a repeated name gets a new column.
            if (oldField < d_fieldNames.size() && d_fieldNames[oldField].str() == fieldNames[j]
                && !used[std::size_t(found->second)]) {
                keep = found->second;
                used[std::size_t(keep)] = true;
            }
        }
        target.push_back(keep);
    }

    tukxi::RowPermutation permutation(d_allocator_p);
    permutation.setMapping(d_table_p->numColumns(),
                           tukt::Span<int>(target.data(), target.size()));
    std::pmr::vector<tukt::IndexRange> deletes(d_allocator_p), inserts(d_allocator_p);
    std::pmr::vector<tukt::IndexMove>  moves(d_allocator_p);
    permutation.addDeletes(&deletes);
    permutation.addMoves(&moves);
    permutation.addInserts(&inserts);

    tukb::TransactionGuard transaction(d_table_p);
    for (const tukt::IndexRange &range : deletes) {
        d_table_p->removeCols(range);
    }
    for (const tukt::IndexMove &move : moves) {
        d_table_p->moveCols(move);
    }
    int shift = 0;
    for (std::size_t i = inserts.size(); i-- > 0;) {
        for (int k = 0; k < inserts[i].count; ++k) {
            const int        position = inserts[i].position + shift + k;
            // In a keyed table position 0 takes the key column's name, and the names given by the
            // caller start at position 1.
            const std::string name =
                isKeyed && position == 0 ? std::string(d_table_p->keyColumn().name())
                                         : columnNames[std::size_t(position - first)];
            const tukp::ColumnInfo column(name, tukp::ColumnType::e_UNKNOWN, d_allocator_p);
            d_table_p->insertCols(position, &column, 1);
        }
        shift += inserts[i].count;
    }
    transaction.end();
    // Replaced last, because the matching above reads the old fields.
    d_fieldNames = symbolsOf(fieldNames);
}

void IndexedTableSubscriber::rebuildFieldColumns()
{
    // Joins the current fields with the publisher's ids. In a keyed table with fields bid, ask and
    // a map bid to 7, ask to 9, the result is 7 to 1 and 9 to 2. Fields missing from the map get
    // no entry, and without a map the result is empty. It must run again whenever the fields or
    // the map change.
    d_fieldColumns.clear();
    if (!d_fieldMap) {
        return;
    }
    const int first = keyed() ? 1 : 0;
    for (std::size_t i = 0; i < d_fieldNames.size(); ++i) {
        const auto found = d_fieldMap->find(d_fieldNames[i]);
        if (found != d_fieldMap->end()) {
            d_fieldColumns[std::uint32_t(found->second)] = int(i) + first;
        }
    }
}

// ---- Deliveries

template <class RECORD>
void IndexedTableSubscriber::deliver(void (IndexedTableSubscriber::*handler)(const RECORD &),
                                     kyrma::ManagedPtr<const RECORD> record)
{
    // The job may run after this call has returned, so it shares ownership of the record and of
    // the validator. It captures this as a plain pointer, which is why the validator is checked
    // before the handler is called.
    std::shared_ptr<const RECORD> shared =
        kyrma::SharedPtrUtil::toShared(std::move(record), d_allocator_p);
    std::shared_ptr<moxu::AtomicValidator> validator = d_validator;
    auto run = [this, handler, validator, shared] {
        moxu::AtomicValidatorGuard guard(validator.get());
        if (guard.isValid() && shared) {
            (this->*handler)(*shared);
        }
    };
    if (d_dispatcher_p) {
        d_dispatcher_p->dispatch(run);
    }
    else {
        run();
    }
}

void IndexedTableSubscriber::onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> event)
{
    deliver(&IndexedTableSubscriber::processEvent, std::move(event));
}

void IndexedTableSubscriber::onSubscribeResponse(
    kyrma::ManagedPtr<const moqit::SubscriberResponse> response)
{
    deliver(&IndexedTableSubscriber::processResponse, std::move(response));
}

void IndexedTableSubscriber::onResubscribeResponse(
    kyrma::ManagedPtr<const moqit::SubscriberResponse> response)
{
    // Handled like the first response: on success its map replaces the old one, which gives newly
    // added fields their columns.
    deliver(&IndexedTableSubscriber::processResponse, std::move(response));
}

void IndexedTableSubscriber::onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data)
{
    deliver(&IndexedTableSubscriber::processData, std::move(data));
}

void IndexedTableSubscriber::onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data)
{
    deliver(&IndexedTableSubscriber::processData, std::move(data));
}

void IndexedTableSubscriber::processEvent(const moqit::SubscriberEvent &event)
{
    if (event.type != moqit::SubscriberEventType::e_PUBLISHER_LOST) {
        return;
    }
    if (d_clearOnDisconnect && d_table_p->numRows() > 0) {
        d_table_p->removeRows(tukt::IndexRange{0, d_table_p->numRows()});
    }
    // The ids came from the lost publisher, so they are dropped; the response to the new request
    // brings others. Rows stay unless clearing on disconnect was asked for.
    d_fieldMap.reset();
    d_fieldColumns.clear();
    if (!(event.flags & 2) && d_subscribed) {
        sendSubscribe();
    }
}

void IndexedTableSubscriber::processResponse(const moqit::SubscriberResponse &response)
{
    if (response.status == moqit::SubscriberResponse::e_SUCCESS) {
        d_fieldMap = response.fieldMap;
        rebuildFieldColumns();
        return;
    }
    KIVL_LOG_WARN << "Subscription failed." << "  Response: " << response;
    // The retry goes out at once, with new ids. Any other failure is only logged, and the
    // subscription still counts as subscribed.
    if (response.status == moqit::SubscriberResponse::e_ERROR_RETRYABLE && d_subscribed) {
        sendSubscribe();
    }
}

void IndexedTableSubscriber::processData(const moqit::SubscriberData &data)
{
    // A failure of the apply propagates, with the transaction ended: the
    // views hear the part applied.
    tukb::TransactionGuard transaction(d_table_p);
    const int rc = MessageDatumUtil::applyMessage(nullptr, d_table_p, data.message,
                                                  d_fieldColumns, -1);
    transaction.end();
    // The callbacks run after the transaction has ended, so they find the table already updated.
    // They run even when applying returned an error.
    if (d_metadataCallback || d_dataCallback) {
        moqmsg::MessageReader reader(data.message);
        moqmsg::PropertyMap   properties;
        if (d_metadataCallback && reader.applyOptions(&properties, true)) {
            d_metadataCallback(properties);
        }
        // Cleared so that the data callback does not receive the metadata properties as well.
        properties.clear();
        if (d_dataCallback && reader.applyOptions(&properties, false)) {
            d_dataCallback(properties);
        }
    }
    // A message that could not be applied is logged in full and does not end the subscription.
    if (rc != 0) {
        std::ostringstream message;
        moqmsg::HeaderUtil::printMessage(message, data.message, 2);
        KIVL_LOG_WARN << "Couldn't apply MOQ message to table." << "  Ret: " << rc
                      << ", Message:\n" << message.str();
    }
}

}  // namespace a_moqme
