#include <vusa_win32clipboardutil.h>

#include <zukt_blueprint.h>
#include <zuku_callutil.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <winbase_global.h>
#include <winbase_lasterror.h>
#include <winbase_volume.h>

#include <winuser_clipboard.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.WIN32CLIPBOARDUTIL");

std::atomic<Win32ClipboardUtil::WriteFunction> s_write{nullptr};

const DWORD k_BI_BITFIELDS = 3;

struct Constant {
    const char *name;
    int         value;
};

const Constant k_CLIPBOARD_FORMATS[] = {{"CF_TEXT", 1},    {"CF_BITMAP", 2},
                                        {"CF_TIFF", 6},    {"CF_OEMTEXT", 7},
                                        {"CF_DIB", 8},     {"CF_UNICODETEXT", 13}};

std::uint32_t readWord(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

void putWord(unsigned char *bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

void putHalf(unsigned char *bytes, std::uint16_t value)
{
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
}

// Writes all `count` bytes; false on the first failure.
bool writeAll(int fd, const unsigned char *bytes, std::size_t count)
{
    const Win32ClipboardUtil::WriteFunction write = s_write.load();
    while (count > 0) {
        const ssize_t done = write ? write(fd, bytes, count) : ::write(fd, bytes, count);
        if (done <= 0) {
            return false;
        }
        bytes += done;
        count -= std::size_t(done);
    }
    return true;
}

std::string withPath(const char *before, const std::string &path, const char *after)
{
    return std::string(before) + path + after;
}

// The error `message` of code 1 in `*result`, logged.
void failLogged(kemd::ManagedDatum *result, const std::string &message)
{
    KIVL_LOG_ERROR << message;
    zuku::CallUtil::setUnspecifiedError(result, message);
}

// A new temporary file "img<hex>.tmp" + `extension`, created exclusively
// with mode 0600, open for writing in `*fd`; its path in `*path`.  False
// (with what path there is) when it cannot be made.
bool openTempFile(int *fd, std::string *path, const char *extension)
{
    // The placeholder only reserves "img<hex>.tmp", and it is gone once the
    // file is made, so a later draw can name a file made before: draw again.
    enum { k_MAX_DRAWS = 100 };
    WCHAR folder[MAX_PATH] = {};
    WCHAR name[MAX_PATH]   = {};
    const DWORD length     = GetTempPathW(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH) {
        path->clear();
        return false;
    }
    kemb::CharConvertUtf16::utf16ToUtf8(path, std::u16string_view(folder, length));
    for (int draw = 0; draw < k_MAX_DRAWS; ++draw) {
        if (GetTempFileNameW(folder, u"img", 0, name) == 0) {
            return false;
        }
        std::string placeholder;
        kemb::CharConvertUtf16::utf16ToUtf8(&placeholder, std::u16string_view(name));
        *path = placeholder + extension;
        *fd   = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const int error = errno;
        unlink(placeholder.c_str());
        if (*fd >= 0 || error != EEXIST) {
            return *fd >= 0;
        }
    }
    return false;
}

// One part of a temporary file's content, with the start of the error
// that a failed write of it gives.
struct TempFilePart {
    const unsigned char *bytes;
    std::size_t          count;
    const char          *failure;   // followed by the path and "\""
};

// Writes `parts` in order into a new temporary file ending in
// `extension`: its path in `*result`, or the first failure's error
// (logged), the file then left as far as it was written.
void writeTempFile(kemd::ManagedDatum                *result,
                   const char                        *extension,
                   std::initializer_list<TempFilePart> parts)
{
    int         fd = -1;
    std::string path;
    if (!openTempFile(&fd, &path, extension)) {
        failLogged(result, withPath("Unable to open temp file \"", path, "\" for writing"));
        return;
    }
    bool written = true;
    for (const TempFilePart &part : parts) {
        if (!writeAll(fd, part.bytes, part.count)) {
            failLogged(result, withPath(part.failure, path, "\""));
            written = false;
            break;
        }
    }
    if (written) {
        result->adopt(kemd::Datum::copyString(path, result->allocator()));
    }
    close(fd);
}

// The open clipboard's walk for `format`: true when it is there.
bool hasFormat(UINT format)
{
    for (UINT f = EnumClipboardFormats(0); f != 0; f = EnumClipboardFormats(f)) {
        if (f == format) {
            return true;
        }
    }
    return false;
}

}  // close unnamed namespace

Win32ClipboardUtil::Win32ClipboardUtil(zukp::Engine *engine, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
}

void Win32ClipboardUtil::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Win32ClipboardUtil");
    blueprint->addMethod("createPngFileFromClipboard",
                         bindAdapterMethod(&Win32ClipboardUtil::createPngFileFromClipboard));
    blueprint->addMethod("createBmpFileFromClipboard",
                         bindAdapterMethod(&Win32ClipboardUtil::createBmpFileFromClipboard));
    blueprint->addMethod("getClipboardDataString",
                         bindAdapterMethod(&Win32ClipboardUtil::getClipboardDataString));
    blueprint->addMethod("setClipboardDataString",
                         bindAdapterMethod(&Win32ClipboardUtil::setClipboardDataString));
    for (const Constant &constant : k_CLIPBOARD_FORMATS) {
        blueprint->addConstant(constant.name, kemd::Datum::createInteger(constant.value));
    }
}

kemd::Datum Win32ClipboardUtil::createPngFileFromClipboard(kemd::ManagedDatum *result)
{
    if (!OpenClipboard(GetClipboardOwner())) {
        failLogged(result, "Unable to open clipboard.");
        return result->datum();
    }
    const UINT png = RegisterClipboardFormatA("png");
    if (png == 0 || !hasFormat(png)) {
        CloseClipboard();
        return result->datum();
    }
    const HANDLE data  = GetClipboardData(png);
    const void  *bytes = data ? GlobalLock(data) : nullptr;
    if (!bytes) {
        CloseClipboard();
        return result->datum();
    }
    writeTempFile(result, ".png",
                  {{static_cast<const unsigned char *>(bytes), GlobalSize(data),
                    "Unable to write to temp file \""}});
    GlobalUnlock(data);
    CloseClipboard();
    return result->datum();
}

bool Win32ClipboardUtil::bmpLayout(unsigned char        header[54],
                                   std::size_t         *pixels,
                                   std::size_t         *pixelCount,
                                   const unsigned char *dib,
                                   std::size_t          size)
{
    if (size < 40) {
        return false;
    }
    const std::uint32_t width       = readWord(dib + 4);
    const std::uint32_t height      = readWord(dib + 8);
    const std::uint16_t bitCount    = std::uint16_t(dib[14] | dib[15] << 8);
    const std::uint32_t compression = readWord(dib + 16);
    const std::uint32_t imageSize   = readWord(dib + 20);
    const std::uint32_t colorsUsed  = readWord(dib + 32);
    std::uint64_t       entries     = 0;
    if (bitCount == 1 || bitCount == 4 || bitCount == 8) {
        entries = colorsUsed ? colorsUsed : std::uint64_t(1) << bitCount;
    }
    else if ((bitCount == 16 || bitCount == 32) && compression == k_BI_BITFIELDS) {
        entries = 3;
    }
    // In 64 bits: a header's claims cannot wrap around.
    const std::uint64_t start = 40 + entries * 4;
    if (start > size || imageSize > size - start) {
        return false;
    }
    std::memset(header, 0, 54);
    header[0] = 'B';
    header[1] = 'M';
    putWord(header + 10, 54);
    putWord(header + 14, 40);
    putWord(header + 18, width);
    putWord(header + 22, height);
    putHalf(header + 26, 1);
    putHalf(header + 28, bitCount);
    *pixels     = std::size_t(start);
    *pixelCount = imageSize;
    return true;
}

kemd::Datum Win32ClipboardUtil::createBmpFileFromClipboard(kemd::ManagedDatum *result)
{
    if (!OpenClipboard(GetClipboardOwner())) {
        return result->datum();
    }
    const HANDLE data = hasFormat(CF_DIB) ? GetClipboardData(CF_DIB) : nullptr;
    const auto  *dib  = data ? static_cast<const unsigned char *>(GlobalLock(data)) : nullptr;
    if (!dib) {
        CloseClipboard();
        return result->datum();
    }
    unsigned char header[54];
    std::size_t   pixels = 0, pixelCount = 0;
    if (!bmpLayout(header, &pixels, &pixelCount, dib, GlobalSize(data))) {
        KIVL_LOG_WARN << "The clipboard's DIB claims more than its " << GlobalSize(data) << " bytes";
        GlobalUnlock(data);
        CloseClipboard();
        return result->datum();
    }
    writeTempFile(result, ".bmp",
                  {{header, 14, "Unable to write file header to temp file \""},
                   {header + 14, 40, "Unable to write bitmap header to temp file \""},
                   {dib + pixels, pixelCount, "Unable to write bitmap data to temp file \""}});
    GlobalUnlock(data);
    CloseClipboard();
    return result->datum();
}

bool Win32ClipboardUtil::readText(std::string *text,
                                  unsigned int format,
                                  const char  *bytes,
                                  std::size_t  available)
{
    if (available == 0 && (format == CF_TEXT || format == CF_UNICODETEXT)) {
        text->clear();
        return true;
    }
    if (format == CF_TEXT) {
        const void *end = std::memchr(bytes, 0, available);
        text->assign(bytes, end ? static_cast<const char *>(end) : bytes + available);
        return true;
    }
    if (format != CF_UNICODETEXT) {
        return false;
    }
    std::u16string wide;
    for (std::size_t i = 0; i + 1 < available; i += 2) {
        char16_t unit;
        std::memcpy(&unit, bytes + i, 2);
        if (unit == 0) {
            break;
        }
        wide.push_back(unit);
    }
    text->clear();
    return kemb::CharConvertUtf16::utf16ToUtf8(text, std::u16string_view(wide)) == 0;
}

kemd::Datum Win32ClipboardUtil::getClipboardDataString(kemd::ManagedDatum *result,
                                                       unsigned int        format,
                                                       unsigned int        address)
{
    if (format != CF_TEXT && format != CF_UNICODETEXT) {
        return result->datum();
    }
    const char       *bytes     = reinterpret_cast<const char *>(std::uintptr_t(address));
    const std::size_t available = winbase::GlobalMemoryUtil::lockedBytesAt(bytes);
    if (available == 0) {
        KIVL_LOG_WARN << "No locked clipboard memory at " << address;
        return result->datum();
    }
    std::string text;
    if (!readText(&text, format, bytes, available)) {
        KIVL_LOG_WARN << "The clipboard's text at " << address << " is not valid UTF-16";
        return result->datum();
    }
    result->adopt(kemd::Datum::copyString(text, result->allocator()));
    return result->datum();
}

void Win32ClipboardUtil::setClipboardDataString(unsigned int format, std::string_view text)
{
    std::u16string wide;
    std::size_t    size;
    const void    *source;
    if (format == CF_TEXT) {
        size   = text.size() + 1;
        source = text.data();
    }
    else if (format == CF_UNICODETEXT) {
        kemb::CharConvertUtf16::utf8ToUtf16(&wide, text);
        size   = (wide.size() + 1) * 2;
        source = wide.data();
    }
    else {
        return;
    }
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    void         *bytes = block ? GlobalLock(block) : nullptr;
    if (!bytes) {
        KIVL_LOG_WARN << "No global memory for " << size << " bytes of clipboard text";
        return;
    }
    // Asked zero-filled: the terminator is there already.
    std::memcpy(bytes, source, format == CF_TEXT ? text.size() : wide.size() * 2);
    GlobalUnlock(block);
    if (!SetClipboardData(format, block)) {
        // Refused: the block is still ours.
        KIVL_LOG_WARN << "SetClipboardData refused the text, error " << GetLastError();
        GlobalFree(block);
    }
}

void Win32ClipboardUtil::setWriteFunction(WriteFunction write)
{
    s_write.store(write);
}

}  // namespace vusa
