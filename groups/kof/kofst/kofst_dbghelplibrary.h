#ifndef INCLUDED_KOFST_DBGHELPLIBRARY
#define INCLUDED_KOFST_DBGHELPLIBRARY

// The process's one handle on the debugging-help library "dbghelp.dll":
// loaded on first use through the module loader (never linked), its eight
// entry points looked up, the symbol engine initialised for the process,
// and unloaded at program exit.  The library is not safe for concurrent
// calls: every wrapper holds the resolver lock (`resolverLock`), a
// recursive lock that callers also hold around a whole trace.
//
// Each wrapper loads the library first when it is not loaded; when that
// fails, `setOptions` does nothing and the others return 0 (FALSE) without
// calling anything.  A failed load leaves the record empty, so the next
// wrapper call tries again.
//
// Thread safety: any thread.
//
//   if (kofst::DbghelpLibrary::symFromAddr(address, &displacement, symbol)) { ... }

#include <kyrmt_mutex.h>

#include <winbase_types.h>

struct STACKFRAME64;
struct SYMBOL_INFO;
struct IMAGEHLP_LINE64;

namespace kofst {

class DbghelpLibrary {
  public:
    // The file the loader is asked for.
    static constexpr char k_LIBRARY_NAME[] = "dbghelp.dll";

    // Deferred symbol loads, line information, no prompts.
    static constexpr DWORD k_SYMBOL_OPTIONS = 0x80014;

    // Loads `libraryName` (default: "dbghelp.dll"), finds the entry points
    // and initialises the symbol engine for the process (its modules
    // reported at once).  0 on success; -1 with the record empty when the
    // library cannot be loaded, lacks an entry point or does not
    // initialise.  Loading again while loaded does nothing and returns 0.
    static int load();
    static int load(const char *libraryName);

    // Makes `load()` (and so the wrappers' lazy load) ask for
    // `libraryName` (null: "dbghelp.dll"); returns the previous name.  For
    // tests of a missing or incomplete library.
    static const char *setLibraryName(const char *libraryName);

    // True when the module, all eight entry points and the process are
    // known.
    static bool isLoaded();

    // When loaded: cleans the symbol engine up and frees the library; the
    // record is then empty.  Runs at program exit after a successful load.
    static void unload();

    // Frees the library when a module is held and empties the record.
    static void reset();

    // The wrappers (see the class comment for a failed load).
    static void    setOptions(DWORD options);
    static BOOL    symFromAddr(DWORD64 address, DWORD64 *displacement, SYMBOL_INFO *symbol);
    static BOOL    symGetLineFromAddr64(DWORD64          address,
                                        DWORD           *displacement,
                                        IMAGEHLP_LINE64 *line);
    static BOOL    stackWalk64(STACKFRAME64 *frame, void *context);

    // The readable form of `name` into `buffer` (of `size` bytes) through
    // the library's undecorator, which is optional: 0 when it is missing
    // or fails.
    static DWORD undecorate(const char *name, char *buffer, DWORD size);

    // The lock around every use of the library, made on first use and
    // kept for the life of the process (traces may be printed late in the
    // program's exit).
    static kyrmt::Mutex &resolverLock();
};

}  // namespace kofst

#endif
