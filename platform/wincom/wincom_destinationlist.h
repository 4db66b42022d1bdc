#ifndef INCLUDED_WINCOM_DESTINATIONLIST
#define INCLUDED_WINCOM_DESTINATIONLIST

// The custom destination list through which a program publishes its jump
// list (tasks and categories of links) and learns which items the user
// removed.  Nothing here shows a jump list: `wincom::RecordingDestinationList`
// records each call with the objects it was given and answers with what a
// test set up (a result, the minimum slot count, the removed items).
//
// Thread safety: one thread at a time.
//
//   wincom::RecordingDestinationList *list = wincom::RecordingDestinationList::create();
//   list->AddUserTasks(tasks);
//   EXPECT_EQ(2u, list->calls()[0].objects.size());
//   list->Release();

#include <wincom_objectcollection.h>
#include <wincom_unknown.h>

#include <winbase_types.h>

#include <string>
#include <vector>

// The shell's destination-list class, {77f10cf0-3db5-4966-b520-b7c54fd35ed6};
// `CoCreateInstance` serves it with a `RecordingDestinationList`.
inline constexpr CLSID CLSID_DestinationList = {
    0x77f10cf0, 0x3db5, 0x4966, {0xb5, 0x20, 0xb7, 0xc5, 0x4f, 0xd3, 0x5e, 0xd6}};

// The shell's own categories.
enum KNOWNDESTCATEGORY { KDC_FREQUENT = 1, KDC_RECENT = 2 };

// {4B1F0A2E-7C63-4D35-9A0E-2F5D8C6B1A05} (chosen by this layer)
inline constexpr IID IID_ICustomDestinationList = {
    0x4B1F0A2E, 0x7C63, 0x4D35, {0x9A, 0x0E, 0x2F, 0x5D, 0x8C, 0x6B, 0x1A, 0x05}};

struct ICustomDestinationList : IUnknown {
    // The application id the list belongs to.
    virtual HRESULT SetAppID(LPCWSTR pszAppID) = 0;

    // Starts a list: the minimum slot count and the removed items as `riid`.
    virtual HRESULT BeginList(UINT *pcMinSlots, REFIID riid, void **ppv) = 0;

    // A category named `pszCategory` with the objects of `poa` (may be null).
    virtual HRESULT AppendCategory(LPCWSTR pszCategory, IObjectArray *poa) = 0;

    // One of the shell's own categories.
    virtual HRESULT AppendKnownCategory(KNOWNDESTCATEGORY category) = 0;

    // The tasks: the objects of `poa` (may be null).
    virtual HRESULT AddUserTasks(IObjectArray *poa) = 0;

    // Publishes the list begun.
    virtual HRESULT CommitList() = 0;

    // The items the user removed, as `riid`.
    virtual HRESULT GetRemovedDestinations(REFIID riid, void **ppv) = 0;

    // Deletes the list of the application id (null: this program's).
    virtual HRESULT DeleteList(LPCWSTR pszAppID) = 0;

    // Drops the list begun.
    virtual HRESULT AbortList() = 0;

  protected:
    ~ICustomDestinationList() = default;
};

inline const IID &comInterfaceId(const ICustomDestinationList *)
{
    return IID_ICustomDestinationList;
}

namespace wincom {

// The class creator of `CLSID_DestinationList`: a new recording list.
HRESULT createDestinationList(REFIID riid, void **ppv);

class RecordingDestinationList final : public ICustomDestinationList {
  public:
    // One call as it was made.
    struct Call {
        std::string             operation;  // "BeginList", "AppendCategory", ...
        std::u16string          category;   // AppendCategory's name, the application id
        bool                    hadText  = false;  // a name or id was passed (not null)
        int                     knownCategory = 0;  // AppendKnownCategory's
        bool                    hadArray = false;
        std::vector<IUnknown *> objects;    // identities of the array's objects (not held)
    };

    // A new list with one reference for the caller: every operation answers
    // S_OK, a minimum of 10 slots and no removed items.
    static RecordingDestinationList *create();

    RecordingDestinationList(const RecordingDestinationList &)            = delete;
    RecordingDestinationList &operator=(const RecordingDestinationList &) = delete;

    HRESULT QueryInterface(REFIID riid, void **ppv) override;
    ULONG   AddRef() override;
    ULONG   Release() override;

    HRESULT SetAppID(LPCWSTR pszAppID) override;
    HRESULT BeginList(UINT *pcMinSlots, REFIID riid, void **ppv) override;
    HRESULT AppendCategory(LPCWSTR pszCategory, IObjectArray *poa) override;
    HRESULT AppendKnownCategory(KNOWNDESTCATEGORY category) override;
    HRESULT AddUserTasks(IObjectArray *poa) override;
    HRESULT CommitList() override;
    HRESULT GetRemovedDestinations(REFIID riid, void **ppv) override;
    HRESULT DeleteList(LPCWSTR pszAppID) override;
    HRESULT AbortList() override;

    // What every operation answers from now on (a failure gives no array).
    void setResult(HRESULT result) { d_result = result; }
    void setMinSlots(UINT slots) { d_minSlots = slots; }

    // The items reported as removed (a reference to each is held).
    void setRemoved(const std::vector<IUnknown *> &objects);

    const std::vector<Call> &calls() const { return d_calls; }

    // The references to this list (for tests of who releases it).
    ULONG references() const { return d_count; }

  private:
    RecordingDestinationList() = default;
    ~RecordingDestinationList();

    HRESULT removedAs(REFIID riid, void **ppv);
    void    record(const char *operation, LPCWSTR category, IObjectArray *array);

    ULONG                   d_count    = 1;
    HRESULT                 d_result   = S_OK;
    UINT                    d_minSlots = 10;
    std::vector<IUnknown *> d_removed;
    std::vector<Call>       d_calls;
};

}  // namespace wincom

#endif
