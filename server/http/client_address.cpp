/*
 * Turns peer socket addresses into numeric text, groups addresses into the unit that connection
 * limits count, and finds the client behind requests that come through trusted proxies. Every
 * comparison goes through parseAddress, which puts IPv4 and IPv6 text into one 16-byte form. A
 * network written in one family therefore compares byte for byte with an address written in the
 * other. TrustedProxies keeps prefix networks filled by add and tested by contains, and clientOf
 * uses contains while it walks X-Forwarded-For from the right.
 */
#include "server/http/client_address.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>

namespace zorv {

namespace {

// An address as 16 bytes, IPv4 mapped into IPv6.
std::optional<std::array<unsigned char, 16>> parseAddress(const std::string &text)
{
    std::array<unsigned char, 16> out{};
    in_addr v4{};
    // IPv4 is tried first and stored in the IPv4-mapped IPv6 form: ten zero bytes, then 0xff 0xff,
    // then the four address bytes.
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        out[10] = out[11] = 0xff;
        std::memcpy(out.data() + 12, &v4, 4);
        return out;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(out.data(), &v6, 16);
        return out;
    }
    return std::nullopt;
}

bool isMappedV4(const std::array<unsigned char, 16> &a)
{
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(a.data(), prefix, 12) == 0;
}

std::string trimmed(const std::string &s)
{
    const auto start = s.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {};
    return s.substr(start, s.find_last_not_of(" \t") - start + 1);
}

} // namespace

std::string numericAddress(const sockaddr *addr, socklen_t len)
{
    char host[NI_MAXHOST] = {};
    if (!addr || getnameinfo(addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    std::string text = host;
    if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos)
        text.erase(0, 7);
    return text;
}

std::string addressGroup(const std::string &address)
{
    const auto bytes = parseAddress(address);
    // Text that does not parse, and any IPv4 address, is its own group unchanged.
    if (!bytes || isMappedV4(*bytes))
        return address;
    in6_addr prefix{};
    // The first eight bytes go in and the rest stay zero, so 2001:db8:1:2::5 becomes
    // "2001:db8:1:2::/64".
    std::memcpy(&prefix, bytes->data(), 8);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &prefix, text, sizeof text);
    return std::string(text) + "/64";
}

bool TrustedProxies::add(const std::string &spec)
{
    const auto slash = spec.find('/');
    const auto bytes = parseAddress(spec.substr(0, slash));
    if (!bytes)
        return false;
    // The family is judged by a colon in the address part, so an IPv4-mapped address written as
    // IPv6 takes prefix lengths up to 128.
    const bool v4 = spec.substr(0, slash).find(':') == std::string::npos;
    int bits = v4 ? 32 : 128;
    if (slash != std::string::npos) {
        const std::string n = spec.substr(slash + 1);
        // At most three plain digits, so stoi cannot overflow and no sign or space gets through.
        if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos)
            return false;
        bits = std::stoi(n);
        if (bits > (v4 ? 32 : 128))
            return false;
    }
    m_nets.push_back({*bytes, v4 ? bits + 96 : bits});
    return true;
}

bool TrustedProxies::contains(const std::string &address) const
{
    const auto bytes = parseAddress(address);
    if (!bytes)
        return false;
    for (const Net &net : m_nets) {
        // For 104 bits, 13 whole bytes are compared and no partial byte. For 20 bits, 2 bytes are
        // compared and the third under mask 0xf0.
        const int whole = net.bits / 8;
        const int rest = net.bits % 8;
        if (std::memcmp(net.bytes.data(), bytes->data(), static_cast<size_t>(whole)) != 0)
            continue;
        const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
        // rest == 0 is tested first, so a /128 (whole 16) never indexes byte 16.
        if (rest == 0 || ((net.bytes[static_cast<size_t>(whole)] ^ (*bytes)[static_cast<size_t>(whole)]) & mask) == 0)
            return true;
    }
    return false;
}

std::string TrustedProxies::clientOf(const std::string &peer, const std::string &forwardedFor) const
{
    // The header is believed only from a trusted peer; anyone else is their own client.
    if (!contains(peer))
        return peer;
    std::string client = peer;
    size_t end = forwardedFor.size();
    while (end > 0) {
        const auto comma = forwardedFor.rfind(',', end - 1);
        const size_t start = comma == std::string::npos ? 0 : comma + 1;
        const std::string hop = trimmed(forwardedFor.substr(start, end - start));
        // What a proxy could not have written ends the walk: the last good hop is the client.
        if (!parseAddress(hop))
            break;
        client = hop;
        if (!contains(hop) || comma == std::string::npos)
            break;
        end = comma;
    }
    return client;
}

} // namespace zorv
