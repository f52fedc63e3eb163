// A tiny library for the LoadLibrary tests.
extern "C" int tiny_answer(void)
{
    return 42;
}
