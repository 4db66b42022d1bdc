#include <ostrel_clockservice.h>

#include <ostrel_document.h>

#include <winbase_clock.h>

namespace ostrel {

namespace {

const char k_CLOCK_URL[] = "local://clock/sync";

std::string sample(std::int64_t time, std::int64_t tickCount)
{
    return "{\"updateType\": 0, \"time\": {\"$numberLong\": \"" + std::to_string(time)
           + "\"}, \"tickcount\": {\"$numberLong\": \"" + std::to_string(tickCount) + "\"}}";
}

}  // namespace

ClockService::ClockService(Host &host, std::int64_t epochMilliseconds)
: d_host(host)
, d_firstTime(epochMilliseconds)
{
    d_host.serve(k_CLOCK_URL, [this](Exchange &exchange) {
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_session = exchange;
        }
        exchange.respond({});
        pushSample(d_firstTime);
    });
}

ClockService::~ClockService()
{
    d_host.serve(k_CLOCK_URL, Host::Handler());
}

int ClockService::pushSample(std::int64_t time, std::int64_t tickCount)
{
    return pushJson(sample(time, tickCount));
}

int ClockService::pushSample(std::int64_t time)
{
    return pushSample(time, std::int64_t(GetTickCount()));
}

int ClockService::pushTimeZone(const std::string &name)
{
    return pushJson("{\"updateType\": 1, \"timezone\": " + Document::quote(name) + "}");
}

int ClockService::pushJson(const std::string &json)
{
    std::optional<Exchange> session;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        session = d_session;
    }
    std::string bson;
    if (!session || !Document::bsonFromJson(&bson, json)) {
        return -1;
    }
    return session->sessionMessage({Element::typed("application/bson", bson)});
}

int ClockService::closeSession()
{
    std::optional<Exchange> session;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        session.swap(d_session);
    }
    return session ? session->closeSession() : -1;
}

bool ClockService::isOpen() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_session.has_value();
}

}  // namespace ostrel
