#ifndef INCLUDED_RYHQIV_FUNCTIONVARIABLE
#define INCLUDED_RYHQIV_FUNCTIONVARIABLE

// The protocols of functions implemented in native code that formulas call
// by name, with the listener protocols through which a formula hears that
// a result may have changed:
// - `FunctionVariable`: pure functions (text and time-zone formatting);
//   they never change, so their listener operations do nothing;
// - `FunctionImpureVariable`: results that change over time without
//   arguments (current time and date, row and column numbers, worksheet
//   dimensions); the variable tells its listeners `changed`;
// - `FunctionParametricVariable`: one subscription per caller (the
//   countdown, real-time data); `evaluate` subscribes the listener to the
//   result for those arguments, later values arrive by `valueChanged`.
// Each tells its listeners `gone` when it is destroyed.
//
// A function registered under a name derives from one of these and from
// `rywqiv::Variable`; consumers find it by a dynamic type test.  Arguments
// are {first datum, count}; results go into an output `kemd::ManagedDatum`
// (its previous content destroyed).  The order of the virtual operations
// of each protocol is binding (see each class).
//
// `ImpureListenerSet` is the ordered listener set that impure variables
// keep; `FunctionParametricVariablePartialImpl` keeps the listeners of a
// parametric variable that hold no subscription, so that a listener holds
// at most one subscription at a time.
//
// Thread safety: one thread (the script thread); no locks.
//
//   class Now final : public ryhqiv::FunctionImpureVariable { ... };
//   now.addListener(&caller);      // caller.changed() on every tick
//   kemd::ManagedDatum result(allocator);
//   if (now.evaluate(&result, nullptr, 0)) { use(result.datum()); }

#include <ryhqiv_notificationfailure.h>

#include <kemma_localsequentialallocator.h>

#include <cstddef>
#include <memory_resource>
#include <set>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}

namespace ryhqiv {

// Slots: [0] `gone`.
class FunctionVariable_ChangeListener {
  public:
    // The variable is being destroyed.
    virtual void gone() = 0;

  protected:
    ~FunctionVariable_ChangeListener() = default;
};

// Slots: [0] destructor, [1] `addListener`, [2] `removeListener`, [3]
// `arity`, [4] `evaluate`.
class FunctionVariable {
  public:
    virtual ~FunctionVariable();

    // A pure function never changes: these do nothing unless overridden.
    virtual void addListener(FunctionVariable_ChangeListener *listener);
    virtual void removeListener(FunctionVariable_ChangeListener *listener);

    // The number of arguments.
    virtual int arity() const = 0;

    // Writes the result for the `count` datums at `arguments` into
    // `*result` and returns true; false on failure (an error datum then).
    virtual bool evaluate(kemd::ManagedDatum *result,
                          const kemd::Datum  *arguments,
                          std::size_t         count) = 0;
};

// Slots: [0] `changed`, [1] `gone`.
class FunctionImpureVariable_ChangeListener {
  public:
    // The value may have changed: re-evaluate.
    virtual void changed() = 0;

    // The variable is being destroyed.
    virtual void gone() = 0;

  protected:
    ~FunctionImpureVariable_ChangeListener() = default;
};

// Slots: [0] destructor, [1] `addListener`, [2] `removeListener`, [3]
// `arity`, [4] `evaluate`.
class FunctionImpureVariable {
  public:
    virtual ~FunctionImpureVariable();

    // Adds `listener` to the variable's listener set (once however often
    // it is added).
    virtual void addListener(FunctionImpureVariable_ChangeListener *listener) = 0;

    // Takes `listener` out of the set; nothing when it is not there.
    virtual void removeListener(
                            FunctionImpureVariable_ChangeListener *listener) = 0;

    // The number of arguments: 0 for every impure variable of the system.
    virtual int arity() const = 0;

    // As `FunctionVariable::evaluate`.
    virtual bool evaluate(kemd::ManagedDatum *result,
                          const kemd::Datum  *arguments,
                          std::size_t         count) = 0;
};

// Slots: [0] `valueChanged`, [1] `gone`.
class FunctionParametricVariable_ChangeListener {
  public:
    // `value` is the new result of the listener's subscription.
    virtual void valueChanged(const kemd::Datum &value) = 0;

    // The variable is being destroyed.
    virtual void gone() = 0;

  protected:
    ~FunctionParametricVariable_ChangeListener() = default;
};

// Slots: [0] destructor, [1] `evaluate`, [2] `addListener`, [3]
// `removeListener`.
class FunctionParametricVariable {
  public:
    virtual ~FunctionParametricVariable();

    // Writes the result for these arguments into `*result`, subscribes
    // `listener` to its later changes and returns true; false on failure
    // (an error datum then).
    virtual bool evaluate(kemd::ManagedDatum                        *result,
                          const kemd::Datum                         *arguments,
                          std::size_t                                count,
                          FunctionParametricVariable_ChangeListener *listener) = 0;

    // Makes `listener` known without a subscription.
    virtual void addListener(FunctionParametricVariable_ChangeListener *listener) = 0;

    // Drops `listener` and its subscription.
    virtual void removeListener(
                        FunctionParametricVariable_ChangeListener *listener) = 0;
};

struct ListenerUtil {
    // Calls `notify(listener)` for each listener of `listeners` (a range of
    // pointers) that `isListening(listener)` still confirms when its turn
    // comes: the range is copied first (on the stack while it is small), so
    // listeners may come and go while they are told.  A listener that
    // throws does not stop the others: each is told, then the first
    // exception goes on (a reader left untold would keep its old value
    // until the next change).  A snapshot that cannot be allocated fails
    // the call; an ordered range's listeners are told first, in order, by
    // a walk that needs no copy (one added meanwhile after the one being
    // told is told too, which a change allows).
    template <class RANGE, class IS_LISTENING, class NOTIFY>
    static void notifyEach(const RANGE  &listeners,
                           IS_LISTENING  isListening,
                           NOTIFY        notify)
    {
        kemma::LocalSequentialAllocator<256>         scratch;
        std::pmr::vector<typename RANGE::value_type> snapshot(&scratch);
        try {
            snapshot = std::pmr::vector<typename RANGE::value_type>(
                listeners.begin(), listeners.end(), &scratch);
        }
        catch (...) {
            if constexpr (requires { listeners.upper_bound(*listeners.begin()); }) {
                tellInOrder(listeners, isListening, notify);
            }
            throw;
        }
        NotificationFailure failure;
        for (const auto listener : snapshot) {
            if (isListening(listener)) {
                try {
                    notify(listener);
                }
                catch (...) {
                    failure.keep();
                }
            }
        }
        failure.throwIfAny();
    }

  private:
    // Tells each listener of the ordered `listeners` that `isListening`
    // confirms, finding the next after the one told each time; what the
    // listeners throw is dropped for the failure that called this.
    template <class RANGE, class IS_LISTENING, class NOTIFY>
    static void tellInOrder(const RANGE  &listeners,
                            IS_LISTENING &isListening,
                            NOTIFY       &notify)
    {
        for (auto at = listeners.begin(); at != listeners.end();) {
            const auto listener = *at;
            if (isListening(listener)) {
                try {
                    notify(listener);
                }
                catch (...) {
                }
            }
            at = listeners.upper_bound(listener);
        }
    }
};

// The listeners of an impure variable, ordered by address.  Notifying
// tolerates listeners that add or remove listeners meanwhile: each one
// present when notification starts and still present when its turn comes
// is told once.
class ImpureListenerSet {
  public:
    typedef FunctionImpureVariable_ChangeListener Listener;

    explicit ImpureListenerSet(kyrma::Allocator *basicAllocator = nullptr);
    ImpureListenerSet(const ImpureListenerSet &)            = delete;
    ImpureListenerSet &operator=(const ImpureListenerSet &) = delete;

    void insert(Listener *listener) { d_listeners.insert(listener); }
    void erase(Listener *listener) { d_listeners.erase(listener); }
    bool contains(Listener *listener) const
    {
        return d_listeners.count(listener) != 0;
    }
    std::size_t size() const { return d_listeners.size(); }

    // Tells every listener `changed`.
    void notifyChanged();

    // Empties the set, telling every listener that was in it `gone`.
    void notifyGone();

  private:
    std::pmr::set<Listener *> d_listeners;
};

// An impure variable whose listeners are an `ImpureListenerSet`: adding
// and removing are done, `notifyChanged` tells them all, and destruction
// tells them `gone`.
class FunctionImpureVariablePartialImpl : public FunctionImpureVariable {
  public:
    // No listeners; the set from `basicAllocator` (null: the default
    // allocator).
    explicit FunctionImpureVariablePartialImpl(
                                    kyrma::Allocator *basicAllocator = nullptr);
    FunctionImpureVariablePartialImpl(const FunctionImpureVariablePartialImpl &) =
                                                                        delete;
    FunctionImpureVariablePartialImpl &operator=(
                              const FunctionImpureVariablePartialImpl &) = delete;

    // Tells every listener `gone`.
    ~FunctionImpureVariablePartialImpl() override;

    void addListener(FunctionImpureVariable_ChangeListener *listener) override;
    void removeListener(FunctionImpureVariable_ChangeListener *listener) override;

    // Tells every listener `changed`.
    void notifyChanged() { d_listeners.notifyChanged(); }

    std::size_t numListeners() const { return d_listeners.size(); }

  private:
    ImpureListenerSet d_listeners;
};

class FunctionParametricVariablePartialImpl : public FunctionParametricVariable {
  public:
    typedef FunctionParametricVariable_ChangeListener Listener;

    // No listeners; the free set from `basicAllocator` (null: the default
    // allocator) tagged "free listeners".
    explicit FunctionParametricVariablePartialImpl(
                                    kyrma::Allocator *basicAllocator = nullptr);
    FunctionParametricVariablePartialImpl(
                          const FunctionParametricVariablePartialImpl &) = delete;
    FunctionParametricVariablePartialImpl &operator=(
                          const FunctionParametricVariablePartialImpl &) = delete;

    // Tells every listener still free `gone`.
    ~FunctionParametricVariablePartialImpl() override;

    // Drops the listener's subscription first when it holds one (it is not
    // free), then `doEvaluate`; afterwards the listener is subscribed
    // (not free) on success and free on failure.
    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count,
                  Listener           *listener) override;

    // Puts `listener` in the free set.
    void addListener(Listener *listener) override;

    // Erases a free `listener`; calls `doRemoveListener` for any other
    // (including one never seen).
    void removeListener(Listener *listener) override;

    // Whether `listener` is known to hold no subscription.
    bool isFree(Listener *listener) const
    {
        return d_freeListeners.count(listener) != 0;
    }

  protected:
    // [4] Computes the result and subscribes `listener` to it.
    virtual bool doEvaluate(kemd::ManagedDatum *result,
                            const kemd::Datum  *arguments,
                            std::size_t         count,
                            Listener           *listener) = 0;

    // [5] Drops every subscription of `listener`, which may be unknown.
    virtual void doRemoveListener(Listener *listener) = 0;

  private:
    std::pmr::set<Listener *> d_freeListeners;
};

}  // namespace ryhqiv

#endif
