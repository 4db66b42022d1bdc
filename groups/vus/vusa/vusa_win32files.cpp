#include <vusa_win32files.h>

#include <vusa_adaptervalueutil.h>
#include <vusa_win32error.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <winbase_changenotify.h>
#include <winbase_lasterror.h>
#include <winbase_shellassoc.h>
#include <winbase_volume.h>
#include <winbase_wait.h>

#include <wincom_itemlist.h>
#include <wincom_shellexecute.h>
#include <wincom_shellfolder.h>

#include <cstdint>
#include <vector>

namespace vusa {
namespace {

std::u16string filesWide(std::string_view text)
{
    std::u16string wide;
    kemb::CharConvertUtf16::utf8ToUtf16(&wide, text);
    return wide;
}

HANDLE filesHandleOf(int value)
{
    return reinterpret_cast<HANDLE>(std::intptr_t(value));
}

int filesIntOf(HANDLE handle)
{
    return int(std::intptr_t(handle));
}

// The UTF-8 string of the NUL-terminated `text`, in `result`'s allocator.
std::pmr::string filesNarrow(kemd::ManagedDatum *result, const WCHAR *text)
{
    std::pmr::string narrow(result->allocator());
    kemb::CharConvertUtf16::utf16ToUtf8(&narrow, std::u16string_view(text));
    return narrow;
}

kemd::Datum filesString(const WCHAR *text, std::size_t capacity, kyrma::Allocator *allocator)
{
    std::size_t length = 0;
    while (length < capacity && text[length]) {
        ++length;
    }
    std::string narrow;
    kemb::CharConvertUtf16::utf16ToUtf8(&narrow, std::u16string_view(text, length));
    return kemd::Datum::copyString(narrow, allocator);
}

}  // close unnamed namespace

// ---- Directory listings

void Win32Files::writeFindData(kemd::ManagedDatum *result, const WIN32_FIND_DATAW &data)
{
    kyrma::Allocator *a    = result->allocator();
    auto              time = [a](const FILETIME &value) {
        return kemd::Datum::createDatetime(AdapterValueUtil::fileTimeToDatetime(value), a);
    };
    auto word = [](DWORD value) { return kemd::Datum::createInteger(std::int32_t(value)); };
    kemd::DatumMapBuilder builder(10, a);
    builder.pushBack("dwFileAttributes", word(data.dwFileAttributes));
    builder.pushBack("ftCreationTime", time(data.ftCreationTime));
    builder.pushBack("ftLastAccessTime", time(data.ftLastAccessTime));
    builder.pushBack("ftLastWriteTime", time(data.ftLastWriteTime));
    builder.pushBack("nFileSizeHigh", word(data.nFileSizeHigh));
    builder.pushBack("nFileSizeLow", word(data.nFileSizeLow));
    builder.pushBack("dwReserved0", word(data.dwReserved0));
    builder.pushBack("dwReserved1", word(data.dwReserved1));
    builder.pushBack("cFileName", filesString(data.cFileName, MAX_PATH, a));
    builder.pushBack("cAlternateFileName", filesString(data.cAlternateFileName, 14, a));
    result->adopt(builder.commit());
}

kemd::Datum Win32Files::findFirstFile(kemd::ManagedDatum *result, std::string_view fileName)
{
    WIN32_FIND_DATAW data{};
    const HANDLE     find = FindFirstFileW(filesWide(fileName).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) {
            Win32Error::setErrorWithSystemMessage(result, "findFirstFile");
        }
        return result->datum();
    }
    kemd::ManagedDatum findData(result->allocator());
    writeFindData(&findData, data);
    kemd::DatumMapBuilder builder(2, result->allocator());
    builder.pushBack("data", findData.release());
    builder.pushBack("handle", kemd::Datum::createInteger(filesIntOf(find)));
    result->adopt(builder.commit());
    return result->datum();
}

kemd::Datum Win32Files::findNextFile(kemd::ManagedDatum *result, int handle)
{
    WIN32_FIND_DATAW data{};
    if (!FindNextFileW(filesHandleOf(handle), &data)) {
        if (GetLastError() != ERROR_NO_MORE_FILES) {
            Win32Error::setErrorWithSystemMessage(result, "findNextFile");
        }
        return result->datum();
    }
    writeFindData(result, data);
    return result->datum();
}

bool Win32Files::findClose(int handle)
{
    return FindClose(filesHandleOf(handle)) != FALSE;
}

// ---- Change notifications and waits

int Win32Files::findFirstChangeNotification(kemd::ManagedDatum *result,
                                            std::string_view    pathName,
                                            bool                watchSubtree,
                                            int                 notifyFilter)
{
    const HANDLE change = FindFirstChangeNotificationW(filesWide(pathName).c_str(),
                                                       watchSubtree ? TRUE : FALSE,
                                                       DWORD(notifyFilter));
    if (change == INVALID_HANDLE_VALUE || change == nullptr) {
        Win32Error::setErrorWithSystemMessage(result, "findFirstChangeNotification");
        return 0;
    }
    return filesIntOf(change);
}

bool Win32Files::findNextChangeNotification(int handle)
{
    return FindNextChangeNotification(filesHandleOf(handle)) != FALSE;
}

bool Win32Files::findCloseChangeNotification(int handle)
{
    return FindCloseChangeNotification(filesHandleOf(handle)) != FALSE;
}

Win32UnsignedLong Win32Files::waitForMultipleObjects(int             count,
                                                     Win32HandleList handles,
                                                     bool            waitAll,
                                                     std::int64_t    milliseconds)
{
    // A count beyond the array would read past it: wait on nothing.
    if (count > 0 && std::size_t(count) > handles.handles.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return Win32UnsignedLong{WAIT_FAILED};
    }
    std::vector<HANDLE> vector;
    for (int i = 0; i < count; ++i) {
        vector.push_back(filesHandleOf(handles.handles[std::size_t(i)]));
    }
    const DWORD number = count > 0 ? DWORD(count) : 0;
    return Win32UnsignedLong{WaitForMultipleObjects(number, number ? vector.data() : nullptr,
                                                    waitAll ? TRUE : FALSE,
                                                    DWORD(std::uint64_t(milliseconds)))};
}

// ---- Attributes, volumes and network names

int Win32Files::getFileAttributes(std::string_view fileName)
{
    return int(GetFileAttributesW(filesWide(fileName).c_str()));
}

std::pmr::string Win32Files::getVolumeNameForVolumeMountPoint(kemd::ManagedDatum *result,
                                                              std::string_view    volumeMountPoint)
{
    WCHAR name[MAX_PATH] = {};
    if (!GetVolumeNameForVolumeMountPointW(filesWide(volumeMountPoint).c_str(), name, MAX_PATH)) {
        return std::pmr::string(result->allocator());
    }
    return filesNarrow(result, name);
}

std::pmr::string Win32Files::getVolumePathName(kemd::ManagedDatum *result, std::string_view fileName)
{
    WCHAR path[MAX_PATH] = {};
    if (!GetVolumePathNameW(filesWide(fileName).c_str(), path, MAX_PATH)) {
        return std::pmr::string(result->allocator());
    }
    return filesNarrow(result, path);
}

std::pmr::string Win32Files::wNetGetUniversalName(kemd::ManagedDatum *result, std::string_view localPath)
{
    alignas(UNIVERSAL_NAME_INFOW) BYTE buffer[1024] = {};
    DWORD size = sizeof buffer;
    if (WNetGetUniversalNameW(filesWide(localPath).c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer,
                              &size) != ERROR_SUCCESS) {
        return std::pmr::string(result->allocator());
    }
    const UNIVERSAL_NAME_INFOW *info = reinterpret_cast<const UNIVERSAL_NAME_INFOW *>(buffer);
    return info->lpUniversalName ? filesNarrow(result, info->lpUniversalName)
                                 : std::pmr::string(result->allocator());
}

// ---- The shell

std::pmr::string Win32Files::shGetFolderPath(kemd::ManagedDatum *result, unsigned int csidl)
{
    WCHAR path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, int(csidl), nullptr, SHGFP_TYPE_CURRENT, path))) {
        return std::pmr::string(result->allocator());
    }
    return filesNarrow(result, path);
}

std::pmr::string Win32Files::assocQueryString(kemd::ManagedDatum *result, std::string_view assoc)
{
    const std::u16string wide  = filesWide(assoc);
    const DWORD          flags = ASSOCF_NOTRUNCATE | ASSOCF_INIT_DEFAULTTOSTAR;
    DWORD                size  = 0;
    AssocQueryStringW(flags, ASSOCSTR_FRIENDLYDOCNAME, wide.c_str(), nullptr, nullptr, &size);
    if (size == 0) {
        return std::pmr::string(result->allocator());
    }
    std::vector<WCHAR> buffer(size, 0);
    if (FAILED(AssocQueryStringW(flags, ASSOCSTR_FRIENDLYDOCNAME, wide.c_str(), nullptr,
                                 buffer.data(), &size))) {
        return std::pmr::string(result->allocator());
    }
    buffer.back() = 0;
    return filesNarrow(result, buffer.data());
}

int Win32Files::openUrlInBrowser(std::string_view url)
{
    return int(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", filesWide(url).c_str(),
                                                       nullptr, nullptr, SW_SHOWNORMAL)));
}

int Win32Files::selectFileInExplorer(std::string_view path)
{
    PIDLIST_ABSOLUTE list   = ILCreateFromPathW(filesWide(path).c_str());
    const HRESULT    result = SHOpenFolderAndSelectItems(list, 0, nullptr, 0);
    ILFree(list);
    return int(result);
}

void Win32Files::playSound(std::string_view fileName)
{
    PlaySoundW(filesWide(fileName).c_str(), nullptr, SND_FILENAME | SND_ASYNC);
}

}  // namespace vusa
