// kvstrings — the add-in's string table (messages 1 to 302).
//
// kvaux has no copy of its own: the add-in hands KV_LOADSTRING to KVAUX_SET_MESSAGE_SOURCE at
// start-up, so both libraries show the same words.
#pragma once

#define KV_STRING_FIRST 1
#define KV_STRING_LAST 302

// The text of message id into out (at most size-1 characters, always terminated); the number
// of characters copied, 0 when the table has no such message (out is then empty).
int KV_LOADSTRING(int id, char *out, int size);
// The text itself, or null when the table has no such message.
const char *KV_STRING_TEXT(int id);
// How many messages the table holds.
int KV_STRING_COUNT(void);
