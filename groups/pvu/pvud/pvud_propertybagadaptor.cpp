/*
 * Answers a plug-in's property queries by reading a borrowed bag and turning each property into a
 * VARIANT. Lookups by name go through the bag's own search and lookups by index through a
 * bounds-checked helper; both end in one conversion routine, so they give the same answers. A
 * nested bag is wrapped in a further adaptor of the same class, so a tree of bags is walked one
 * interface at a time.
 */
#include <pvud_propertybagadaptor.h>

#include <pvud_variantutil.h>

#include <tuzxa_propertybag.h>

#include <vibu_bstrutil.h>

#include <string>

namespace pvud {

AlgorithmPropertyBagComAdaptor::AlgorithmPropertyBagComAdaptor(
                                      std::shared_ptr<kyrma::Allocator> allocator,
                                      const tuzxa::PropertyBag         *bag)
: ComObject(std::move(allocator))
, d_bag_p(bag)
{}

const tuzxa::Property *AlgorithmPropertyBagComAdaptor::at(LONG index) const
{
    // With five entries, indexes 0 to 4 reach the bag, and -1 and 5 give null. A null bag refuses
    // every index, which agrees with `count` reporting 0.
    if (!d_bag_p || index < 0 || index >= d_bag_p->numProperties()) {
        return nullptr;
    }
    return d_bag_p->property(index);
}

HRESULT AlgorithmPropertyBagComAdaptor::propertyValue(const tuzxa::Property &property,
                                                      VARIANT               *value)
{
    if (!value) {
        return E_FAIL;
    }
    switch (property.kind()) {
      case tuzxa::Property::e_DATUM:
        VariantUtil::fromDatum(value, *property.datum());  // no VARIANT form: untouched
        return S_OK;
      case tuzxa::Property::e_BAG: {
        AlgorithmPropertyBagComAdaptor *nested =
            vibm::ComObjectUtil::create<AlgorithmPropertyBagComAdaptor>(allocator(),
                                                                        property.bag());
        // Frees what the caller's VARIANT held before it is overwritten, so it must have been
        // initialised.
        VariantClear(value);
        value->vt      = VT_UNKNOWN;
        value->punkVal = static_cast<IAlgorithmPropertyBag *>(nested);
        nested->AddRef();  // the VARIANT's
        return S_OK;
      }
      default:
        return E_FAIL;
    }
}

HRESULT AlgorithmPropertyBagComAdaptor::getProperty(BSTR name, VARIANT *value)
{
    if (!d_bag_p) {
        return E_FAIL;
    }
    std::string utf8;
    vibu::BstrUtil::toUtf8(&utf8, name);
    const tuzxa::Property *property = d_bag_p->findProperty(utf8);
    return property ? propertyValue(*property, value) : E_FAIL;
}

HRESULT AlgorithmPropertyBagComAdaptor::count(LONG *count)
{
    // A null `count` is ignored and still answers S_OK.
    if (count) {
        *count = d_bag_p ? d_bag_p->numProperties() : 0;
    }
    return S_OK;
}

HRESULT AlgorithmPropertyBagComAdaptor::name(LONG index, BSTR *name)
{
    const tuzxa::Property *property = at(index);
    if (!property || !name) {
        return E_FAIL;
    }
    *name = VariantUtil::newBstr(property->name());
    return S_OK;
}

HRESULT AlgorithmPropertyBagComAdaptor::value(LONG index, VARIANT *value)
{
    const tuzxa::Property *property = at(index);
    return property ? propertyValue(*property, value) : E_FAIL;
}

}  // namespace pvud
