// options — the working-mode dialog's OK action.
#include "dialogs/options.h"

#include "addin/globals.h"
#include "util/kvutil2.h"

float MIN_RANDOM = -1.5f;
float MAX_RANDOM = 1.5f;
uint16_t DEFAULT_RANDOM_RB = 105;

int16_t METHOD_IDOK(void)
{
    CHANGESET = SETUP_DIFFERS(&G_MB_STRUCT, &OLD_MB_STRUCT) ? 1 : 0;
    // The automatic mode trains with its own learning rate control and without unseen data.
    if (G_MB_STRUCT.auto_expert) {
        G_TRAINPARSTRUCT.auto_learn = 1;
        G_TRAINPARSTRUCT.use_unseen = 0;
        G_TRAINPARSTRUCT.auto_stop = 0;
    }
    return 1;
}
