#ifndef INCLUDED_VUSA_JUMPLIST
#define INCLUDED_VUSA_JUMPLIST

// The script class "JumpList": the program's taskbar jump list, built
// through the shell's custom destination list (vusu_jumplistutil.h turns
// the script's shortcut objects into shell links and back).
//   appendKnownCategory(category)   1 frequent, 2 recent        -> 0
//   appendCategory(name, destinations)                          -> 0
//   addUserTasks(tasks)                                         -> 0
//   abortList(), commitList()                                   -> 0
//   beginList()          -> {"minSlots", "removedItems": [destination...]}
//   deleteList(appId), setAppID(appId)                          -> 0
//   getRemovedDestinations()                   -> [destination...]
// A destination is {"link": {"title", "path", "arguments", "iconPath",
// "iconIndex", "description", "workingDirectory"}} (removed ones are read
// back without "title").  A call fails (UNSPECIFIED_ERROR, 1) only when
// the list answers a negative HRESULT, with "Failed to append known
// category", "Failed to append category", "Failed to add user tasks",
// "Failed to begin custom jump list" (also for `abortList` and
// `commitList`), "Failed to delete custom jump list", "Failed to get
// removed destinations" or "Failed to set application ID"; without a list
// every call fails with "Jump list interface not found.".  A removed link
// that cannot be read back fails the call with the reading's error.
//
// Arguments convert in order through the binding layer; a destinations
// argument is an array datum or an array-like script object whose
// elements each become a shell link: not an array gives the type error
// naming "array" (code -1), and the first element that fails gives its
// own code and text ("Invalid datum provided" for one without "link"); no
// list call is made then.
//
// Log category "VUSA.JumpList": ERROR "NULL ICustomDestinationList pointer
// provided" for an object made without a list, and "Failed to generate
// CLSID for IDestinationList: <hresult in hex>" from
// `createDestinationList`.
//
// Ownership: the object holds one reference to its list, released by the
// destructor (not by dispose).  Thread safety: the script thread, on
// which COM is initialised.
//
//   ICustomDestinationList *list = vusa::JumpList::createDestinationList();
//   if (list) {
//       object = zuki::FactoryUtil::create(
//           engine, kyrma::ManagedPtrUtil::make<vusa::JumpList>(a, engine, list, a));
//       list->Release();   // the object took its own reference
//   }

#include <vusu_jumplistutil.h>

#include <zuki_adaptedobject.h>
#include <zuku_argumentconverter.h>

#include <memory_resource>
#include <string>

struct ICustomDestinationList;

namespace kemd {
class ManagedDatum;
}
namespace zukt {
class Blueprint;
}

namespace zuku {

// Destinations from a script array (see above); the elements' script
// values are read at once, so the vector owns only shell links.
template <>
struct ArgumentConverter<vusu::JumpListUtil::DestinationList> {
    static vusu::JumpListUtil::DestinationList *convert(void              *storage,
                                                        int                index,
                                                        const kemd::Datum *argument,
                                                        kyrma::Allocator  *allocator);
};

}  // namespace zuku

namespace vusa {

class JumpList : public zuki::AdaptedObject<JumpList, JumpList, zukp::GarbageCollectable> {
  public:
    typedef vusu::JumpListUtil::DestinationList DestinationList;

    // A new shell destination list with one reference for the caller, or
    // null when it cannot be created.
    static ICustomDestinationList *createDestinationList();

    // The jump list of `engine` over `list` (its own reference is taken;
    // null: every call fails); memory from `basicAllocator` (null: the
    // default).
    JumpList(zukp::Engine           *engine,
             ICustomDestinationList *list,
             kyrma::Allocator       *basicAllocator = nullptr);

    // Releases the list.
    ~JumpList() override;

    // The class description: "JumpList" and its nine methods.
    static void blueprint(zukt::Blueprint *blueprint);

    const kemd::Datum &appendKnownCategory(kemd::ManagedDatum *result, unsigned int category);
    const kemd::Datum &appendCategory(kemd::ManagedDatum        *result,
                                      const std::pmr::u16string &name,
                                      const DestinationList     &destinations);
    const kemd::Datum &addUserTasks(kemd::ManagedDatum *result, const DestinationList &tasks);
    const kemd::Datum &abortList(kemd::ManagedDatum *result);
    const kemd::Datum &beginList(kemd::ManagedDatum *result);
    const kemd::Datum &commitList(kemd::ManagedDatum *result);
    const kemd::Datum &deleteList(kemd::ManagedDatum *result, const std::pmr::u16string &appId);
    const kemd::Datum &getRemovedDestinations(kemd::ManagedDatum *result);
    const kemd::Datum &setAppID(kemd::ManagedDatum *result, const std::pmr::u16string &appId);

    // The destinations as an array of destination objects in `*result`;
    // the first that cannot be read back (not a link, a text without a
    // UTF-8 form) leaves its error there instead, which fails the call
    // that reads them.
    static const kemd::Datum &writeDestinations(kemd::ManagedDatum    *result,
                                                const DestinationList &destinations);

  private:
    // The list with a reference added for a utility call that releases
    // one; null (and "Jump list interface not found." in `result`) without
    // a list.
    ICustomDestinationList *lend(kemd::ManagedDatum *result) const;

    ICustomDestinationList *d_destinationList_p;
};

}  // namespace vusa

#endif
