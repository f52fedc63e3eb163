// webtoken — the per-session secret that every workbench request must carry.
//
// The token travels in the start line's address; the first page load turns it into a
// cookie so that later requests (scripts, the event stream, uploads) carry it too.
#pragma once
#include <string>

#define KVWEB_TOKEN_COOKIE "kvtoken"

// A fresh token: 32 lower-case hex digits from the kernel's random source; empty on failure.
std::string KVWEB_NEW_TOKEN(void);

// True when a and b are equal; the time taken depends only on their lengths.
bool KVWEB_SAME_TOKEN(const std::string &a, const std::string &b);

// The value of one cookie in a Cookie header ("a=1; kvtoken=abc"); empty when absent.
std::string KVWEB_COOKIE_VALUE(const std::string &header, const std::string &name);
