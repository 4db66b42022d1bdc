#ifndef INCLUDED_MEJXA_TESTHOST
#define INCLUDED_MEJXA_TESTHOST

// For the tests of script algorithms: an algorithm host
// (`tuzxa::AlgorithmHost`) over tables the test owns, with counters of
// the calls it receives, and `fillStrings`, which gives a stored table
// STRING columns and rows of texts.
//
// Thread safety: one thread.
//
//   tukb::BasicTable source;
//   mejxa::TestHost::fillStrings(&source, {"name"}, {{"A"}, {"B"}});
//   mejxa::TestHost host;
//   host.addReaderTable("prices", &source);

#include <tuzxa_algorithm.h>
#include <tuzxa_algorithmhost.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tukb {
class BasicTable;
}

namespace mejxa {

class TestHost : public tuzxa::AlgorithmHost {
  public:
    typedef std::vector<std::vector<std::string>> Rows;

    // Makes `table`'s columns `names` (STRING) and appends `rows`.
    static void fillStrings(tukb::BasicTable               *table,
                            const std::vector<std::string> &names,
                            const Rows                     &rows);

    // The table answered for the dependency `name` (not owned).
    void addReaderTable(std::string name, tukp::Table *table)
    {
        d_readers[std::move(name)] = table;
    }
    void setOutputTable(tukp::Table *table) { d_output_p = table; }

    tukp::Table *getSchemaTable(std::string_view name) override;
    tukp::Table *getReaderTable(std::string_view name) override;
    tukp::Table *getOutputTable() override;
    void requestCompute() override { ++d_computeRequests; }
    void requestRebind() override { ++d_rebindRequests; }
    void reportError(int code, std::string_view message) override;
    void beginOutputUpdate() override { ++d_outputUpdates; }
    void endOutputUpdate() override {}

    int numHostCalls() const { return d_hostCalls; }
    const std::vector<std::pair<int, std::string>> &errors() const
    {
        return d_errors;
    }

  private:
    std::map<std::string, tukp::Table *, std::less<>> d_readers;
    tukp::Table                                      *d_output_p = nullptr;
    int d_hostCalls       = 0;
    int d_computeRequests = 0;
    int d_rebindRequests  = 0;
    int d_outputUpdates   = 0;
    std::vector<std::pair<int, std::string>> d_errors;
};

}  // namespace mejxa

#endif
