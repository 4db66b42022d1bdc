#include <vusm_win32conversion.h>

#include <vibu_memoryregionwalker.h>
#include <vibu_procmemoryutil.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zuku_valueconverter.h>
#include <zukt_conversionexception.h>

#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>

#include <kemma_localsequentialallocator.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datumconvertutil.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <kemb_charconvertutf16.h>

#include <kyrma_defaultallocator.h>

#include <wincom_dragdrop.h>
#include <wincom_guidstring.h>
#include <wincom_propvariant.h>

#include <wingdi_surface.h>

#include <winuser_input.h>
#include <winuser_messagenumbers.h>
#include <winuser_position.h>

#include <winbase_dwmtypes.h>
#include <winbase_lasterror.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vusm {
namespace {

// ---- Reading

bool holdsError(const kemd::ManagedDatum *result)
{
    return result->datum().type() == kemd::Datum::e_ERROR;
}

// Runs `body` with a reader of `value` at `path` whose temporaries live on
// the stack; a binding-layer failure becomes the error in `*result`.
template <class BODY>
void readGuarded(kemd::ManagedDatum     *result,
                 const kemd::Datum      &value,
                 const meft::ObjectPath *path,
                 BODY                  &&body)
{
    kemma::LocalSequentialAllocator<512> arena(result->allocator());
    try {
        const zuku::Reader reader(&arena, value, path);
        body(reader);
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionErrorDatum(result, exception);
    }
}

// Structures are read from maps and script objects only.
void requireObject(const zuku::Reader &reader)
{
    if (reader.type() != zuku::Reader::e_MAP) {
        reader.asScriptObject();  // raises "object" for anything else
    }
}

// A member of a POINT, RECT, MARGINS or colour: the datum conversion's
// int, which takes a floating-point number within its relative tolerance
// of a whole one (2.000001 reads as 2).
int strictInt(const zuku::Reader &reader, const char *key)
{
    const zuku::Reader member = reader.property(key);
    int                value  = 0;
    if (0 != kemd::DatumConvertUtil::toInt(&value, member.value())) {
        member.throwExpected("int");
    }
    return value;
}

LONG strictInt64Low(const zuku::Reader &reader, const char *key)
{
    return LONG(std::uint32_t(std::uint64_t(reader.property(key).toInt64())));
}

// The lenient reads of INPUT: a failure leaves 0.
int lenientInt(const zuku::Reader &reader, const char *key)
{
    int value = 0;
    if (0 != kemd::DatumConvertUtil::toInt(&value, reader.property(key).value())) {
        value = 0;
    }
    return value;
}

std::uint32_t lenientInt64Low(const zuku::Reader &reader, const char *key)
{
    std::int64_t value = 0;
    if (0 != kemd::DatumConvertUtil::toInt64(&value, reader.property(key).value())) {
        value = 0;
    }
    return std::uint32_t(std::uint64_t(value));
}

HWND handleFromWord(std::int64_t value)
{
    // The low 32 bits, sign-extended: the special handles (-1, -2, -3)
    // keep their meaning whichever way a script wrote them.
    return reinterpret_cast<HWND>(
        static_cast<LONG_PTR>(std::int32_t(std::uint32_t(std::uint64_t(value)))));
}

// The handle read shared by the two public forms; a non-number throws.
void readHandle(kemd::ManagedDatum        *result,
                HWND                      *out,
                const zuku::Reader        &reader,
                const meft::UserTypeNamer &namer)
{
    const std::int64_t value = reader.toInt64();
    if (value < -2147483648LL || value > 4294967295LL) {
        meft::DatumConversionUtil::setTypeError(result, "int", reader.value(), reader.path(),
                                                namer);
        return;
    }
    *out = handleFromWord(value);
}

void readInputKeys(INPUT *out, const zuku::Reader &reader)
{
    switch (out->type) {
      case INPUT_KEYBOARD:
        out->ki.wVk         = WORD(lenientInt(reader, "wVk"));
        out->ki.wScan       = WORD(lenientInt(reader, "wScan"));
        out->ki.dwFlags     = DWORD(lenientInt(reader, "dwFlags"));
        out->ki.time        = DWORD(lenientInt(reader, "time"));
        out->ki.dwExtraInfo = lenientInt64Low(reader, "dwExtraInfo");
        break;
      case INPUT_MOUSE:
        out->mi.dx          = lenientInt(reader, "dx");
        out->mi.dy          = lenientInt(reader, "dy");
        out->mi.mouseData   = DWORD(lenientInt(reader, "mouseData"));
        out->mi.dwFlags     = DWORD(lenientInt(reader, "dwFlags"));
        out->mi.dwExtraInfo = lenientInt64Low(reader, "dwExtraInfo");
        break;
      default:
        out->hi.uMsg    = DWORD(lenientInt(reader, "uMsg"));
        out->hi.wParamL = WORD(lenientInt(reader, "wParamL"));
        out->hi.wParamH = WORD(lenientInt(reader, "wParamH"));
        break;
    }
}

// ---- Writing

kyrma::Allocator *allocatorOf(const kemd::ManagedDatum *result)
{
    return kyrma::DefaultAllocator::orDefault(result->allocator());
}

kemd::Datum signedForm(std::int32_t value)
{
    return kemd::Datum::createInteger(value);
}

kemd::Datum unsignedIntForm(std::uint32_t value)
{
    return value <= 0x7FFFFFFFu ? kemd::Datum::createInteger(int(value))
                                : kemd::Datum::createDouble(double(value));
}

kemd::Datum unsignedLongForm(std::uint32_t value, kyrma::Allocator *allocator)
{
    return value <= 0x7FFFFFFFu ? kemd::Datum::createInteger(int(value))
                                : kemd::Datum::createInteger64(value, allocator);
}

std::int32_t handleWord(HWND handle)
{
    return std::int32_t(std::uint32_t(reinterpret_cast<ULONG_PTR>(handle)));
}

// Appends `value` to `builder`, destroying it when the append fails.
void put(kemd::DatumMapBuilder *builder, const char *key, const kemd::Datum &value)
{
    try {
        builder->pushBack(key, value);
    }
    catch (...) {
        kemd::Datum::destroy(value, builder->allocator());
        throw;
    }
}

kemd::Datum pointMap(const POINT &point, kyrma::Allocator *allocator)
{
    kemd::DatumMapBuilder builder(2, allocator);
    put(&builder, "x", signedForm(point.x));
    put(&builder, "y", signedForm(point.y));
    return builder.commit();
}

kemd::Datum rectMap(const RECT &rect, kyrma::Allocator *allocator)
{
    kemd::DatumMapBuilder builder(4, allocator);
    put(&builder, "left", signedForm(rect.left));
    put(&builder, "top", signedForm(rect.top));
    put(&builder, "right", signedForm(rect.right));
    put(&builder, "bottom", signedForm(rect.bottom));
    return builder.commit();
}

kemd::Datum windowPosMap(const WINDOWPOS &position, kyrma::Allocator *allocator)
{
    kemd::DatumMapBuilder builder(7, allocator);
    put(&builder, "hwnd", signedForm(handleWord(position.hwnd)));
    put(&builder, "hwndInsertAfter", signedForm(handleWord(position.hwndInsertAfter)));
    put(&builder, "x", signedForm(position.x));
    put(&builder, "y", signedForm(position.y));
    put(&builder, "width", signedForm(position.cx));
    put(&builder, "height", signedForm(position.cy));
    put(&builder, "flags", unsignedIntForm(position.flags));
    return builder.commit();
}

kemd::ManagedDatum *hand(kemd::ManagedDatum *result, const kemd::Datum &value)
{
    result->adopt(value);
    return result;
}

// ---- Memory queries

inline constexpr int k_ERROR_INVALID_PARAMETER = 87;
inline constexpr int k_ERROR_ACCESS_DENIED     = 5;

// "/proc/<pid>/<leaf>", or "/proc/self/<leaf>" for process 0.
std::string procPath(unsigned processId, const char *leaf)
{
    std::string path = "/proc/";
    path += processId ? std::to_string(processId) : std::string("self");
    path += '/';
    path += leaf;
    return path;
}

// Whether the process exists: 0, else the error its opening would give.
int checkProcess(unsigned processId)
{
    if (processId == 0) {
        return 0;
    }
    return 0 == access(procPath(processId, "stat").c_str(), F_OK) ? 0
                                                                   : k_ERROR_INVALID_PARAMETER;
}

// The whole text of a /proc file: 0, or the error reading it gives.
int readText(std::string *text, const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? k_ERROR_INVALID_PARAMETER : k_ERROR_ACCESS_DENIED;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            close(fd);
            return got < 0 ? k_ERROR_ACCESS_DENIED : 0;
        }
        text->append(buffer, std::size_t(got));
    }
}

}  // close unnamed namespace

// ---- Reading

void Win32Conversion::readPoint(kemd::ManagedDatum     *result,
                                POINT                  *out,
                                const kemd::Datum      &value,
                                const meft::ObjectPath *path)
{
    readGuarded(result, value, path, [out](const zuku::Reader &reader) {
        requireObject(reader);
        out->x = strictInt(reader, "x");
        out->y = strictInt(reader, "y");
    });
}

void Win32Conversion::readPointL(kemd::ManagedDatum     *result,
                                 POINTL                 *out,
                                 const kemd::Datum      &value,
                                 const meft::ObjectPath *path)
{
    readGuarded(result, value, path, [out](const zuku::Reader &reader) {
        requireObject(reader);
        out->x = strictInt64Low(reader, "x");
        out->y = strictInt64Low(reader, "y");
    });
}

void Win32Conversion::readRect(kemd::ManagedDatum     *result,
                               RECT                   *out,
                               const kemd::Datum      &value,
                               const meft::ObjectPath *path)
{
    readGuarded(result, value, path, [out](const zuku::Reader &reader) {
        requireObject(reader);
        out->left   = strictInt(reader, "left");
        out->top    = strictInt(reader, "top");
        out->right  = strictInt(reader, "right");
        out->bottom = strictInt(reader, "bottom");
    });
}

void Win32Conversion::readMargins(kemd::ManagedDatum     *result,
                                  MARGINS                *out,
                                  const kemd::Datum      &value,
                                  const meft::ObjectPath *path)
{
    readGuarded(result, value, path, [out](const zuku::Reader &reader) {
        requireObject(reader);
        out->cxLeftWidth    = strictInt(reader, "left");
        out->cxRightWidth   = strictInt(reader, "right");
        out->cyTopHeight    = strictInt(reader, "top");
        out->cyBottomHeight = strictInt(reader, "bottom");
    });
}

void Win32Conversion::readColor(kemd::ManagedDatum     *result,
                                RGBQUAD                *out,
                                const kemd::Datum      &value,
                                const meft::ObjectPath *path)
{
    readGuarded(result, value, path, [out](const zuku::Reader &reader) {
        requireObject(reader);
        out->rgbRed      = BYTE(strictInt(reader, "red"));
        out->rgbGreen    = BYTE(strictInt(reader, "green"));
        out->rgbBlue     = BYTE(strictInt(reader, "blue"));
        out->rgbReserved = 0;
    });
}

void Win32Conversion::readWindowHandle(kemd::ManagedDatum     *result,
                                       HWND                   *out,
                                       const kemd::Datum      &value,
                                       const meft::ObjectPath *path)
{
    readGuarded(result, value, path, [result, out](const zuku::Reader &reader) {
        readHandle(result, out, reader, nullptr);
    });
}

void Win32Conversion::readInt64(kemd::ManagedDatum        *result,
                                HWND                      *out,
                                const kemd::Datum         &value,
                                const meft::ObjectPath    *path,
                                const meft::UserTypeNamer &namer)
{
    kemma::LocalSequentialAllocator<512> arena(result->allocator());
    const zuku::Reader                   reader(&arena, value, path);
    try {
        readHandle(result, out, reader, namer);
    }
    catch (const zukt::ConversionException &exception) {
        // The reader made it in `arena`: pass on a copy in the default
        // allocator, its code, text and path unchanged.
        throw zukt::ConversionException(exception);
    }
}

void Win32Conversion::readMsg(kemd::ManagedDatum     *result,
                              MSG                    *out,
                              const kemd::Datum      &value,
                              const meft::ObjectPath *path)
{
    readGuarded(result, value, path, [result, out](const zuku::Reader &reader) {
        requireObject(reader);
        zuku::Reader key = reader.property("hwnd");
        readWindowHandle(result, &out->hwnd, key.value(), key.path());
        if (holdsError(result)) {
            return;
        }
        unsigned int number = 0;
        key = reader.property("message");
        meft::DatumConversionUtil::toUnsignedInt(result, &number, key.value(), key.path());
        if (holdsError(result)) {
            return;
        }
        out->message = number;
        key          = reader.property("wParam");
        meft::DatumConversionUtil::toUnsignedInt(result, &number, key.value(), key.path());
        if (holdsError(result)) {
            return;
        }
        out->wParam = number;
        long lParam = 0;
        key         = reader.property("lParam");
        meft::DatumConversionUtil::toLong(result, &lParam, key.value(), key.path());
        if (holdsError(result)) {
            return;
        }
        out->lParam        = lParam;
        unsigned long time = 0;
        key                = reader.property("time");
        meft::DatumConversionUtil::toUnsignedLong(result, &time, key.value(), key.path());
        if (holdsError(result)) {
            return;
        }
        out->time = DWORD(time);
        key       = reader.property("pt");
        readPoint(result, &out->pt, key.value(), key.path());
    });
}

void Win32Conversion::readWindowPlacement(kemd::ManagedDatum     *result,
                                          WINDOWPLACEMENT        *out,
                                          const kemd::Datum      &value,
                                          const meft::ObjectPath *path)
{
    readGuarded(result, value, path, [result, out](const zuku::Reader &reader) {
        requireObject(reader);
        UINT *const       numbers[] = {&out->length, &out->flags, &out->showCmd};
        const char *const names[]   = {"length", "flags", "showCmd"};
        for (int i = 0; i < 3; ++i) {
            const zuku::Reader key = reader.property(names[i]);
            unsigned int       number = 0;
            meft::DatumConversionUtil::toUnsignedInt(result, &number, key.value(), key.path());
            if (holdsError(result)) {
                return;
            }
            *numbers[i] = number;
        }
        zuku::Reader key = reader.property("ptMinPosition");
        readPoint(result, &out->ptMinPosition, key.value(), key.path());
        if (holdsError(result)) {
            return;
        }
        key = reader.property("ptMaxPosition");
        readPoint(result, &out->ptMaxPosition, key.value(), key.path());
        if (holdsError(result)) {
            return;
        }
        key = reader.property("rcNormalPosition");
        readRect(result, &out->rcNormalPosition, key.value(), key.path());
    });
}

void Win32Conversion::readInput(kemd::ManagedDatum     *result,
                                INPUT                  *out,
                                const kemd::Datum      &value,
                                const meft::ObjectPath *path)
{
    std::memset(static_cast<void *>(out), 0, sizeof *out);
    readGuarded(result, value, path, [result, out](const zuku::Reader &reader) {
        requireObject(reader);
        const std::string_view type = reader.property("type").asString();
        if (type == "keyboard") {
            out->type = INPUT_KEYBOARD;
        }
        else if (type == "mouse") {
            out->type = INPUT_MOUSE;
        }
        else if (type == "hardware") {
            out->type = INPUT_HARDWARE;
        }
        else {
            zuku::CallUtil::setUnspecifiedError(result, "Unknown 'type' specified");
            return;
        }
        readInputKeys(out, reader);
    });
}

void Win32Conversion::readGuid(kemd::ManagedDatum     *result,
                               GUID                   *out,
                               const kemd::Datum      &value,
                               const meft::ObjectPath *path)
{
    std::memset(out, 0, sizeof *out);
    const meft::ObjectPath               root("<root>");  // as readers name it
    kemma::LocalSequentialAllocator<512> arena(result->allocator());
    std::pmr::u16string                  text(&arena);
    if (0 != zuku::ValueConverter::toWideStringResult(result, &text, value,
                                                      path ? path : &root, nullptr)) {
        return;
    }
    // A NUL inside the text would end the parse early and let trailing
    // garbage through.
    if (text.find(u'\0') == std::u16string::npos
        && S_OK == CLSIDFromString(text.c_str(), out)) {
        return;
    }
    std::memset(out, 0, sizeof *out);
    readGuarded(result, value, path, [](const zuku::Reader &reader) {
        reader.throwExpected("GUID");
    });
}

void Win32Conversion::readPropVariant(PROPVARIANT *out, const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
        out->vt   = VT_I4;
        out->lVal = value.theInteger();
        break;
      case kemd::Datum::e_DOUBLE:
        out->vt     = VT_R8;
        out->dblVal = value.theDouble();
        break;
      case kemd::Datum::e_STRING: {
        std::u16string wide;
        kemb::CharConvertUtf16::utf8ToUtf16(&wide, value.theString());
        out->vt = VT_LPWSTR;
        if (S_OK != SHStrDupW(wide.c_str(), &out->pwszVal)) {
            std::memset(static_cast<void *>(out), 0, sizeof *out);
        }
      } break;
      case kemd::Datum::e_BOOLEAN:
        out->vt      = VT_BOOL;
        out->boolVal = value.theBoolean() ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      case kemd::Datum::e_INTEGER64:
        out->vt   = VT_I8;
        out->hVal = value.theInteger64();
        break;
      default:
        PropVariantClear(out);
        break;
    }
}

// ---- Writing

kemd::ManagedDatum *Win32Conversion::writePoint(kemd::ManagedDatum *result,
                                                const POINT        &point)
{
    return hand(result, pointMap(point, allocatorOf(result)));
}

kemd::ManagedDatum *Win32Conversion::writeSize(kemd::ManagedDatum *result,
                                               const SIZE         &size)
{
    kemd::DatumMapBuilder builder(2, allocatorOf(result));
    put(&builder, "width", signedForm(size.cx));
    put(&builder, "height", signedForm(size.cy));
    return hand(result, builder.commit());
}

kemd::ManagedDatum *Win32Conversion::writeRect(kemd::ManagedDatum *result,
                                               const RECT         &rect)
{
    return hand(result, rectMap(rect, allocatorOf(result)));
}

kemd::ManagedDatum *Win32Conversion::writeColor(kemd::ManagedDatum *result,
                                                const RGBQUAD      &color)
{
    kemd::DatumMapBuilder builder(3, allocatorOf(result));
    put(&builder, "red", signedForm(color.rgbRed));
    put(&builder, "green", signedForm(color.rgbGreen));
    put(&builder, "blue", signedForm(color.rgbBlue));
    return hand(result, builder.commit());
}

kemd::ManagedDatum *Win32Conversion::writeMsg(kemd::ManagedDatum *result,
                                              const MSG          &message)
{
    kyrma::Allocator     *allocator = allocatorOf(result);
    kemd::DatumMapBuilder builder(6, allocator);
    put(&builder, "hwnd", signedForm(handleWord(message.hwnd)));
    put(&builder, "message", unsignedIntForm(message.message));
    put(&builder, "wParam", unsignedIntForm(std::uint32_t(message.wParam)));
    put(&builder, "lParam", signedForm(std::int32_t(message.lParam)));
    put(&builder, "time", unsignedLongForm(message.time, allocator));
    put(&builder, "pt", pointMap(message.pt, allocator));
    return hand(result, builder.commit());
}

kemd::ManagedDatum *Win32Conversion::writeWindowPos(kemd::ManagedDatum *result,
                                                    const WINDOWPOS    &position)
{
    return hand(result, windowPosMap(position, allocatorOf(result)));
}

kemd::ManagedDatum *Win32Conversion::writeNcCalcSizeParams(kemd::ManagedDatum      *result,
                                                           const NCCALCSIZE_PARAMS &params)
{
    kyrma::Allocator       *allocator = allocatorOf(result);
    kemd::DatumArrayBuilder rects(3, allocator);
    for (const RECT &rect : params.rgrc) {
        const kemd::Datum map = rectMap(rect, allocator);
        try {
            rects.append(&map, 1);
        }
        catch (...) {
            kemd::Datum::destroy(map, allocator);
            throw;
        }
    }
    kemd::DatumMapBuilder builder(2, allocator);
    put(&builder, "rects", rects.commit());
    put(&builder, "windowPos", windowPosMap(*params.lppos, allocator));
    return hand(result, builder.commit());
}

kemd::ManagedDatum *Win32Conversion::writeMouseHookData(kemd::ManagedDatum   *result,
                                                        const MSLLHOOKSTRUCT &data)
{
    kyrma::Allocator     *allocator = allocatorOf(result);
    kemd::DatumMapBuilder builder(5, allocator);
    put(&builder, "pt", pointMap(data.pt, allocator));
    put(&builder, "mouseData", unsignedLongForm(data.mouseData, allocator));
    put(&builder, "flags", unsignedLongForm(data.flags, allocator));
    put(&builder, "time", unsignedLongForm(data.time, allocator));
    put(&builder, "dwExtraInfo", unsignedLongForm(std::uint32_t(data.dwExtraInfo), allocator));
    return hand(result, builder.commit());
}

kemd::ManagedDatum *Win32Conversion::writePropVariant(kemd::ManagedDatum *result,
                                                      const PROPVARIANT  &value)
{
    kyrma::Allocator *allocator = allocatorOf(result);
    switch (value.vt) {
      case VT_R4:
        return hand(result, kemd::Datum::createDouble(double(value.fltVal)));
      case VT_R8:
        return hand(result, kemd::Datum::createDouble(value.dblVal));
      case VT_BOOL:
        return hand(result, kemd::Datum::createBoolean(value.boolVal != 0));
      case VT_INT:
        return hand(result, kemd::Datum::createInteger(value.intVal));
      case VT_LPSTR:
        return hand(result, kemd::Datum::copyString(
                                std::string_view(value.pszVal ? value.pszVal : ""), allocator));
      case VT_LPWSTR: {
        std::string text;
        kemb::CharConvertUtf16::utf16ToUtf8(
            &text, std::u16string_view(value.pwszVal ? value.pwszVal : u""));
        return hand(result, kemd::Datum::copyString(text, allocator));
      }
      default:
        return hand(result, kemd::Datum::createNull());
    }
}

// ---- Memory queries

int Win32Conversion::getProcessMemoryCounters(std::uint64_t *pageFaultCount,
                                              std::uint64_t *peakWorkingSetSize,
                                              std::uint64_t *workingSetSize,
                                              std::uint64_t *quotaPeakPagedPoolUsage,
                                              std::uint64_t *quotaPagedPoolUsage,
                                              std::uint64_t *quotaPeakNonPagedPoolUsage,
                                              std::uint64_t *quotaNonPagedPoolUsage,
                                              std::uint64_t *pagefileUsage,
                                              std::uint64_t *peakPagefileUsage,
                                              unsigned       processId)
{
    if (const int error = checkProcess(processId)) {
        return error;
    }
    std::string status;
    std::string stat;
    if (const int error = readText(&status, procPath(processId, "status"))) {
        return error;
    }
    if (const int error = readText(&stat, procPath(processId, "stat"))) {
        return error;
    }
    vibu::ProcMemoryUtil::ProcessMemoryCounters counters;
    vibu::ProcMemoryUtil::parseProcessStatus(&counters, status);
    vibu::ProcMemoryUtil::parseProcessStat(&counters, stat);
    *pageFaultCount             = counters.pageFaultCount;
    *peakWorkingSetSize         = counters.peakWorkingSetSize;
    *workingSetSize             = counters.workingSetSize;
    *quotaPeakPagedPoolUsage    = counters.quotaPeakPagedPoolUsage;
    *quotaPagedPoolUsage        = counters.quotaPagedPoolUsage;
    *quotaPeakNonPagedPoolUsage = counters.quotaPeakNonPagedPoolUsage;
    *quotaNonPagedPoolUsage     = counters.quotaNonPagedPoolUsage;
    *pagefileUsage              = counters.pagefileUsage;
    *peakPagefileUsage          = counters.peakPagefileUsage;
    return 0;
}

int Win32Conversion::getVirtualMemoryTotals(std::uint64_t *committed,
                                            std::uint64_t *reserved,
                                            std::uint64_t *free,
                                            std::uint64_t *largestFree,
                                            std::uint64_t *freeRegions,
                                            unsigned       processId)
{
    *committed = *reserved = *free = *largestFree = *freeRegions = 0;
    if (const int error = checkProcess(processId)) {
        return error;
    }
    vibu::MemoryRegionWalker::Totals totals;
    if (0 != vibu::MemoryRegionWalker::totals(&totals, procPath(processId, "maps").c_str())) {
        return 0 == checkProcess(processId) ? k_ERROR_ACCESS_DENIED : k_ERROR_INVALID_PARAMETER;
    }
    *committed   = totals.committed;
    *reserved    = totals.reserved;
    *free        = totals.free;
    *largestFree = totals.largestFree;
    *freeRegions = totals.freeBlocks;
    return 0;
}

}  // namespace vusm

namespace zuku {

HWND *ArgumentConverter<HWND>::convert(void              *storage,
                                       int                index,
                                       const kemd::Datum *argument,
                                       kyrma::Allocator  *allocator)
{
    const meft::ObjectPath path(index, meft::ObjectPath::argumentsRoot());
    kemd::ManagedDatum     result(allocator);
    HWND                   handle = nullptr;
    vusm::Win32Conversion::readInt64(&result, &handle, *argument, &path);
    if (result.datum().type() == kemd::Datum::e_ERROR) {
        const kemd::DatumError error = result.datum().theError();
        zukt::ConversionException::raise(nullptr, error.code(), error.message(), allocator);
    }
    return new (storage) HWND(handle);
}

RECT *ArgumentConverter<RECT>::convert(void              *storage,
                                       int                index,
                                       const kemd::Datum *argument,
                                       kyrma::Allocator  *allocator)
{
    const meft::ObjectPath path(index, meft::ObjectPath::argumentsRoot());
    kemd::ManagedDatum     result(allocator);
    RECT                   rect{};
    vusm::Win32Conversion::readRect(&result, &rect, *argument, &path);
    if (result.datum().type() == kemd::Datum::e_ERROR) {
        const kemd::DatumError error = result.datum().theError();
        zukt::ConversionException::raise(nullptr, error.code(), error.message(), allocator);
    }
    return new (storage) RECT(rect);
}

}  // namespace zuku
