// kvutil1 — message boxes, the nested waiting message and number texts.
#include "util/kvutil1.h"

#include <cstdarg>
#include <cstring>

#include "kvaux/kvaux.h"
#include "platform/kvdlg/kvdlg.h"
#include "platform/win16/win16.h"
#include "resources/kvstrings.h"
#include "util/kvlang.h"
#include "util/xlhook.h"

// Shows message boxes around the host's input and message switches, keeps one waiting message up
// across nested requests, and checks, converts and trims number texts. The box routines fill a
// text from the string table, open what the box needs and close it again in pairs. WAITCOUNT and
// IN_WAITINGMSG link the two halves: a question or pause raised during a wait turns input off
// again when it is done. The number checks edit the caller's buffer in place and should run before
// QEL_ATOI or QEL_ATOF, which do not report bad characters.
int16_t WAITCOUNT = 0;
// Set by the first open and cleared by the last close, so it stays 1 through all nested levels in
// between.
uint16_t IN_WAITINGMSG = 0;

// ---- message boxes ---------------------------------------------------------------------------

// The message filled from the arguments into out (KV_MESSAGE_ROOM); 0 when the table lacks it.
static int FORMAT_MESSAGE(char *out, int msg, va_list args)
{
    char format[KV_MESSAGE_ROOM];
    // Ends the text before the load can fail, because _SprintfErrorBox and _SprintfCancelBox
    // ignore the result and show whatever out holds.
    out[0] = 0;
    if (KV_LOADSTRING(msg, format, sizeof format) <= 0)
        return 0;
    KV_WVSPRINTF(out, KV_MESSAGE_ROOM, format, args);
    return 1;
}

// A box asked for while the waiting message is up hands input back only for its own time.
static void TAKE_INPUT_AGAIN_IF_WAITING(void)
{
    if (IN_WAITINGMSG)
        KVAUX_INPUT_OFF();
}

int ERRORBOXWITHHOOK(const char *text)
{
    HookExcelWindow();
    int answer = ERRORBOX(text);
    UnhookExcelWindow();
    return answer;
}

// The answer of the box is dropped and the result is 0 in every case.
int _SprintfErrorBox(int msg, ...)
{
    char text[KV_MESSAGE_ROOM];
    va_list args;
    va_start(args, msg);
    FORMAT_MESSAGE(text, msg, args);
    va_end(args);
    ERRORBOXWITHHOOK(text);
    return 0;
}

// Formats into a local buffer first, so out may also be one of the arguments. A non-null out needs
// room for KV_MESSAGE_ROOM characters, and receives an empty text when the message cannot be
// loaded.
int _SprintfMessage(char *out, int msg, ...)
{
    char text[KV_MESSAGE_ROOM];
    va_list args;
    va_start(args, msg);
    int ok = FORMAT_MESSAGE(text, msg, args);
    va_end(args);
    if (out)
        strcpy(out, text);
    if (!ok) {
        ERRORBOXWITHHOOK(KV_LOADSTRING_ERROR);
        return 0;
    }
    return 1;
}

// Passes on the answer of CANCELBOX, which is IDOK or IDCANCEL for its two buttons.
int _SprintfCancelBox(int msg, ...)
{
    char text[KV_MESSAGE_ROOM];
    va_list args;
    va_start(args, msg);
    FORMAT_MESSAGE(text, msg, args);
    va_end(args);
    return CANCELBOX(text);
}

int CANCELBOX(const char *text)
{
    KVAUX_INPUT_ON();
    MessageBeep(0);
    return MessageBox(0, text ? text : "", KV_WARNING_TITLE, MB_OKCANCEL | MB_ICONEXCLAMATION);
}

int QUESTIONBOX(const char *text, unsigned style)
{
    KVAUX_INPUT_ON();
    ENABLE_XL_MESSAGES(1);
    WANT_CURSOR_INVISIBLE = 0;
    HookExcelWindow();
    // The icon bits of the caller are replaced, while the button and default bits pass through:
    // MB_YESNO | MB_ICONSTOP is shown as MB_YESNO | MB_ICONQUESTION.
    int answer = MessageBox(0, text ? text : "", KV_MESSAGE_TITLE,
                            (style & ~(unsigned)MB_ICONMASK) | MB_ICONQUESTION);
    TAKE_INPUT_AGAIN_IF_WAITING();
    UnhookExcelWindow();
    ENABLE_XL_MESSAGES(0);
    return answer;
}

// Leaves the input switch alone; PAUSE wraps this call when input has to be handed back for the
// time of the box.
void POPUP_OK(const char *text, const char *title)
{
    ENABLE_XL_MESSAGES(1);
    WANT_CURSOR_INVISIBLE = 0;
    HookExcelWindow();
    MessageBeep(0);
    MessageBox(0, text ? text : "", title ? title : "", MB_OK);
    UnhookExcelWindow();
    ENABLE_XL_MESSAGES(0);
}

void PAUSE(const char *text)
{
    KVAUX_INPUT_ON();
    POPUP_OK(text, KV_MESSAGE_TITLE);
    TAKE_INPUT_AGAIN_IF_WAITING();
}

// ---- waiting message -------------------------------------------------------------------------

void WAITINGMSG(const char *text)
{
    if (text) {
        WAITCOUNT++;
        if (WAITCOUNT > 1)
            return;
        KVAUX_INPUT_OFF();
        IN_WAITINGMSG = 1;
        ENABLE_XL_MESSAGES(1);
        ECHO_OFF();
        SHOWWAITMSG(text);
        return;
    }
    WAITCOUNT--;
    if (WAITCOUNT > 0)
        return;
    // Saved now because the flag is cleared before the end, where it decides whether an
    // ENABLE_XL_MESSAGES(1) is still to be paired. An unmatched close finds it 0 and leaves that
    // switch alone.
    int was_up = IN_WAITINGMSG;
    if (WAITCOUNT < 0) {
        // An unmatched close: report it, and count from 0 again so the next box nests right.
        WAITCOUNT = 0;
        ERRORBOXWITHHOOK(KV_WAITCOUNT_ERROR);
    }
    KVAUX_INPUT_ON();
    IN_WAITINGMSG = 0;
    ECHO_ON();
    // Excel's messages were let through for the whole wait; the switch nests, so close it.
    if (was_up)
        ENABLE_XL_MESSAGES(0);
    SHOWWAITMSG(nullptr);
}

// ---- number texts ----------------------------------------------------------------------------

static int IS_DIGIT(char c)
{
    return c >= '0' && c <= '9';
}

// Returns 1 when the text may go to QEL_ATOF. The buffer must be writable and hold at least four
// bytes, since an empty text is replaced by "0.0". Only a lower-case e starts an exponent.
int DOUBLE_FORMAT(char *text)
{
    if (!text)
        return 0;
    REMOVE_BLANKS(text);
    if (!text[0]) {
        strcpy(text, "0.0");
        return 1;
    }
    const char sep = INTERNATIONAL_STRUCT.decimal_sep;
    const char *p = text;
    if (*p == '+' || *p == '-')
        p++;
    if (*p == 'e')
        return 0;
    const char *e = strchr(p, 'e');
    // The exponent needs a digit directly or after one sign: "1e5" and "1e-5" pass, "1e" and "1e+"
    // do not.
    if (e) {
        char after = e[1];
        if (!(IS_DIGIT(after) || after == '+' || after == '-'))
            return 0;
        if ((after == '+' || after == '-') && !IS_DIGIT(e[2]))
            return 0;
    }
    int exponents = 0, points = 0, signs = 0;
    for (const char *c = p; *c; c++) {
        if (*c == 'e') {
            if (++exponents > 1)
                return 0;
        } else if (*c == sep) {
            if (++points > 1)
                return 0;
        } else if (*c == '+' || *c == '-') {
            // The only sign past the first belongs to the exponent ("--1" is no number).
            if (++signs > 1 || c == p || c[-1] != 'e' || !IS_DIGIT(c[1]))
                return 0;
        } else if (!IS_DIGIT(*c)) {
            return 0;
        }
    }
    return 1;
}

// Accepts an optional sign and whole digits, and turns an empty text into "0". There is no limit
// on length, so the size of the number is not checked here.
int LONG_FORMAT(char *text)
{
    if (!text)
        return 0;
    REMOVE_BLANKS(text);
    if (!text[0]) {
        strcpy(text, "0");
        return 1;
    }
    const char *p = text;
    if (*p == '+' || *p == '-')
        p++;
    int leading_zeros = 0, other_digits = 0;
    for (; *p; p++) {
        if (!IS_DIGIT(*p))
            return 0;
        // A zero counts as leading only until another digit is seen: "0" and "100" pass, "00" and
        // "05" are refused.
        if (*p == '0' && !other_digits) {
            if (++leading_zeros > 1)
                return 0;
        } else {
            if (leading_zeros)
                return 0;
            other_digits++;
        }
    }
    return 1;
}

int INT_FORMAT(char *text)
{
    if (!LONG_FORMAT(text))
        return 0;
    const char *p = text;
    if (*p == '+' || *p == '-')
        p++;
    // This limits the digits and not the value: "99999" passes although it does not fit 16 bits,
    // and QEL_ATOI turns it into -31073.
    return strlen(p) <= 5;
}

int16_t QEL_ATOI(const char *text)
{
    if (!text)
        return 0;
    const char *p = text;
    int negative = 0;
    if (*p == '+')
        p++;
    else if (*p == '-') {
        negative = 1;
        p++;
    }
    // 16-bit arithmetic, as the callers' INT_FORMAT check expects; wraps like it.
    uint16_t value = 0;
    // Stops at the decimal separator, so "12.7" gives 12. Other characters are not checked and
    // would be counted as digits.
    for (; *p && *p != INTERNATIONAL_STRUCT.decimal_sep; p++)
        value = (uint16_t)(value * 10u + (uint16_t)(*p - '0'));
    if (negative)
        value = (uint16_t)(0u - value);
    return (int16_t)value;
}

// Gathers all digits as one whole number and divides once at the end: "1.5e3" gives 15 with
// divisor 10, then 1.5, then 1500.
float QEL_ATOF(const char *text)
{
    if (!text)
        return 0.0f;
    const char *p = text;
    int negative = 0;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    float value = 0.0f, divisor = 1.0f;
    int after_point = 0;
    for (; *p && *p != 'e'; p++) {
        if (*p == INTERNATIONAL_STRUCT.decimal_sep) {
            after_point = 1;
        } else if (IS_DIGIT(*p)) {
            if (after_point)
                divisor *= 10.0f;
            value = value * 10.0f + (float)(*p - '0');
        }
        // Anything else (a thousands point under a comma separator) adds no digit.
    }
    if (after_point)
        value = value / divisor;
    // DOUBLE_FORMAT lets "1.5e3" through, so the exponent must count.
    if (*p == 'e') {
        p++;
        int exp_negative = 0;
        if (*p == '+' || *p == '-')
            exp_negative = *p++ == '-';
        int exponent = 0;
        // The bound keeps a long run of exponent digits from overflowing the int; at most 999 is
        // reached.
        for (; IS_DIGIT(*p) && exponent < 100; p++)
            exponent = exponent * 10 + (*p - '0');
        double scaled = value;
        for (int i = 0; i < exponent; i++)
            scaled = exp_negative ? scaled / 10.0 : scaled * 10.0;
        value = (float)scaled;
    }
    return negative ? -value : value;
}

// Rounds to steps of 1/factor: 2.346 with factor 100 becomes 235.1, is cut to 235 and returns as
// 2.35. A factor of 0 returns the value as it is, which also avoids the division.
float ROUNDFLOAT(float value, float factor)
{
    if (factor == 0.0f)
        return value;
    float scaled = value * factor + 0.5f;
    // Written as a negated range test so that NaN, which fails both comparisons, is returned
    // unchanged and never reaches the cast.
    if (!(scaled > -2147483648.0f && scaled < 2147483647.0f))
        return value; // beyond a 32-bit whole number nothing is left to round
    return (float)(int32_t)scaled / factor;
}

// Expects a text with a decimal point: "2.500" becomes "2.5" and "3.00" becomes "3", but "100"
// would shrink to "1". The point is a literal '.', whatever the language settings say.
void REMOVE_END_ZEROS(char *text)
{
    if (!text)
        return;
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == '0')
        text[--length] = 0;
    if (length > 0 && text[length - 1] == '.')
        text[--length] = 0;
}

void PRUNE_NUMSTR_TO_SIGNIF_DIGITS(char *text, int16_t n)
{
    if (!text || n < 0)
        return;
    char *point = strchr(text, '.');
    if (!point)
        return;
    size_t zeros = 0;
    while (point[1 + zeros] == '0')
        zeros++;
    // Zeros right after the point do not count towards n, and neither do digits before it. For
    // "0.004567" and n = 2 this keeps 1 + 1 + 2 + 2 = 6 characters, "0.0045"; the rest is cut off,
    // not rounded.
    size_t keep = (size_t)(point - text) + 1 + zeros + (size_t)n;
    if (strlen(text) > keep)
        text[keep] = 0;
}
