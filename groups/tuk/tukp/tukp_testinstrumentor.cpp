/*
 * Appends one log line per call and tracks how many scopes are open; both kinds of begin are
 * closed by the same `end`.
 */
#include <tukp_testinstrumentor.h>

#include <tukt_tableevent.h>

#include <sstream>

namespace tukp {

TestInstrumentor::~TestInstrumentor() = default;

void TestInstrumentor::beginEvent(const char             *operation,
                                  const tukt::TableEvent &event)
{
    d_log.push_back(std::string("beginEvent ") + operation);
    // Kept as text, so the record does not depend on the event living on.
    std::ostringstream printed;
    printed << event;
    d_events.push_back(printed.str());
    ++d_depth;
}

void TestInstrumentor::begin(const char *operation)
{
    d_log.push_back(std::string("begin ") + operation);
    ++d_depth;
}

void TestInstrumentor::end()
{
    d_log.push_back("end");
    --d_depth;
}

void TestInstrumentor::clear()
{
    d_log.clear();
    d_events.clear();
    // Call this between scopes: the `end` of one still open would take the depth to -1.
    d_depth = 0;
}

}  // namespace tukp
