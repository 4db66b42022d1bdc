#ifndef INCLUDED_RYHQIV_NOTIFICATIONFAILURE
#define INCLUDED_RYHQIV_NOTIFICATIONFAILURE

// The first exception of a notification that goes on telling the others
// after one of them threw: each one told, the first failure is thrown on.
// A reader marked stale by a change that was only half told would stay so
// for good: a later change finds it stale already and passes nothing on.
//
//   NotificationFailure failure;
//   for (Listener *l : listeners) {
//       try { l->valuesChanged(source, first, count); }
//       catch (...) { failure.keep(); }
//   }
//   failure.throwIfAny();
//
// Thread safety: that of the notification it serves.

#include <exception>

namespace ryhqiv {

class NotificationFailure {
  public:
    // Keeps the exception being handled unless one is kept already.
    void keep() noexcept
    {
        if (!d_first) {
            d_first = std::current_exception();
        }
    }
    // Keeps the exception `other` keeps unless one is kept already.
    void keep(const NotificationFailure &other) noexcept
    {
        if (!d_first) {
            d_first = other.d_first;
        }
    }
    // Whether an exception is kept.
    explicit operator bool() const noexcept { return bool(d_first); }
    // Throws the exception kept, if any.
    void throwIfAny() const
    {
        if (d_first) {
            std::rethrow_exception(d_first);
        }
    }

  private:
    std::exception_ptr d_first;
};

}  // namespace ryhqiv

#endif
