/*
 * Registers a handler with the host that records the request, keeps its exchange as the latest,
 * and then responds with the configured answers in order. A later push responds through a copy of
 * that kept exchange, so it reaches the most recent request only. One mutex guards the record and
 * the latest exchange, while the answers are const and read without it.
 */
#include <ostrel_answeringservice.h>

#include <ostrel_document.h>

namespace ostrel {

AnsweringService::AnsweringService(Host &host, std::string url, std::vector<Answer> answers)
: d_host(host)
, d_url(std::move(url))
, d_answers(std::move(answers))
{
    d_host.serve(d_url, [this](Exchange &exchange) {
        {
            // The lock ends before the answers go out, so respond never runs with the mutex held.
            std::lock_guard<std::mutex> guard(d_mutex);
            d_requests.push_back(exchange.request());
            d_latest = exchange;
        }
        for (const Answer &answer : d_answers) {
            Element payload;
            // An answer that does not convert is skipped, and those after it still go out.
            if (element(&payload, answer)) {
                exchange.respond({payload}, answer.isFinal);
            }
        }
    });
}

AnsweringService::~AnsweringService()
{
    // The handler captured this, so an empty one replaces it before the members go.
    d_host.serve(d_url, Host::Handler());
}

int AnsweringService::push(const Answer &answer)
{
    std::optional<Exchange> latest;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        latest = d_latest;
    }
    Element payload;
    if (!latest || !element(&payload, answer)) {
        return -1;
    }
    return latest->respond({payload}, answer.isFinal);
}

std::vector<Message> AnsweringService::requests() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_requests;
}

bool AnsweringService::element(Element *result, const Answer &answer)
{
    if (!answer.asBson) {
        *result = Element::typed("application/json", answer.json);
        return true;
    }
    std::string bson;
    if (!Document::bsonFromJson(&bson, answer.json)) {
        return false;
    }
    *result = Element::typed("application/bson", bson);
    return true;
}

}  // namespace ostrel
