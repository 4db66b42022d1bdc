#ifndef INCLUDED_MEJP_STATISTICSCLIENT
#define INCLUDED_MEJP_STATISTICSCLIENT

// A data-layer object that reports its statistics (allocator counters and,
// for tables, table counters) as a datum map, for the context's memory
// profile.  The call is not recorded.
//
// The order of the virtual operations is binding: slot 0 the destructor,
// then `getStatistics`.
//
// Thread safety: the script thread.
//
//   kemd::ManagedDatum statistics(allocator);
//   client->getStatistics(&statistics);

namespace kemd {
class ManagedDatum;
}

namespace mejp {

class StatisticsClient {
  public:
    virtual ~StatisticsClient();

    // Replaces `*result` with the statistics map, made on its allocator.
    virtual void getStatistics(kemd::ManagedDatum *result) = 0;
};

}  // namespace mejp

#endif
