/*
 * Provides Windows-style change notification handles on top of inotify. Opening a handle turns the
 * filter into an event mask, adds the watches and puts a `ChangeObject` into the handle table; the
 * object's thread wakes waiters when events arrive. The signalled state is not stored anywhere: it
 * is simply whether unread events sit in the inotify descriptor. A handle therefore stays
 * signalled until `FindNextChangeNotification` drains the events and re-arms the thread.
 */
#include <winbase_changenotify.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_object.h>

#include <kemb_charconvertutf16.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <thread>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winbase {
namespace {

// A directory watch.  Its thread sleeps in poll(2) on the inotify
// descriptor while the handle is armed, wakes the waiters when events come,
// and then sleeps on its control descriptor until it is re-armed or ends.
class ChangeObject : public Object {
  public:
    // Takes over both descriptors, which `destroy` closes. The thread starts in the body, once the
    // members it reads have been initialised.
    ChangeObject(int inotifyFd, int controlFd)
    : Object(ObjectKind::e_CHANGE_NOTIFICATION)
    , d_inotify(inotifyFd)
    , d_control(controlFd)
    {
        d_thread = std::thread([this] { watch(); });
    }

    bool isWaitable() const override { return true; }

    bool isSignalled(DWORD) override
    {
        // A zero timeout only peeks: the events stay unread, so asking does not change the state.
        pollfd entry = {d_inotify, POLLIN, 0};
        return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
    }

    bool acquire(DWORD) override { return false; }  // stays signalled until re-armed

    // Takes the events present and lets the thread watch again.
    void rearm()
    {
        char buffer[4096];
        // The loop ends because the descriptor is non-blocking and `read` fails once it is empty.
        // The contents are discarded; only the fact of a change matters.
        while (read(d_inotify, buffer, sizeof buffer) > 0) {
        }
        // Written after the drain: a thread re-armed earlier could find the old events and wake
        // the waiters again.
        const eventfd_t one = 1;
        (void)!write(d_control, &one, sizeof one);
    }

  protected:
    void destroy() override
    {
        // The flag is set before the wake-up, so the woken thread sees it. The join precedes the
        // closes, so the thread cannot poll a descriptor that is already closed.
        d_stop.store(true);
        const eventfd_t one = 1;
        (void)!write(d_control, &one, sizeof one);
        d_thread.join();
        close(d_inotify);
        close(d_control);
        Object::destroy();
    }

  private:
    void watch()
    {
        bool armed = true;
        while (!d_stop.load()) {
            // `poll` skips an entry whose descriptor is -1. While disarmed, the thread thus
            // ignores the unread events, which would otherwise make each `poll` return at once.
            pollfd entries[2] = {{d_control, POLLIN, 0}, {armed ? d_inotify : -1, POLLIN, 0}};
            if (poll(entries, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (entries[0].revents & POLLIN) {
                eventfd_t count;
                (void)!read(d_control, &count, sizeof count);
                // Reading the eventfd resets its count to zero, so several re-arms in a row act as
                // one. The same wake-up serves for stopping, which the loop condition picks up
                // next.
                armed = true;
                continue;
            }
            if (entries[1].revents & POLLIN) {
                std::lock_guard<std::mutex> guard(ObjectLock::mutex());
                wakeWaiters();
                armed = false;
            }
        }
    }

    int               d_inotify;
    int               d_control;
    std::atomic<bool> d_stop{false};
    std::thread       d_thread;
};

// Adds watches for the folders below `path`; false with errno set when
// inotify refuses one.
bool changeWatchBelow(int fd, const std::string &path, unsigned int mask)
{
    DIR *directory = opendir(path.c_str());
    if (!directory) {
        return true;  // unreadable folders are not watched
    }
    bool ok = true;
    while (dirent *entry = readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        const std::string child = path + "/" + entry->d_name;
        struct stat       status;
        // `lstat` does not follow symbolic links, so a link to a folder is skipped; this keeps the
        // walk inside the tree and out of link cycles.
        if (lstat(child.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            continue;
        }
        if (inotify_add_watch(fd, child.c_str(), mask | IN_ONLYDIR | IN_DONT_FOLLOW) < 0 ||
            !changeWatchBelow(fd, child, mask)) {
            ok = false;
            break;
        }
    }
    // `closedir` may change errno, which the caller reads after a false result.
    const int saved = errno;
    closedir(directory);
    errno = saved;
    return ok;
}

}  // close unnamed namespace

// Filters may overlap, so bits are merged: size plus last write gives `IN_MODIFY |
// IN_CLOSE_WRITE`. File and folder name changes map to the same four events. A filter with no bit
// known here gives 0, which the caller rejects.
unsigned int ChangeNotifyUtil::maskOf(DWORD filter)
{
    unsigned int mask = 0;
    if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)) {
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    }
    if (filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY)) {
        mask |= IN_ATTRIB;
    }
    if (filter & FILE_NOTIFY_CHANGE_SIZE) {
        mask |= IN_MODIFY;
    }
    if (filter & FILE_NOTIFY_CHANGE_LAST_WRITE) {
        mask |= IN_MODIFY | IN_CLOSE_WRITE;
    }
    if (filter & FILE_NOTIFY_CHANGE_LAST_ACCESS) {
        mask |= IN_ACCESS;
    }
    if (filter & FILE_NOTIFY_CHANGE_CREATION) {
        mask |= IN_CREATE;
    }
    return mask;
}

}  // namespace winbase

HANDLE FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter)
{
    using namespace winbase;
    const unsigned int mask = ChangeNotifyUtil::maskOf(dwNotifyFilter);
    if (!lpPathName || !mask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path;
    kemb::CharConvertUtf16::utf16ToUtf8(&path, std::u16string_view(lpPathName));
    struct stat status;
    // Unlike the walk below it, this `stat` follows links, so the top path may itself be a link to
    // a folder.
    if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        setLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    if (inotify_add_watch(fd, path.c_str(), mask | IN_ONLYDIR) < 0 ||
        (bWatchSubtree && !changeWatchBelow(fd, path, mask))) {
        // errno is saved first because `close` may overwrite it.
        const int saved = errno;
        close(fd);
        setLastErrorFromErrno(saved);
        return INVALID_HANDLE_VALUE;
    }
    const int control = eventfd(0, EFD_CLOEXEC);
    if (control < 0) {
        const int saved = errno;
        close(fd);
        setLastErrorFromErrno(saved);
        return INVALID_HANDLE_VALUE;
    }
    // From here on the object owns both descriptors, so no explicit close follows.
    ObjectPtr<Object> object = ObjectPtr<Object>::adopt(new ChangeObject(fd, control));
    const HANDLE      handle = HandleTable::insert(std::move(object), SYNCHRONIZE);
    // The table's null is translated, since callers of this function test for
    // `INVALID_HANDLE_VALUE`.
    return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL FindNextChangeNotification(HANDLE hChangeHandle)
{
    using namespace winbase;
    ObjectPtr<Object> object =
        HandleTable::lookup(hChangeHandle, ObjectKind::e_CHANGE_NOTIFICATION, nullptr);
    if (!object) {
        return FALSE;
    }
    // The cast relies on the kind passed to the lookup, which `ChangeObject` sets in its
    // constructor.
    static_cast<ChangeObject *>(object.get())->rearm();
    return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE hChangeHandle)
{
    using namespace winbase;
    // The kind is checked first so that a handle to another sort of object is refused and not
    // removed.
    if (!HandleTable::lookup(hChangeHandle, ObjectKind::e_CHANGE_NOTIFICATION, nullptr)) {
        return FALSE;
    }
    return HandleTable::remove(hChangeHandle) ? TRUE : FALSE;
}
