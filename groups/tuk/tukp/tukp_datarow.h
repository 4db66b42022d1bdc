#ifndef INCLUDED_TUKP_DATAROW
#define INCLUDED_TUKP_DATAROW

// One row of a table seen as values by column.
//
// Thread safety: the table's thread.
//
//   kemd::ManagedDatum buffer(allocator);
//   const kemd::Datum *price = row.value(&buffer, priceColumn);

namespace kemd {
class Datum;
class ManagedDatum;
}

namespace tukp {

class DataRow {
  public:
    virtual ~DataRow();

    // As `tukp::Table::valuePtr` for the row's cell of `column`.
    virtual const kemd::Datum *value(kemd::ManagedDatum *buffer,
                                     int                 column) const = 0;

    virtual int numColumns() const = 0;
};

}  // namespace tukp

#endif
