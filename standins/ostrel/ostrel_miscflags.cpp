#include <ostrel_miscflags.h>

#include <ostrel_host.h>

#include <cstdio>
#include <mutex>

namespace ostrel {

struct MiscFlags_State {
    mutable std::mutex mutex;
    MiscFlags::Flags   flags;
    int                numRequests = 0;
};

namespace {

const char k_MISCFLAGS_URL[] = "local://envinfo/miscflags";

void appendQuoted(std::string *json, const std::string &text)
{
    *json += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            *json += '\\';
            *json += c;
        }
        else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            *json += escaped;
        }
        else {
            *json += c;
        }
    }
    *json += '"';
}

}  // close unnamed namespace

MiscFlags::MiscFlags(Host *host)
: d_host(host)
, d_state(std::make_shared<MiscFlags_State>())
{
    std::weak_ptr<MiscFlags_State> weak = d_state;
    d_host->serve(k_MISCFLAGS_URL, [weak](Exchange &exchange) {
        std::shared_ptr<MiscFlags_State> state = weak.lock();
        if (!state) {
            exchange.cancel(4);
            return;
        }
        std::string json;
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            json = toJson(state->flags);
            ++state->numRequests;
        }
        exchange.respond({Element::typed("application/json", json)});
    });
}

MiscFlags::~MiscFlags()
{
    d_host->serve(k_MISCFLAGS_URL, Host::Handler());
}

void MiscFlags::set(const Flags &flags)
{
    std::lock_guard<std::mutex> guard(d_state->mutex);
    d_state->flags = flags;
}

int MiscFlags::numRequests() const
{
    std::lock_guard<std::mutex> guard(d_state->mutex);
    return d_state->numRequests;
}

std::string MiscFlags::toJson(const Flags &flags)
{
    std::string json = "{";
    for (const auto &entry : flags) {
        if (json.size() > 1) {
            json += ',';
        }
        appendQuoted(&json, entry.first);
        json += ':';
        appendQuoted(&json, entry.second);
    }
    return json + "}";
}

}  // namespace ostrel
