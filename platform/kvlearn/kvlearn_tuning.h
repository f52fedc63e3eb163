// kvlearn's switches for tests and the benchmark: which build of the learning step runs.
#pragma once

// 1: the AVX2 and FMA step where the machine has them (the default); 0: the portable step.
// Returns whether the vector step was in use before.
int KVLEARN_SET_VECTOR_PATH(int on);
// 1 when the vector step is in use.
int KVLEARN_VECTOR_PATH(void);
