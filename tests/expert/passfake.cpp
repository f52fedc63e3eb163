// The training driver's measuring pass, as a double: it answers the errors a test sets and can
// ask to stop, so the history writer is tested alone.
#include "engine/train.h"

float FAKE_PASS_TRAIN_ERROR = 0.0f, FAKE_PASS_UNSEEN_ERROR = 0.0f;
int16_t FAKE_PASS_STOP = 0;
int FAKE_PASS_CALLS = 0;

void FINALFORWARDPASS_ARGS(const TRAIN_PASS_ARGS *pass, int16_t with_unseen, float *train_error_out,
                           float *unseen_error_out, int16_t *stop_out)
{
    FAKE_PASS_CALLS++;
    *train_error_out = FAKE_PASS_TRAIN_ERROR;
    if (with_unseen)
        *unseen_error_out = FAKE_PASS_UNSEEN_ERROR;
    *stop_out = FAKE_PASS_STOP;
}

