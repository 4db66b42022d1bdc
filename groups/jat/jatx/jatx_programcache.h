#ifndef INCLUDED_JATX_PROGRAMCACHE
#define INCLUDED_JATX_PROGRAMCACHE

// The programs compiled with the new/delete singleton, kept by their text
// for every evaluator that compiles the same text again.  A program is
// made from its text alone and is immutable once compiled, so one program
// serves every evaluator of that text: each holds a share, and the
// program goes with its last share.  Compiling the same few texts again
// and again is what every template bound anew does; parsing and compiling
// them was most of what binding cost.
//
// Only programs made with the singleton are kept (they outlive whoever
// asked first, and an evaluator over another allocator keeps its memory
// where that allocator says), and only texts that compiled without a
// message.  At most `k_MAX_PROGRAMS` texts of at most `k_MAX_TEXT` bytes
// are kept; when the table is full the cache lets go of every program
// (those in use live on with their evaluators) and starts again.
//
// Thread safety: any thread; one lock guards the table, and shares are
// counted atomically.
//
//   jatx::ProgramCache &cache = jatx::ProgramCache::instance();
//   kyrma::ManagedPtr<jatx::Program> program = cache.find(text);
//   if (!program) {
//       program = /* compiled from `text` with the singleton */;
//       cache.keep(text, &program);  // `program` is now a share
//   }

#include <jatx_program.h>

#include <kyrma_managedptr.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace jatx {

class ProgramCache {
  public:
    static constexpr std::size_t k_MAX_PROGRAMS = 512;
    static constexpr std::size_t k_MAX_TEXT     = 1024;

    // The process's cache, built on first use and never destroyed (an
    // evaluator may end during static destruction).
    static ProgramCache &instance();

    ProgramCache() = default;
    ProgramCache(const ProgramCache &)            = delete;
    ProgramCache &operator=(const ProgramCache &) = delete;
    ~ProgramCache();

    // A share of the program kept for `source`; null when none is.
    kyrma::ManagedPtr<Program> find(std::string_view source);

    // Keeps `*program`, compiled from `source` with the new/delete
    // singleton, and puts a share of it in its place.  Leaves `*program`
    // as it is when `source` is too long to keep, or already kept.
    void keep(std::string_view source, kyrma::ManagedPtr<Program> *program);

    // Lets go of every program kept.
    void clear();

    // How many texts are kept.
    std::size_t size() const;

  private:
    struct Entry {
        kyrma::ManagedPtr<Program> program;
        std::atomic<long>          shares{1};  // the table's own
    };

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const
        {
            return std::hash<std::string_view>()(text);
        }
    };

    static kyrma::ManagedPtr<Program> shareOf(Entry *entry);
    static void                       dropShare(void *entry, void *);
    void                              clearLocked();

    mutable std::mutex                                                 d_mutex;
    std::unordered_map<std::string, Entry *, TextHash, std::equal_to<>> d_entries;
};

}  // namespace jatx

#endif
