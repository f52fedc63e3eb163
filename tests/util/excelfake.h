// excelfake — a scripted Excel for the util tests: each function number answers through a
// script the test sets; every call is logged with its arguments; strings and arrays handed out
// are counted until xlFree, so a leak of Excel's memory fails the test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "addin/framewrk.h"
#include "platform/xlcall/xlcall.h"

namespace xlfake {

struct Call {
    int fn;
    std::vector<XLOPER> args; // shallow copies, valid only while the call runs
    std::vector<std::string> texts; // each argument's text ("" for non-texts)
    std::vector<double> numbers;    // each argument's number or logical (0 for others)
};

typedef std::function<int(LPXLOPER result, const Call &call)> Answer;

struct Excel {
    std::map<int, Answer> script;  // function number -> answer; unscripted functions fail
    std::vector<Call> calls;
    std::set<void *> owned;        // strings and arrays handed out, not yet freed

    // Answers for the test to use in its script.
    void text(LPXLOPER r, const std::string &s)
    {
        char *p = (char *)malloc(s.size() + 2);
        p[0] = (char)s.size();
        memcpy(p + 1, s.data(), s.size());
        p[s.size() + 1] = 0;
        owned.insert(p);
        r->xltype = xltypeStr;
        r->val.str = p;
    }
    static void number(LPXLOPER r, double d)
    {
        r->xltype = xltypeNum;
        r->val.num = d;
    }
    static void boolean(LPXLOPER r, bool b)
    {
        r->xltype = xltypeBool;
        r->val.xbool = b;
    }
    static void error(LPXLOPER r, WORD e)
    {
        r->xltype = xltypeErr;
        r->val.err = e;
    }
    // A one-row array of these values (texts, or numbers where the entry is "#n").
    void row(LPXLOPER r, const std::vector<std::string> &values)
    {
        LPXLOPER a = (LPXLOPER)calloc(values.size() ? values.size() : 1, sizeof(XLOPER));
        owned.insert(a);
        for (size_t i = 0; i < values.size(); i++) {
            if (values[i].size() > 1 && values[i][0] == '#')
                number(&a[i], atof(values[i].c_str() + 1));
            else
                text(&a[i], values[i]);
        }
        r->xltype = xltypeMulti;
        r->val.array.lparray = a;
        r->val.array.rows = 1;
        r->val.array.columns = (WORD)values.size();
    }
    int count(int fn) const
    {
        int n = 0;
        for (const auto &c : calls)
            n += c.fn == fn;
        return n;
    }
    const Call *last(int fn) const
    {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->fn == fn)
                return &*it;
        return nullptr;
    }
    std::vector<int> functions() const
    {
        std::vector<int> f;
        for (const auto &c : calls)
            f.push_back(c.fn);
        return f;
    }
};

inline Excel *&current()
{
    static Excel *excel = nullptr;
    return excel;
}

inline std::string text_of(const XLOPER *x)
{
    if (!x || (x->xltype & XLTYPE_MASK) != xltypeStr || !x->val.str)
        return "";
    return std::string(x->val.str + 1, (uint8_t)x->val.str[0]);
}

inline void free_owned(Excel &x, LPXLOPER v)
{
    WORD type = v->xltype & XLTYPE_MASK;
    if (type == xltypeStr && x.owned.erase(v->val.str)) {
        free(v->val.str);
        v->val.str = nullptr;
    } else if (type == xltypeMulti && x.owned.count(v->val.array.lparray)) {
        for (int i = 0; i < v->val.array.rows * v->val.array.columns; i++)
            free_owned(x, &v->val.array.lparray[i]);
        x.owned.erase(v->val.array.lparray);
        free(v->val.array.lparray);
        v->val.array.lparray = nullptr;
    }
}

inline int host(int fn, LPXLOPER result, int count, LPXLOPER *args)
{
    Excel &x = *current();
    Call call{fn, {}, {}, {}};
    for (int i = 0; i < count; i++) {
        call.args.push_back(*args[i]);
        call.texts.push_back(text_of(args[i]));
        double d = 0;
        WORD type = args[i]->xltype & XLTYPE_MASK;
        if (type == xltypeNum)
            d = args[i]->val.num;
        else if (type == xltypeBool)
            d = args[i]->val.xbool;
        else if (type == xltypeInt)
            d = args[i]->val.w;
        call.numbers.push_back(d);
    }
    if (fn == xlFree) {
        for (int i = 0; i < count; i++)
            free_owned(x, args[i]);
        return xlretSuccess;
    }
    x.calls.push_back(call);
    XLOPER scratch;
    LPXLOPER r = result ? result : &scratch;
    r->xltype = xltypeNil;
    auto it = x.script.find(fn);
    if (it == x.script.end())
        return xlretFailed;
    return it->second(r, x.calls.back());
}

// Installs a fresh scripted Excel and the bridge's pool for each test; checks at the end that
// every string and array Excel handed out was given back.
class Test : public ::testing::Test {
protected:
    Excel excel;
    void SetUp() override
    {
        current() = &excel;
        XLCALL_SET_HOST(host);
        ASSERT_EQ(INITFRAMEWORK(), 1);
    }
    void TearDown() override
    {
        CLOSEFRAMEWRK();
        XLCALL_SET_HOST(nullptr);
        current() = nullptr;
        EXPECT_TRUE(excel.owned.empty()) << excel.owned.size() << " Excel values never freed";
        for (void *p : excel.owned)
            free(p);
    }
};

} // namespace xlfake
