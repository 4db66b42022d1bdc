#ifndef INCLUDED_VUSM_DLLAPIUTIL
#define INCLUDED_VUSM_DLLAPIUTIL

// The three library calls of the DLL registry and the native algorithm
// resolver, each behind a process-wide override slot.  While a slot is
// empty the call goes to the system loader; a slot that holds a function
// object gets the call instead (one holding no target raises
// `std::bad_function_call`).  Nothing in the program fills the slots: they
// exist so that tests can watch and fake the loader.
//
// Thread safety: the slots are plain globals; set them before other threads
// use the calls.
//
//   vusm::DllApiUtil::loadLibrarySlot() = [](const char *) { return fake; };
//   HMODULE module = vusm::DllApiUtil::loadLibrary("kvographstudy");
//   vusm::DllApiUtil::loadLibrarySlot().reset();

#include <winbase_types.h>

#include <functional>
#include <optional>

namespace vusm {

struct DllApiUtil {
    typedef std::function<HMODULE(const char *)>          LoadLibraryFunction;
    typedef std::function<FARPROC(HMODULE, const char *)> GetProcAddressFunction;
    typedef std::function<bool(HMODULE)>                  FreeLibraryFunction;

    // `LoadLibraryA` or the slot: the module, or null.
    static HMODULE loadLibrary(const char *fileName);

    // `GetProcAddress` or the slot: the procedure, or null.
    static FARPROC getProcAddress(HMODULE module, const char *procedureName);

    // `FreeLibrary` or the slot: true when the library was freed.
    static bool freeLibrary(HMODULE module);

    // The override slots, empty at program start.
    static std::optional<LoadLibraryFunction>    &loadLibrarySlot();
    static std::optional<GetProcAddressFunction> &getProcAddressSlot();
    static std::optional<FreeLibraryFunction>    &freeLibrarySlot();
};

}  // namespace vusm

#endif
