#ifndef INCLUDED_OSTREL_ANSWERINGSERVICE
#define INCLUDED_OSTREL_ANSWERINGSERVICE

// A service of the stand-in host that answers every request to its URL
// (or a URL it prefixes) with the answers a test set, in order, and can
// answer the latest request again later: the environment information
// ("local://envinfo/foo", a reply map from settings, not final so that
// further replies reach the same request), the alarm service and the
// reference-data gateway ("local://alarmservice", "local://apireq3/").
// The host records every request.
//
// Thread safety: any thread.  Destroy it before its host.
//
//   ostrel::AnsweringService envInfo(host, "local://envinfo/foo",
//                                    {{"{\"Lang\": 2}", false}});
//   envInfo.push({"{\"TimeZone\": \"Europe/Oslo\"}", false});

#include <ostrel_host.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class AnsweringService {
  public:
    struct Answer {
        std::string json;             // the document, as JSON text
        bool        isFinal = true;
        bool        asBson  = true;   // else sent as JSON text
    };

    // Serves `url` on `host` with `answers` (none: the request is left
    // unanswered).
    AnsweringService(Host &host, std::string url, std::vector<Answer> answers);
    AnsweringService(const AnsweringService &) = delete;
    AnsweringService &operator=(const AnsweringService &) = delete;

    // Stops serving the URL.
    ~AnsweringService();

    // Answers the latest request with `answer`: 0, or -1 without one (or
    // when its connection is gone, or the JSON does not convert).
    int push(const Answer &answer);

    // The requests served so far.
    std::vector<Message> requests() const;

    // The payload element of `answer`; false when the JSON does not convert.
    static bool element(Element *result, const Answer &answer);

  private:
    Host                    &d_host;
    const std::string        d_url;
    const std::vector<Answer> d_answers;
    mutable std::mutex       d_mutex;
    std::vector<Message>     d_requests;
    std::optional<Exchange>  d_latest;
};

}  // namespace ostrel

#endif
