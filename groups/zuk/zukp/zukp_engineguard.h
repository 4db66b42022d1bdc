#ifndef INCLUDED_ZUKP_ENGINEGUARD
#define INCLUDED_ZUKP_ENGINEGUARD

// Keeps every script object an engine makes alive while the guard is open
// (the engine's `beginGuard`/`endGuard`, which nest): for native code that
// makes several objects before any script holds them.
//
// Thread safety: the engine's thread only.
//
//   {
//       zukp::EngineGuard guard(engine);
//       // make objects, fill a module, call a function with them
//   }

namespace zukp {

class Engine;

class EngineGuard {
  public:
    explicit EngineGuard(Engine *engine);
    ~EngineGuard();

    EngineGuard(const EngineGuard &)            = delete;
    EngineGuard &operator=(const EngineGuard &) = delete;

  private:
    Engine *d_engine_p;
};

}  // namespace zukp

#endif
