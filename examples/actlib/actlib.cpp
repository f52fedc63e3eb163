// ACTLIB.DLL — an example user activation library: the arctangent scaled onto (-1, 1).
//
// A user library exports these three functions by name. Kestrova calls GetFunctionName once
// when the library is bound; the learning engine then calls ActivationFunction and
// TakeDerivative with a node's summed input.
#include <cmath>
#include <cstring>

extern "C" {

// (2 / pi) atan(x): like tanh it is odd and bounded by -1 and 1, but it saturates slowly.
float ActivationFunction(float x) { return (float)(2.0 / M_PI * std::atan((double)x)); }

// d/dx of the function above.
float TakeDerivative(float x) { return (float)(2.0 / M_PI / (1.0 + (double)x * x)); }

// The name (at most 8 characters) and the range of the activation.
void GetFunctionName(char *name, float *low_scale, float *high_scale) {
    std::strcpy(name, "ARCTAN");
    *low_scale = -1.0f;
    *high_scale = 1.0f;
}
}
