// Faulty activation libraries for the binding checks, one per KIND (set by the build).
#include <cstring>

extern "C" {

float ActivationFunction(float x) { return x; }

#if KIND != 1 // NOTAKE: no derivative
float TakeDerivative(float) { return 1.0f; }
#endif

void GetFunctionName(char *name, float *low_scale, float *high_scale) {
#if KIND == 2 // NONAME
    (void)name;
    *low_scale = -1.0f;
    *high_scale = 1.0f;
#elif KIND == 3 // NOLOW
    std::strcpy(name, "NOLOW");
    *high_scale = 1.0f;
    (void)low_scale;
#elif KIND == 4 // NOHIGH
    std::strcpy(name, "NOHIGH");
    *low_scale = -1.0f;
    (void)high_scale;
#elif KIND == 5 // BADRANGE: low end above the high end
    std::strcpy(name, "BADRANGE");
    *low_scale = 1.0f;
    *high_scale = -1.0f;
#elif KIND == 6 // LONGNAME: ignores the room it was given
    std::strcpy(name, "AVERYLONGACTIVATIONNAME_THAT_IGNORES_ITS_ROOM");
    *low_scale = 0.0f;
    *high_scale = 2.0f;
#else
    std::strcpy(name, "PLAIN");
    *low_scale = -1.0f;
    *high_scale = 1.0f;
#endif
}
}
