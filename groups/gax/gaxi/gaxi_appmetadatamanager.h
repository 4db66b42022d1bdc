#ifndef INCLUDED_GAXI_APPMETADATAMANAGER
#define INCLUDED_GAXI_APPMETADATAMANAGER

// The process's register of which application's metadata is current on
// which thread: each thread's own slot (a thread-local key of this
// manager) and, for readers on other threads, a map from thread id to the
// same pointer under a spin lock.  The watchdog reads the script thread's
// entry from its own thread; the logger stamps each record with the
// calling thread's metadata.
//
// One manager per process: its owner (the terminal application) constructs
// it, `install`s it (remembering the previous one, which it puts back when
// it ends) and sets the main thread id to the script thread's.  The
// manager does not own the metadata it points to: whoever makes metadata
// current clears it before the metadata goes.
//
// Thread safety: `setCurrent`, `clearCurrent`, `current`, `lookup` from any
// thread; the map is guarded by the spin lock, the slot is per thread.
// `setMainThreadId` right after construction, before other threads look.
//
//   gaxi::AppMetadataManager manager(allocator);
//   gaxi::AppMetadataManager *previous = manager.install();
//   manager.setMainThreadId(gaxt::AppMetadataRegistry::currentThreadId());
//   manager.setCurrent(&application.metadata());   // around its work
//   manager.clearCurrent();
//   gaxi::AppMetadataManager::installManager(previous);

#include <gaxt_appmetadata.h>

#include <atomic>
#include <memory_resource>
#include <string>
#include <unordered_map>

#include <pthread.h>

namespace kyrma {
class Allocator;
}

namespace gaxi {

class AppMetadataManager : public gaxt::AppMetadataRegistry {
  public:
    // Allocates the thread-local key; failing that is the contract
    // violation "Cannot function without thread-local key".
    explicit AppMetadataManager(kyrma::Allocator *allocator = nullptr);
    AppMetadataManager(const AppMetadataManager &)            = delete;
    AppMetadataManager &operator=(const AppMetadataManager &) = delete;

    // Frees the key and the map.  Must not be installed any more.
    ~AppMetadataManager() override;

    // Makes this the process's manager; returns the previous one.
    AppMetadataManager *install();

    // Makes `manager` (may be null) the process's manager; returns the
    // previous one.
    static AppMetadataManager *installManager(AppMetadataManager *manager);

    // The process's manager, or null.
    static AppMetadataManager *installedManager();

    void setMainThreadId(int threadId) { d_mainThreadId.store(threadId); }
    int  mainThreadId() const override { return d_mainThreadId.load(); }

    // Makes `metadata` (null: none) the calling thread's current metadata,
    // in its slot and in the map.
    void setCurrent(gaxt::AppMetadata *metadata);

    // `setCurrent(nullptr)`: the slot is cleared and the thread's entry
    // removed.  Harmless on a thread that never set anything.
    void clearCurrent() { setCurrent(nullptr); }

    // The calling thread's current metadata, or null.
    gaxt::AppMetadata *current() const override;

    // Copies the current metadata of `threadId` into `target` under the
    // lock and returns 0; -1, target untouched, when there is none.
    int lookup(int threadId, gaxt::AppMetadata *target) const override;

    // The JSON text of the calling thread's current metadata under the
    // installed manager, or null (no manager, or no metadata on this
    // thread).  Computed and cached by the metadata on first use.
    static const std::pmr::string *currentJson();

  private:
    class Guard;

    void lock() const;
    void unlock() const;

    std::pmr::unordered_map<int, gaxt::AppMetadata *> d_threads;
    pthread_key_t                                     d_key;
    mutable std::atomic<int>                          d_spinLock;
    std::atomic<int>                                  d_mainThreadId;
};

}  // namespace gaxi

#endif
