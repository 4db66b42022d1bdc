#ifndef INCLUDED_VUSA_WIN32FILES
#define INCLUDED_VUSA_WIN32FILES

// The natives of the Win32 adapter's file, volume and shell methods:
// directory listings (`findFirstFile`, `findNextFile`, `findClose`),
// change notifications and the wait on them, file attributes, volume and
// network names, shell folders and file-type names, opening a document or
// URL, selecting a file in its folder window and playing a sound.  Paths
// are script strings (UTF-8); search and change handles cross as integers
// that the script owns until it closes them.
//
// Find data objects (`writeFindData`) keep their keys in this order:
// "dwFileAttributes", "ftCreationTime", "ftLastAccessTime",
// "ftLastWriteTime" (UTC datetimes to the millisecond), "nFileSizeHigh",
// "nFileSizeLow", "dwReserved0", "dwReserved1" (32-bit words read as
// signed), "cFileName", "cAlternateFileName" (strings).
//
// Errors: `findFirstFile` and `findNextFile` answer null when nothing (more)
// matches and otherwise fail with "<call>, Code: <code>, Message: <text>"
// (`Win32Error::setErrorWithSystemMessage`), as does a refused
// `findFirstChangeNotification`; the other methods report a failure through
// their result (-1, an empty string, an HRESULT or a shell code) and the
// last error.  `waitForMultipleObjects` with a count above the array's
// length waits on nothing: WAIT_FAILED with ERROR_INVALID_PARAMETER.
//
// On this system (see platform/winbase): volumes are mounted file systems,
// there are no network drives (`wNetGetUniversalName` is always empty),
// and change notifications are inotify watches.
//
// Thread safety: the script thread.
//
//   // script: var r = win32.findFirstFile('/tmp/*');
//   //         while (r && ...) { r = win32.findNextFile(h); }

#include <vusa_win32argumentlist.h>
#include <vusa_win32resultconversion.h>

#include <kemd_datum.h>

#include <winbase_findfile.h>
#include <winbase_types.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kemd {
class ManagedDatum;
}

namespace vusa {

struct Win32Files {
    // ---- Directory listings
    static kemd::Datum findFirstFile(kemd::ManagedDatum *result, std::string_view fileName);
    static kemd::Datum findNextFile(kemd::ManagedDatum *result, int handle);
    static bool        findClose(int handle);

    // Replaces `*result`'s value with the find data object of `data`, made
    // in its allocator.
    static void writeFindData(kemd::ManagedDatum *result, const WIN32_FIND_DATAW &data);

    // ---- Change notifications and waits
    static int  findFirstChangeNotification(kemd::ManagedDatum *result,
                                            std::string_view    pathName,
                                            bool                watchSubtree,
                                            int                 notifyFilter);
    static bool findNextChangeNotification(int handle);
    static bool findCloseChangeNotification(int handle);
    static Win32UnsignedLong waitForMultipleObjects(int             count,
                                                    Win32HandleList handles,
                                                    bool            waitAll,
                                                    std::int64_t    milliseconds);

    // ---- Attributes, volumes and network names
    static int              getFileAttributes(std::string_view fileName);
    static std::pmr::string getVolumeNameForVolumeMountPoint(kemd::ManagedDatum *result,
                                                             std::string_view    volumeMountPoint);
    static std::pmr::string getVolumePathName(kemd::ManagedDatum *result, std::string_view fileName);
    static std::pmr::string wNetGetUniversalName(kemd::ManagedDatum *result, std::string_view localPath);

    // ---- The shell
    static std::pmr::string shGetFolderPath(kemd::ManagedDatum *result, unsigned int csidl);
    static std::pmr::string assocQueryString(kemd::ManagedDatum *result, std::string_view assoc);
    static int              openUrlInBrowser(std::string_view url);
    static int              selectFileInExplorer(std::string_view path);
    static void             playSound(std::string_view fileName);
};

}  // namespace vusa

#endif
