// webtoken — the per-session secret that every workbench request must carry.
#include "host/web/webtoken.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

// Makes the session token, compares tokens and picks one out of a Cookie header. A failure or an
// absent cookie gives an empty string, and KVWEB_SAME_TOKEN refuses empty strings even when both
// are empty, so the two cases can't match each other.
std::string KVWEB_NEW_TOKEN(void)
{
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // The call may deliver fewer bytes than asked, so each round continues at got.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::string();
        got += (size_t)n;
    }
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (uint8_t b : bytes) {
        // The high half comes first: 0x3f becomes "3f".
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

bool KVWEB_SAME_TOKEN(const std::string &a, const std::string &b)
{
    if (a.size() != b.size() || a.empty()) return false;
    // Accumulate every difference so that the first wrong digit does not end the loop early.
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); i++) diff = diff | (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

std::string KVWEB_COOKIE_VALUE(const std::string &header, const std::string &name)
{
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        size_t a = pos;
        while (a < end && (header[a] == ' ' || header[a] == '\t')) a++;
        size_t eq = header.find('=', a);
        // The '=' must lie before end, or a part without one would borrow it from the next cookie.
        if (eq != std::string::npos && eq < end && header.compare(a, eq - a, name) == 0 && eq - a == name.size()) {
            size_t b = end;
            while (b > eq + 1 && (header[b - 1] == ' ' || header[b - 1] == '\t')) b--;
            return header.substr(eq + 1, b - eq - 1);
        }
        pos = end + 1;
    }
    return std::string();
}
