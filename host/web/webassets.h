// webassets — the page's files, built into kvhost so that it serves them from anywhere.
#pragma once
#include <cstddef>
#include <string>

struct KvWebAsset {
    const char *path;      // "/workbench.js"
    const char *mime;      // "text/javascript; charset=utf-8"
    const unsigned char *data;
    size_t size;
};

// The asset served at a path ("/" is the page itself); null when there is none.
const KvWebAsset *KVWEB_ASSET(const std::string &path);
