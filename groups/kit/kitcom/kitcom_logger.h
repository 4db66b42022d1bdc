#ifndef INCLUDED_KITCOM_LOGGER
#define INCLUDED_KITCOM_LOGGER

// The web toolkit's logger interface, which the host implements and hands
// to the toolkit so that the toolkit's log calls become the host's records.
//
// Like every interface of the toolkit library (see kitcom_entrypoints.h),
// operations sit in the slots the toolkit numbers them, after `IUnknown`'s
// three, and return an HRESULT.
//
//   logger->log("layout done", 4);     // toolkit level 4: info
//   int level = 0;
//   logger->getLevel(&level);

#include <wincom_unknown.h>

namespace kitcom {

// {8F17D198-78AA-483F-A8B3-299F0AEF6B45}
inline constexpr IID IID_ILogger = {
    0x8F17D198, 0x78AA, 0x483F, {0xA8, 0xB3, 0x29, 0x9F, 0x0A, 0xEF, 0x6B, 0x45}};

struct ILogger : IUnknown {
    // Logs `message` at the toolkit's level `level` (0 none, 1 fatal, 2
    // error, 3 warning, 4 info, 5 debug, 6 trace).
    virtual HRESULT log(const char *message, int level) = 0;  // 3

    // Writes the toolkit level below which the toolkit need not call `log`.
    virtual HRESULT getLevel(int *level) = 0;  // 4

  protected:
    ~ILogger() = default;
};

inline const IID &comInterfaceId(const ILogger *) { return IID_ILogger; }

}  // namespace kitcom

#endif
