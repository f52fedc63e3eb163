// Shared fixtures of the network store tests: building a network and reading the box log.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/heapcheck.h"
#include "kvmesh/kvmesh.h"

namespace meshtest {

// Builds a network of the given layer sizes (inputs first, outputs last).
inline bool build(KVRUN_NETSTRUCT &net, std::vector<int> sizes, int direct)
{
    INIT_KVRUN_NETSTRUCT(&net);
    net.num_hidden_layers = (int16_t)(sizes.size() - 2);
    for (size_t j = 0; j < sizes.size(); j++) net.layer_size[j] = (int16_t)sizes[j];
    net.direct_connections = (int16_t)direct;
    return MAKENET(&net) == 1;
}

// "title|text" of every box shown since the sink was emptied.
inline std::vector<std::string> boxes()
{
    std::vector<std::string> out;
    for (const KvUiEvent &e : KVUI_BATCH().log)
        if (e.kind == "box") out.push_back(e.title + "|" + e.text);
    return out;
}

inline void clear_boxes() { KVUI_BATCH().log.clear(); }

} // namespace meshtest
