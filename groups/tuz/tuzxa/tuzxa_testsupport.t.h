/*
 * Offers test doubles that are steered and inspected through public fields: a test fills in the
 * answers first, lets the code under test call the overrides, then reads what was recorded. A
 * TestResolver maps names to factories, a TestFactory hands out prepared TestAlgorithm objects,
 * and these write their calls to a log in the order received. The table helpers build predictable
 * contents and read them back as plain integers and strings.
 */
#ifndef INCLUDED_TUZXA_TESTSUPPORT_T
#define INCLUDED_TUZXA_TESTSUPPORT_T

// What the tests of the algorithm hosting share: an algorithm of the
// tests' own that logs every call and can be told its dependencies, output
// columns, features, a failing bind phase and work to do on compute and on
// update; a listener that counts requests (from any thread) and keeps
// errors; a
// factory and a resolver over such algorithms; tables with named columns.

#include <tuzxa_algorithm.h>
#include <tuzxa_algorithmeventlistener.h>
#include <tuzxa_algorithmfactory.h>
#include <tuzxa_algorithmhost.h>
#include <tuzxa_algorithmresolver.h>
#include <tuzxa_propertybag.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_table.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tuzxa_testsupport {

class TestAlgorithm : public tuzxa::Algorithm {
  public:
    std::vector<std::string>         dependencies;
    std::vector<std::string>         outputs;
    std::map<int, kemd::Datum>       features;  // answered features
    // The phase in which bind answers false: with 1, phase 0 succeeds and phase 1 fails. The
    // initial -1 lets phases 0 and up succeed.
    int                              failPhase = -1;
    std::vector<std::string>         log;
    // One entry per update call, in call order. The pointers are not owned and serve to tell which
    // table was passed.
    std::vector<const tukp::Table *> updatedTables;
    tuzxa::AlgorithmHost            *host = nullptr;
    // Receives the algorithm itself, so a test's function can reach `host` and the log during the
    // call.
    std::function<void(TestAlgorithm &)> onCompute;
    std::function<void(TestAlgorithm &)> onUpdate;  // after the update is logged

    int setProperties(const tuzxa::PropertyBag *) override { return -1; }
    bool bind(tuzxa::AlgorithmHost *h, int phase) override
    {
        host = h;
        // Logged before the result is decided, so a failing phase appears too: with failPhase 1
        // the log reads "bind 0", "bind 1". The host is also kept on failure, until unbind clears
        // it.
        log.push_back("bind " + std::to_string(phase));
        return phase != failPhase;
    }
    void beginUpdate() override { log.push_back("begin"); }
    void update(tukp::Table *table, const tukt::TableEvent &event) override
    {
        std::ostringstream s;
        s << event;
        log.push_back("update " + s.str());
        updatedTables.push_back(table);
        // An empty std::function throws when called, hence the test. Running it after the logging
        // puts whatever it triggers behind this update in the log.
        if (onUpdate) {
            onUpdate(*this);
        }
    }
    void endUpdate() override { log.push_back("end"); }
    void unbind() override
    {
        log.push_back("unbind");
        host = nullptr;
    }
    void compute() override
    {
        log.push_back("compute");
        if (onCompute) {
            onCompute(*this);
        }
    }
    int numDependencies() override { return int(dependencies.size()); }
    // Not range-checked: `index` must lie in [0, numDependencies()). The same rule holds for
    // output columns.
    std::string getDependency(int index) override { return dependencies[index]; }
    int numOutputColumns() override { return int(outputs.size()); }
    std::string getOutputColumnName(int column) override { return outputs[column]; }
    bool getAlgorithmFeature(kemd::ManagedDatum *value, int feature) override
    {
        auto found = features.find(feature);
        // An unlisted feature answers false and leaves `value` untouched.
        if (found == features.end()) {
            return false;
        }
        value->assign(found->second);
        return true;
    }

    // The log since the last call.
    std::vector<std::string> take()
    {
        std::vector<std::string> lines;
        // The swap hands over the lines and leaves the log empty in one step. The recorded tables
        // are dropped as well, so read updatedTables before calling this.
        lines.swap(log);
        updatedTables.clear();
        return lines;
    }
};

class TestListener : public tuzxa::AlgorithmEventListener {
  public:
    std::atomic<int>         requests{0};
    // Guards `errors`; a test that reads them while another thread may still report must lock it
    // too. The request count is atomic and needs no lock.
    std::mutex               mutex;
    std::vector<std::string> errors;

    void onComputeNeeded() override { ++requests; }
    void onError(int code, std::string_view message) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        errors.push_back(std::to_string(code) + " " + std::string(message));
    }
};

// Makes the algorithm it is given (once each), or none; composite when
// told.
class TestFactory : public tuzxa::AlgorithmFactory {
  public:
    std::vector<std::shared_ptr<TestAlgorithm>> algorithms;
    bool                                        composite = false;
    std::string                                 name;

    std::shared_ptr<Configs> compositeStages(const tuzxa::PropertyBag &) override
    {
        if (!composite) {
            return nullptr;
        }
        auto configs = std::make_shared<Configs>();
        // A single null entry makes the list non-null and non-empty, which is enough to signal a
        // composite; there is no configuration behind it to read.
        configs->push_back(nullptr);
        return configs;
    }
    std::shared_ptr<tuzxa::Algorithm> createAlgorithm(const tuzxa::PropertyBag &) override
    {
        if (algorithms.empty()) {
            return nullptr;
        }
        // Taken from the front, so algorithms come out in the order listed: with two prepared, the
        // third call gives null. A test that keeps its own shared pointer can still inspect the
        // algorithm afterwards.
        std::shared_ptr<TestAlgorithm> next = algorithms.front();
        algorithms.erase(algorithms.begin());
        return next;
    }
};

class TestResolver : public tuzxa::AlgorithmResolver {
  public:
    // std::less<> lets find compare a string_view with the keys directly, without building a
    // std::string.
    std::map<std::string, std::shared_ptr<tuzxa::AlgorithmFactory>, std::less<>> factories;

    std::shared_ptr<tuzxa::AlgorithmFactory> resolve(std::string_view name) override
    {
        auto found = factories.find(name);
        return found == factories.end() ? nullptr : found->second;
    }
};

// A basic table with columns `names` and `rows` rows, cell (r, c) holding
// the integer 10 * r + c.
inline std::shared_ptr<tukb::BasicTable> makeTable(const std::vector<std::string> &names,
                                                   int                             rows)
{
    auto table = std::make_shared<tukb::BasicTable>();
    std::vector<tukp::ColumnInfo> columns;
    for (const std::string &name : names) {
        columns.emplace_back(name, tukp::ColumnType::e_UNKNOWN);
    }
    table->insertCols(0, columns.data(), int(columns.size()));
    // Columns and rows must both exist before the loop below sets cells by index.
    table->appendRows(rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < int(names.size()); ++c) {
            // Row 2, column 3 holds 23. Values are unique for up to ten columns; with an eleventh,
            // (0, 10) and (1, 0) would both hold 10.
            table->setValue(r, c, kemd::Datum::createInteger(10 * r + c));
        }
    }
    return table;
}

inline int cell(const tukp::Table &table, int row, int column)
{
    kemd::ManagedDatum value;
    table.getValue(&value, row, column);
    // -999 stands for any cell that is not an integer; makeTable writes no negative values, so it
    // cannot be mistaken for one of its cells.
    return value.datum().type() == kemd::Datum::e_INTEGER ? value.datum().theInteger() : -999;
}

inline std::vector<std::string> columnNames(const tukp::Table &table)
{
    std::vector<std::string> names;
    for (int c = 0; c < table.numColumns(); ++c) {
        names.emplace_back(table.columnInfo(c).name);
    }
    return names;
}

}  // namespace tuzxa_testsupport

#endif
