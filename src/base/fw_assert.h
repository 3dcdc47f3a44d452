// FW_ASSERT: the check of an internal invariant, on in checked builds only.
//
// A checked build (FW_ASSERTS defined: the sanitizer build and -DFW_ASSERTS=ON)
// turns FW_ASSERT(c) into a test that, when c is false, prints
//     ** ASSERT failed: <condition> :: <file>:<line> in <function>()
// on standard error and stops the program (abort, so a sanitizer or a
// debugger shows the stack). Elsewhere FW_ASSERT(c) compiles to nothing and
// c is not evaluated: an assert never has side effects, and one that costs
// more than a few instructions belongs at a point that changes the state it
// checks, not in a hot loop.
#pragma once

#ifdef FW_ASSERTS
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fw_assert_fail(const char* what, const char* file, int line, const char* func) {
    fflush(stdout);
    fprintf(stderr, "\n** ASSERT failed: %s :: %s:%d in %s()\n\n", what, file, line, func);
    abort();
}
#define FW_ASSERT(c) ((c) ? (void)0 : fw_assert_fail(#c, __FILE__, __LINE__, __func__))
#define FW_ASSERTS_ON 1
#else
#define FW_ASSERT(c) ((void)0)
#define FW_ASSERTS_ON 0
#endif
