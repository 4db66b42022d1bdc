#include <winbase_module.h>

#include <winbase_lasterror.h>
#include <winbase_thread.h>
#include <winbase_toolhelp.h>

#include <kemb_charconvertutf16.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

namespace winbase {
namespace {

// ---- pseudo-modules

struct PseudoModule {
    std::string                                  bareName;  // lower case
    bool                                         alwaysLoaded = false;
    bool                                         removed      = false;
    int                                          loadCount    = 0;
    std::vector<std::pair<std::string, FARPROC>> exports;

    bool isLoaded() const { return !removed && (alwaysLoaded || loadCount > 0); }
};

std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool endsWithDll(const std::string& name)
{
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".dll") == 0;
}

std::string stripDll(std::string name)
{
    if (endsWithDll(name)) {
        name.resize(name.size() - 4);
    }
    return name;
}

// Module state: pseudo-modules (never freed, so that a stale HMODULE stays
// comparable) and the counts of the libraries loaded here.
struct LoadedLibrary {
    void       *dl;
    int         count;
};

struct Registry {
    std::mutex                       mutex;
    std::vector<PseudoModule *>      pseudo;
    std::map<void *, LoadedLibrary>  libraries;  // by base

    Registry();

    // Under the lock.
    PseudoModule *findPseudo(const std::string& bareLower)
    {
        for (PseudoModule *module : pseudo) {
            if (!module->removed && module->bareName == bareLower) {
                return module;
            }
        }
        return nullptr;
    }

    // Under the lock.
    PseudoModule *pseudoAt(HMODULE handle)
    {
        for (PseudoModule *module : pseudo) {
            if (reinterpret_cast<HMODULE>(module) == handle) {
                return module;
            }
        }
        return nullptr;
    }

    // Under the lock.
    void add(const char *name, bool alwaysLoaded, std::initializer_list<ModuleExport> exports)
    {
        const std::string bare   = lowerAscii(stripDll(name));
        PseudoModule     *module = findPseudo(bare);
        if (!module) {
            module               = new PseudoModule;
            module->bareName     = bare;
            module->alwaysLoaded = alwaysLoaded;
            pseudo.push_back(module);
        }
        for (const ModuleExport& entry : exports) {
            auto it = std::find_if(module->exports.begin(), module->exports.end(),
                                   [&entry](const auto& e) { return e.first == entry.name; });
            if (it != module->exports.end()) {
                it->second = entry.function;
            }
            else {
                module->exports.emplace_back(entry.name, entry.function);
            }
        }
    }
};

Registry::Registry()
{
    add("kernel32", true,
        {{"CreateToolhelp32Snapshot", exportOf(&CreateToolhelp32Snapshot)},
         {"Module32First", exportOf(&Module32First)},
         {"Module32Next", exportOf(&Module32Next)},
         {"OpenThread", exportOf(&OpenThread)},
         {"Thread32First", exportOf(&Thread32First)},
         {"Thread32Next", exportOf(&Thread32Next)},
         {"Process32First", exportOf(&Process32First)},
         {"Process32Next", exportOf(&Process32Next)}});
    add("shell32", true, {});
    add("dwmapi", false, {});
}

Registry& registry()
{
    static Registry *r = new Registry;  // never destroyed: used at exit
    return *r;
}

// ---- loaded objects

// The lowest mapped address of an object, as dladdr's `dli_fbase`.
void *objectBase(const dl_phdr_info& info)
{
    std::uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        if (info.dlpi_phdr[i].p_type == PT_LOAD && info.dlpi_phdr[i].p_vaddr < lowest) {
            lowest = info.dlpi_phdr[i].p_vaddr;
        }
    }
    if (lowest == UINTPTR_MAX) {
        return nullptr;
    }
    const std::uintptr_t page = static_cast<std::uintptr_t>(getpagesize());
    return reinterpret_cast<void *>((info.dlpi_addr + lowest) & ~(page - 1));
}

struct ObjectSearch {
    void       *base;        // in: the base looked for (null: the program)
    bool        found;
    bool        isProgram;
    const char *name;        // dl_iterate_phdr's name, valid during the call
    char       *copy;        // out: the name copied here
    std::size_t copyCapacity;
};

int visitObject(dl_phdr_info *info, std::size_t, void *data)
{
    auto       *search = static_cast<ObjectSearch *>(data);
    void       *base   = objectBase(*info);
    const bool  first  = !search->found && search->base == nullptr;
    if (first || (base && base == search->base)) {
        search->found     = true;
        search->isProgram = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
        if (search->base == nullptr) {
            search->base = base;
        }
        if (search->copy && !search->isProgram) {
            std::snprintf(search->copy, search->copyCapacity, "%s", info->dlpi_name);
        }
        return 1;
    }
    return 0;
}

// Finds the loaded object at `base` (null: the program); copies its file
// name (empty for the program) into `name`.
bool findObject(ObjectSearch *search)
{
    search->found = false;
    dl_iterate_phdr(&visitObject, search);
    return search->found;
}

// The base of the object of dlopen handle `dl`.
void *baseOfHandle(void *dl)
{
    link_map *map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        return nullptr;
    }
    Dl_info info;
    if (!dladdr(map->l_ld, &info)) {
        return nullptr;
    }
    return info.dli_fbase;
}

// The executable's own path, without heap memory; false when unknown.
bool ownExecutablePath(char *buffer, std::size_t capacity)
{
    const ssize_t length = readlink("/proc/self/exe", buffer, capacity - 1);
    if (length <= 0) {
        return false;
    }
    buffer[length] = '\0';
    return true;
}

std::string executableDirectory()
{
    char path[4096];
    if (!ownExecutablePath(path, sizeof path)) {
        return {};
    }
    char *slash = std::strrchr(path, '/');
    return slash ? std::string(path, slash) : std::string();
}

// A module name split into what the loader needs.
struct ModuleName {
    bool        hasDirectory = false;
    std::string bareLower;  // for pseudo-modules
    std::string fileName;   // "lib" + name + ".so"
    std::string path;       // with the directory, when it has one
};

bool parseName(ModuleName *parsed, const char *name)
{
    std::string       text(name);
    const std::size_t slash = text.rfind('/');
    const std::string leaf  = stripDll(slash == std::string::npos ? text : text.substr(slash + 1));
    if (leaf.empty()) {
        return false;
    }
    parsed->hasDirectory = slash != std::string::npos;
    parsed->bareLower    = lowerAscii(leaf);
    parsed->fileName     = "lib" + leaf + ".so";
    if (parsed->hasDirectory) {
        parsed->path = text.substr(0, slash + 1) + parsed->fileName;
    }
    return true;
}

// The candidate files of a name, in search order: the path, or the file in
// the executable's directory and then the bare file name for dlopen.
std::vector<std::string> candidates(const ModuleName& name)
{
    if (name.hasDirectory) {
        return {name.path};
    }
    std::vector<std::string> result;
    const std::string        directory = executableDirectory();
    if (!directory.empty()) {
        result.push_back(directory + "/" + name.fileName);
    }
    result.push_back(name.fileName);
    return result;
}

// Opens the first candidate that exists.  Sets the last error when none.
void *openLibrary(const ModuleName& name)
{
    const std::vector<std::string> files = candidates(name);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool isPath = files[i].find('/') != std::string::npos;
        if (isPath && access(files[i].c_str(), F_OK) != 0) {
            continue;
        }
        void *dl = dlopen(files[i].c_str(), RTLD_NOW | RTLD_LOCAL);
        if (dl) {
            return dl;
        }
        const char *why = dlerror();
        if (isPath || !why || !std::strstr(why, "No such file")) {
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// Calls `use(dl)` with a dlopen handle of the loaded object at `base`
// (without keeping it loaded); false when there is none.
template <class USE>
bool withObjectHandle(void *base, USE use)
{
    void *dl = nullptr;
    {
        Registry&                   r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        auto                        it = r.libraries.find(base);
        if (it != r.libraries.end()) {
            use(it->second.dl);  // the registry's own reference keeps it
            return true;
        }
    }
    char         name[4096] = {};
    ObjectSearch search     = {base, false, false, nullptr, name, sizeof name};
    if (!base || !findObject(&search) || search.base != base) {
        return false;
    }
    dl = dlopen(search.isProgram ? nullptr : name, RTLD_NOW | RTLD_NOLOAD);
    if (!dl) {
        return false;
    }
    use(dl);
    dlclose(dl);
    return true;
}

// The address of the symbol `name` that the object at `base` itself
// defines, or null.  False when no object is loaded at `base`.
bool ownSymbol(void **symbol, void *base, const char *name)
{
    *symbol = nullptr;
    return withObjectHandle(base, [symbol, base, name](void *dl) {
        void   *address = dlsym(dl, name);
        Dl_info info;
        if (address && dladdr(address, &info) && info.dli_fbase == base) {
            *symbol = address;
        }
    });
}

DWORD copyFileName(const char *name, LPSTR buffer, DWORD size)
{
    const std::size_t length = std::strlen(name);
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (length >= size) {
        std::memcpy(buffer, name, size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, name, length + 1);
    return static_cast<DWORD>(length);
}

std::string utf8(LPCWSTR text)
{
    std::string result;
    kemb::CharConvertUtf16::utf16ToUtf8(&result, std::u16string_view(text));
    return result;
}

}  // close unnamed namespace

void ModuleRegistry::addPseudoModule(const char                         *name,
                                     bool                                alwaysLoaded,
                                     std::initializer_list<ModuleExport> exports)
{
    Registry&                   r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.add(name, alwaysLoaded, exports);
}

bool ModuleRegistry::removePseudoModule(const char *name)
{
    Registry&                   r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    PseudoModule               *module = r.findPseudo(lowerAscii(stripDll(name)));
    if (!module) {
        return false;
    }
    module->removed = true;
    return true;
}

}  // namespace winbase

HMODULE LoadLibraryA(LPCSTR lpLibFileName)
{
    using namespace winbase;
    ModuleName name;
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!parseName(&name, lpLibFileName)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    Registry& r = registry();
    if (!name.hasDirectory) {
        std::lock_guard<std::mutex> guard(r.mutex);
        if (PseudoModule *module = r.findPseudo(name.bareLower)) {
            ++module->loadCount;
            return reinterpret_cast<HMODULE>(module);
        }
    }
    void *dl = openLibrary(name);
    if (!dl) {
        return nullptr;
    }
    void *base = baseOfHandle(dl);
    if (!base) {
        dlclose(dl);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        auto                        it = r.libraries.find(base);
        if (it != r.libraries.end()) {
            ++it->second.count;
            known = true;
        }
        else {
            r.libraries.emplace(base, LoadedLibrary{dl, 1});
        }
    }
    if (known) {
        dlclose(dl);  // the registry holds one dlopen reference per library
    }
    return static_cast<HMODULE>(base);
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName)
{
    using namespace winbase;
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryA(utf8(lpLibFileName).c_str());
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName)
{
    using namespace winbase;
    if (!lpModuleName) {
        ObjectSearch search = {nullptr, false, false, nullptr, nullptr, 0};
        findObject(&search);
        return static_cast<HMODULE>(search.base);
    }
    ModuleName name;
    if (!parseName(&name, lpModuleName)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!name.hasDirectory) {
        Registry&                   r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        if (PseudoModule *module = r.findPseudo(name.bareLower)) {
            if (module->isLoaded()) {
                return reinterpret_cast<HMODULE>(module);
            }
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    for (const std::string& file : candidates(name)) {
        if (void *dl = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            void *base = baseOfHandle(dl);
            dlclose(dl);
            if (base) {
                return static_cast<HMODULE>(base);
            }
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName)
{
    using namespace winbase;
    if (!lpModuleName) {
        return GetModuleHandleA(nullptr);
    }
    return GetModuleHandleA(utf8(lpModuleName).c_str());
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    using namespace winbase;
    if (!lpProcName || IS_INTRESOURCE(lpProcName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    {
        Registry&                   r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        if (PseudoModule *module = r.pseudoAt(hModule)) {
            if (!module->isLoaded()) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            for (const auto& entry : module->exports) {
                if (entry.first == lpProcName) {
                    return entry.second;
                }
            }
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
    }
    void *base = hModule ? static_cast<void *>(hModule) : static_cast<void *>(GetModuleHandleA(nullptr));
    void *symbol = nullptr;
    if (!ownSymbol(&symbol, base, lpProcName)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE hModule)
{
    using namespace winbase;
    Registry& r  = registry();
    void     *dl = nullptr;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        if (PseudoModule *module = r.pseudoAt(hModule)) {
            if (module->removed || (!module->alwaysLoaded && module->loadCount == 0)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            if (module->loadCount > 0) {
                --module->loadCount;
            }
            return TRUE;
        }
        auto it = r.libraries.find(static_cast<void *>(hModule));
        if (it == r.libraries.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (--it->second.count == 0) {
            dl = it->second.dl;
            r.libraries.erase(it);
        }
    }
    if (dl) {
        dlclose(dl);
    }
    return TRUE;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    using namespace winbase;
    char         name[4096] = {};
    ObjectSearch search     = {hModule, false, false, nullptr, name, sizeof name};
    if (!findObject(&search) || (hModule && search.base != static_cast<void *>(hModule))) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (search.isProgram && !ownExecutablePath(name, sizeof name)) {
        setLastErrorFromErrno(errno);
        return 0;
    }
    return copyFileName(name, lpFilename, nSize);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    using namespace winbase;
    char        name[4096];
    const DWORD length = GetModuleFileNameA(hModule, name, sizeof name);
    if (length == 0) {
        return 0;
    }
    std::u16string wide;
    kemb::CharConvertUtf16::utf8ToUtf16(&wide, std::string_view(name, length));
    if (nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (wide.size() >= nSize) {
        std::memcpy(lpFilename, wide.data(), (nSize - 1) * sizeof(char16_t));
        lpFilename[nSize - 1] = u'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return static_cast<DWORD>(wide.size());
}

// ---- resources

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType)
{
    using namespace winbase;
    if (!lpName || !lpType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    {
        Registry&                   r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        if (r.pseudoAt(hModule)) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return nullptr;
        }
    }
    void *base  = hModule ? static_cast<void *>(hModule) : static_cast<void *>(GetModuleHandleA(nullptr));
    void *table = nullptr;
    if (!ownSymbol(&table, base, k_RESOURCE_TABLE_SYMBOL)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!table) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    char name[32];
    if (IS_INTRESOURCE(lpName)) {
        std::snprintf(name, sizeof name, "#%u",
                      static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(lpName)));
        lpName = name;
    }
    const auto *resources = static_cast<const winbase_ResourceTable *>(table);
    bool        typeFound = false;
    for (DWORD i = 0; i < resources->count; ++i) {
        const winbase_ResourceEntry& entry = resources->entries[i];
        if (!IS_INTRESOURCE(lpType) || entry.type != reinterpret_cast<ULONG_PTR>(lpType)) {
            continue;
        }
        typeFound = true;
        if (strcasecmp(entry.name, lpName) == 0) {
            return &entry;
        }
    }
    SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo)
{
    using namespace winbase;
    if (!hResInfo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<void *>(hResInfo->data);
}

LPVOID LockResource(HGLOBAL hResData)
{
    using namespace winbase;
    return hResData;
}

DWORD SizeofResource(HMODULE, HRSRC hResInfo)
{
    using namespace winbase;
    if (!hResInfo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return hResInfo->size;
}
