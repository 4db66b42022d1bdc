#ifndef INCLUDED_KEMMA_FACTORY
#define INCLUDED_KEMMA_FACTORY

// The protocol of anything that hands out ready objects of one type: pools
// of reusable objects implement it, and code that only needs "an object"
// takes a `kemma::Factory<T> *`.  Pair it with kemma::Deleter, through which
// the objects go back.
//
//   void fill(kemma::Factory<Event> *events, kemma::Deleter<Event> *done) {
//       Event *e = events->createObject();  ...  done->deleteObject(e);
//   }

namespace kemma {

template <class TYPE>
class Factory {
  public:
    virtual ~Factory() {}

    // Returns an object ready for use; how it goes back is the deleter's
    // business (kemma::Deleter).
    virtual TYPE *createObject() = 0;
};

}  // namespace kemma

#endif
