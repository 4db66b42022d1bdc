#include <ostrel_resolutionservice.h>

#include <ostrel_bundlefolder.h>
#include <ostrel_host.h>

#include <corvane_request.h>
#include <corvane_resolution.h>
#include <corvane_resolutioncontent.h>
#include <corvane_resolutionerror.h>
#include <corvane_resolveconfigurationresponse.h>
#include <corvane_resolveconfigurationresponseerror.h>
#include <corvane_resolvecontentrequest.h>
#include <corvane_resolvecontentresponse.h>
#include <corvane_resolvecontentresponseerror.h>
#include <corvane_resolvecontentresponsevalue.h>
#include <corvane_resolvedcontentversion.h>
#include <corvane_response.h>

#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>

#include <iostream>
#include <sstream>

namespace ostrel {
namespace {

std::string encoded(const corvane::Response &response, std::string *problem)
{
    std::stringbuf       buffer;
    kofber::BerEncoder   encoder;
    if (encoder.encode(&buffer, response) != 0) {
        *problem = "cannot encode the answer: " + std::string(encoder.loggedMessages());
        return std::string();
    }
    return buffer.str();
}

std::string genericError(const std::string &text, std::string *problem)
{
    *problem = text;
    corvane::Response response;
    response.makeResolveContent().makeError().makeGeneric() = text;
    return encoded(response, problem);
}

// A stable key of one resolution: the hashes it hands out.
std::string resolutionKey(const corvane::ResolveContentResponseValue &value)
{
    std::string joined;
    for (const corvane::Resolution &resolution : value.resolutions()) {
        for (const corvane::ResolvedContentVersion &version : resolution.versions()) {
            joined.append(version.typeData()).append(",");
        }
    }
    return "ostrel-standin-" + std::to_string(std::hash<std::string>()(joined));
}

// The routing layer's kind code of BER content.
const int k_BER_KIND = 2;

bool isBer(const Element &element)
{
    return element.isTyped ? element.contentType == "ber" : element.kind == k_BER_KIND;
}

// What came instead of one "ber" payload, for the log.
std::string describe(const std::vector<Element> &payloads)
{
    std::string text = std::to_string(payloads.size()) + " payload(s)";
    for (std::size_t i = 0; i < payloads.size() && i < 4; ++i) {
        text += i ? ", " : ": ";
        text += payloads[i].isTyped ? "\"" + payloads[i].contentType.substr(0, 64) + "\""
                                    : "kind " + std::to_string(payloads[i].kind);
    }
    return text;
}

}  // close unnamed namespace

const char ResolutionService::k_URL[]        = "hv://kla/BER/201712/1/1";
const char ResolutionService::k_SERVER_URL[] = "hv://kla/BER/204818/1/1";

ResolutionService::ResolutionService(Host &host, const BundleFolder &folder, LogSink log)
: d_host(host)
, d_folder(folder)
, d_log(std::move(log))
{
    if (!d_log) {
        d_log = [](const std::string &line) {
            std::cerr << "ostrel_standin: resolution: " << line << std::endl;
        };
    }
    for (const char *url : {k_URL, k_SERVER_URL}) {
        d_host.serve(url, [this](Exchange &exchange) { handle(exchange); });
    }
}

ResolutionService::~ResolutionService()
{
    for (const char *url : {k_URL, k_SERVER_URL}) {
        d_host.serve(url, Host::Handler());
    }
}

void ResolutionService::handle(Exchange &exchange)
{
    const Message &request = exchange.request();
    std::string    problem;
    std::string    reply;
    if (request.payloads.size() != 1 || !isBer(request.payloads[0])) {
        reply = genericError("a resolution request is one payload of type \"ber\", not "
                                 + describe(request.payloads),
                             &problem);
    }
    else {
        reply = answer(request.payloads[0].data, d_folder, &problem);
    }
    if (!problem.empty()) {
        d_log(problem);
    }
    if (reply.empty()) {
        // Nothing to say in the protocol: the request ends, never hangs.
        exchange.cancel(5);
        return;
    }
    exchange.respond({Element::plain(k_BER_KIND, reply)});
}

std::string ResolutionService::answer(std::string_view    request,
                                      const BundleFolder &folder,
                                      std::string        *problem)
{
    problem->clear();
    corvane::Request decoded;
    {
        std::stringbuf     buffer{std::string(request)};
        kofber::BerDecoder decoder;
        if (decoder.decode(&buffer, &decoded) != 0) {
            return genericError("the request does not decode: "
                                    + std::string(decoder.loggedMessages()),
                                problem);
        }
    }
    if (decoded.isResolveConfigurationValue()) {
        *problem = "configurations are not served";
        corvane::Response response;
        response.makeResolveConfiguration().makeError().makeGeneric() = *problem;
        return encoded(response, problem);
    }
    if (!decoded.isResolveContentValue()) {
        return genericError("the request asks for nothing", problem);
    }
    const corvane::ResolveContentRequest &contents = decoded.resolveContent();
    if (contents.content().size() > std::size_t(k_MAX_CONTENTS)) {
        return genericError("more than " + std::to_string(k_MAX_CONTENTS)
                                + " contents in one request",
                            problem);
    }

    corvane::Response                    response;
    corvane::ResolveContentResponseValue value;
    for (const corvane::ResolutionContent &content : contents.content()) {
        std::string reason;
        const BundleFolder::Bundle *bundle = nullptr;
        if (content.contentType() != corvane::ContentType::e_BUNDLE) {
            reason = "'" + std::string(content.contentName()) + "' is not a bundle";
        }
        else {
            bundle = folder.find(content.contentName(), content.minVersion(), &reason);
        }
        if (!bundle) {
            *problem = "cannot resolve: " + reason;
            response.makeResolveContent().makeError().makeResolution().description() = *problem;
            return encoded(response, problem);
        }
        corvane::ResolvedContentVersion version;
        const std::int64_t id  = (bundle - folder.bundles().data()) + 1;
        version.contentId()    = id;
        version.versionId()    = id;
        version.contentName()  = bundle->name;
        version.contentType()  = corvane::ContentType::e_BUNDLE;
        version.version()      = bundle->version;
        version.typeData()     = bundle->sha;
        value.resolutions().emplace_back().versions().push_back(version);
    }
    value.resolutionKey() = resolutionKey(value);
    response.makeResolveContent().makeValue(value);
    return encoded(response, problem);
}

}  // namespace ostrel
