#ifndef INCLUDED_GAWM_APPLICATIONLIST
#define INCLUDED_GAWM_APPLICATIONLIST

// The terminal application's set of live script applications, and the
// report of that set to the shell.  The set is ordered by the address of
// the application object (not by creation) and holding an application in
// it keeps the application alive.  `notify` sends the shell the whole
// list, one `gawt::ApplicationInfo` per application in set order (bundle
// name, version and entry point), built in a 1024-byte stack buffer.
//
// Requires: the update function is set before the first `notify` (an
// empty one throws `std::bad_function_call`, as calling any empty function
// does).  Thread safety: the script thread only.
//
//   gawm::ApplicationList list(context.d_appListUpdateFunction, allocator);
//   list.insert(application);
//   list.notify();                                 // the shell sees it
//   std::shared_ptr<gaxp::Application> dead = list.remove(application.get());

#include <gawt_terminalapplicationcontext.h>

#include <memory>
#include <memory_resource>
#include <set>
#include <vector>

namespace gaxp {
class Application;
}
namespace kyrma {
class Allocator;
}

namespace gawm {

class ApplicationList {
  public:
    typedef gawt::TerminalApplicationContext::AppListUpdateFunction
        UpdateFunction;

    // An empty set reporting to a copy of `updateFunction`; memory from
    // `allocator` (null: the default), the members' tagged by their names
    // ("d_updateFunction", "d_liveApps") while tagged allocation is on.
    explicit ApplicationList(const UpdateFunction &updateFunction,
                             kyrma::Allocator     *allocator = nullptr);
    ApplicationList(const ApplicationList &)            = delete;
    ApplicationList &operator=(const ApplicationList &) = delete;
    ~ApplicationList();

    // Adds `application` (not null); one already there is left alone.
    void insert(const std::shared_ptr<gaxp::Application> &application);

    // Takes `application` out of the set, `notify`s and returns the shared
    // pointer the set held; null, and nothing changed or sent, when it is
    // not in the set.
    std::shared_ptr<gaxp::Application> remove(gaxp::Application *application);

    // Sends the list of the live applications to the update function.
    void notify();

    // Empties the set (without `notify`).
    void clear();

    // The live applications in set order.
    std::vector<std::shared_ptr<gaxp::Application> > applications() const;

    int  size() const { return int(d_liveApps.size()); }
    bool isEmpty() const { return d_liveApps.empty(); }

  private:
    // Orders by the application object's address.
    struct ByAddress {
        typedef void is_transparent;
        bool operator()(const std::shared_ptr<gaxp::Application> &lhs,
                        const std::shared_ptr<gaxp::Application> &rhs) const
        {
            return std::less<gaxp::Application *>()(lhs.get(), rhs.get());
        }
        bool operator()(const std::shared_ptr<gaxp::Application> &lhs,
                        gaxp::Application                        *rhs) const
        {
            return std::less<gaxp::Application *>()(lhs.get(), rhs);
        }
        bool operator()(gaxp::Application                        *lhs,
                        const std::shared_ptr<gaxp::Application> &rhs) const
        {
            return std::less<gaxp::Application *>()(lhs, rhs.get());
        }
    };

    typedef std::pmr::set<std::shared_ptr<gaxp::Application>, ByAddress>
        LiveApps;

    kyrma::Allocator *d_allocator_p;
    UpdateFunction    d_updateFunction;
    LiveApps          d_liveApps;
};

}  // namespace gawm

#endif
