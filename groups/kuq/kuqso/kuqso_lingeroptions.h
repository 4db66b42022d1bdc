#ifndef INCLUDED_KUQSO_LINGEROPTIONS
#define INCLUDED_KUQSO_LINGEROPTIONS

// What closing a socket does with unsent data: with `enabled`, the close
// waits up to `timeout` seconds for it to go out.
//
// Thread safety: a value type.
//
//   kuqso_SocketOptions options;
//   options.setLinger(kuqso_LingerOptions(5, true));

class kuqso_LingerOptions {
  public:
    // Timeout 0, not enabled.
    kuqso_LingerOptions() : d_timeout(0), d_enabled(false) {}

    kuqso_LingerOptions(int timeout, bool enabled)
    : d_timeout(timeout)
    , d_enabled(enabled)
    {
    }

    void setTimeout(int seconds) { d_timeout = seconds; }
    void setEnabled(bool enabled) { d_enabled = enabled; }

    int  timeout() const { return d_timeout; }
    bool enabled() const { return d_enabled; }

    friend bool operator==(const kuqso_LingerOptions &lhs,
                           const kuqso_LingerOptions &rhs)
    {
        return lhs.d_timeout == rhs.d_timeout &&
               lhs.d_enabled == rhs.d_enabled;
    }

    friend bool operator!=(const kuqso_LingerOptions &lhs,
                           const kuqso_LingerOptions &rhs)
    {
        return !(lhs == rhs);
    }

  private:
    int  d_timeout;
    bool d_enabled;
};

#endif
