#ifndef INCLUDED_KOFM_PUBLISHER
#define INCLUDED_KOFM_PUBLISHER

// The protocol of a metrics publisher: the manager calls `publish` with
// the snapshot of one publication, never two at once, and without holding
// its tables' lock (a publisher may register metrics).
//
//   class Printer : public kofm::Publisher {
//       void publish(const kofm::MetricSnapshot &snapshot) override;
//   };

namespace kofm {

class MetricSnapshot;

class Publisher {
  public:
    virtual ~Publisher();
    virtual void publish(const MetricSnapshot &snapshot) = 0;
};

}  // namespace kofm

#endif
