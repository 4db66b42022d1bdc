#ifndef INCLUDED_A_MOQME_MESSAGEDATUMUTIL
#define INCLUDED_A_MOQME_MESSAGEDATUMUTIL

// The conversions between data-layer datums and data-model (MOQ) values.
//
// Reading: `readValue` turns one value of a received message into a datum
// and `applyMessage` writes a whole update or recap into an indexed table
// keyed by record id: it clears the table when the message says so,
// removes deleted records, appends rows for new record ids and writes every
// field value the caller's field-column map can place.  Rows the message
// appends carry their cells without cell events (the row insert announces
// them); rows that existed get one cell update per value.  Callers wrap the
// call in a transaction of the table so that its events go out once.
//
// Writing: `setRecordId`, `setValue` and `addDeletedRecordId` dispatch a
// datum to the matching `moqmsg::MessageWriter` operation; `writeTable` and
// `writeEvent` turn a whole table or one table event into records through
// writers handed out by a `WriterProvider`, which may start a new message
// whenever the running size estimate grows too large.
//
// Values that cannot be read travel as the STRING "#MOQERR"; datum kinds
// without a data-model form as "#BAD_MOQ_DATUM".  The converters return how
// many such values they met.
//
// Messages come from peers: every read is checked, a bad value becomes
// "#MOQERR" and a bad message changes nothing.
//
// Thread safety: stateless; each call on the thread that owns the table.
//
//   table.beginTransaction();
//   int unplaced = 0;
//   int rc = a_moqme::MessageDatumUtil::applyMessage(&unplaced, &table, blob,
//                                                    fieldColumns, -1);
//   table.endTransaction();

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string_view>

namespace kemd { class Datum; class ManagedDatum; }
namespace kuwb { class Blob; }
namespace moqmsg { class MessageWriter; class ValueIterator; }
namespace tukb { class IndexedTable; }
namespace tukp { class Table; }
namespace tukt { struct TableEvent; }

namespace a_moqme {

struct MessageDatumUtil {
    // Field id of a message to column of the target table.
    typedef std::map<std::uint32_t, int> FieldColumnMap;

    // (current writer or null, running size estimate, final) -> the writer
    // to use next, or null to end the conversion.
    typedef std::function<moqmsg::MessageWriter *(moqmsg::MessageWriter *, int *, bool)>
        WriterProvider;

    static constexpr std::string_view k_BAD_DATUM  = "#BAD_MOQ_DATUM";
    static constexpr std::string_view k_UNREADABLE = "#MOQERR";

    // ---- Reading

    // The value at `value` into `result` (its previous value destroyed): 0;
    // -1 when the iterator is not on a value, -2 when the value header
    // cannot be read or names a type above 9, -4 when the contents cannot
    // be read; on failure `result` holds the STRING "#MOQERR".
    static int readValue(kemd::ManagedDatum *result, const moqmsg::ValueIterator &value);

    // Applies the update or recap `message` to `table`: 0; -1 when the
    // message is not a valid update or recap (nothing changed); -2 when the
    // map names a column at or beyond the table's column count (or a
    // negative one), the earlier writes of the message kept.  `unplaced`,
    // when given, is set to the number of message fields the map does not
    // hold.  New rows get the group id as an INTEGER in `groupColumn`
    // unless it is -1.
    static int applyMessage(int                  *unplaced,
                            tukb::IndexedTable   *table,
                            const kuwb::Blob     &message,
                            const FieldColumnMap &fieldColumns,
                            int                   groupColumn);

    // ---- Writing

    // Starts a record whose id is `datum`: its record index, or -1 (nothing
    // written) for a kind without a record-id form or a refused string.
    static int setRecordId(moqmsg::MessageWriter *writer, const kemd::Datum &datum);

    // Appends `datum` to the deleted records: 0, or -1 for a kind without a
    // form or a refused string.
    static int addDeletedRecordId(moqmsg::MessageWriter *writer, const kemd::Datum &datum);

    // Writes `datum` as the value of (`record`, `field`): 0 (also when a too
    // long value is refused and logged), or -1 for a kind written as
    // "#BAD_MOQ_DATUM".
    static int setValue(moqmsg::MessageWriter *writer,
                        int                    record,
                        int                    field,
                        const kemd::Datum     &datum);

    // The bytes `datum` adds to a message (record index, header, contents),
    // from a fixed table per kind; 0 for kinds without a form.
    static int encodedSize(const kemd::Datum &datum);

    // Writes every row of `table` as a record keyed by `keyColumn`; the
    // number of unsupported values.
    static int writeTable(const WriterProvider &provider,
                          const tukp::Table    &table,
                          int                   keyColumn);

    // Writes `event` of `table`: the column changes, the deleted record ids
    // and the inserted and updated rows; the number of unsupported values.
    static int writeEvent(const WriterProvider             &provider,
                          const tukp::Table                &table,
                          int                               keyColumn,
                          std::span<const int>              removedFieldIds,
                          const tukt::TableEvent           &event,
                          std::span<const kemd::Datum>      deletedRecordIds);

    // The column step of `writeEvent`: nulls for removed fields and the
    // values of inserted columns, for every row; the number of unsupported
    // values.
    static int writeColumnChanges(moqmsg::MessageWriter  *writer,
                                  int                    *size,
                                  const tukp::Table      &table,
                                  int                     keyColumn,
                                  std::span<const int>    removedFieldIds,
                                  const tukt::TableEvent &event);
};

}  // namespace a_moqme

#endif
