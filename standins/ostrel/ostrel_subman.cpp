#include <ostrel_subman.h>

#include <ostrel_document.h>
#include <ostrel_host.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace ostrel {

struct Subman_State {
    mutable std::mutex                       mutex;
    mutable std::condition_variable          changed;
    bool                                     startFails = false;
    std::vector<Subman::Request>             requests;
    std::map<std::uint32_t, std::string>     tags;      // session id -> tag
    std::map<std::string, Exchange>          sessions;  // tag -> its start
};

namespace {

const char k_SUBMAN_URL[]        = "local://subman";
const char k_BSON[]       = "application/bson";
const int  k_STARTED      = 1;
const int  k_STARTFAILED  = 3;

// One BSON payload holding the array `elements` (JSON texts): the root is
// wrapped under the empty key, as the host's documents wrap non-maps.
bool batch(Element *payload, const std::vector<std::string> &elements)
{
    std::string json = "{\"\": [";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        json += (i ? "," : "") + elements[i];
    }
    json += "]}";
    std::string bson;
    if (!Document::bsonFromJson(&bson, json)) {
        return false;
    }
    *payload = Element::typed(k_BSON, bson);
    return true;
}

Element submanStatus()
{
    std::string bson;
    Document::bsonFromJson(&bson, "{\"status\": 0}");
    return Element::typed(k_BSON, bson);
}

void serve(const std::shared_ptr<Subman_State> &state, Exchange &exchange)
{
    const Message &m = exchange.request();
    Subman::Request request;
    request.sessionId = m.sessionId;
    if (!Document::jsonFromBson(&request.json, m.firstPayload())) {
        request.json.clear();
    }
    Document::field(&request.msgtype, request.json, "msgtype");
    bool fails = false;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        if (request.msgtype == "STRT") {
            Document::field(&request.sessionTag, request.json, "sessionTag");
            state->tags[m.sessionId] = request.sessionTag;
            state->sessions.insert_or_assign(request.sessionTag, exchange);
        }
        else {
            auto found = state->tags.find(m.sessionId);
            if (found != state->tags.end()) {
                request.sessionTag = found->second;
            }
        }
        fails = state->startFails;
    }
    exchange.respond({submanStatus()});
    if (request.msgtype == "STRT") {
        Element payload;
        batch(&payload, {Subman::event(0, fails ? k_STARTFAILED : k_STARTED)});
        exchange.sessionMessage({payload});
    }
    // Recorded once answered: a test that saw the request and then pushes
    // a batch finds the answers ahead of it on the connection.
    std::lock_guard<std::mutex> guard(state->mutex);
    state->requests.push_back(request);
    state->changed.notify_all();
}

}  // close unnamed namespace

Subman::Subman(Host *host)
: d_host(host)
, d_state(std::make_shared<Subman_State>())
{
    std::weak_ptr<Subman_State> weak = d_state;
    d_host->serve(k_SUBMAN_URL, [weak](Exchange &exchange) {
        if (std::shared_ptr<Subman_State> state = weak.lock()) {
            serve(state, exchange);
        }
        else {
            exchange.cancel(4);
        }
    });
}

Subman::~Subman()
{
    d_host->serve(k_SUBMAN_URL, Host::Handler());
}

void Subman::setStartFails(bool fails)
{
    std::lock_guard<std::mutex> guard(d_state->mutex);
    d_state->startFails = fails;
}

std::vector<Subman::Request> Subman::requests() const
{
    std::lock_guard<std::mutex> guard(d_state->mutex);
    return d_state->requests;
}

bool Subman::waitForRequests(const Condition &condition, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(d_state->mutex);
    return d_state->changed.wait_for(guard, timeout,
                                     [&] { return condition(d_state->requests); });
}

int Subman::push(std::string_view sessionTag, const std::vector<std::string> &events)
{
    Element payload;
    if (!batch(&payload, events)) {
        return -1;
    }
    return pushBytes(sessionTag, payload.data);
}

int Subman::pushBytes(std::string_view sessionTag, const std::string &bytes)
{
    std::unique_lock<std::mutex> guard(d_state->mutex);
    auto found = d_state->sessions.find(std::string(sessionTag));
    if (found == d_state->sessions.end()) {
        return -1;
    }
    Exchange exchange = found->second;
    guard.unlock();
    return exchange.sessionMessage({Element::typed(k_BSON, bytes)});
}

int Subman::closeSession(std::string_view sessionTag)
{
    std::unique_lock<std::mutex> guard(d_state->mutex);
    auto found = d_state->sessions.find(std::string(sessionTag));
    if (found == d_state->sessions.end()) {
        return -1;
    }
    Exchange exchange = found->second;
    d_state->sessions.erase(found);
    guard.unlock();
    return exchange.closeSession();
}

std::string Subman::event(std::int64_t subscriptionId, int eventType, std::string_view dataJson)
{
    return "{\"subscriptionId\": {\"$numberLong\": \"" + std::to_string(subscriptionId)
           + "\"}, \"eventType\": {\"$numberLong\": \"" + std::to_string(eventType)
           + "\"}, \"data\": " + std::string(dataJson) + "}";
}

}  // namespace ostrel
