/*
 * Maps class ids to creator functions, which makes CoCreateInstance a lookup followed by a call.
 * The table is filled with the built-in classes on first use and shared by all threads under one
 * mutex. A lookup copies the creator out and releases the lock before the call, so a creator may
 * itself create or register classes without deadlock.
 */
#include <wincom_classregistry.h>

#include <wincom_destinationlist.h>
#include <wincom_dragdrop.h>
#include <wincom_objectcollection.h>
#include <wincom_shelllink.h>
#include <wincom_taskbarlist.h>
#include <wincom_windowpropertystore.h>

#include <mutex>
#include <vector>

namespace {

struct Entry {
    CLSID                clsid;
    wincom::ClassCreator creator;
};

// Registering an id again overwrites its entry, so a search can stop at the first match.
struct Table {
    std::mutex         mutex;
    std::vector<Entry> entries;
};

// Never destroyed: classes may be created during static destruction.
Table &table()
{
    // The language runs this initialiser once even when several threads arrive together, so
    // filling the table needs no lock.
    static Table *const s_table = [] {
        // The classes this platform serves itself.
        Table *t = new Table;
        t->entries.push_back(Entry{CLSID_DragDropHelper, &wincom::createDragImageHelper});
        t->entries.push_back(Entry{CLSID_ShellLink, &wincom::createShellLink});
        t->entries.push_back(Entry{CLSID_EnumerableObjectCollection,
                                   &wincom::createObjectCollection});
        t->entries.push_back(Entry{CLSID_TaskbarList, &wincom::createTaskbarList});
        t->entries.push_back(Entry{CLSID_DestinationList, &wincom::createDestinationList});
        // The shell's window property stores are an export, not a class;
        // naming it here links them into every program that uses COM.
        static volatile auto s_linkWindowPropertyStores = &wincom::getPropertyStoreForWindow;
        (void)s_linkWindowPropertyStores;
        return t;
    }();
    return *s_table;
}

wincom::ClassCreator find(REFCLSID clsid)
{
    Table                      &t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    for (const Entry &entry : t.entries) {
        if (IsEqualGUID(entry.clsid, clsid)) {
            return entry.creator;
        }
    }
    return nullptr;
}

}  // close unnamed namespace

HRESULT CoCreateInstance(REFCLSID   rclsid,
                         IUnknown  *pUnkOuter,
                         DWORD      dwClsContext,
                         REFIID     riid,
                         void     **ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (pUnkOuter) {
        return CLASS_E_NOAGGREGATION;
    }
    wincom::ClassCreator creator = find(rclsid);
    // An id registered with a null creator is treated like an absent one. The context is a bit
    // test: CLSCTX_ALL passes because it contains the in-process bit, CLSCTX_LOCAL_SERVER alone
    // does not.
    if (!creator || !(dwClsContext & CLSCTX_INPROC_SERVER)) {
        return REGDB_E_CLASSNOTREG;
    }
    HRESULT hr = creator(riid, ppv);
    // A creator may have written to the out pointer before it failed; clearing it again keeps the
    // caller from using or releasing that value.
    if (FAILED(hr)) {
        *ppv = nullptr;
    }
    return hr;
}

void wincom::ClassRegistry::registerClass(REFCLSID clsid, ClassCreator creator)
{
    Table                      &t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    for (Entry &entry : t.entries) {
        if (IsEqualGUID(entry.clsid, clsid)) {
            // Affects later lookups only; a thread that has already fetched the earlier creator
            // still calls it.
            entry.creator = creator;
            return;
        }
    }
    t.entries.push_back(Entry{clsid, creator});
}

bool wincom::ClassRegistry::unregisterClass(REFCLSID clsid)
{
    Table                      &t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
        if (IsEqualGUID(it->clsid, clsid)) {
            // Erasing invalidates the iterator, so the loop must not go on after this.
            t.entries.erase(it);
            return true;
        }
    }
    return false;
}
