#ifndef INCLUDED_KITCOM_WEBSETTINGS
#define INCLUDED_KITCOM_WEBSETTINGS

// The settings bag and the string list the host hands to the web toolkit:
// `IWebSettings2` (named values the toolkit reads through a callback) and
// `IStringEnumerator` (a list of strings read once, then again after a
// reset).
//
//   settings->setBool(u"UnifiedTextCheckerEnabled", true);
//   settings->forEach(&visit, &state);      // visit(name, value, &state)

#include <wincom_unknown.h>
#include <wincom_variant.h>

namespace kitcom {

// {278950FA-A009-4BF2-8572-5918FC1539A7}
inline constexpr IID IID_IWebSettings2 = {
    0x278950FA, 0xA009, 0x4BF2, {0x85, 0x72, 0x59, 0x18, 0xFC, 0x15, 0x39, 0xA7}};
// {5A0E7C01-3B6D-4C2E-9F41-7D2A8C6E1B01} (this system's choice)
inline constexpr IID IID_IWebSettings = {
    0x5A0E7C01, 0x3B6D, 0x4C2E, {0x9F, 0x41, 0x7D, 0x2A, 0x8C, 0x6E, 0x1B, 0x01}};
// {411487F4-DC0B-43FA-87AB-70E0A4D893F1}
inline constexpr IID IID_IStringEnumerator = {
    0x411487F4, 0xDC0B, 0x43FA, {0x87, 0xAB, 0x70, 0xE0, 0xA4, 0xD8, 0x93, 0xF1}};

// Called once per setting, in name order, with the name, a copy of the
// value's bytes (not owned by the callee) and the caller's data.
typedef void (*WebSettingsCallback)(BSTR name, VARIANT value, void *userData);

struct IWebSettings : IUnknown {
    virtual HRESULT setValue(const VARIANT *value)                     = 0;  // 3
    virtual HRESULT setInt(const WCHAR *name, int value)               = 0;  // 4
    virtual HRESULT setDouble(const WCHAR *name, double value)         = 0;  // 5
    virtual HRESULT setBool(const WCHAR *name, bool value)             = 0;  // 6
    virtual HRESULT setString(const WCHAR *name, const WCHAR *value)   = 0;  // 7

  protected:
    ~IWebSettings() = default;
};

struct IWebSettings2 : IWebSettings {
    virtual HRESULT forEach(WebSettingsCallback callback, void *userData) = 0;  // 8

  protected:
    ~IWebSettings2() = default;
};

struct IStringEnumerator : IUnknown {
    virtual HRESULT count(int *count)    = 0;  // 3
    virtual HRESULT next(BSTR *value)    = 0;  // 4: a new string, owned by the caller
    virtual HRESULT reset()              = 0;  // 5

  protected:
    ~IStringEnumerator() = default;
};

inline const IID &comInterfaceId(const IWebSettings *) { return IID_IWebSettings; }
inline const IID &comInterfaceId(const IWebSettings2 *) { return IID_IWebSettings2; }
inline const IID &comInterfaceId(const IStringEnumerator *) { return IID_IStringEnumerator; }

}  // namespace kitcom

#endif
