#pragma once

#include <array>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace zorv {

// A peer's numeric address ("192.0.2.7", "2001:db8::1"); an IPv4 address
// that reached an IPv6 socket reads as IPv4. Empty when it has none.
std::string numericAddress(const sockaddr *addr, socklen_t len);

// What limits count as one client: an IPv4 address, or an IPv6 address's /64
// (a single subscriber usually holds a whole /64).
std::string addressGroup(const std::string &address);

// The proxies whose word about the client is taken (--trusted-proxy ADDR[/BITS]).
class TrustedProxies
{
public:
    // "ADDR" or "ADDR/BITS", IPv4 or IPv6; false when it is neither.
    bool add(const std::string &spec);
    bool contains(const std::string &address) const;
    bool empty() const { return m_nets.empty(); }

    // The client behind `peer`: from a trusted proxy, the right-most address of
    // X-Forwarded-For that is not itself a trusted proxy; otherwise the peer.
    std::string clientOf(const std::string &peer, const std::string &forwardedFor) const;

private:
    struct Net
    {
        std::array<unsigned char, 16> bytes; // IPv4 as ::ffff:a.b.c.d
        int bits;
    };
    std::vector<Net> m_nets;
};

} // namespace zorv
