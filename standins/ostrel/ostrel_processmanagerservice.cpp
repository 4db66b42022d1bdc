#include <ostrel_processmanagerservice.h>

#include <ostrel_document.h>

namespace ostrel {

namespace {

const char k_PROCESSMANAGER_URL[] = "local://processmgr/l";

Element processManagerBsonElement(const std::string &json)
{
    std::string bson;
    Document::bsonFromJson(&bson, json);
    return Element::typed("application/bson", bson);
}

}  // namespace

ProcessManagerService::ProcessManagerService(Host &host, std::vector<std::string> reports)
: d_host(host)
, d_reports(std::move(reports))
{
    d_host.serve(k_PROCESSMANAGER_URL, [this](Exchange &exchange) {
        Launch            launch;
        const std::string bson = exchange.request().firstPayload();
        Document::bsonField(&launch.process, bson, "process");
        Document::bsonField(&launch.arguments, bson, "arguments");
        Document::bsonField(&launch.type, bson, "type");
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_launches.push_back(launch);
            d_exchanges.push_back(exchange);
        }
        for (std::size_t i = 0; i < d_reports.size(); ++i) {  // none final: more may follow
            exchange.respond({processManagerBsonElement(d_reports[i])}, false);
        }
    });
}

ProcessManagerService::~ProcessManagerService()
{
    d_host.serve(k_PROCESSMANAGER_URL, Host::Handler());
}

std::vector<ProcessManagerService::Launch> ProcessManagerService::launches() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_launches;
}

int ProcessManagerService::report(std::size_t index, const std::string &json, bool isFinal)
{
    std::vector<Exchange> exchanges;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        exchanges = d_exchanges;
    }
    if (index >= exchanges.size()) {
        return -1;
    }
    return exchanges[index].respond({processManagerBsonElement(json)}, isFinal);
}

int ProcessManagerService::closeSession(std::size_t index)
{
    std::vector<Exchange> exchanges;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        exchanges = d_exchanges;
    }
    return index < exchanges.size() ? exchanges[index].closeSession() : -1;
}

}  // namespace ostrel
