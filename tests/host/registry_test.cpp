// The registration table: REGISTER, REGISTER.ID, UNREGISTER, SET.NAME, and calls by type text.
#include "hosttest.h"

using namespace hosttest;

namespace {
class Registry : public HostTest {
protected:
    // REGISTER of one procedure of the fake add-in, loaded by its host path.
    XLOPER reg(const std::string &procedure, const std::string &type, const std::string &function, double macro_type = 1)
    {
        XLOPER r;
        EXPECT_EQ(xl(xlfRegister, &r,
                     {Text(fake_addin_path()).x, Text(procedure).x, Text(type).x, Text(function).x, Text("a,b").x,
                      num(macro_type), Text("Fake Category").x, Text("").x}),
                  xlretSuccess);
        return r;
    }
    XLOPER call(const std::string &name, std::vector<XLOPER> args)
    {
        const KvRegEntry *e = KVREG_FIND_FUNCTION(name);
        XLOPER r = KVX_ERR(xlerrName);
        if (!e)
            return r;
        std::vector<const XLOPER *> p;
        for (XLOPER &a : args)
            p.push_back(&a);
        KVREG_CALL(*e, (int)p.size(), p.data(), r);
        return r;
    }
};

TEST_F(Registry, RegisterKeepsTheRowAndDefinesItsName)
{
    XLOPER id = reg("fake_add", "RRR", "fake_add");
    ASSERT_EQ(id.xltype, xltypeNum);
    ASSERT_EQ(KVREG_ENTRIES().size(), 1u);
    const KvRegEntry &e = KVREG_ENTRIES()[0];
    EXPECT_EQ(e.procedure, "fake_add");
    EXPECT_EQ(e.type_text, "RRR");
    EXPECT_EQ(e.argument_text, "a,b");
    EXPECT_EQ(e.category, "Fake Category");
    EXPECT_EQ(e.macro_type, 1);
    EXPECT_TRUE(KVREG_NAME_DEFINED("FAKE_ADD"));
    EXPECT_EQ(KVREG_LISTING(), "fake_add  \"RRR\"  \"fake_add\"  \"a,b\"  1  \"Fake Category\"\n"
                               "1 procedures registered\n");
    // Registering again gives the same id and counts a second use.
    XLOPER again = reg("fake_add", "RRR", "fake_add");
    EXPECT_EQ(again.val.num, id.val.num);
    EXPECT_EQ(KVREG_ENTRIES()[0].uses, 2);
}

TEST_F(Registry, RegisterRefusesWhatCannotBeCalled)
{
    struct Case {
        const char *procedure, *type;
    };
    const Case cases[] = {
        {"no_such_export", "RR"},
        {"fake_add", "RBR"},  // B (a double) does not travel as a machine word
        {"fake_add", ""},
        {"fake_add", "RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR"}, // 31 arguments
    };
    for (const Case &c : cases) {
        XLOPER r = reg(c.procedure, c.type, "x");
        EXPECT_EQ(r.xltype, xltypeErr) << c.procedure << " " << c.type;
        EXPECT_EQ(r.val.err, xlerrValue);
    }
    XLOPER r;
    ASSERT_EQ(xl(xlfRegister, &r, {Text("C:\\NOWHERE\\NONE.XLL").x, Text("fake_add").x, Text("RRR").x}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeErr);
    EXPECT_TRUE(KVREG_ENTRIES().empty());
}

TEST_F(Registry, RegisterIdUnregisterAndSetNameUndoRegistration)
{
    XLOPER id = reg("fake_not", "AA", "fake_not"), r;
    Text module(fake_addin_path()), proc("FAKE_NOT"); // procedure names match without regard to case
    ASSERT_EQ(xl(xlfRegisterId, &r, {module.x, proc.x}), xlretSuccess);
    EXPECT_EQ(r.val.num, id.val.num);
    reg("fake_not", "AA", "fake_not"); // a second use
    ASSERT_EQ(xl(xlfUnregister, &r, {id}), xlretSuccess);
    EXPECT_EQ(KVREG_ENTRIES().size(), 1u) << "one use is left";
    ASSERT_EQ(xl(xlfUnregister, &r, {id}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeBool);
    EXPECT_TRUE(KVREG_ENTRIES().empty());
    EXPECT_TRUE(KVREG_NAME_DEFINED("fake_not")) << "the name stays until SET.NAME";
    EXPECT_EQ(KVREG_FIND_FUNCTION("fake_not"), nullptr) << "but calls nothing";
    ASSERT_EQ(xl(xlfSetName, &r, {Text("fake_not").x}), xlretSuccess);
    EXPECT_FALSE(KVREG_NAME_DEFINED("fake_not"));
    // REGISTER.ID of a procedure not registered: an error without a type text, a
    // registration (without a name) with one.
    ASSERT_EQ(xl(xlfRegisterId, &r, {module.x, Text("fake_join").x}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeErr);
    ASSERT_EQ(xl(xlfRegisterId, &r, {module.x, Text("fake_join").x, Text("CCC").x}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeNum);
    EXPECT_FALSE(KVREG_NAME_DEFINED("fake_join"));
    ASSERT_EQ(xl(xlfUnregister, &r, {num(123456)}), xlretSuccess);
    EXPECT_EQ(r.xltype, xltypeBool);
    EXPECT_EQ(r.val.xbool, 0);
}

TEST_F(Registry, CallsPassEachArgumentInItsDeclaredForm)
{
    reg("fake_add", "RRR", "fake_add");
    reg("fake_join", "CCC", "fake_join");
    reg("fake_not", "AA", "fake_not");
    reg("fake_count", std::string(31, 'R'), "fake_count");
    XLOPER r = call("fake_add", {num(2), Text("3.5").x});
    EXPECT_EQ(r.xltype, xltypeNum);
    EXPECT_EQ(r.val.num, 5.5);
    r = call("fake_join", {Text("ab").x, num(7)});
    EXPECT_EQ(KVX_TEXT(&r), "ab+7");
    KVX_FREE(r);
    r = call("fake_join", {Text("only").x}); // a missing C argument arrives as empty text
    EXPECT_EQ(KVX_TEXT(&r), "only+");
    KVX_FREE(r);
    r = call("fake_not", {KVX_BOOL(true)});
    EXPECT_EQ(r.xltype, xltypeBool);
    EXPECT_EQ(r.val.xbool, 0);
    r = call("fake_not", {Text("FALSE").x});
    EXPECT_EQ(r.val.xbool, 1);
    r = call("fake_not", {Text("maybe").x}); // no logical form: not called, #VALUE!
    EXPECT_EQ(r.xltype, xltypeErr);
    // 30 arguments reach the callee in their places: only the 30th given, holding 5.
    std::vector<XLOPER> args(29, KVX_MISSING());
    args.push_back(num(5));
    r = call("fake_count", args);
    EXPECT_EQ(r.val.num, 100 + 30 + 0.005);
    r = call("fake_count", {num(1), num(2)}); // the rest arrive as missing
    EXPECT_EQ(r.val.num, 200 + 2 + 0.002);
}
} // namespace
