#ifndef INCLUDED_PVUD_TESTSUPPORT_T
#define INCLUDED_PVUD_TESTSUPPORT_T

// What the tests of the COM adaptors share: a recording context over a
// `tucp::TestSession` at a level the test sets, a data-layer algorithm
// host over tables the test owns (with counters that other threads may
// bump), and a filler of stored tables.
//
// Thread safety: one thread, except the host's `requestCompute` and
// `reportError`, which count atomically.
//
//   pvud_test::Context context(2);
//   pvud_test::Host    host;
//   host.readers["prices"] = &table;

#include <pvudp_context.h>

#include <tuzxa_algorithmhost.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>

#include <tucp_testsession.h>

#include <kemd_datum.h>

#include <kyrma_defaultallocator.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pvud_test {

class Context : public pvudp::Context {
  public:
    explicit Context(int level = 0)
    : d_session(std::make_shared<tucp::TestSession>())
    , d_sessionBase(d_session)
    , d_level(level)
    {}

    int  createNode() override { return ++d_nodes; }
    const std::shared_ptr<tucp::Session> &debugSession() override { return d_sessionBase; }
    int  recordingLevel() override { return d_level; }

    void setLevel(int level) { d_level = level; }

    // The session's lines so far, then forgets them.
    std::vector<std::string> takeLog()
    {
        std::vector<std::string> lines = d_session->writer().log();
        d_session->writer().clear();
        return lines;
    }

    int numNodes() const { return d_nodes; }

  private:
    std::shared_ptr<tucp::TestSession> d_session;
    std::shared_ptr<tucp::Session>     d_sessionBase;
    int                                d_level;
    int                                d_nodes = 0;
};

class Host : public tuzxa::AlgorithmHost {
  public:
    std::map<std::string, tukp::Table *, std::less<>> readers;  // bound inputs
    std::map<std::string, tukp::Table *, std::less<>> schemas;  // any table
    tukp::Table                                      *output = nullptr;
    std::atomic<int> computeRequests{0};
    std::atomic<int> errorReports{0};
    int              rebindRequests = 0;
    int              outputUpdates  = 0;
    int              outputUpdateEnds = 0;
    std::string      lastError;
    int              lastErrorCode = 0;

    tukp::Table *getSchemaTable(std::string_view name) override
    {
        const auto found = schemas.find(name);
        return found == schemas.end() ? getReaderTable(name) : found->second;
    }
    tukp::Table *getReaderTable(std::string_view name) override
    {
        const auto found = readers.find(name);
        return found == readers.end() ? nullptr : found->second;
    }
    tukp::Table *getOutputTable() override { return output; }
    void requestCompute() override { ++computeRequests; }
    void requestRebind() override { ++rebindRequests; }
    void reportError(int code, std::string_view message) override
    {
        std::lock_guard<std::mutex> guard(d_lock);
        ++errorReports;
        lastErrorCode = code;
        lastError.assign(message);
    }
    void beginOutputUpdate() override { ++outputUpdates; }
    void endOutputUpdate() override { ++outputUpdateEnds; }

  private:
    std::mutex d_lock;
};

// Gives `table` the columns `names` of type `type` and appends `rows` of
// datums (made by the caller; they are copied).
inline void fill(tukb::BasicTable                             *table,
                 const std::vector<std::string>               &names,
                 tukp::ColumnType                              type,
                 const std::vector<std::vector<kemd::Datum>>  &rows)
{
    for (const std::string &name : names) {
        const tukp::ColumnInfo info(name, type);
        table->insertCols(table->numColumns(), &info, 1);
    }
    const int first = table->numRows();
    table->appendRows(int(rows.size()));
    tukp::TableError error;
    for (int row = 0; row < int(rows.size()); ++row) {
        for (int column = 0; column < int(rows[row].size()); ++column) {
            table->setValueChecked(&error, first + row, column, rows[row][column]);
        }
    }
}

}  // namespace pvud_test

#endif
