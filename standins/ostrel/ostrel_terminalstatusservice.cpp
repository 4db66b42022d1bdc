#include <ostrel_terminalstatusservice.h>

#include <ostrel_document.h>

#include <bson/bson.h>

namespace ostrel {

namespace {

const char k_TERMINALSTATUS_URL[] = "local://terminalstatusservice/a";

std::uint64_t key(const Message &message)
{
    return std::uint64_t(message.sessionId) << 32 | message.requestId;
}

Element terminalBsonElement(const std::string &json)
{
    std::string bson;
    Document::bsonFromJson(&bson, json);
    return Element::typed("application/bson", bson);
}

// Every top-level field of the JSON object `json` as name -> JSON value.
std::map<std::string, std::string> fieldsOf(const std::string &json)
{
    std::map<std::string, std::string> result;
    bson_error_t error;
    bson_t *document = bson_new_from_json(
        reinterpret_cast<const std::uint8_t *>(json.data()), ssize_t(json.size()), &error);
    if (!document) {
        return result;
    }
    bson_iter_t it;
    if (bson_iter_init(&it, document)) {
        while (bson_iter_next(&it)) {
            std::string value;
            if (Document::field(&value, json, bson_iter_key(&it))) {
                result[bson_iter_key(&it)] = bson_iter_type(&it) == BSON_TYPE_UTF8
                                                 ? Document::quote(value)
                                                 : value;
            }
        }
    }
    bson_destroy(document);
    return result;
}

}  // namespace

TerminalStatusService::TerminalStatusService(Host &host, const std::string &statusJson)
: d_host(host)
, d_status(fieldsOf(statusJson))
{
    d_host.serve(k_TERMINALSTATUS_URL, [this](Exchange &exchange) { onRequest(exchange); });
    d_host.serveOther([this](Exchange &exchange) { onOther(exchange); });
}

TerminalStatusService::~TerminalStatusService()
{
    d_host.serve(k_TERMINALSTATUS_URL, Host::Handler());
    d_host.serveOther(Host::Handler());
}

std::string TerminalStatusService::statusJson() const
{
    std::string json = "{";
    for (const auto &entry : d_status) {
        if (json.size() > 1) {
            json += ", ";
        }
        json += Document::quote(entry.first) + ": " + entry.second;
    }
    return json + "}";
}

void TerminalStatusService::onRequest(Exchange &exchange)
{
    const Message &request = exchange.request();
    std::string    json;
    std::string    topic;
    const std::string payload = request.firstPayload();
    if (!request.payloads.empty() && request.payloads[0].contentType == "application/bson") {
        Document::jsonFromBson(&json, payload);
    }
    else {
        json = payload;
    }
    if (Document::field(&topic, json, "register")) {
        std::string status;
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_registrations.emplace(key(request), exchange);
            status = statusJson();
        }
        exchange.respond({terminalBsonElement(status)}, false);
        return;
    }
    int status;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_publications.push_back(json);
        if (d_closed.count(request.sessionId)) {
            return;  // sent before the close reached the client
        }
        d_publishers.insert_or_assign(request.sessionId, exchange);
        status = d_publishStatus;
    }
    exchange.respond({terminalBsonElement("{\"istatus\": " + std::to_string(status) + "}")});
}

void TerminalStatusService::onOther(Exchange &exchange)
{
    if (exchange.request().opcode != Message::e_CANCEL_REQUEST) {
        return;
    }
    std::lock_guard<std::mutex> guard(d_mutex);
    d_registrations.erase(key(exchange.request()));
    if (exchange.request().requestId == 0) {
        d_publishers.erase(exchange.request().sessionId);  // the client closed it
    }
}

void TerminalStatusService::setStatus(const std::string &name, const std::string &valueJson)
{
    std::vector<Exchange> registrations;
    std::string           status;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_status[name] = valueJson;
        status         = statusJson();
        for (const auto &entry : d_registrations) {
            registrations.push_back(entry.second);
        }
    }
    for (Exchange &registration : registrations) {
        registration.respond({terminalBsonElement(status)}, false);
    }
}

void TerminalStatusService::setPublishStatus(int status)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_publishStatus = status;
}

int TerminalStatusService::numRegistrations() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return int(d_registrations.size());
}

std::vector<std::string> TerminalStatusService::publications() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_publications;
}

int TerminalStatusService::closePublisherSessions()
{
    std::map<std::uint32_t, Exchange> publishers;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        publishers.swap(d_publishers);
        for (const auto &entry : publishers) {
            d_closed.insert(entry.first);
        }
    }
    for (auto &entry : publishers) {
        entry.second.closeSession();
    }
    return int(publishers.size());
}

}  // namespace ostrel
