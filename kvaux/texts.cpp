// texts — counted copies, searches and case changes on NUL-terminated byte texts.
#include <cstring>

#include "kvaux/kvaux.h"

// Small helpers over NUL-terminated byte texts and raw memory, independent of each other apart
// from two that lean on a neighbour. Searches give a 0-based index, or -1 when nothing is found.
// Null pointers are turned away before they are read, and the counted copies answer a negative
// count with 0. The callers own the buffers and must provide the room, since the buffer sizes are
// not known here.
int16_t CHARFIND(const char *text, char c)
{
    if (!text)
        return -1;
    const char *p = strchr(text, c);
    // strchr also finds the terminator, so a NUL c is turned into -1 here.
    return p && c ? (int16_t)(p - text) : (int16_t)-1;
}

int16_t REVERSECHARFIND(const char *text, char c)
{
    if (!text || !text[0] || !c)
        return -1;
    const char *p = strrchr(text, c);
    return p ? (int16_t)(p - text) : (int16_t)-1;
}

int STRINGHASCHAR(const char *text, char c)
{
    return CHARFIND(text, c) >= 0;
}

int16_t FSTRFIND(const char *text, const char *pattern)
{
    if (!text || !pattern || !text[0])
        return -1;
    const char *p = strstr(text, pattern);
    return p ? (int16_t)(p - text) : (int16_t)-1;
}

// Tests only the start of text; an empty pattern matches.
int INPLACEMATCH(const char *text, const char *pattern)
{
    if (!text || !pattern)
        return 0;
    return strncmp(text, pattern, strlen(pattern)) == 0;
}

int16_t LSTRNCPY(char *dest, const char *source, int16_t n)
{
    if (!dest || !source || n <= 0)
        return n < 0 ? 0 : n;
    memcpy(dest, source, (size_t)n);
    // Needs room for n + 1 bytes unless the last byte copied is already NUL.
    if (dest[n - 1] != 0)
        dest[n] = 0;
    return n;
}

int LSTRNCMP(const char *a, const char *b, int16_t n)
{
    if (n <= 0)
        return 0;
    if (!a || !b)
        return a != b;
    // Compares all n bytes and does not stop at a NUL, so both sides must have n readable bytes.
    return memcmp(a, b, (size_t)n) != 0;
}

void LSTRUPR(char *text)
{
    for (char *p = text; p && *p; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = (char)(*p - 'a' + 'A');
}

void LSTRLWR(char *text)
{
    for (char *p = text; p && *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
}

int QEL_ISALNUM(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

static int IS_WHITE(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int ALLBLANKS(const char *text)
{
    for (const char *p = text; p && *p; p++)
        if (!IS_WHITE(*p))
            return 0;
    // Null and empty texts count as blank.
    return 1;
}

void REMOVE_BLANKS(char *text)
{
    if (!text)
        return;
    char *to = text;
    for (const char *from = text; *from; from++)
        if (*from != ' ')
            *to++ = *from;
    *to = 0;
}

int32_t APPEND_BLANKS_TO_STRING(char *text, int32_t count)
{
    if (!text || count <= 0)
        return count < 0 ? 0 : count;
    size_t length = strlen(text);
    // The buffer must hold the old length plus count plus 1 bytes.
    memset(text + length, ' ', (size_t)count);
    text[length + (size_t)count] = 0;
    return count;
}

int INSERTCHAR(char *text, int16_t index, char c, int16_t limit)
{
    if (!text)
        return 0;
    size_t length = strlen(text);
    // limit is the longest text allowed afterwards: with limit 4, a 3-character text takes one
    // more and a 4-character text is refused. An index equal to the length appends.
    if ((int32_t)length >= limit || index < 0 || (size_t)index > length)
        return 0;
    memmove(text + index + 1, text + index, length - (size_t)index + 1);
    text[index] = c;
    return 1;
}

int32_t LMEMCPY(void *dest, const void *source, int32_t count)
{
    if (!dest || !source || count <= 0)
        return count < 0 ? 0 : count;
    // memmove keeps overlapping blocks correct.
    memmove(dest, source, (size_t)count);
    return count;
}
