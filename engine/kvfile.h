// kvfile — the Expert file store as the add-in sees it.
//
// It stores an Expert in a ".NET" file and reads it back, and it owns the memory of the
// min/max array and of the training caches. Every routine returns 0 on failure, after
// showing why. Records are passed by address; handles by the address of the add-in's
// global that holds them, so the store can clear them.
#pragma once
#include <cstdint>

#include "kvaux/records.h"
#include "platform/win16/win16.h"

struct KVRUN_NETSTRUCT; // the network record (kvmesh/kvmesh.h)

// Non-zero when file_name (in the current directory) is a readable Expert; fills netsizes
// from it. On 0 the caller restores netsizes from its own copy.
int16_t REVERSIBLE_LOADNET(const char *file_name, struct NETSIZES_STRUCT *netsizes);

// Reads every record, the network and the min/max array of the Expert. flag is always 0.
int16_t IRREVERSIBLE_LOADNET(const char *file_name, struct NETSIZES_STRUCT *netsizes,
                             struct MB_STRUCT *mb, struct RECALLSTRUCT *current_recall,
                             struct RECALLSTRUCT *train_recall, struct TRAINPARSTRUCT *trainpar,
                             struct HISTSTRUCT *hist, struct KVRUN_NETSTRUCT *net,
                             HGLOBAL *minmax_handle, struct ALGOSTRUCT *algo, int16_t flag);

// Writes all of it to path with the date and time texts of the save.
int16_t SAVENET(const char *path, struct NETSIZES_STRUCT *netsizes, struct MB_STRUCT *mb,
                struct RECALLSTRUCT *current_recall, struct RECALLSTRUCT *train_recall,
                struct TRAINPARSTRUCT *trainpar, struct HISTSTRUCT *hist,
                struct KVRUN_NETSTRUCT *net, HGLOBAL *minmax_handle, struct ALGOSTRUCT *algo,
                const char *date_text, const char *time_text);

// Fills saved_date and saved_time of netsizes with the texts given at save time.
int16_t READ_DATES_OF_FILE(const char *path, struct NETSIZES_STRUCT *netsizes);

// password (14 characters of room) gets the stored password, "NONE" when there is none;
// 0 when the file is not a readable Expert.
int16_t RETRIEVE_PASSWORD(const char *path, char *password);

// A new network of netsizes' shape in net.
int16_t ALLOC_NET(struct NETSIZES_STRUCT *netsizes, struct KVRUN_NETSTRUCT *net);

// Afterwards no network remains and *history_active is 0. Harmless with no network.
int16_t FREE_NET_AND_HIST_IF_EXISTS(struct KVRUN_NETSTRUCT *net, int16_t *history_active);

// A zero-filled array of 2 x columns tri-type cells in *minmax_handle.
int16_t ALLOCMINMAX(HGLOBAL *minmax_handle, uint16_t columns);

// Frees the array and the blocks of its cells; *minmax_handle becomes 0. Harmless when 0.
int16_t FREEMINMAX(HGLOBAL *minmax_handle);

// Frees every block behind the five handles and sets each to 0.
int16_t PURE_FREE_TRAIN_CACHES(uint16_t cache_columns, HGLOBAL *minmax_handle,
                               HGLOBAL *train_cache_handle, HGLOBAL *train_unseen_cache_handle,
                               HGLOBAL *train_order_handle, HGLOBAL *stddev_handle,
                               struct TRAINPARSTRUCT *trainpar);

// Creates or replaces the file at path with exactly length bytes from data.
int16_t CREATE_FILE_AND_WRITE_TO_IT(const char *path, const void *data, int32_t length);

// Told once at start: date separator, time separator, date order (language specifics).
int16_t INFORM_KVFILE_INTL(int16_t date_sep, int16_t time_sep, int16_t date_order);
