/*
 * Sends reads and writes straight to the storage, while change events take a longer way: from the
 * storage to the event buffer, then to this transformer, then to its observers. A value written
 * during buffering can therefore be read back at once, although observers hear of it only at the
 * flush. The constructor builds this chain from the base outwards, and the destructor takes it
 * down from the other end.
 */
#include <tuzxa_bufferstoragetabletransformer.h>

#include <tukx_eventbuffertabletransformer.h>
#include <tukx_storagetabletransformer.h>

#include <tukt_tableevent.h>

#include <kyrma_allocator.h>
#include <kyrma_sharedptrutil.h>

#include <memory_resource>

namespace tuzxa {

BufferStorageTableTransformer::BufferStorageTableTransformer(
    kyrma::Allocator              *basicAllocator,
    kyrma::ManagedPtr<tukp::Table> base)
: TableTransformerPartialImp(basicAllocator)
{
    // Taken from the base class rather than from `basicAllocator`, which may be null.
    kyrma::Allocator *a = allocator();
    d_storage_sp = std::allocate_shared<tukx::StorageTableTransformer>(
        std::pmr::polymorphic_allocator<tukx::StorageTableTransformer>(a), a,
        std::move(base));
    // The buffer's managed pointer shares the storage: the storage lives
    // until both this transformer and the buffer have let it go.
    kyrma::ManagedPtr<tukp::Table> storage(
        kyrma::SharedPtrUtil::toManaged<tukx::StorageTableTransformer>(d_storage_sp, a));
    d_buffer_sp = std::allocate_shared<tukx::EventBufferTableTransformer>(
        std::pmr::polymorphic_allocator<tukx::EventBufferTableTransformer>(a),
        std::move(storage), a);
    // Comes last, so that no event of the buffer can reach `processEvent` before both members are
    // set.
    d_buffer_sp->appendObserver(this);
}

BufferStorageTableTransformer::~BufferStorageTableTransformer()
{
    // The buffer was given a plain pointer to this object, so it is detached before anything is
    // released. The buffer then goes first, because it holds a share of the storage; the reset
    // after it gives up this object's own share.
    d_buffer_sp->removeObserver(this);
    d_buffer_sp.reset();
    d_storage_sp.reset();
}

void BufferStorageTableTransformer::setValue(int row, int column, const kemd::Datum &value)
{
    // Nothing is emitted here: the storage's own event comes back through the buffer to
    // `processEvent`.
    d_storage_sp->setValue(row, column, value);
}

int BufferStorageTableTransformer::setValueChecked(tukp::TableError  *error,
                                                   int                row,
                                                   int                column,
                                                   const kemd::Datum &value)
{
    return d_storage_sp->setValueChecked(error, row, column, value);
}

int BufferStorageTableTransformer::numRows() const
{
    return d_storage_sp->numRows();
}

int BufferStorageTableTransformer::numColumns() const
{
    return d_storage_sp->numColumns();
}

void BufferStorageTableTransformer::getValue(kemd::ManagedDatum *result,
                                             int                 row,
                                             int                 column) const
{
    d_storage_sp->getValue(result, row, column);
}

int BufferStorageTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                                   int                 row,
                                                   int                 column) const
{
    return d_storage_sp->getValueChecked(result, row, column);
}

const kemd::Datum *BufferStorageTableTransformer::valuePtr(kemd::ManagedDatum *buffer,
                                                          int                 row,
                                                          int column) const
{
    return d_storage_sp->valuePtr(buffer, row, column);
}

const kemd::Datum *
BufferStorageTableTransformer::valuePtrChecked(kemd::ManagedDatum *buffer,
                                               int                 row,
                                               int                 column) const
{
    return d_storage_sp->valuePtrChecked(buffer, row, column);
}

const tukp::ColumnInfo &BufferStorageTableTransformer::columnInfo(int column) const
{
    return d_storage_sp->columnInfo(column);
}

int BufferStorageTableTransformer::columnIndex(std::string_view name) const
{
    return d_storage_sp->columnIndex(name);
}

void BufferStorageTableTransformer::processEvent(const tukp::Table *,
                                                 const tukt::TableEvent &event)
{
    // Cleared ahead of the delivery, so that an observer asking this table from its callback does
    // not find the event it is receiving still pending.
    setPending(false);
    emitProcessEvent(event);
}

}  // namespace tuzxa
