#ifndef INCLUDED_TUZXA_BUFFERSTORAGETABLETRANSFORMER
#define INCLUDED_TUZXA_BUFFERSTORAGETABLETRANSFORMER

// The output table of an algorithm that does not manage its own rows: a
// storage copy of the first source table (`tukx::StorageTableTransformer`),
// to which the algorithm's columns are appended and into which it writes,
// seen through an event buffer (`tukx::EventBufferTableTransformer`) so that
// the writes of one output batch reach the observers as one event.  Reads
// and writes go to the storage; the events come from the buffer.
//
// The transformer owns the storage and the buffer; its owner appends
// columns through `storage()` and drives `buffer()` (`startBuffering`,
// `flush`).  Thread safety: one thread at a time, the base's.
//
//   tuzxa::BufferStorageTableTransformer out(allocator, std::move(source));
//   out.storage()->appendColumn(tukp::ColumnInfo("mean", tukp::ColumnType::e_UNKNOWN));
//   out.buffer()->startBuffering();
//   out.setValue(0, out.numColumns() - 1, value);   // held
//   out.buffer()->flush();                          // one event

#include <tukx_storageholder.h>

#include <tukpi_tabletransformerpartialimp.h>

#include <kyrma_managedptr.h>

#include <memory>

namespace kyrma {
class Allocator;
}

namespace tukx {
class EventBufferTableTransformer;
class StorageTableTransformer;
}

namespace tuzxa {

class BufferStorageTableTransformer final : public tukpi::TableTransformerPartialImp,
                                            public tukx::StorageHolder {
  public:
    // The storage over `base` (taken over), the buffer over the storage,
    // and this transformer observing the buffer.  On `basicAllocator`
    // (null: the default allocator).
    BufferStorageTableTransformer(kyrma::Allocator              *basicAllocator,
                                  kyrma::ManagedPtr<tukp::Table> base);

    // Stops observing the buffer, releases the buffer, then the storage.
    ~BufferStorageTableTransformer() override;

    tukx::StorageTableTransformer     *storage() const { return d_storage_sp.get(); }
    tukx::StorageTableTransformer     *heldStorage() const override { return storage(); }
    tukx::EventBufferTableTransformer *buffer() const { return d_buffer_sp.get(); }

    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override;
    int  numColumns() const override;
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int column) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    // An event of the buffer: delivered to this transformer's observers.
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    std::shared_ptr<tukx::StorageTableTransformer>     d_storage_sp;
    std::shared_ptr<tukx::EventBufferTableTransformer> d_buffer_sp;
};

}  // namespace tuzxa

#endif
