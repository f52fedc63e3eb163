// expert — the OK actions of the train and ask dialogs, as the macro functions and ask links
// call them without a window (hDlg 0): no focus moves, messages in the error box.
#pragma once
#include <cstdint>

#include "kvaux/records.h"
#include "platform/win16/win16.h"

// OK of "TrainBox". Without a window only the file name is stored in TEMP_TRAIN.train_file (the
// training driver checks the data itself); 1.
int16_t TRAINPROC_IDOK(HWND hDlg, const char *file);
// Cancel of "TrainBox": nothing to undo.
void TRAINPROC_IDCANCEL(HWND hDlg);
// OK of "UnseenBox" (ASKBOX_CALLER_IS_UNSEEN 1) and "RunSetupBox": checks the file and the
// record's data_ranges against the Expert; on success the record's data_file and data_path are
// set. 1, or 0 after the message.
int16_t ASKBOX_IDOK(HWND hDlg, const char *file, RECALLSTRUCT *recall, int16_t hot_linked);
// The error box for a refused ask or unseen range; a hot-linked ask says so first.
void RUN_SETUP_ERRMESSAGE(const char *message, int16_t hot_linked);
