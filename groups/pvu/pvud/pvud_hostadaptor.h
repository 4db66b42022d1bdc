#ifndef INCLUDED_PVUD_HOSTADAPTOR
#define INCLUDED_PVUD_HOSTADAPTOR

// `pvud::AlgorithmHostComAdaptor`: the `IAlgorithmHost` a native algorithm
// receives at each PRE_BIND phase, over the data layer's
// `tuzxa::AlgorithmHost`.  It hands out the tables as COM adaptors
// (pvud_tableadaptors.h), made on first request and cached for its life,
// so the same name gives the same object and every binding starts with new
// ones:
// - `getTableSchema`: any table the host knows, by name;
// - `getReaderTable`: a bound input table, recorded as
//   "AlgorithmReaderTableAdaptor" with the name "ReaderSource";
// - `getOutputTable`: the output table's writer, recorded as
//   "AlgorithmBasicTableAdaptor" ("ManagedOutputTable") when the algorithm
//   manages its rows, else "AlgorithmTableAdaptor"
//   ("nonManagedOutputTable"), its transactions through the host.
// No host, no such table or a null out pointer: E_FAIL, nothing cached.
// Each successful hand-out adds one reference for the caller.
//
// After `detach` (the algorithm was unbound) `requestCompute` and
// `reportError` answer S_FALSE and reach the host no more.
//
// Thread safety: `requestCompute` and `reportError` may be called from any
// thread.  They pass the adaptor's lock on the way in and count
// themselves, and `detach` sets the flag under that lock and waits for the
// calls that got in, so once `detach` returns no call reaches the host.
// The host itself is called outside the lock, which therefore never orders
// against the host's own locks.  Everything else, AddRef and Release
// included (the count is not atomic), on the script thread.
//
//   IAlgorithmHost *host = vibm::ComObjectUtil::create<pvud::AlgorithmHostComAdaptor>(
//       allocator, &dataLayerHost, false, context);
//   host->AddRef();
//   algorithm->bind(host, 0);

#include <pvud_ialgorithmhost.h>

#include <vibm_comobject.h>

#include <map>
#include <memory>
#include <memory_resource>
#include <condition_variable>
#include <mutex>

namespace pvudp {
class Context;
}
namespace tukp {
class Table;
}
namespace tuzxa {
class AlgorithmHost;
}

namespace pvud {

class TableReaderComAdaptor;
class TableSchemaReaderComAdaptor;
class TableWriterComAdaptor;

class AlgorithmHostComAdaptor : public vibm::ComObject<IAlgorithmHost> {
  public:
    // Over `host` (may be null; not owned); `managingRows` as the
    // algorithm answered.
    AlgorithmHostComAdaptor(std::shared_ptr<kyrma::Allocator> allocator,
                            tuzxa::AlgorithmHost             *host,
                            bool                              managingRows,
                            std::shared_ptr<pvudp::Context>   context);

    // Releases every cached reader, schema reader and the writer.
    ~AlgorithmHostComAdaptor() override;

    HRESULT getTableSchema(BSTR name, ITableSchemaReader **schema) override;
    HRESULT getReaderTable(BSTR name, ITableReader **table) override;
    HRESULT getOutputTable(ITableWriter **table) override;
    HRESULT dependenciesChanged() override;
    HRESULT requestCompute() override;
    HRESULT reportError(LONG code, BSTR message) override;

    // From now on `requestCompute` and `reportError` answer S_FALSE; waits
    // for the calls of other threads still in the host.
    void detach();
    bool isDetached() const;

    // The reader handed out for `table`, or null (no reference added).
    TableReaderComAdaptor *cachedReader(const tukp::Table *table) const;

    tuzxa::AlgorithmHost *host() const { return d_host_p; }
    bool                  managingRows() const { return d_managingRows; }

  private:
    // Counts a call in unless detached (false).
    bool enterCall();

    // Counts it out again.
    void leaveCall();

    // `call(host)` counted in as a call in flight, outside the lock, with
    // this adaptor as the thread's calling one; S_FALSE once detached.
    template <class CALL>
    HRESULT callHost(CALL &&call);

    template <class ADAPTOR>
    using Cache = std::pmr::map<const tukp::Table *, ADAPTOR *>;

    tuzxa::AlgorithmHost                *d_host_p;
    bool                                 d_managingRows;
    Cache<TableReaderComAdaptor>         d_readers;
    Cache<TableSchemaReaderComAdaptor>   d_schemaReaders;
    TableWriterComAdaptor               *d_writer_p;  // one reference held
    bool                                 d_detached;
    int                                  d_callsInFlight = 0;  // into the host
    mutable std::mutex                   d_lock;
    std::condition_variable              d_callsDone;
    std::shared_ptr<pvudp::Context>      d_context;
};

}  // namespace pvud

#endif
