#ifndef INCLUDED_VUSU_JUMPLISTUTIL
#define INCLUDED_VUSU_JUMPLISTUTIL

// The shell half of the script class "JumpList": turns script descriptions
// of shortcuts into shell links, reads links back into script values,
// builds the object collections a custom destination list takes and wraps
// the list's calls that pass or return them.
//
// A script shortcut is an object whose "link" object may hold "title",
// "path", "arguments", "iconPath", "iconIndex" (with "iconPath" only),
// "description" and "workingDirectory"; each is applied only when truthy.
// The title goes into the link's property store (written and committed
// before anything else is set); it is not read back.  Errors of the
// shortcut operations go into the result datum (UNSPECIFIED_ERROR with the
// texts below, or the binding layer's conversion error for a value of the
// wrong type); a link once created stays with the caller even when a later
// step fails.
//
// A destination holds nothing, a shell item or a shell link, each shared:
// copies share one COM reference, released with the last copy.
//
// Thread safety: the script thread (COM objects are single-threaded).
//
//   vusu::JumpListUtil::Destination entry;
//   vusu::JumpListUtil::createShellLinkEntry(&entry, &result, zuku::Reader(allocator, value));
//   tasks.push_back(entry);
//   list->AddRef();
//   HRESULT hr = vusu::JumpListUtil::addUserTasks(list, tasks);   // takes that reference

#include <winbase_types.h>

#include <memory>
#include <string_view>
#include <variant>
#include <vector>

struct ICustomDestinationList;
struct IObjectArray;
struct IObjectCollection;
struct IShellItem;
struct IShellLinkW;

namespace kemd {
class ManagedDatum;
}
namespace zuku {
class Reader;
}

namespace vusu {

struct JumpListUtil {
    typedef std::shared_ptr<IShellItem>  SharedShellItem;
    typedef std::shared_ptr<IShellLinkW> SharedShellLink;
    typedef std::variant<std::monostate, SharedShellItem, SharedShellLink> Destination;
    typedef std::vector<Destination>                                       DestinationList;

    // Shares `link` / `item`, taking over one COM reference the caller owns
    // (released with the last shared copy); empty for null.
    static SharedShellLink shareLink(IShellLinkW *link);
    static SharedShellItem shareItem(IShellItem *item);

    // "Invalid datum provided" when `value`'s "link" is missing or falsy
    // (`*destination` unchanged); otherwise `createShellLink`, and
    // `*destination` becomes the link when `*result` is no error then.
    static void createShellLinkEntry(Destination        *destination,
                                     kemd::ManagedDatum *result,
                                     const zuku::Reader &value);

    // Makes a shell link from `value`'s "link" object into `*link` (stored
    // as soon as it exists).  Errors: "Failed to initialize shell link",
    // "Failed to instantiate property store reference", "Failed to initiate
    // property variant", "Failed to set property store value", "Failed to
    // commit property store", "Failed to set shell link path", "... arguments",
    // "... icon", "... description", "... working directory"; a value of the
    // wrong type: the conversion error.  The first error ends the steps.
    static void createShellLink(SharedShellLink    *link,
                                kemd::ManagedDatum *result,
                                const zuku::Reader &value);

    // `*result` becomes {"link": {"path", "arguments", "iconPath",
    // "iconIndex", "description", "workingDirectory"}}, each key present
    // when its getter succeeded.  A destination without a link gives the
    // error "Destination is not a shell link".
    static void shellLinkToDatum(kemd::ManagedDatum *result, const Destination &destination);

    // A new collection (one reference for the caller) of the list's shell
    // links in order (items and empty destinations skipped), or null when
    // it cannot be made or filled.
    static IObjectCollection *createObjectCollection(const DestinationList &destinations);

    // AppendCategory (`name`, collection) / AddUserTasks (collection) on
    // `list`, the collection null when none could be made; the call's
    // result.  Both take over one reference to `list`.
    static HRESULT appendCategory(ICustomDestinationList *list,
                                  std::u16string_view     name,
                                  const DestinationList  &destinations);
    static HRESULT addUserTasks(ICustomDestinationList *list,
                                const DestinationList  &destinations);

    // BeginList / GetRemovedDestinations on `list` (as `IObjectArray`) and
    // the shell links of the array appended to `*removed`; the result of
    // the last step made.  Both take over one reference to `list`.
    static HRESULT beginList(UINT                   *minSlots,
                             DestinationList        *removed,
                             ICustomDestinationList *list);
    static HRESULT getRemovedDestinations(DestinationList        *removed,
                                          ICustomDestinationList *list);

    // Appends each object of `array` that is a shell link to `*links`;
    // GetCount's result.  Takes over one reference to `array`.
    static HRESULT readShellLinks(IObjectArray *array, DestinationList *links);
};

}  // namespace vusu

#endif
