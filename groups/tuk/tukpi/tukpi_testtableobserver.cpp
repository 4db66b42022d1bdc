/*
 * Turns each observer call into a line of text, appended in arrival order to a log that several
 * observers may share; printed events also go, unprefixed, into the observer's own list.
 */
#include <tukpi_testtableobserver.h>

#include <tukt_tableevent.h>

#include <sstream>

namespace tukpi {

TestTableObserver::TestTableObserver()
: d_log_p(&d_ownLog)
{
}

TestTableObserver::TestTableObserver(const std::string        &name,
                                     std::vector<std::string> *log)
: d_log_p(log)
, d_prefix(name + " ")
{
}

TestTableObserver::~TestTableObserver() = default;

void TestTableObserver::setEventPending(const tukp::Table *table)
{
    d_lastTable_p = table;
    d_pending     = true;
    d_log_p->push_back(d_prefix + "pending");
}

void TestTableObserver::processEvent(const tukp::Table      *table,
                                     const tukt::TableEvent &event)
{
    d_lastTable_p = table;
    d_pending     = false;
    std::ostringstream printed;
    printed << event;
    d_events.push_back(printed.str());
    d_log_p->push_back(d_prefix + printed.str());
}

void TestTableObserver::clear()
{
    // On a shared log this also drops the other observers' lines; the pending flag and last table
    // stay as they were.
    d_log_p->clear();
    d_events.clear();
}

}  // namespace tukpi
