#ifndef INCLUDED_TUZXA_ALGORITHMHOST
#define INCLUDED_TUZXA_ALGORITHMHOST

// What the data layer offers a bound algorithm: tables by name, its bound
// source tables, the output table and its write batches, requests for a
// computation or a new binding, and error reports.  Valid between the
// algorithm's `bind` and `unbind`.
//
// Thread safety: the implementation's; `requestCompute` and
// `requestRebind` may be called from any thread.
//
//   host->beginOutputUpdate();
//   host->getOutputTable()->setValue(0, column, value);
//   host->endOutputUpdate();   // observers see the batch as one event

#include <string_view>

namespace tukp {
class Table;
}

namespace tuzxa {

class AlgorithmHost {
  public:
    virtual ~AlgorithmHost();

    // Any table the host's table resolver knows by `name` (to read its
    // columns); null when there is none.
    virtual tukp::Table *getSchemaTable(std::string_view name) = 0;

    // The bound source table of dependency table name `name`; null when
    // there is no such source.
    virtual tukp::Table *getReaderTable(std::string_view name) = 0;

    // The table the algorithm writes; null before there is one.
    virtual tukp::Table *getOutputTable() = 0;

    // Marks a computation as requested and tells the listener.
    virtual void requestCompute() = 0;

    // Binds again at once inside the owner's run; outside it marks a
    // rebinding as requested and tells the listener.
    virtual void requestRebind() = 0;

    // Passes an error of the algorithm to the listener.
    virtual void reportError(int code, std::string_view message) = 0;

    // Opens a batch of writes on the output table.
    virtual void beginOutputUpdate() = 0;

    // Closes it: the batch reaches the output's observers.
    virtual void endOutputUpdate() = 0;

    // The same slots under the names the adaptors use.
    tukp::Table *getTable(std::string_view name) { return getSchemaTable(name); }
    void         dependenciesChanged() { requestRebind(); }
    void         beginOutputTransaction() { beginOutputUpdate(); }
    void         endOutputTransaction() { endOutputUpdate(); }
};

}  // namespace tuzxa

#endif
