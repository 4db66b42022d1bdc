#ifndef INCLUDED_TUZZ_LUMOENVIRONMENTCOMPUTABLE
#define INCLUDED_TUZZ_LUMOENVIRONMENTCOMPUTABLE

// What a Lumo environment's compute pass recomputes, and where the error
// values produced meanwhile go.
//
// `LumoEnvironmentComputable`: an object recomputed on every pass (a
// worksheet table), or on the passes after it told the environment it has
// work (an expression trigger).  The order of the virtual
// operations is binding: [0] destructor, [1] `compute`.
//
// `LumoEnvironmentErrorSink`: the environment's receiver of the error
// values that computables produce; the environment only holds it and hands
// it to `compute` (it may be null).  [0] destructor, [1] `reportError`.
//
// `LumoEnvironmentMarker`: an object that owes the environment marks (a
// formula many computables read, changed outside a pass) and makes them
// when the environment asks, so that a change costs one note however many
// computables it marks.  [0] destructor, [1] `markOwed`.
//
// Thread safety: the script thread.
//
//   class Table : public tuzz::LumoEnvironmentComputable {
//       void compute(tuzz::LumoEnvironmentErrorSink *sink) override { ... }
//   };

#include <cstddef>
#include <string_view>

namespace tuzz {

class LumoEnvironmentErrorSink {
  public:
    virtual ~LumoEnvironmentErrorSink();

    // A cell (`row`, `column`) computed to the error {`code`, `message`}
    // (an empty message for an error with a code only).
    virtual void reportError(int              code,
                             std::string_view message,
                             int              row,
                             int              column) = 0;
};

class LumoEnvironmentComputable {
  public:
    virtual ~LumoEnvironmentComputable();

    // Recomputes; errors go to `errorSink` when it is not null.
    virtual void compute(LumoEnvironmentErrorSink *errorSink) = 0;
};

class LumoEnvironmentMarker {
  public:
    virtual ~LumoEnvironmentMarker();

    // Marks (`LumoEnvironment::markComputable`) what it owes.
    virtual void markOwed() = 0;

    // Whether it owes marks to an environment (`LumoEnvironment::owe`).
    bool owesMarks() const { return d_owedSlot != k_NOT_OWED; }

  private:
    friend class LumoEnvironment;
    static constexpr std::size_t k_NOT_OWED = ~std::size_t(0);
    std::size_t d_owedSlot = k_NOT_OWED;   // place in the environment's list
};

}  // namespace tuzz

#endif
