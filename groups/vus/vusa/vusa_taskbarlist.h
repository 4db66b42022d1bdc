#ifndef INCLUDED_VUSA_TASKBARLIST
#define INCLUDED_VUSA_TASKBARLIST

// The script class "TaskbarList": scripts add a window's taskbar button,
// remove it or mark it active through the shell's ITaskbarList.
//   isValid()               true while the list was obtained
//   addWindow(window)       AddTab
//   removeWindow(window)    DeleteTab
//   activateWindow(window)  ActivateTab
// The window calls ignore the list's answers and do nothing without a list.
// The list is made once, at construction (log category "VUSA.TaskbarList"):
// no list gives WARN "Failed to obtain the ITaskbarList; possibly not
// supported by this version of Windows\n"; a failed HrInit gives ERROR
// "Failed to HrInit() the ITaskbarList; result: <hex>\n" and the list is
// kept.  It is released only by the destructor (the object is enrolled in
// no disposables registry).
//
// Thread safety: the script thread, on which COM is initialised.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> taskbar = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::TaskbarList>(a, engine, a));

#include <zuki_adaptedobject.h>

#include <winuser_types.h>

struct ITaskbarList;

namespace zukt {
class Blueprint;
}

namespace vusa {

class TaskbarList : public zuki::AdaptedObject<TaskbarList, TaskbarList, zukp::GarbageCollectable> {
  public:
    // Obtains and initialises the list; memory from `basicAllocator`
    // (null: the default).
    explicit TaskbarList(zukp::Engine *engine, kyrma::Allocator *basicAllocator = nullptr);

    // Releases the list.
    ~TaskbarList() override;

    // The class description: "TaskbarList" and its four methods.
    static void blueprint(zukt::Blueprint *blueprint);

    bool isValid() const;
    void addWindow(HWND window);
    void removeWindow(HWND window);
    void activateWindow(HWND window);

  private:
    ITaskbarList *d_taskbarList_p;
};

}  // namespace vusa

#endif
