#ifndef INCLUDED_MEJP_TOKENRECEIVER
#define INCLUDED_MEJP_TOKENRECEIVER

// What a token provider grants tokens to (the token-buffer views): each
// tick of the provider gives every receiver one token.
//
// The order of the virtual operations is binding: slot 0 the destructor,
// then `receiveTokens`.
//
// Thread safety: the script thread.
//
//   int receiveTokens(int count) override { d_tokens += count; return 0; }

namespace mejp {

class TokenReceiver {
  public:
    virtual ~TokenReceiver();

    // Receives `count` tokens; the result is not used by the providers.
    virtual int receiveTokens(int count) = 0;
};

}  // namespace mejp

#endif
