// boxes — kvaux's own message boxes, its numbered errors and the wsprintf it formats them with.
#include <cstdio>
#include <cstring>

#include "kvaux/kvaux.h"
#include "platform/win16/win16.h"

#define KV_ERROR_TITLE "Kestrova Error"
#define KV_MESSAGE_TITLE "Kestrova Message"

// Supplies the text of numbered messages. While it is null, KVAUX_MESSAGE_TEXT reports 0 and
// leaves an empty string.
static KV_MESSAGE_SOURCE MESSAGE_SOURCE = nullptr;

void KVAUX_SET_MESSAGE_SOURCE(KV_MESSAGE_SOURCE source)
{
    MESSAGE_SOURCE = source;
}

int KVAUX_MESSAGE_TEXT(int msg, char *out, int size)
{
    if (!out || size <= 0)
        return 0;
    out[0] = 0;
    if (!MESSAGE_SOURCE)
        return 0;
    return MESSAGE_SOURCE(msg, out, size);
}


int ERRORBOX(const char *text)
{
    KVAUX_INPUT_ON();
    MessageBeep(0);
    return MessageBox(0, text ? text : "", KV_ERROR_TITLE, MB_OK | MB_ICONEXCLAMATION);
}

int MESSAGEBOX(const char *text)
{
    KVAUX_INPUT_ON();
    return MessageBox(0, text ? text : "", KV_MESSAGE_TITLE, MB_OK | MB_ICONINFORMATION);
}

// Shows the numbered message with its arguments filled in. The result is 0 whatever button is
// pressed, so a failing routine can report and return in one statement. The arguments must match
// the conversions in the message text in type and order, as nothing checks them.
int KVAUX_SPRINTF_ERRORBOX(int msg, ...)
{
    char format[KV_MESSAGE_ROOM];
    char text[KV_MESSAGE_ROOM];
    // Without a message text the box still appears, only empty.
    text[0] = 0;
    if (KVAUX_MESSAGE_TEXT(msg, format, sizeof format) > 0) {
        va_list args;
        va_start(args, msg);
        KV_WVSPRINTF(text, sizeof text, format, args);
        va_end(args);
    }
    ERRORBOX(text);
    return 0;
}

// ---- wsprintf ------------------------------------------------------------------------------

namespace {

// Bounded writer: characters beyond the room are dropped without an error, and p always stays on a
// place where the terminator fits.
struct Out {
    char *p;
    int room; // characters still writable, the terminator excluded
    int written;
    void put(char c)
    {
        if (room > 0) {
            *p++ = c;
            room--;
            written++;
        }
    }
    void pad(int count, char c)
    {
        while (count-- > 0)
            put(c);
    }
};

// Writes digits with the flags and width of one conversion; sign is "-" or "".
void put_field(Out &out, const char *sign, const char *digits, int width, bool left, bool zero)
{
    int length = (int)(strlen(sign) + strlen(digits));
    int fill = width > length ? width - length : 0;
    if (left) {
        for (const char *s = sign; *s; s++)
            out.put(*s);
        for (const char *s = digits; *s; s++)
            out.put(*s);
        out.pad(fill, ' ');
        return;
    }
    // Blanks go before the sign but zeros after it: -5 in width 5 becomes three blanks and -5, or
    // -0005 with the zero flag. Left alignment has returned already, so it overrides the zero
    // flag.
    if (!zero)
        out.pad(fill, ' ');
    for (const char *s = sign; *s; s++)
        out.put(*s);
    if (zero)
        out.pad(fill, '0');
    for (const char *s = digits; *s; s++)
        out.put(*s);
}

} // namespace

int KV_WVSPRINTF(char *buffer, int size, const char *format, va_list args)
{
    if (!buffer || size <= 0)
        return 0;
    // One character is held back for the terminator, so a size of 1 yields an empty string.
    Out out{buffer, size - 1, 0};
    for (const char *f = format ? format : ""; *f; f++) {
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        // Remembers the percent sign so that an unknown conversion can be copied out whole.
        const char *start = f++;
        bool left = false, zero = false;
        for (; *f == '-' || *f == '0'; f++) {
            if (*f == '-')
                left = true;
            else
                zero = true;
        }
        int width = 0;
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (*f++ - '0');
        // -1 means no precision was given, which differs from an explicit 0. Only the text
        // conversion uses it; for numbers it is read and ignored.
        int precision = -1;
        if (*f == '.') {
            f++;
            precision = 0;
            while (*f >= '0' && *f <= '9')
                precision = precision * 10 + (*f++ - '0');
        }
        if (*f == 'l')
            f++; // 32-bit already: every integer argument is read as 32 bits
        // Enough for the longest 32-bit number, 4294967295, with its terminator; sign and padding
        // are written separately.
        char digits[16];
        switch (*f) {
        case '%':
            out.put('%');
            break;
        case 'c': {
            char c[2] = {(char)va_arg(args, int), 0};
            put_field(out, "", c, width, left, false);
            break;
        }
        case 's': {
            const char *s = va_arg(args, const char *);
            if (!s)
                s = "";
            int length = (int)strlen(s);
            // Precision only shortens: a precision of 3 turns abcdef into abc and leaves ab alone.
            // The text must be terminated even so, because strlen runs first.
            if (precision >= 0 && precision < length)
                length = precision;
            int fill = width > length ? width - length : 0;
            if (!left)
                out.pad(fill, ' ');
            for (int i = 0; i < length; i++)
                out.put(s[i]);
            if (left)
                out.pad(fill, ' ');
            break;
        }
        case 'd':
        case 'i': {
            int32_t v = (int32_t)va_arg(args, int);
            // Negating in unsigned arithmetic also works for the smallest integer, whose magnitude
            // 2147483648 does not fit in int32_t.
            uint32_t magnitude = v < 0 ? (uint32_t)0 - (uint32_t)v : (uint32_t)v;
            snprintf(digits, sizeof digits, "%u", (unsigned)magnitude);
            put_field(out, v < 0 ? "-" : "", digits, width, left, zero);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint32_t v = (uint32_t)va_arg(args, unsigned);
            snprintf(digits, sizeof digits, *f == 'u' ? "%u" : *f == 'x' ? "%x" : "%X", (unsigned)v);
            put_field(out, "", digits, width, left, zero);
            break;
        }
        default:
            // Not a conversion wsprintf knows: shown as written, nothing consumed.
            for (const char *s = start; s <= f && *s; s++)
                out.put(*s);
            // When the format ends inside a conversion, f already stands on the terminator.
            // Stepping back lets the loop's increment land on it again instead of running past the
            // end.
            if (!*f)
                f--;
            break;
        }
    }
    *out.p = 0;
    // Counts the characters actually stored, without the terminator; a result cut short is not
    // reported as such.
    return out.written;
}

int KV_WSPRINTF(char *out, int size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = KV_WVSPRINTF(out, size, format, args);
    va_end(args);
    return n;
}
