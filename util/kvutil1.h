// kvutil1 — the add-in's message boxes, the nested waiting message and the number texts.
//
// Texts come from the string table (resources/kvstrings.h) by number and are filled from the
// arguments as wsprintf does (KV_WVSPRINTF of kvaux: %ld and %lu take 32-bit values). A
// formatted message holds at most 200 characters; longer ones are cut.
#pragma once
#include <cstdint>

#define KV_WARNING_TITLE "Kestrova Warning"
#define KV_MESSAGE_TITLE "Kestrova Message"
#define KV_LOADSTRING_ERROR "LoadString Error: Cannot Load Error Message To Tell You Whats Wrong!"
#define KV_WAITCOUNT_ERROR "Internal Error: waitcount is negative"

// ---- message boxes ---------------------------------------------------------------------------
// kvaux's ERRORBOX ("Kestrova Error") inside the Excel window hook; the box's result.
int ERRORBOXWITHHOOK(const char *text);
// Message msg filled from the arguments, in ERRORBOXWITHHOOK. A number the table lacks shows
// an empty text. Returns 0, so a failing routine can return it.
int _SprintfErrorBox(int msg, ...);
// Message msg filled from the arguments into out (room for KV_MESSAGE_ROOM, 201). 1; 0 after
// showing KV_LOADSTRING_ERROR when the table lacks the number (out is then empty).
int _SprintfMessage(char *out, int msg, ...);
// Message msg filled from the arguments, in CANCELBOX; the button pressed.
int _SprintfCancelBox(int msg, ...);
// "Kestrova Warning", exclamation, OK and Cancel, after a beep; IDOK or IDCANCEL.
int CANCELBOX(const char *text);
// "Kestrova Message", question icon, the buttons of style (callers pass MB_YESNO); IDYES/IDNO.
int QUESTIONBOX(const char *text, unsigned style);
// text with title and an OK button, after a beep, inside the hook.
void POPUP_OK(const char *text, const char *title);
// POPUP_OK titled "Kestrova Message", with input given back for the box.
void PAUSE(const char *text);

// ---- waiting message -------------------------------------------------------------------------
// With a text: shows the waiting box unless one is already up (calls nest). With null: takes
// one level down; the box goes when the count is back at 0.
void WAITINGMSG(const char *text);
extern int16_t WAITCOUNT;      // nesting depth of WAITINGMSG
extern uint16_t IN_WAITINGMSG; // set while the waiting box is up

// ---- number texts (the decimal separator is INTERNATIONAL_STRUCT's) ------------------------
int DOUBLE_FORMAT(char *text); // 1 valid real number; blanks removed, "" becomes "0.0"
int LONG_FORMAT(char *text);   // 1 valid whole number; blanks removed, "" becomes "0"
int INT_FORMAT(char *text);    // LONG_FORMAT and at most 5 digits after a sign
int16_t QEL_ATOI(const char *text);
float QEL_ATOF(const char *text);
float ROUNDFLOAT(float value, float factor);
void REMOVE_END_ZEROS(char *text);
void PRUNE_NUMSTR_TO_SIGNIF_DIGITS(char *text, int16_t n);
