// kvdlg_dtoa — numbers as dialog and cell texts: a fixed count of digits after the point.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/kvdlg/kvdlg.h"

#define KVDLG_DTOA_ROOM 41 // 40 characters and the terminator

char *KVDLG_DTOA(float value, char *out, int16_t digits)
{
    if (!out)
        return out;
    if (digits < 0)
        digits = 0;
    if (digits > 9)
        digits = 9; // a float carries no more
    double v = value;
    if (std::isnan(v) || std::isinf(v)) {
        snprintf(out, KVDLG_DTOA_ROOM, "%s", std::isnan(v) ? "NAN" : v < 0 ? "-INF" : "INF");
        return out;
    }
    // Half away from zero, as the rest of the add-in rounds.
    double scale = std::pow(10.0, digits);
    double rounded = std::round(v * scale) / scale;
    char text[80];
    snprintf(text, sizeof text, "%.*f", (int)digits, rounded);
    if (strlen(text) > KVDLG_DTOA_ROOM - 1) // beyond 40 characters only the exponent form fits
        snprintf(text, sizeof text, "%.*e", (int)digits, v);
    if (strcmp(text, "-0") == 0 || (text[0] == '-' && strspn(text + 1, "0.") == strlen(text + 1)))
        memmove(text, text + 1, strlen(text)); // no "-0.00"
    char *point = strchr(text, '.');
    if (point)
        *point = KVDLG_DECIMAL_SEP();
    text[KVDLG_DTOA_ROOM - 1] = 0;
    memcpy(out, text, strlen(text) + 1);
    return out;
}
