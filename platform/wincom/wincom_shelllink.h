#ifndef INCLUDED_WINCOM_SHELLLINK
#define INCLUDED_WINCOM_SHELLLINK

// The shell's link objects (shortcuts): `CoCreateInstance` of
// `CLSID_ShellLink` gives an object with `IShellLinkW` and `IPropertyStore`
// that keeps a target path, arguments, an icon location, a description, a
// working directory and its properties.  Getters copy at most `cch` - 1
// characters and a terminator; `GetPath` answers S_FALSE with an empty
// text when no path was set.  Nothing is written to disk.
//
// Tests watch and steer links through `wincom::ShellLinkTestHook`: a
// journal of the operations made on links, operations made to fail, links
// made without a property store and the count of live links.
//
// Thread safety: a link is used by one thread at a time; the hook's state
// is per thread (the thread that creates and uses the links).
//
//   IShellLinkW *link = nullptr;
//   CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
//                    reinterpret_cast<void **>(&link));
//   link->SetPath(u"/usr/bin/app");
//   link->Release();

#include <wincom_unknown.h>

#include <winbase_types.h>

#include <string>
#include <vector>

// The file data `GetPath` can fill; links here never fill it (pass null).
struct WIN32_FIND_DATAW;

// {4B1F0A2E-7C63-4D35-9A0E-2F5D8C6B1A01} (chosen by this layer)
inline constexpr CLSID CLSID_ShellLink = {
    0x4B1F0A2E, 0x7C63, 0x4D35, {0x9A, 0x0E, 0x2F, 0x5D, 0x8C, 0x6B, 0x1A, 0x01}};

// {4B1F0A2E-7C63-4D35-9A0E-2F5D8C6B1A02} (chosen by this layer)
inline constexpr IID IID_IShellLinkW = {
    0x4B1F0A2E, 0x7C63, 0x4D35, {0x9A, 0x0E, 0x2F, 0x5D, 0x8C, 0x6B, 0x1A, 0x02}};

// `GetPath` flags.
inline constexpr DWORD SLGP_SHORTPATH = 0x1;
inline constexpr DWORD SLGP_UNCPRIORITY = 0x2;
inline constexpr DWORD SLGP_RAWPATH   = 0x4;

struct IShellLinkW : IUnknown {
    virtual HRESULT GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW *pfd, DWORD fFlags) = 0;
    virtual HRESULT GetDescription(LPWSTR pszName, int cch)                            = 0;
    virtual HRESULT SetDescription(LPCWSTR pszName)                                    = 0;
    virtual HRESULT GetWorkingDirectory(LPWSTR pszDir, int cch)                        = 0;
    virtual HRESULT SetWorkingDirectory(LPCWSTR pszDir)                                = 0;
    virtual HRESULT GetArguments(LPWSTR pszArgs, int cch)                              = 0;
    virtual HRESULT SetArguments(LPCWSTR pszArgs)                                      = 0;
    virtual HRESULT GetIconLocation(LPWSTR pszIconPath, int cch, int *piIcon)          = 0;
    virtual HRESULT SetIconLocation(LPCWSTR pszIconPath, int iIcon)                    = 0;
    virtual HRESULT SetPath(LPCWSTR pszFile)                                           = 0;

  protected:
    ~IShellLinkW() = default;
};

inline const IID &comInterfaceId(const IShellLinkW *) { return IID_IShellLinkW; }

namespace wincom {

// The class creator of `CLSID_ShellLink`.
HRESULT createShellLink(REFIID riid, void **ppv);

struct ShellLinkTestHook {
    // The operations made on this thread's links since the last `reset`, by
    // their names ("SetPath", "SetValue", "Commit", ...), in order.
    static const std::vector<std::string> &journal();

    // The next call of the operation `name` on this thread fails with
    // E_FAIL ("create" fails the next creation with E_OUTOFMEMORY).
    static void failNext(const std::string &name);

    // Links created on this thread from now on answer no `IPropertyStore`.
    static void withoutPropertyStore(bool without);

    // Clears the journal, the failures and the property-store setting.
    static void reset();

    // Links alive in the process.
    static long liveLinks();
};

}  // namespace wincom

#endif
