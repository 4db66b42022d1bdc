#ifndef INCLUDED_PVUD_PROPERTYBAGADAPTOR
#define INCLUDED_PVUD_PROPERTYBAGADAPTOR

// `pvud::AlgorithmPropertyBagComAdaptor`: a stage's parameters
// (`tuzxa::PropertyBag`) shown to a native algorithm as
// `IAlgorithmPropertyBag`.  A value property arrives as its VARIANT
// (pvud_variantutil.h; one without a VARIANT form answers S_OK with the
// VARIANT untouched), a nested bag as VT_UNKNOWN holding a new adaptor
// whose one reference belongs to the VARIANT.  A missing name or an index
// outside [0, count) answers E_FAIL.
//
// The bag is not owned and is valid only during the call that handed the
// adaptor out: a plug-in must not keep the interface beyond it.
//
// Thread safety: the script thread.
//
//   auto *bag = vibm::ComObjectUtil::create<pvud::AlgorithmPropertyBagComAdaptor>(
//       allocator, &parameters);
//   bag->AddRef();
//   factory->createAlgorithm(bag, &algorithm);
//   bag->Release();

#include <pvud_ialgorithmpropertybag.h>

#include <vibm_comobject.h>

#include <memory>

namespace tuzxa {
class Property;
class PropertyBag;
}

namespace pvud {

class AlgorithmPropertyBagComAdaptor : public vibm::ComObject<IAlgorithmPropertyBag> {
  public:
    AlgorithmPropertyBagComAdaptor(std::shared_ptr<kyrma::Allocator> allocator,
                                   const tuzxa::PropertyBag         *bag);

    HRESULT getProperty(BSTR name, VARIANT *value) override;
    HRESULT count(LONG *count) override;
    HRESULT name(LONG index, BSTR *name) override;
    HRESULT value(LONG index, VARIANT *value) override;

    const tuzxa::PropertyBag *bag() const { return d_bag_p; }

  private:
    // `value`'s answer for `property`.
    HRESULT propertyValue(const tuzxa::Property &property, VARIANT *value);

    // The property at `index`, or null outside the bag or for an empty
    // entry.
    const tuzxa::Property *at(LONG index) const;

    const tuzxa::PropertyBag *d_bag_p;
};

}  // namespace pvud

#endif
