#include <ostrel_startupservice.h>

#include <ostrel_document.h>
#include <ostrel_host.h>

#include <mutex>

namespace ostrel {

struct StartupService_State {
    mutable std::mutex                  mutex;
    std::string                         startupParam;
    int                                 bundleSource = 0;
    int                                 processId    = 4242;
    std::vector<StartupService::Launch> launches;
    std::vector<std::string>            versions;
    int                                 numConfigurationRequests = 0;
};

const char StartupService::k_DEFAULT_STATUSES[] =
    "{\"term.login\": 1, \"term.serverconfig\": 1, \"term.kvoapiready\": 1}";

namespace {

const char k_STARTUP_URL[]       = "local://hv2startup";
const char k_CONFIGURATION_URL[] = "local://hv2startup/configuration";

// The status of a cancelled request this service does not understand.
const int k_UNKNOWN_COMMAND = 1;

// The field `key` of `payload`, read as JSON text or else as a BSON
// document: clients send either.
bool fieldOf(std::string *value, const Element &payload, const char *key)
{
    return Document::field(value, payload.data, key) ||
           Document::bsonField(value, payload.data, key);
}

// The JSON text of `payload`: as sent when it is JSON, converted when BSON.
std::string jsonOf(const Element &payload)
{
    std::string json;
    return Document::jsonFromBson(&json, payload.data) ? json : payload.data;
}

void respondJson(Exchange &exchange, const std::string &json)
{
    exchange.respond({Element::typed("application/json", json)});
}

void onStartup(StartupService_State &state, Exchange &exchange)
{
    const std::vector<Element> &payloads = exchange.request().payloads;
    std::string                 command;
    if (payloads.empty() || !fieldOf(&command, payloads[0], "command")) {
        exchange.cancel(k_UNKNOWN_COMMAND);
        return;
    }
    std::unique_lock<std::mutex> guard(state.mutex);
    if (command == "getStartupParam") {
        const std::string json = "{\"startupParam\":" + Document::quote(state.startupParam) + "}";
        guard.unlock();
        respondJson(exchange, json);
    }
    else if (command == "launchquintar") {
        StartupService::Launch launch;
        fieldOf(&launch.executable, payloads[0], "sorvelExeName");
        fieldOf(&launch.startupParam, payloads[0], "startupParam");
        state.launches.push_back(launch);
        const std::string json = "{\"processId\":" + std::to_string(state.processId) + "}";
        guard.unlock();
        respondJson(exchange, json);
    }
    else if (command == "reportLazVersion") {
        state.versions.push_back(payloads.size() > 1 ? jsonOf(payloads[1]) : std::string());
        guard.unlock();
        respondJson(exchange, "{}");
    }
    else {
        guard.unlock();
        exchange.cancel(k_UNKNOWN_COMMAND);
    }
}

void onConfiguration(StartupService_State &state, Exchange &exchange)
{
    std::string json;
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        json = "{\"bundleSource\":" + std::to_string(state.bundleSource) + "}";
        ++state.numConfigurationRequests;
    }
    respondJson(exchange, json);
}

}  // close unnamed namespace

StartupService::StartupService(Host &host)
: d_host(host)
, d_state(std::make_shared<StartupService_State>())
{
    // The handlers hold the state weakly: a request racing the destructor
    // finds it gone and is cancelled.
    std::weak_ptr<StartupService_State> weak = d_state;
    d_host.serve(k_STARTUP_URL, [weak](Exchange &exchange) {
        if (std::shared_ptr<StartupService_State> state = weak.lock()) {
            onStartup(*state, exchange);
        }
        else {
            exchange.cancel(k_UNKNOWN_COMMAND);
        }
    });
    d_host.serve(k_CONFIGURATION_URL, [weak](Exchange &exchange) {
        if (std::shared_ptr<StartupService_State> state = weak.lock()) {
            onConfiguration(*state, exchange);
        }
        else {
            exchange.cancel(k_UNKNOWN_COMMAND);
        }
    });
}

StartupService::~StartupService()
{
    d_host.serve(k_STARTUP_URL, Host::Handler());
    d_host.serve(k_CONFIGURATION_URL, Host::Handler());
}

void StartupService::setStartupParam(const std::string &startupParam)
{
    std::lock_guard<std::mutex> guard(d_state->mutex);
    d_state->startupParam = startupParam;
}

void StartupService::setBundleSource(int bundleSource)
{
    std::lock_guard<std::mutex> guard(d_state->mutex);
    d_state->bundleSource = bundleSource;
}

void StartupService::setProcessId(int processId)
{
    std::lock_guard<std::mutex> guard(d_state->mutex);
    d_state->processId = processId;
}

std::vector<StartupService::Launch> StartupService::launches() const
{
    std::lock_guard<std::mutex> guard(d_state->mutex);
    return d_state->launches;
}

std::vector<std::string> StartupService::reportedVersions() const
{
    std::lock_guard<std::mutex> guard(d_state->mutex);
    return d_state->versions;
}

int StartupService::numConfigurationRequests() const
{
    std::lock_guard<std::mutex> guard(d_state->mutex);
    return d_state->numConfigurationRequests;
}

}  // namespace ostrel
