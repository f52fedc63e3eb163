// dtoa — kvaux's number-to-text routine: a whole number, or so many significant digits that
// the requested decimals follow the whole part, switching to exponent form outside that.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvaux/kvaux.h"

// Zeros at the end of the fraction go; the point stays, and so does an exponent part.
static void DROP_FRACTION_ZEROS(char *text)
{
    char *point = strchr(text, '.');
    if (!point)
        return;
    char *exponent = strchr(point, 'e');
    char *end = exponent ? exponent : text + strlen(text);
    char *last = end;
    while (last > point + 1 && last[-1] == '0')
        last--;
    memmove(last, end, strlen(end) + 1);
}

void DTOA(float value, char *out, int16_t decimals)
{
    if (!out)
        return;
    double v = value;
    if (std::isnan(v)) {
        strcpy(out, "NAN");
        return;
    }
    if (std::isinf(v)) {
        strcpy(out, v < 0 ? "-INF" : "INF");
        return;
    }
    // The whole number, rounded half away from zero (a float has at most 39 digits).
    char whole[48];
    double rounded = std::trunc(v >= 0 ? v + 0.5 : v - 0.5);
    if (rounded == 0)
        rounded = 0; // no "-0"
    snprintf(whole, sizeof whole, "%.0f", rounded);
    if (decimals <= 0) {
        strcpy(out, whole);
        return;
    }
    if (decimals > 9)
        decimals = 9; // a float carries no more
    int n = decimals + (int)strlen(whole) + (v < 0 ? 1 : 0);

    // k of 0.d1d2... x 10^k, taken after rounding to n digits (9.99 to 2 digits is 10).
    char mantissa[64];
    snprintf(mantissa, sizeof mantissa, "%.*e", n - 1, v);
    int k = v == 0 ? 1 : atoi(strchr(mantissa, 'e') + 1) + 1;
    if (k >= 0 && k < n) {
        snprintf(out, 64, "%.*f", n - k, v);
    } else {
        char *e = strchr(mantissa, 'e');
        int exponent = atoi(e + 1);
        *e = 0;
        char tail[8];
        snprintf(tail, sizeof tail, "e%c%03d", exponent < 0 ? '-' : '+', abs(exponent) % 1000);
        snprintf(out, 64, "%.40s%s", mantissa, tail);
    }
    DROP_FRACTION_ZEROS(out);
}
