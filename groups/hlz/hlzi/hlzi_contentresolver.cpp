/*
 * Asks a service which bundle versions belong to the wanted contents and turns its answer into an
 * `hlzt::Resolution`. `resolveContents` fills a request from the options, encodes it as BER into a
 * blob and gives it to the transport with a handler. The handler passes the reply to
 * `handleResponse`, which decodes it, sorts out the failures and keeps one bundle per name and
 * major version. Errors up to sending come back as a return code and a text; errors in the reply
 * go to the failure callback.
 */
#include <hlzi_contentresolver.h>

#include <corvane_request.h>
#include <corvane_response.h>

#include <hlzp_transport.h>
#include <hlzt_resolution.h>
#include <hlzt_resolveroptions.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>
#include <kuwb_blob.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_outblobstreambuf.h>
#include <kyrma_defaultallocator.h>

#include <cctype>
#include <set>
#include <sstream>

namespace hlzi {
namespace {

KIVL_LOG_SET_CATEGORY("HLZI.CONTENTRESOLVER");

template <class TYPE>
std::string printed(const TYPE &value)
{
    std::ostringstream out;
    value.print(out, 0, -1);
    return out.str();
}

// The text of a service error.
std::string errorText(const corvane::ResolveContentResponseError &error)
{
    // The default case covers an error with neither alternative selected, so the report still has
    // some text.
    switch (error.selectionId()) {
      case corvane::ResolveContentResponseError::e_SELECTION_ID_GENERIC:
        return std::string(error.generic());
      case corvane::ResolveContentResponseError::e_SELECTION_ID_RESOLUTION:
        return std::string(error.resolution().description());
      default:
        return "(* UNDEFINED *)";
    }
}

// Logs `message` at ERROR and reports it.
void reportFailure(const ContentResolver::FailureCallback &failure,
                   const std::string                      &message)
{
    KIVL_LOG_ERROR << message;
    failure(message);
}

}  // close unnamed namespace

// The factory and the transport are kept as plain pointers, so they must outlive the calls that
// use them.
ContentResolver::ContentResolver(kuwb::BlobBufferFactory *factory,
                                 hlzp::Transport         *transport,
                                 kyrma::Allocator        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_transport_p(transport)
{
}

// Gives 0 when the request was handed over, -1 when encoding failed and -2 when the transport
// returned nonzero. On -1 and -2 `*error` is set and this method itself calls neither callback.
int ContentResolver::resolveContents(std::string                 *error,
                                     const Contents              &contents,
                                     const SuccessCallback       &success,
                                     const FailureCallback       &failure,
                                     const hlzt::ResolverOptions &options) const
{
    kemma::LocalSequentialAllocator<512> local;
    corvane::Request                     request(&local);
    buildRequest(contents, &request, options);
    KIVL_LOG_TRACE << "Sending resolve request: " << printed(request);

    // Both the request and the payload take memory from `local`, so they are declared after it and
    // destroyed before it; they last no longer than this call.
    kuwb::Blob payload(d_factory_p, &local);
    {
        // The block ends the stream buffer before the payload is sent, so nothing is still writing
        // to the blob by then.
        kuwb::OutBlobStreamBuf streamBuf(&payload);
        kofber::BerEncoder     encoder(nullptr, &local);
        if (encoder.encode(&streamBuf, request) != 0) {
            // The encoder's details go to the log only; the caller gets the short text.
            KIVL_LOG_ERROR << "Failed to encode corvane ResolveContentRequest: "
                           << "BER encoder failed: "
                           << encoder.loggedMessages();
            *error = "Failed to encode corvane ResolveContentRequest.";
            return -1;
        }
    }
    // The callbacks are captured by value because the reply may come after this method has
    // returned and the caller's objects are gone. `this` is not captured, so the handler does not
    // depend on the resolver's lifetime.
    const hlzp::Transport::ResponseCallback handler =
        [success, failure](const kemd::Datum &status, const kuwb::Blob &data) {
            handleResponse(status, data, success, failure);
        };
    kemd::ManagedDatum status(d_allocator_p);
    // `getServerContent` has two effects: it picks the path here and is also set in the request's
    // options by `buildRequest`.
    const int          rc = d_transport_p->sendTo(
        &status, options.getServerContent ? k_SERVER_PATH : k_PATH, payload, 2,
        options.transportOptions.datum(), handler);
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to send resolution request" << ", Code: "
                       << rc << ", Status: " << printed(status);
        *error = "Failed to send resolution request to corvane";
        return -2;
    }
    return 0;
}

void ContentResolver::buildRequest(const Contents              &contents,
                                   corvane::Request            *request,
                                   const hlzt::ResolverOptions &options)
{
    corvane::ResolveContentRequest &r = request->makeResolveContent();
    // `std::optional` does not pass an allocator on to its value, so each `emplace` below gets the
    // request's allocator explicitly.
    const auto allocator              = r.get_allocator();
    // An empty key counts as not given: the optional field stays absent instead of being sent as
    // an empty string. The next two keys follow the same rule.
    if (!options.resolutionKey.empty()) {
        r.resolutionKey().emplace(options.resolutionKey, allocator);
    }
    if (!options.cacheVerifyKey.empty()) {
        r.cacheVerifyKey().emplace(options.cacheVerifyKey, allocator);
    }
    if (!options.configurationResolutionKey.empty()) {
        r.configurationResolutionKey().emplace(
            options.configurationResolutionKey, allocator);
    }
    // When the option is off the field is left at its default rather than set to false.
    if (options.getConfigurations) {
        r.getConfigurations() = true;
    }
    corvane::ResolveOptions &o = r.options();
    o.traceResolution()        = options.traceResolution;
    o.getDevContent()          = options.getDevContent;
    o.getDebugContent()        = options.getDebugContent;
    o.getServerContent()       = options.getServerContent;
    for (const auto &entry : options.augmentations) {
        // `a` stays valid through the inner loop because only its own `dependencies` grow there;
        // `augmentation` grows again only in the next round, when a new reference is taken. The
        // same holds for `t`.
        corvane::ResolutionAugmentation &a = o.augmentation().emplace_back();
        a.contentName()                    = entry.first;
        a.contentType()                    = corvane::ContentType::e_BUNDLE;
        a.version()                        = entry.second.version;
        for (const auto &dependency : entry.second.dependencies) {
            corvane::AugmentationDependencyTarget &t =
                a.dependencies().emplace_back();
            t.name()       = dependency.first;
            t.minVersion() = dependency.second;
            t.type()       = corvane::ContentType::e_BUNDLE;
        }
    }
    // An absent list and an empty one differ: without a list no `userOverride` is made, while an
    // empty list makes one that has no entries.
    if (options.tolmOverrides) {
        corvane::RestrictedUserOverride &u =
            o.userOverride().emplace(allocator);
        for (const hlzt::ResolverOptions::Override &entry :
             *options.tolmOverrides) {
            corvane::TolmValue &value = u.tolmOverrides().emplace_back();
            value.classValue()        = entry.classValue;
            value.id()                = entry.id;
        }
    }
    r.content().assign(contents.begin(), contents.end());
}

void ContentResolver::handleResponse(const kemd::Datum     &status,
                                     const kuwb::Blob      &payload,
                                     const SuccessCallback &success,
                                     const FailureCallback &failure)
{
    // A transport error ends here, before the payload is looked at. It goes to the callback
    // without being logged in this method, unlike the failures below, which use `reportFailure`.
    if (status.type() == kemd::Datum::e_ERROR) {
        failure("Encountered an unknown error when communicating with "
                "corvane(s) to resolve bundle: "
                + std::string(status.theError().message()));
        return;
    }
    KIVL_LOG_DEBUG << "Received resolution response, Status: "
                   << printed(status);

    kemma::LocalSequentialAllocator<256> local;
    corvane::Response                    response(&local);
    {
        kuwb::InBlobStreamBuf streamBuf(&payload);
        kofber::BerDecoder    decoder(nullptr, &local);
        // The checks from here on go from the outside in, since each level can be read only once
        // the one around it is known: decoded at all, the right kind of response, not an error,
        // and a value present.
        if (decoder.decode(&streamBuf, &response) != 0) {
            reportFailure(failure, "Failed to decode corvane response: "
                                   "BER decoder failed: "
                                       + std::string(decoder.loggedMessages()));
            return;
        }
    }
    KIVL_LOG_TRACE << "Response payload: " << printed(response);

    if (!response.isResolveContentValue()) {
        reportFailure(failure,
                      std::string("Got unexpected response from corvane, "
                                  "expecting ResolveContentResponse, got ")
                          + (response.isResolveConfigurationValue()
                                 ? "resolveConfiguration"
                                 : "(* UNDEFINED *)"));
        return;
    }
    const corvane::ResolveContentResponse &answer = response.resolveContent();
    // Checked before the missing value, so that the service's own error text is reported and not
    // the general "empty response".
    if (answer.isErrorValue()) {
        reportFailure(failure, "Got error response from corvane: "
                                   + errorText(answer.error()));
        return;
    }
    if (!answer.isValueValue()) {
        // Neither value nor error: nothing to read as a resolution.
        reportFailure(failure, "Got empty response from corvane: neither "
                               "value nor error");
        return;
    }
    const corvane::ResolveContentResponseValue &value = answer.value();
    // The trace is optional and must be tested before it is dereferenced.
    if (value.trace()) {
        KIVL_LOG_TRACE << "Resolve trace:" << printed(*value.trace());
    }
    KIVL_LOG_DEBUG << "ResolveContents: " << printed(value);

    hlzt::Resolution resolution;
    resolution.versionResolutionKey = value.resolutionKey();
    // Declared outside both loops, so a bundle listed under several resolutions is still taken
    // once.
    std::set<std::string> taken;
    for (const corvane::Resolution &r : value.resolutions()) {
        for (const corvane::ResolvedContentVersion &w : r.versions()) {
            // Other content types are skipped with a warning and do not fail the resolution. This
            // comes before the key is made, so a skipped entry cannot take the place of a bundle
            // with the same name.
            if (w.contentType() != corvane::ContentType::e_BUNDLE) {
                std::ostringstream type;
                type << w.contentType();
                KIVL_LOG_WARN << "Dependency '" << w.contentName()
                              << "' of Content Type: '" << type.str()
                              << "' is not supported by hlzi::ContentResolver,"
                                 " skipping this dependency.";
                continue;
            }
            std::string key;
            versionKey(&key, w);
            // The first entry of a key wins. With "lib" at 1.4.0, 1.2.0 and 2.0.0 the keys are
            // "lib-1", "lib-1" and "lib-2", so 1.4.0 and 2.0.0 stay and 1.2.0 is dropped,
            // whichever of the two is newer.
            if (!taken.insert(key).second) {
                continue;
            }
            hlzt::ResolvedBundle &bundle = resolution.versions.emplace_back();
            bundle.name                  = w.contentName();
            bundle.ratedVersion          = w.version();
            bundle.hash                  = w.typeData();
        }
    }
    if (value.configurationResolutionKey()) {
        resolution.configurationResolutionKey =
            *value.configurationResolutionKey();
    }
    if (value.configurationResolutions()) {
        for (const corvane::ResolvedConfiguration &c :
             value.configurationResolutions()->configurations()) {
            // Copies the whole range of bytes, so data with a zero byte inside is not cut short.
            resolution.configurations.emplace_back(c.data().begin(),
                                                   c.data().end());
        }
    }
    resolution.cacheValid = value.cacheValid();
    // Every failure above returns, so one reply leads to one callback, either this or `failure`.
    success(resolution);
}

// Makes the key "name-major" by which `handleResponse` finds duplicates: "lib" at "1.4.0" gives
// "lib-1".
void ContentResolver::versionKey(std::string                           *key,
                                 const corvane::ResolvedContentVersion &version)
{
    const std::string_view text(version.version());
    // Without a dot `find` gives `npos` and `substr` takes the whole text, so "7" has the major
    // version "7".
    std::string_view       major = text.substr(0, text.find('.'));

    // Decimal parsing: leading blanks, a sign, then at least one digit.
    std::size_t i = 0;
    // The cast matters: `std::isspace` and `std::isdigit` are undefined for negative values, which
    // a plain `char` above 127 can be.
    while (i < major.size() && std::isspace(static_cast<unsigned char>(major[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < major.size() && (major[i] == '+' || major[i] == '-')) {
        negative = major[i] == '-';
        ++i;
    }
    bool digits  = false;
    bool nonZero = false;
    // Stops at the first character that is not a digit and ignores the rest, so "2beta" passes as
    // valid.
    for (; i < major.size() && std::isdigit(static_cast<unsigned char>(major[i]));
         ++i) {
        digits  = true;
        nonZero = nonZero || major[i] != '0';
    }
    // Text without a digit and negative numbers are refused, so "x.1" and "-1.0" fall back to 1,
    // while "-0" is let through because no digit other than 0 was seen.
    if (major.empty() || !digits || (negative && nonZero)) {
        KIVL_LOG_WARN << "Invalid major version '" << major << "' of bundle '"
                      << version.contentName() << "' version '" << text
                      << "', will use 1 as major version.";
        // From here the entry shares its key with a real version 1 of the same bundle, and only
        // the first of them listed is kept.
        major = "1";
    }
    key->assign(version.contentName());
    *key += '-';
    // The text of the major version is used and not its number, so "02" and "2" make different
    // keys.
    key->append(major);
}

}  // namespace hlzi
