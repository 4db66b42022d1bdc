#ifndef INCLUDED_KEMMA_DELETER
#define INCLUDED_KEMMA_DELETER

// The protocol of anything that takes back objects of one type: a pool puts
// them back for reuse, an allocator-backed deleter destroys and frees them.
// Managed pointers and pools hold a `kemma::Deleter<T> *` to return their
// object the right way.
//
//   void finish(Event *e, kemma::Deleter<Event> *owner) {
//       owner->deleteObject(e);   // back where it came from
//   }

namespace kemma {

template <class TYPE>
class Deleter {
  public:
    virtual ~Deleter() {}

    // Takes back `instance`, which came from the matching factory; it must
    // not be used afterwards.
    virtual void deleteObject(TYPE *instance) = 0;
};

}  // namespace kemma

#endif
