#ifndef INCLUDED_GAXA_STOPWATCH
#define INCLUDED_GAXA_STOPWATCH

// The script class "Stopwatch": one `kyrs::Stopwatch`, method by method,
// for scripts that measure wall time and, on request, the process's system
// and user CPU time.  Results are in seconds.
//
// The stopwatch is the adapter's own member, so the two live and die
// together.  Collection of the script object (the garbage-collectable
// dispose) only resets the stopwatch, so that the pools that recycle
// stopwatches get them back zeroed; the `dispose` method disposes.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> o =
//       zuki::FactoryUtil::create(engine,
//           kyrma::ManagedPtrUtil::make<gaxa::Stopwatch>(a, engine));
//   // script: o.start(false); ...; o.stop(); o.elapsedTime()

#include <zuki_adaptedobject.h>

#include <kyrs_stopwatch.h>


namespace gaxa {

class Stopwatch : public zuki::AdaptedObject<Stopwatch, kyrs::Stopwatch> {
  public:
    // A zeroed stopwatch of `engine`, added to `registry` (null: none),
    // memory from `basicAllocator` (null: the default).
    explicit Stopwatch(zukp::Engine              *engine,
                       zukp::DisposablesRegistry *registry       = nullptr,
                       kyrma::Allocator          *basicAllocator = nullptr);

    ~Stopwatch() override;

    // The class description: the name "Stopwatch" and its eight methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // Collection only resets the stopwatch (running cleared, accumulated
    // times zero); the object stays usable.
    void scriptObjectCollected() override;

    kyrs::Stopwatch       *stopwatch() { return &d_stopwatch; }
    const kyrs::Stopwatch &stopwatch() const { return d_stopwatch; }

  private:
    kyrs::Stopwatch d_stopwatch;
};

}  // namespace gaxa

#endif
