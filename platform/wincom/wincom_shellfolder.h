#ifndef INCLUDED_WINCOM_SHELLFOLDER
#define INCLUDED_WINCOM_SHELLFOLDER

// The user's special folders by their shell numbers, found where the XDG
// base-directory and user-directory conventions put them:
// - `CSIDL_PROFILE`: the home ($HOME, else the password database's);
// - `CSIDL_APPDATA`: $XDG_CONFIG_HOME, else home/.config;
// - `CSIDL_LOCAL_APPDATA`: $XDG_DATA_HOME, else home/.local/share;
// - `CSIDL_PERSONAL`: $XDG_DOCUMENTS_DIR, else home/Documents;
// - `CSIDL_DESKTOPDIRECTORY`: $XDG_DESKTOP_DIR, else home/Desktop.
// A variable that is set but not an absolute path is ignored, as the
// conventions say.  With `CSIDL_FLAG_CREATE` the folder is made when it is
// missing.
//
// Thread safety: any thread (the environment is read, not changed).
//
//   WCHAR path[MAX_PATH];
//   if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, path)))
//       ...

#include <wincom_unknown.h>

#include <winbase_types.h>

inline constexpr int CSIDL_PERSONAL         = 0x0005;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_APPDATA          = 0x001a;
inline constexpr int CSIDL_LOCAL_APPDATA    = 0x001c;
inline constexpr int CSIDL_PROFILE          = 0x0028;
inline constexpr int CSIDL_FLAG_CREATE      = 0x8000;

inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;
inline constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// The folder `csidl` (with optional flags) into `pszPath`, a buffer of
// `MAX_PATH` characters: S_OK; E_INVALIDARG for a null buffer or a folder
// number not listed above; E_FAIL when the home is unknown, the path is
// not valid UTF-8 or does not fit, or the folder cannot be made.  The
// window, token and type arguments are not used.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);

#endif
