// webmodel — the workbench's view of kvhost's own model (workbook.h, menubar.h).
//
// Reads go straight to the model; what changes it goes through the host's own routines and
// services, the same ones `kvhost run` and the add-in's macros use.
#pragma once
#include "host/web/serve.h"

// The host for kv_web_serve inside kvhost. Lives as long as the program.
KvWebHost &KV_WEB_HOST_MODEL(void);
