// moremac — Expert macro functions.
#include "macros/moremac.h"

#include <cstdio>
#include <cstring>

#include "addin/globals.h"
#include "dialogs/filemenu.h"
#include "engine/meat.h"
#include "kvaux/kvaux.h"
#include "macros/lmacutil.h"
#include "util/kvutil1.h"

#define KV_MAX_NODES_IN_OUT 256
#define KV_HIDDEN_SIZE_ARGS 7

namespace {
// Name, password, inputs, outputs, links and hidden sizes into G_NETSIZES_STRUCT. 1/0.
int16_t edit_new_arguments(LPXLOPER *args)
{
    const char *macro = "KV_NEW";
    NETSIZES_STRUCT &net = G_NETSIZES_STRUCT;
    char text[KV_MACRO_STR_ROOM];
    if (!EDIT_MACRO_STR_PARAMETER(macro, "NET-NAME", args[0], 0, text, "", 12, 1))
        return 0;
    REMOVE_BLANKS(text);
    if (!NETNAME_SYNTAX(text))
        return (int16_t)_SprintfErrorBox(17, macro);
    snprintf(net.netname, sizeof net.netname, "%s", text);
    if (!EDIT_MACRO_STR_PARAMETER(macro, "Password", args[1], 1, text, "NONE", 13, 1))
        return 0;
    REMOVE_BLANKS(text);
    snprintf(net.password, sizeof net.password, "%s", text);
    int16_t inputs, outputs, links;
    if (!EDIT_MACRO_INT_PARAMETER(macro, "NUMBER OF INPUTS", args[2], &inputs, 0, 1, 1, 0, 0, 0, 1) ||
        !EDIT_MACRO_INT_PARAMETER(macro, "NUMBER OF OUTPUTS", args[3], &outputs, 0, 1, 1, 0, 0, 0, 1))
        return 0;
    if (inputs + outputs > KV_MAX_NODES_IN_OUT)
        return (int16_t)_SprintfErrorBox(19, macro, (int)inputs, (int)outputs, KV_MAX_NODES_IN_OUT);
    net.layer_nodes[0] = (uint16_t)inputs;
    if (!EDIT_MACRO_BOOL_PARAMETER(macro, "CONNECT INPUTS AND OUTPUTS FLAG", args[4], 1, &links, 1))
        return 0;
    net.connect_in_out = (uint16_t)links;
    // The layers are those up to the last size given; a gap before it is an omitted size.
    int16_t layers = KV_HIDDEN_SIZE_ARGS;
    while (layers > 0 && (args[4 + layers]->xltype & XLTYPE_MASK) == xltypeMissing)
        layers--;
    if (layers == 0)
        net.connect_in_out = 0;
    net.hidden_layers = (uint16_t)layers;
    net.layer_nodes[layers + 1] = (uint16_t)outputs;
    for (int16_t j = 1; j <= layers; j++) {
        char label[24];
        snprintf(label, sizeof label, "NODES IN LAYER %u", (unsigned)j);
        int16_t size;
        if (!EDIT_MACRO_INT_PARAMETER(macro, label, args[4 + j], &size, 0, 1, 1, 0, 0, 0, 1))
            return 0;
        net.layer_nodes[j] = (uint16_t)size;
    }
    return 1;
}
} // namespace

LPXLOPER KV_NEW(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4, LPXLOPER a5, LPXLOPER a6, LPXLOPER a7,
    LPXLOPER a8, LPXLOPER a9, LPXLOPER a10, LPXLOPER a11, LPXLOPER a12)
{
    LPXLOPER args[12] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
    if (!MACRO_ENTRY(1, 1))
        return MACRO_RESULT(0);
    NETSIZES_STRUCT saved = G_NETSIZES_STRUCT;
    SET_NETSIZE_DEFAULTS(&G_NETSIZES_STRUCT);
    G_NETSIZES_STRUCT.custom_hidden = 1;
    if (!edit_new_arguments(args) || !CREATE_IDOK(0)) {
        G_NETSIZES_STRUCT = saved;
        return MACRO_RESULT(0);
    }
    WAITINGMSG("Creating Expert");
    int16_t ok = CALL_CREATE(ORIGINALPATH);
    if (ok)
        AFTER_SUCCESSFUL_CREATE(0, 0);
    else {
        _SprintfErrorBox(56);
        // A failed create leaves no Expert: every record starts again from its defaults.
        SET_NETSIZE_DEFAULTS(&G_NETSIZES_STRUCT);
        SET_DEFAULTS_ALL_SCREENS(&G_SENSESTRUCT, &G_ACCUSTRUCT, &G_ISOSTRUCT, &G_TRAINPARSTRUCT, &TRAINRECALL,
                                 &G_CHARTSTRUCT, &G_HISTSTRUCT, &G_TRANSFER_WGTS, &G_NETSIZES_STRUCT, &CURRENTRECALL,
                                 &G_TNTSTRUCT);
    }
    WAITINGMSG(nullptr);
    return MACRO_RESULT(ok);
}

LPXLOPER KV_SAVE(void)
{
    if (!MACRO_ENTRY(0, 1))
        return MACRO_RESULT(0);
    if (!MACRO_NEEDS_EXPERT("SAVE") || !DOSAVEDLG(0))
        return MACRO_RESULT(0);
    BNEEDSAVE = 0;
    return MACRO_RESULT(1);
}

LPXLOPER KV_NOTES(LPXLOPER a1)
{
    if (!MACRO_ENTRY(1, 1))
        return MACRO_RESULT(0);
    if (!MACRO_NEEDS_EXPERT("NOTES"))
        return MACRO_RESULT(0);
    char notes[KV_MACRO_STR_ROOM];
    if (!EDIT_MACRO_STR_PARAMETER("KV_NOTES", "USER NOTES", a1, 1, notes, "", 189, 1))
        return MACRO_RESULT(0);
    snprintf(G_NETSIZES_STRUCT.notes, sizeof G_NETSIZES_STRUCT.notes, "%s", notes);
    return MACRO_RESULT(1);
}

LPXLOPER KV_RESET(void)
{
    if (!MACRO_ENTRY(0, 1))
        return MACRO_RESULT(0);
    if (!MACRO_NEEDS_EXPERT("RESET"))
        return MACRO_RESULT(0);
    CALL_RESET();
    return MACRO_RESULT(1);
}

LPXLOPER KV_HISTORY(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3)
{
    const char *macro = "KV_HISTORY";
    if (!MACRO_ENTRY(1, 1))
        return MACRO_RESULT(0);
    OLD_HIST_STRUCT = G_HISTSTRUCT;
    if (!MACRO_NEEDS_EXPERT("RECORD HISTORY"))
        return MACRO_RESULT(0);
    int16_t on = 0, weights = 0, ok;
    ok = EDIT_MACRO_BOOL_PARAMETER(macro, "RECORD SWITCH", a1, 0, &on, 0);
    if (ok) {
        G_HISTSTRUCT.record_on = (uint16_t)on;
        if (on)
            ok = EDIT_MACRO_LONG_PARAMETER(macro, "NUMBER OF CYCLES", a2, &G_HISTSTRUCT.record_every, 1, 1, 1, 1, 1000,
                                           20, 1);
        else
            G_HISTSTRUCT.record_every = 0;
    }
    if (ok)
        ok = EDIT_MACRO_BOOL_PARAMETER(macro, "RECORD WEIGHTS TOO", a3, 0, &weights, 0);
    if (!ok) {
        G_HISTSTRUCT = OLD_HIST_STRUCT;
        return MACRO_RESULT(0);
    }
    G_HISTSTRUCT.record_weights = (uint16_t)weights;
    HISTORY_ACTIVE = 1;
    return MACRO_RESULT(1);
}
