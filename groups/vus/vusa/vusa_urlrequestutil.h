#ifndef INCLUDED_VUSA_URLREQUESTUTIL
#define INCLUDED_VUSA_URLREQUESTUTIL

// The script value of a URL request, as a script URL loader hands it to its
// function: a map of exactly these properties, in this order,
//   "url", "firstPartyForCookies" (strings), "allowCookies",
//   "allowStoredCredentials" (booleans), "cachePolicy" (integer),
//   "httpMethod" (string), "headers" (an object of strings, one property
//   per header in the iteration order of the request's header table),
//   "body" (a new script `Blob` holding a copy of the body; empty, never
//   null, without one), "reportUploadProgress", "reportLoadTiming",
//   "reportRawHeaders" (booleans), "targetType" (integer),
//   "hasUserGesture" (boolean), "requestorID", "requestorProcessID",
//   "appCacheHostID" (integers), "downloadToFile" (boolean), "priority"
//   (integer).
// The toolkit's codes pass through unchanged.
//
// The property names are not copied: they refer to constant names and to
// the header names of the request, so the value may be used only while the
// request lives.  String values are copied into the result's allocator.
// The body object is held by the engine alone: a caller that lets script
// run between building and using the value opens an engine guard
// (`zukp::Engine::beginGuard`) first, so that a collection cannot take it.
//
// Building stops at the first property value that is an error (a string
// too long for a datum); that error is then the result.
//
// Thread safety: the script thread only.
//
//   kemd::ManagedDatum value(&arena);
//   vusa::UrlRequestUtil::toDatum(objectFactory, &value, allocator, request);

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace vust {
class URLRequest;
}
namespace zuki {
class ObjectFactory;
}

namespace vusa {

struct UrlRequestUtil {
    // Fills `*result` (built in its allocator) with the request object of
    // `request`, or with the first error value met, and returns the datum
    // held there.  The body `Blob` is made by `objectFactory`'s creator for
    // it with a call context over `allocator` (null: the default); a
    // factory that makes none ends the process (FATAL, then abort).
    static const kemd::Datum *toDatum(zuki::ObjectFactory      *objectFactory,
                                      kemd::ManagedDatum       *result,
                                      kyrma::Allocator         *allocator,
                                      const vust::URLRequest   &request);
};

}  // namespace vusa

#endif
