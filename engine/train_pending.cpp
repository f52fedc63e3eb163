// train_pending — the interrupt box's wrappers, least versions of the live chart and the ask
// link, and the scripted ESC of batch runs.
#include "engine/train_pending.h"

#include <cstdlib>
#include <cstring>

#include "engine/train.h"
#include "kvaux/kvaux.h"
#include "platform/kvdlg/kvdlg.h"
#include "platform/win16/uisink.h"
#include "platform/win16/user.h"

// Keeps a global record of what the training driver asked for. The interrupt box wrappers note the
// mode, switch Excel's messages and pass the call on. The chart routines count calls and set
// fields of the run state, without drawing. TRAIN_SCRIPTED_KEYS acts between cycles, first through
// the hook, then through the batch script.
TRAIN_PENDING_RECORD TRAIN_PENDING;

int16_t WRAPCALLINTERRUPTBOX(int16_t mode, const TNTSTRUCT *tnt)
{
    TRAIN_PENDING.interrupt_mode = mode;
    // Bits gather over successive boxes and closing one does not clear them: mode 1 followed by
    // mode 2 leaves 3.
    TRAIN_PENDING.interrupt_modes_seen |= (int16_t)(mode == 2 ? 2 : 1);
    ENABLE_XL_MESSAGES(1);
    return CALLINTERRUPTBOX(mode, tnt);
}

int16_t WRAPDESTROYINTERRUPTBOX(void)
{
    TRAIN_PENDING.interrupt_mode = 0;
    ENABLE_XL_MESSAGES(0);
    return DESTROYINTERRUPTBOX();
}

int16_t SET_UP_TRAIN_CHART(TRAIN_RUN_STATE *run, int16_t points, int16_t continuing)
{
    TRAIN_PENDING.chart_setups++;
    TRAIN_PENDING.chart_points = points;
    run->chart_made = 1;
    run->chart_points = points;
    return 1;
}

int16_t UPDATE_TRAIN_CHART(TRAIN_RUN_STATE *run, float train_error, float unseen_error)
{
    TRAIN_PENDING.chart_updates++;
    return 1;
}

void CLOSE_TRAIN_CHART(TRAIN_RUN_STATE *run)
{
    run->chart_made = 0;
}

void (*KVTRAIN_CYCLE_HOOK)(int32_t cycles_done) = nullptr;

void TRAIN_SCRIPTED_KEYS(int32_t cycles_done)
{
    if (KVTRAIN_CYCLE_HOOK)
        KVTRAIN_CYCLE_HOOK(cycles_done);
    if (KVUI_SINK() != &KVUI_BATCH())
        return;
    std::vector<KvScriptLine> &script = KVUI_BATCH().script;
    for (size_t i = 0; i < script.size(); i++) {
        const KvScriptLine &line = script[i];
        if (line.verb != "esc" || line.rest.compare(0, 6, "after ") != 0)
            continue;
        // For "esc after 50" the rest is "after 50", so the number starts at offset 6. The match
        // is exact: a count passed over never presses.
        if (std::atol(line.rest.c_str() + 6) != cycles_done)
            continue;
        // Each line presses once: a continuation counts its cycles afresh.
        script.erase(script.begin() + (long)i);
        KVKEY_PRESS(VK_ESCAPE);
        KVKEY_RELEASE(VK_ESCAPE);
        return;
    }
}

int32_t TRAIN_PENDING_ONENTRY_CALLS = 0;

int16_t TURN_ONENTRY_ON(void)
{
    TRAIN_PENDING_ONENTRY_CALLS++;
    return 1;
}
