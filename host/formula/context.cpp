// context — constructors of the values the engine and the host exchange.
#include "host/formula/context.h"

// Each builder starts from a default KV_VALUE, a blank, and sets the type tag with at most the one
// field that belongs to it; the other fields keep their empty defaults.
KV_VALUE KV_NUMBER(double n)
{
    KV_VALUE v;
    v.type = KV_NUM;
    v.num = n;
    return v;
}

KV_VALUE KV_TEXT(const std::string &s)
{
    KV_VALUE v;
    v.type = KV_STR;
    // The cut counts bytes, not characters: a text of 300 bytes keeps its first 255.
    v.text = s.size() > KV_MAX_TEXT ? s.substr(0, KV_MAX_TEXT) : s;
    return v;
}

KV_VALUE KV_LOGICAL(bool b)
{
    KV_VALUE v;
    v.type = KV_BOOL;
    v.logical = b;
    return v;
}

KV_VALUE KV_ERROR(uint16_t err)
{
    KV_VALUE v;
    v.type = KV_ERR;
    v.err = err;
    return v;
}

KV_VALUE KV_MISSING_ARG()
{
    KV_VALUE v;
    v.type = KV_MISSING;
    return v;
}

KV_VALUE KV_REFERENCE(const KV_AREA &area)
{
    KV_VALUE v;
    v.type = KV_REF;
    v.areas.push_back(area);
    return v;
}
