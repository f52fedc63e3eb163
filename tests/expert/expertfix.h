// expertfix — the Expert the lifecycle and closing tests start from.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "addin/globals.h"
#include "engine/meat.h"
#include "kvaux/records.h"
#include "kvmesh/kvmesh.h"

namespace expertfix {

// IRIS.NET without a password: 4 inputs, 6 hidden nodes, 1 output, back-propagation with tanh
// scaled to -1 .. 1, made by CALL_CREATE (which starts a fresh history in ORIGINALPATH).
inline void create_iris_expert()
{
    G_NETSIZES_STRUCT = {};
    strcpy(G_NETSIZES_STRUCT.netname, "IRIS.NET");
    strcpy(G_NETSIZES_STRUCT.password, "NONE");
    G_NETSIZES_STRUCT.hidden_layers = 1;
    G_NETSIZES_STRUCT.layer_nodes[0] = 4, G_NETSIZES_STRUCT.layer_nodes[1] = 6, G_NETSIZES_STRUCT.layer_nodes[2] = 1;
    strcpy(G_ALGOSTRUCT.algorithm_name, "BACKPERC");
    G_ALGOSTRUCT.activation = KV_ACT_HTAN;
    G_ALGOSTRUCT.low_scale = -1, G_ALGOSTRUCT.high_scale = 1;
    HISTORY_ACTIVE = 0;
    INIT_KVRUN_NETSTRUCT(&CURRENTNET);
    ASSERT_EQ(CALL_CREATE(ORIGINALPATH), 1);
}

} // namespace expertfix
