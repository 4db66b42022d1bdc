/*
 * Turns a creator's arguments and options into the record a process start works from. The build
 * step joins the command line, reads the platform options map and its nested start-up map, then
 * makes a pipe for each redirected stream. That order matters, because redirection overrides
 * handle inheritance and start-up flags that the options may have set. Pipe ends are held by
 * owning wrappers and close with the record unless they are released first.
 */
#include <vibm_processlaunchinfo.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <meft_datumconversionutil.h>

#include <winbase_handles.h>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace vibm {

namespace {

// Finds `key` and checks its type in one step, without conversion: an integer 0 under a boolean
// key counts as absent. The result points into `map` and is valid only as long as the map is.
const kemd::Datum *lookUp(const kemd::Datum &map,
                          const char        *key,
                          kemd::Datum::DataType type)
{
    const kemd::Datum *value = map.theMap().find(key);
    return value && value->type() == type ? value : nullptr;
}

// Converts into a separate string first, so that text already in `*result` is kept. The temporary
// draws on the same allocator as the target.
void appendUtf16(std::pmr::u16string *result, std::string_view utf8)
{
    std::pmr::u16string wide(result->get_allocator());
    kemb::CharConvertUtf16::utf8ToUtf16(&wide, utf8);
    result->append(wide);
}

// An unsigned 32-bit start-up value; out of range: dropped, field kept.
void readUnsignedLong(DWORD             *field,
                      const kemd::Datum &map,
                      const char        *key,
                      kyrma::Allocator  *allocator)
{
    // The type is left to the conversion here, not to `lookUp`, so a 64-bit integer such as
    // 4294967295 can fill the field too.
    const kemd::Datum *value = map.theMap().find(key);
    if (!value) {
        return;
    }
    kemd::DatumError error;
    unsigned long    result = 0;
    if (meft::DatumConversionUtil::toUnsignedLong(&error, allocator, &result,
                                                  *value) == 0) {
        *field = static_cast<DWORD>(result);
    }
}

}  // namespace

// Closes before storing, so `descriptor` must not be the one already held.
void ProcessLaunchInfo::OwnedDescriptor::reset(int descriptor)
{
    if (d_descriptor >= 0) {
        ::close(d_descriptor);  // nothing to do about a failed close
    }
    d_descriptor = descriptor;
}

// The caller must close the returned descriptor, which is -1 when none was held.
int ProcessLaunchInfo::OwnedDescriptor::release()
{
    const int descriptor = d_descriptor;
    d_descriptor         = -1;
    return descriptor;
}

// The strings allocate from `allocator`, which must therefore outlive the record. The start-up and
// process structures are value-initialized, so their pointers and handles begin as null and fields
// no option sets stay 0.
ProcessLaunchInfo::ProcessLaunchInfo(kyrma::Allocator *allocator)
: d_allocator(allocator)
, d_commandLine(allocator)
, d_environment(allocator)
, d_currentDirectory(allocator)
, d_inheritHandles(true)
, d_creationFlags(0)
, d_startupInfo()
, d_desktop(allocator)
, d_title(allocator)
, d_processInformation()
, d_ownsProcessInformation(false)
{
    // The structure carries its own size, as Windows expects of its callers.
    d_startupInfo.cb = sizeof d_startupInfo;
}

ProcessLaunchInfo::~ProcessLaunchInfo()
{
    // The handles are closed only while the record is marked as their owner; the pipe ends need no
    // code here, since their own destructors run after this body.
    if (d_ownsProcessInformation) {
        if (d_processInformation.hProcess) {
            CloseHandle(d_processInformation.hProcess);
        }
        if (d_processInformation.hThread) {
            CloseHandle(d_processInformation.hThread);
        }
    }
}

// Call once per record: the strings are appended to, not replaced, so a second call would run two
// command lines together.
void ProcessLaunchInfo::build(const mefp::ProcessCreatorOptions     &options,
                              const mefp::ProcessCreator::Arguments &arguments)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i) {
            d_commandLine.push_back(u' ');
        }
        // No quoting is added, so the arguments "a b" and "c" become `a b c` and the boundary
        // between them is lost.
        appendUtf16(&d_commandLine, arguments[i]);
    }
    const kemd::Datum &platform = options.platformOptions.datum();
    if (platform.type() == kemd::Datum::e_MAP) {
        readPlatformOptions(platform);
    }
    // The order must match the values of `Stream`, because the index is cast to it below.
    const bool redirect[3] = {options.redirectStandardError,
                              options.redirectStandardInput,
                              options.redirectStandardOutput};
    for (int stream = 0; stream < 3; ++stream) {
        if (redirect[stream]) {
            makePipe(static_cast<Stream>(stream));
        }
    }
    // Added after the options are read, since `creationFlags` assigns the whole field: 0x10 from
    // the options becomes 0x410 here.
    d_creationFlags |= CREATE_UNICODE_ENVIRONMENT;
}

void ProcessLaunchInfo::readPlatformOptions(const kemd::Datum &options)
{
    if (auto *value = lookUp(options, "inheritHandles",
                             kemd::Datum::e_BOOLEAN)) {
        d_inheritHandles = value->theBoolean();
    }
    if (auto *value = lookUp(options, "creationFlags",
                             kemd::Datum::e_INTEGER)) {
        d_creationFlags = static_cast<DWORD>(value->theInteger());
    }
    if (auto *value = lookUp(options, "environment", kemd::Datum::e_MAP)) {
        // Each string entry becomes NAME=value with a closing null, in the map's order; {B: "2",
        // A: "x=y"} gives 4 + 6 = 10 units. No further null is appended to end the block.
        for (const kemd::DatumMapEntry &entry : value->theMap()) {
            if (entry.value().type() != kemd::Datum::e_STRING) {
                continue;
            }
            appendUtf16(&d_environment, entry.key());
            d_environment.push_back(u'=');
            appendUtf16(&d_environment, entry.value().theString());
            d_environment.push_back(u'\0');
        }
    }
    if (auto *value = lookUp(options, "currentDirectory",
                             kemd::Datum::e_STRING)) {
        appendUtf16(&d_currentDirectory, value->theString());
    }
    if (auto *value = lookUp(options, "startupInfo", kemd::Datum::e_MAP)) {
        readStartupInfo(*value);
    }
}

void ProcessLaunchInfo::readStartupInfo(const kemd::Datum &info)
{
    if (auto *value = lookUp(info, "desktop", kemd::Datum::e_STRING)) {
        // The structure points into the member string, so the string must not change after this.
        // The record cannot be copied, which keeps the pointer from referring to another record's
        // text.
        appendUtf16(&d_desktop, value->theString());
        d_startupInfo.lpDesktop = d_desktop.data();
    }
    if (auto *value = lookUp(info, "title", kemd::Datum::e_STRING)) {
        appendUtf16(&d_title, value->theString());
        d_startupInfo.lpTitle = d_title.data();
    }
    readUnsignedLong(&d_startupInfo.dwX, info, "x", d_allocator);
    readUnsignedLong(&d_startupInfo.dwY, info, "y", d_allocator);
    readUnsignedLong(&d_startupInfo.dwXSize, info, "xSize", d_allocator);
    readUnsignedLong(&d_startupInfo.dwYSize, info, "ySize", d_allocator);
    readUnsignedLong(&d_startupInfo.dwXCountChars, info, "xCountChars",
                     d_allocator);
    readUnsignedLong(&d_startupInfo.dwYCountChars, info, "yCountChars",
                     d_allocator);
    readUnsignedLong(&d_startupInfo.dwFillAttribute, info, "fillAttribute",
                     d_allocator);
    // The field has 16 bits, so the conversion is to an unsigned short: 70000 is refused and
    // leaves 0, where a plain cast would store 4464.
    if (const kemd::Datum *value = info.theMap().find("showWindow")) {
        kemd::DatumError error;
        unsigned short   show = 0;
        if (meft::DatumConversionUtil::toUnsignedShort(&error, d_allocator,
                                                       &show, *value) == 0) {
            d_startupInfo.wShowWindow = show;
        }
    }
    if (auto *value = lookUp(info, "flags", kemd::Datum::e_INTEGER)) {
        // Replaces all flags at once; a negative integer keeps its bit pattern, so -1 sets all 32
        // bits.
        d_startupInfo.dwFlags = static_cast<DWORD>(value->theInteger());
    }
}

// Runs after the options are read, so that its changes to inheritance and flags are the last word.
void ProcessLaunchInfo::makePipe(Stream stream)
{
    d_inheritHandles = true;
    int ends[2];
    // Both ends close on exec, so neither leaks into a program started elsewhere. A `dup2` onto a
    // standard descriptor gives the child a copy without that flag.
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        Pipe &pipe = d_pipes[stream];
        pipe.readEnd.reset(ends[0]);
        pipe.writeEnd.reset(ends[1]);
        // The parent never blocks on its end: reads of error and output,
        // writes of input.
        const int parent = parentEnd(stream).get();
        ::fcntl(parent, F_SETFL, ::fcntl(parent, F_GETFL) | O_NONBLOCK);
    }
    // A pipe that could not be made leaves both ends -1 and the start goes
    // on with the stream unconnected.
    d_startupInfo.dwFlags |= STARTF_USESTDHANDLES;
    // Windows does not allow the hot key flag together with standard handles: 0x201 from the
    // options becomes 0x301 above and 0x101 here.
    d_startupInfo.dwFlags &= ~STARTF_USEHOTKEY;
}

// The child reads its input and writes its error and output. The number is only lent; the record
// still closes it.
int ProcessLaunchInfo::childEnd(Stream stream) const
{
    const Pipe &pipe = d_pipes[stream];
    return stream == e_STANDARD_INPUT ? pipe.readEnd.get()
                                      : pipe.writeEnd.get();
}

// Returns the owner itself, not the number, so that a caller can release the end or close it
// early.
ProcessLaunchInfo::OwnedDescriptor &ProcessLaunchInfo::parentEnd(
                                                                Stream stream)
{
    Pipe &pipe = d_pipes[stream];
    return stream == e_STANDARD_INPUT ? pipe.writeEnd : pipe.readEnd;
}

}  // namespace vibm
