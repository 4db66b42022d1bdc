#ifndef INCLUDED_A_MOQME_PUBLISHINGTABLEOBSERVER
#define INCLUDED_A_MOQME_PUBLISHINGTABLEOBSERVER

// Publishes a data-layer table as a data model.  Each row is a record
// identified by the value of the key column; each column mapped to a model
// field id is a field.  The observer writes the whole table when it is made
// (and when its key column appears), then every table event, through the
// converters of `MessageDatumUtil`, as update messages (update form) or as
// the recap of one request (recap form).  A message is sent as soon as its
// size estimate passes `k_MESSAGE_SIZE_LIMIT` bytes.
//
// It keeps a copy of every row's key so that deleted rows can be named.  A
// key changed in place is published as the delete of the old key with the
// whole row under the new one, and the copy follows the new key, so that a
// subscriber holds one record per row.  Losing the key column publishes one
// delete-all update; finding it again republishes the table.
//
// In the recap form the continuation predicate is asked before each
// publication; once it answers false the recap is complete: the message
// that ends that publication is final and later events publish nothing.
//
// Thread safety: construction, events and destruction on the table's
// thread (the script thread); no lock.
//
//   auto observer = std::make_unique<a_moqme::PublishingTableObserver>(
//       table, model, "id", a_moqme::PublishingTableObserver::Fields{{3, "bid"}});
//   table->setValue(0, 1, price);   // published as an update

#include <kemd_manageddatum.h>
#include <tukp_columnid.h>
#include <tukp_tableobserver.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

namespace kyrma { class Allocator; }
namespace moqmsg { class MessageWriter; }
namespace moqsdk { class Model; }
namespace tukp { class Table; }
namespace tukt { struct TableEvent; }

namespace a_moqme {

class PublishingTableObserver : public tukp::TableObserver {
  public:
    // Model field id -> name of the column that feeds it.
    typedef std::map<std::int32_t, std::string> Fields;
    typedef std::function<bool()>               ContinuationPredicate;

    static constexpr int k_MESSAGE_SIZE_LIMIT = 102400;

    // Update form: publishes `table` at once when it has the key column.
    PublishingTableObserver(std::shared_ptr<tukp::Table>   table,
                            std::shared_ptr<moqsdk::Model> model,
                            const std::string             &keyColumnName,
                            const Fields                  &fields,
                            kyrma::Allocator              *basicAllocator = nullptr);

    // Recap form, answering `requestId`, which `model` must hold.
    PublishingTableObserver(std::shared_ptr<tukp::Table>   table,
                            std::shared_ptr<moqsdk::Model> model,
                            std::uint64_t                  beginSequenceId,
                            std::uint64_t                  endSequenceId,
                            std::uint32_t                  requestId,
                            ContinuationPredicate          continuation,
                            const std::string             &keyColumnName,
                            const Fields                  &fields,
                            kyrma::Allocator              *basicAllocator = nullptr);

    PublishingTableObserver(const PublishingTableObserver &)            = delete;
    PublishingTableObserver &operator=(const PublishingTableObserver &) = delete;

    // Leaves the table's observers first.
    ~PublishingTableObserver() override;

    // ---- tukp::TableObserver
    void setEventPending(const tukp::Table *table) override;
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override;
    bool isEventPending() const override { return d_pending; }

    // Replaces the field mapping; later messages carry the new one.
    void setFields(const Fields &fields);

    // The writer provider handed to the converters: keeps `writer` while
    // the message is small and the call is not final, else sends it; then
    // starts the next message unless the call is final.  Null: no writer.
    moqmsg::MessageWriter *writerFor(moqmsg::MessageWriter *writer, int *size, bool final);

    // ---- Accessors
    bool isRecap() const { return d_recap; }
    bool isRecapComplete() const { return d_recapComplete; }
    int  keyColumnIndex() const { return d_keyColumn.resolvedIndex(); }
    const std::pmr::vector<kemd::ManagedDatum> &keyCache() const { return d_keyCache; }
    const std::pmr::vector<int>                &columnFieldIds() const { return d_columnFieldIds; }

  private:
    typedef std::map<std::int32_t, tukp::ColumnId> FieldMap;

    void refreshKeys();
    void rebuildColumnFieldIds();
    void checkRecapContinuation();
    void publishTable();
    void publishEvent(const tukt::TableEvent    &event,
                      const std::pmr::vector<int> &removedFieldIds,
                      const std::pmr::vector<kemd::Datum> &deletedRecordIds);
    void publishDeleteAll();
    void logUnsupported(int count) const;
    void sendCurrent(bool final);

    // Brings the key cache past the structural parts of `event`, moving
    // the keys of deleted rows to `*deleted`; inserted rows get NIL
    // entries, flagged in `*inserted`.
    void applyRowChanges(const tukt::TableEvent             &event,
                         std::pmr::vector<kemd::ManagedDatum> *deleted,
                         std::pmr::vector<char>               *inserted);

    kyrma::Allocator                       *d_allocator_p;
    std::shared_ptr<tukp::Table>            d_table;
    std::shared_ptr<moqsdk::Model>          d_model;
    tukp::ColumnId                          d_keyColumn;
    std::pmr::vector<kemd::ManagedDatum>    d_keyCache;
    FieldMap                                d_fieldMap;
    std::pmr::vector<int>                   d_columnFieldIds;
    bool                                    d_recap = false;
    std::uint64_t                           d_beginSequenceId = 0;
    std::uint64_t                           d_endSequenceId   = 0;
    std::uint32_t                           d_requestId       = 0;
    ContinuationPredicate                   d_continuation;
    bool                                    d_recapComplete = false;
    bool                                    d_pending       = false;
    std::unique_ptr<moqmsg::MessageWriter>  d_writer;   // the message being written
};

}  // namespace a_moqme

#endif
