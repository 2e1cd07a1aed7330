#pragma once

namespace zorv {

// libcurl's process-wide set-up is not thread-safe: it runs once, before any
// thread starts. main() holds a TCurlGlobal for the whole run; code that runs
// without that main() (tests) gets the set-up on first use of a client.
void ensureCurlGlobal();

class TCurlGlobal
{
public:
    TCurlGlobal();
    // Only after every HTTP client and worker thread is gone.
    ~TCurlGlobal();
    TCurlGlobal(const TCurlGlobal &) = delete;
    TCurlGlobal &operator=(const TCurlGlobal &) = delete;
};

} // namespace zorv
