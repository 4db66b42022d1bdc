/*
 * Checks the module loader through its public calls against a real library beside the program, the
 * program itself, and pseudo-modules, both built in and registered here. The tests share one
 * process and so one set of load counts: a test that loads the library has to free it as often, or
 * WindowsCounting would still find it mapped. Wherever an error code is checked, SetLastError(0)
 * comes first, so that a code left by an earlier call cannot pass for the expected one. Addresses
 * and paths are compared with what dladdr, dlopen and /proc/self/exe report.
 */
#include <winbase_module.h>

#include <winbase_lasterror.h>

#include <kemb_charconvertutf16.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace winbase_module_test {
namespace {

// An export that no code names: only the registration below refers to it.
int unnamedExport()
{
    // RegisteredPseudoModules expects this number back, which shows that the looked-up pointer
    // reached this very function.
    return 4711;
}

// Built before main runs, so the module exists when the first test starts. It is registered with
// ".dll" and looked up later as "WinbaseTestPseudo", which covers both the dropped suffix and the
// ignored case.
const winbase::ModuleExportRegistrar s_registrar(
    "winbasetestpseudo.dll", true, {{"UnnamedExport", winbase::exportOf(&unnamedExport)}});

std::string programPath()
{
    // readlink writes no NUL, so the string is built from the returned length; a failure gives an
    // empty string.
    char          path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::string programDirectory()
{
    // Cuts at the last slash: "/opt/t/prog" gives "/opt/t". A program directly under the root
    // gives "", and appending "/lib..." to that is still a correct path.
    const std::string path = programPath();
    return path.substr(0, path.rfind('/'));
}

// The file the loader must derive from "winbasetestlib.dll"; the build has to place it next to the
// test program.
std::string testLibraryPath()
{
    return programDirectory() + "/libwinbasetestlib.so";
}

bool isMapped(const std::string& path)
{
    // RTLD_NOLOAD maps nothing, but a handle it returns still counts as a reference. Without the
    // dlclose this probe would itself keep the library mapped and spoil the counting test.
    void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (dl) {
        dlclose(dl);
    }
    return dl != nullptr;
}

// Has to match the signature of `winbaseTestAdd` in the test library; the cast from FARPROC checks
// nothing.
typedef int (*AddFunction)(int, int);

TEST(WinbaseModule, LoadsTheTestLibraryAtItsBase)
{
    HMODULE library = LoadLibraryA("winbasetestlib.dll");
    ASSERT_NE(nullptr, library) << GetLastError();
    FARPROC add = GetProcAddress(library, "winbaseTestAdd");
    ASSERT_NE(nullptr, add);
    EXPECT_EQ(5, reinterpret_cast<AddFunction>(add)(2, 3));
    Dl_info info;
    // dladdr names the object that holds the function, so the handle is compared with an
    // independent source.
    ASSERT_TRUE(dladdr(reinterpret_cast<void *>(add), &info));
    EXPECT_EQ(static_cast<void *>(library), info.dli_fbase) << "HMODULE is the load address";

    char name[4096];
    DWORD length = GetModuleFileNameA(library, name, sizeof name);
    // The returned length excludes the NUL, so it can serve directly as the string length.
    EXPECT_EQ(testLibraryPath(), std::string(name, length));
    EXPECT_EQ(library, GetModuleHandleA("winbasetestlib.dll"));
    EXPECT_TRUE(FreeLibrary(library));
}

// The count runs 1 (first), 2 (byPath), unchanged by GetModuleHandleA, then 1 and 0 through the
// two FreeLibrary calls. A third call finds nothing to count down.
TEST(WinbaseModule, WindowsCounting)
{
    const std::string path  = testLibraryPath();
    HMODULE           first = LoadLibraryA("winbasetestlib");  // ".dll" is optional
    ASSERT_NE(nullptr, first);
    // The suffix is dropped from the last path component and "lib" goes in front of it, so this
    // names the same file as the bare name does.
    HMODULE byPath = LoadLibraryA((programDirectory() + "/winbasetestlib.DLL").c_str());
    EXPECT_EQ(first, byPath) << "full path, same file";
    EXPECT_EQ(first, GetModuleHandleA("winbasetestlib.dll")) << "does not count";

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(isMapped(path)) << "one load left";
    EXPECT_EQ(first, GetModuleHandleA("winbasetestlib.dll"));
    EXPECT_TRUE(FreeLibrary(byPath));
    EXPECT_FALSE(isMapped(path)) << "the last FreeLibrary unloads";
    SetLastError(0);
    EXPECT_EQ(nullptr, GetModuleHandleA("winbasetestlib.dll"));
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
    SetLastError(0);
    // `first` is now a stale address; the loader has to recognise that without reading through it.
    EXPECT_FALSE(FreeLibrary(first)) << "freed once too often";
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST(WinbaseModule, LoadFailures)
{
    // An array, not a pointer to a literal, because mkdtemp overwrites the X characters in place.
    char directory[] = "/tmp/winbase.module.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory));
    const std::string bad = std::string(directory) + "/libbroken.so";
    FILE             *file = std::fopen(bad.c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fputs("this is not an ELF file\n", file);
    std::fclose(file);

    // "WINBASETESTLIB.DLL" becomes libWINBASETESTLIB.so, which differs from the real file on a
    // case-sensitive file system. ".dll" leaves an empty name, which counts as not found.
    const struct {
        std::string name;
        DWORD       error;
    } cases[] = {
        {"nosuchlibrary.dll", ERROR_MOD_NOT_FOUND},
        {"WINBASETESTLIB.DLL", ERROR_MOD_NOT_FOUND},  // the file name keeps its case
        {std::string(directory) + "/nosuch.dll", ERROR_MOD_NOT_FOUND},
        {std::string(directory) + "/broken.dll", ERROR_BAD_EXE_FORMAT},
        {".dll", ERROR_MOD_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(nullptr, LoadLibraryA(c.name.c_str())) << c.name;
        EXPECT_EQ(c.error, GetLastError()) << c.name;
    }
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryA(nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

    // Never the current directory.
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    // libbroken.so now lies in the current directory. Had the loader looked there, the error would
    // be ERROR_BAD_EXE_FORMAT, so ERROR_MOD_NOT_FOUND proves that it did not.
    ASSERT_EQ(0, chdir(directory));
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryA("broken.dll"));
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError()) << "searched the current directory";
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow. The file goes before the directory, since rmdir removes only empty ones.
    ASSERT_EQ(0, chdir(cwd));
    std::remove(bad.c_str());
    rmdir(directory);
}

TEST(WinbaseModule, ProcAddressNotFoundOnlyForMissingExports)
{
    HMODULE library = LoadLibraryA("winbasetestlib.dll");
    ASSERT_NE(nullptr, library);
    // dlsym on a library handle also searches the library's dependencies, so "malloc" would be
    // found there; the loader must turn such a hit down.
    const char *missing[] = {"noSuchExport", "malloc" /* a dependency's, not its own */};
    for (const char *name : missing) {
        SetLastError(0);
        EXPECT_EQ(nullptr, GetProcAddress(library, name)) << name;
        EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError()) << name;
    }
    // A stack address, which is no object's load address.
    int local = 0;
    const struct {
        const char *what;
        HMODULE     module;
        LPCSTR      name;
        DWORD       error;
    } others[] = {
        {"null name", library, nullptr, ERROR_INVALID_PARAMETER},
        {"ordinal", library, MAKEINTRESOURCEA(3), ERROR_INVALID_PARAMETER},
        {"not a module", reinterpret_cast<HMODULE>(&local), "winbaseTestAdd", ERROR_INVALID_HANDLE},
    };
    // The ordinal is a pointer with the value 3, so it must be refused before anything reads it as
    // a string.
    for (const auto& c : others) {
        SetLastError(0);
        EXPECT_EQ(nullptr, GetProcAddress(c.module, c.name)) << c.what;
        EXPECT_EQ(c.error, GetLastError()) << c.what;
    }
    EXPECT_TRUE(FreeLibrary(library));
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(library, "winbaseTestAdd")) << "unloaded";
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST(WinbaseModule, ProgramAndOtherLoadedObjects)
{
    Dl_info info;
    // The address of a function in this program leads dladdr to the program's own base.
    ASSERT_TRUE(dladdr(reinterpret_cast<void *>(&programPath), &info));
    EXPECT_EQ(info.dli_fbase, static_cast<void *>(GetModuleHandleA(nullptr)));
    EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleW(nullptr));

    char  name[4096];
    DWORD length = GetModuleFileNameA(nullptr, name, sizeof name);
    EXPECT_EQ(programPath(), std::string(name, length));
    length = GetModuleFileNameA(GetModuleHandleA(nullptr), name, sizeof name);
    EXPECT_EQ(programPath(), std::string(name, length));

    // Any loaded object's base, as dladdr reports it (the stack-trace path).
    ASSERT_TRUE(dladdr(reinterpret_cast<void *>(&std::printf), &info));
    // printf normally lives in the C library, which no LoadLibrary call here has loaded, so the
    // name cannot come from the loader's own list.
    length = GetModuleFileNameA(static_cast<HMODULE>(info.dli_fbase), name, sizeof name);
    EXPECT_EQ(std::string(info.dli_fname), std::string(name, length));

    int local = 0;
    SetLastError(0);
    EXPECT_EQ(0u, GetModuleFileNameA(reinterpret_cast<HMODULE>(&local), name, sizeof name));
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
}

TEST(WinbaseModule, ShortBuffersTruncate)
{
    const std::string path = programPath();
    const DWORD       full = static_cast<DWORD>(path.size());
    // With a path of `full` characters, `full` + 1 is the smallest size that fits. Size `full`
    // already loses one character to the NUL, and size 5 keeps 4. Both short cases return the size
    // passed in, so at size `full` only the error code tells truncation from success.
    const struct {
        DWORD size;
        DWORD result;
        DWORD error;
    } cases[] = {
        {full + 1, full, 0},
        {full, full, ERROR_INSUFFICIENT_BUFFER},
        {5, 5, ERROR_INSUFFICIENT_BUFFER},
        {1, 1, ERROR_INSUFFICIENT_BUFFER},
        {0, 0, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : cases) {
        char     narrow[4096];
        char16_t wide[4096];
        // The filler makes a missing terminator visible: the string built from `narrow` would run
        // on into the x characters.
        std::memset(narrow, 'x', sizeof narrow);
        SetLastError(0);
        EXPECT_EQ(c.result, GetModuleFileNameA(nullptr, narrow, c.size)) << c.size;
        EXPECT_EQ(c.error, GetLastError()) << c.size;
        if (c.size > 0) {
            const std::size_t kept = c.size <= full ? c.size - 1 : full;
            EXPECT_EQ(path.substr(0, kept), std::string(narrow)) << c.size;
        }
        SetLastError(0);
        // The same table serves the wide form, which holds as long as the program's path is ASCII,
        // with one UTF-16 unit per byte.
        EXPECT_EQ(c.result, GetModuleFileNameW(nullptr, wide, c.size)) << "W " << c.size;
        EXPECT_EQ(c.error, GetLastError()) << "W " << c.size;
        if (c.size > 0) {
            std::string back;
            // The view ends at the first NUL, so this also checks that the wide result is
            // terminated.
            kemb::CharConvertUtf16::utf16ToUtf8(&back, std::u16string_view(wide));
            EXPECT_EQ(path.substr(0, c.size <= full ? c.size - 1 : full), back) << c.size;
        }
    }
}

TEST(WinbaseModule, WideForms)
{
    std::u16string name;
    kemb::CharConvertUtf16::utf8ToUtf16(&name, "winbasetestlib.dll");
    HMODULE library = LoadLibraryW(name.c_str());
    ASSERT_NE(nullptr, library);
    EXPECT_EQ(library, GetModuleHandleW(name.c_str()));
    EXPECT_TRUE(FreeLibrary(library));
}

TEST(WinbaseModule, PseudoModules)
{
    HMODULE kernel32 = GetModuleHandleA("kernel32");
    ASSERT_NE(nullptr, kernel32) << "always loaded, found without .dll";
    EXPECT_EQ(kernel32, GetModuleHandleA("KERNEL32.DLL"));
    EXPECT_EQ(kernel32, LoadLibraryA("Kernel32.dll"));
    for (const char *name : {"CreateToolhelp32Snapshot", "Module32First", "Module32Next",
                             "OpenThread", "Thread32First", "Thread32Next", "Process32First",
                             "Process32Next"}) {
        EXPECT_NE(nullptr, GetProcAddress(kernel32, name)) << name;
    }
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(kernel32, "IsWow64Process"));
    EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());
    // Succeeds although the module stays, so callers can pair their loads and frees without
    // knowing which modules are permanent.
    EXPECT_TRUE(FreeLibrary(kernel32));
    EXPECT_EQ(kernel32, GetModuleHandleA("kernel32")) << "never unloaded";

    HMODULE shell32 = GetModuleHandleA("shell32.dll");
    ASSERT_NE(nullptr, shell32);
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(shell32, "SHGetPropertyStoreForWindow"));
    EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError()) << "empty: callers keep fallbacks";

    SetLastError(0);
    EXPECT_EQ(nullptr, GetModuleHandleA("dwmapi.dll")) << "loadable, not loaded";
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
    HMODULE dwmapi = LoadLibraryA("dwmapi.dll");
    ASSERT_NE(nullptr, dwmapi);
    EXPECT_EQ(dwmapi, GetModuleHandleA("DWMAPI"));
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(dwmapi, "DwmFlush"));
    EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());
    EXPECT_TRUE(FreeLibrary(dwmapi));
    EXPECT_EQ(nullptr, GetModuleHandleA("dwmapi.dll")) << "unloaded";

    SetLastError(0);
    // A size of 0 would give ERROR_INSUFFICIENT_BUFFER for a real file; here the missing file has
    // to be noticed first.
    EXPECT_EQ(0u, GetModuleFileNameA(kernel32, nullptr, 0)) << "never a file";
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryA("/usr/lib/kernel32.dll")) << "a path is a file";
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
}

TEST(WinbaseModule, RegisteredPseudoModules)
{
    HMODULE module = GetModuleHandleA("WinbaseTestPseudo");
    ASSERT_NE(nullptr, module) << "registered at static initialisation";
    FARPROC function = GetProcAddress(module, "UnnamedExport");
    ASSERT_NE(nullptr, function);
    EXPECT_EQ(4711, reinterpret_cast<int (*)()>(function)());

    // Registered at run time and not always loaded, so it needs a load before it has a handle. It
    // is removed again below, which leaves the shared registry as it was.
    winbase::ModuleRegistry::addPseudoModule("wtsapi32.dll", false,
                                             {{"Extra", winbase::exportOf(&unnamedExport)}});
    EXPECT_EQ(nullptr, GetModuleHandleA("wtsapi32.dll")) << "loadable only";
    HMODULE wts = LoadLibraryA("wtsapi32.dll");
    ASSERT_NE(nullptr, wts);
    EXPECT_NE(nullptr, GetProcAddress(wts, "Extra"));
    // Removed while still loaded: the handle must stop working at once, with no FreeLibrary in
    // between.
    EXPECT_TRUE(winbase::ModuleRegistry::removePseudoModule("WTSAPI32"));
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(wts, "Extra")) << "removed";
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(nullptr, LoadLibraryA("wtsapi32.dll"));
    EXPECT_FALSE(winbase::ModuleRegistry::removePseudoModule("wtsapi32"));
}

TEST(WinbaseModule, Resources)
{
    HMODULE library = LoadLibraryA("winbasetestlib.dll");
    ASSERT_NE(nullptr, library);
    HRSRC found = FindResourceA(library, "greeting", RT_RCDATA);
    ASSERT_NE(nullptr, found) << "names compare without case";
    HGLOBAL loaded = LoadResource(library, found);
    ASSERT_NE(nullptr, loaded);
    const char *bytes = static_cast<const char *>(LockResource(loaded));
    // Resource data promises no terminator, so the length comes from SizeofResource, here 16.
    EXPECT_EQ("hello, resources", std::string(bytes, SizeofResource(library, found)));

    HRSRC blob = FindResourceA(library, MAKEINTRESOURCEA(7), RT_RCDATA);
    ASSERT_NE(nullptr, blob) << "integer name";
    EXPECT_EQ(5u, SizeofResource(library, blob));

    // The type is judged before the name: "GREETING" exists, but under type 6 the error concerns
    // the type. A null module means the program, which is expected to export no table.
    const struct {
        const char *what;
        HMODULE     module;
        LPCSTR      name;
        LPCSTR      type;
        DWORD       error;
    } cases[] = {
        {"no such name", library, "nothing", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"no such type", library, "GREETING", MAKEINTRESOURCEA(6), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"no table", nullptr, "GREETING", RT_RCDATA, ERROR_RESOURCE_DATA_NOT_FOUND},
        {"pseudo-module", GetModuleHandleA("kernel32"), "GREETING", RT_RCDATA,
         ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(nullptr, FindResourceA(c.module, c.name, c.type)) << c.what;
        EXPECT_EQ(c.error, GetLastError()) << c.what;
    }
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadResource(library, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_TRUE(FreeLibrary(library));
}

}  // close unnamed namespace
}  // close namespace winbase_module_test
