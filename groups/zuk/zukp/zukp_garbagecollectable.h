#ifndef INCLUDED_ZUKP_GARBAGECOLLECTABLE
#define INCLUDED_ZUKP_GARBAGECOLLECTABLE

// A native object that the script garbage collector owns through its
// script wrapper.  The engine (`zukp::Engine::createObject`) makes the
// wrapper, tells the object, asks it before every collection which script
// objects it keeps alive, and, once the collector has found the wrapper
// dead, tells the object and then destroys it.
//
// Classes that are also `zukp::Disposable` (every adapted object) derive
// from both; which base comes first varies, so convert between them only
// with the language's casts.
//
// Requires of implementations: nothing beyond the contracts below.  Thread
// safety: the script thread (the engine calls from its collection
// callbacks, which run there).
//
//   void Timer::getReferences(std::pmr::vector<zukp::ScriptObject *> *refs)
//   {   refs->push_back(d_callback_p);   }   // keeps the callback alive

#include <memory_resource>
#include <vector>

namespace zukp {

class ScriptObject;

class GarbageCollectable {
  public:
    virtual ~GarbageCollectable();

    // Appends the script objects this object keeps alive, which the engine
    // makes reachable from this object's wrapper before each collection.
    // Objects that keep none append nothing.
    virtual void getReferences(std::pmr::vector<ScriptObject *> *references)
                                                                         = 0;

    // Called once, right after the engine made `scriptObject`, this
    // object's wrapper.  Implementations that need it store it.
    virtual void setScriptObject(ScriptObject *scriptObject) = 0;

    // Called after the collector has collected the wrapper and before the
    // engine destroys this object.
    virtual void scriptObjectCollected() = 0;
};

}  // namespace zukp

#endif
