#ifndef INCLUDED_KITCOM_ASYNCURLLOADER
#define INCLUDED_KITCOM_ASYNCURLLOADER

// URL loading between the web toolkit and the host: the loader interfaces
// the host implements (`IAsyncUrlLoader3` and its bases), the client
// through which the host answers (`IAsyncUrlLoaderClient`), and the two
// records they exchange.
//
// `KitUrlRequest` and `KitUrlResponse` pass only between our own modules:
// natural 64-bit layout, the fields in the toolkit's order.
//
//   client->responseStarted(id, "text/html", 0, &response);
//   client->dataReceived(id, bytes, length);
//   client->loadFinished(id);

#include <wincom_unknown.h>

// One {name, value} pair of NUL-terminated strings.
struct KitUrlHeader {
    const char *name;
    const char *value;
};

// One piece of a request body.
struct KitUrlBodyPiece {
    const char *data;
    int         size;
};

// The toolkit's description of a request (read-only for the host).
struct KitUrlRequest {
    const char            *url;
    const char            *firstPartyForCookies;
    bool                   allowCookies;
    bool                   allowStoredCredentials;
    int                    cachePolicy;
    const char            *httpMethod;
    const KitUrlHeader    *headers;
    int                    headerCount;
    const KitUrlBodyPiece *bodyPieces;
    int                    bodyPieceCount;
    bool                   reportUploadProgress;
    bool                   reportLoadTiming;
    bool                   reportRawHeaders;
    int                    targetType;
    bool                   hasUserGesture;
    int                    requestorID;
    int                    requestorProcessID;
    int                    appCacheHostID;
    bool                   downloadToFile;
    int                    priority;
};

// The host's answer record: zero-filled, then the host sets the named
// fields; the `reserved` fields are the toolkit's and stay 0.
struct KitUrlResponse {
    char                reserved0[16];
    const char         *mimeType;
    char                reserved1[16];
    int                 httpStatusCode;
    const char         *httpStatusText;
    int                 headerCount;
    const KitUrlHeader *headers;
    char                reserved2[24];
    bool                flag;
    char                reserved3[23];
};

namespace kitcom {

// {5A0E7C02-3B6D-4C2E-9F41-7D2A8C6E1B01} (this system's choice)
inline constexpr IID IID_IAsyncUrlLoader = {
    0x5A0E7C02, 0x3B6D, 0x4C2E, {0x9F, 0x41, 0x7D, 0x2A, 0x8C, 0x6E, 0x1B, 0x01}};
// {5A0E7C03-3B6D-4C2E-9F41-7D2A8C6E1B01} (this system's choice)
inline constexpr IID IID_IAsyncUrlLoader2 = {
    0x5A0E7C03, 0x3B6D, 0x4C2E, {0x9F, 0x41, 0x7D, 0x2A, 0x8C, 0x6E, 0x1B, 0x01}};
// {2526C154-9D77-44A5-94B2-2D300E4C4A09}
inline constexpr IID IID_IAsyncUrlLoader3 = {
    0x2526C154, 0x9D77, 0x44A5, {0x94, 0xB2, 0x2D, 0x30, 0x0E, 0x4C, 0x4A, 0x09}};
// {5A0E7C04-3B6D-4C2E-9F41-7D2A8C6E1B01} (this system's choice)
inline constexpr IID IID_IAsyncUrlLoaderClient = {
    0x5A0E7C04, 0x3B6D, 0x4C2E, {0x9F, 0x41, 0x7D, 0x2A, 0x8C, 0x6E, 0x1B, 0x01}};

// Completion of URL loads, implemented by the toolkit.  A request that
// succeeds gets `responseStarted`, `dataReceived` zero or more times and
// `loadFinished`; one that fails gets `loadFailed` alone.
struct IAsyncUrlLoaderClient : IUnknown {
    virtual HRESULT loadFailed(int requestId)                                      = 0;  // 3
    virtual HRESULT responseStarted(int requestId, const char *mimeType, int zero,
                                    const KitUrlResponse *response)                = 0;  // 4
    virtual HRESULT dataReceived(int requestId, const char *data, int length)      = 0;  // 5
    virtual HRESULT loadFinished(int requestId)                                    = 0;  // 6

  protected:
    ~IAsyncUrlLoaderClient() = default;
};

struct IAsyncUrlLoader : IUnknown {
    virtual HRESULT handlesUrl(const char *url, int *handles)                      = 0;  // 3
    virtual HRESULT loadUrl(const char *url, IAsyncUrlLoaderClient *client, int requestId,
                            int unused, int *started)                              = 0;  // 4

  protected:
    ~IAsyncUrlLoader() = default;
};

struct IAsyncUrlLoader2 : IAsyncUrlLoader {
    virtual HRESULT cancel(int requestId, int reason)                              = 0;  // 5
    virtual HRESULT forget(int requestId)                                          = 0;  // 6
    virtual HRESULT loadSynchronously(const char *url, void *buffer, int *length)  = 0;  // 7

  protected:
    ~IAsyncUrlLoader2() = default;
};

struct IAsyncUrlLoader3 : IAsyncUrlLoader2 {
    virtual HRESULT loadRequest(const KitUrlRequest *request, IAsyncUrlLoaderClient *client,
                                int requestId, int unused, int *started)           = 0;  // 8

  protected:
    ~IAsyncUrlLoader3() = default;
};

inline const IID &comInterfaceId(const IAsyncUrlLoaderClient *) { return IID_IAsyncUrlLoaderClient; }
inline const IID &comInterfaceId(const IAsyncUrlLoader *) { return IID_IAsyncUrlLoader; }
inline const IID &comInterfaceId(const IAsyncUrlLoader2 *) { return IID_IAsyncUrlLoader2; }
inline const IID &comInterfaceId(const IAsyncUrlLoader3 *) { return IID_IAsyncUrlLoader3; }

}  // namespace kitcom

#endif
