#ifndef VELMORA_TESTS_C_CALLER_H
#define VELMORA_TESTS_C_CALLER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero when the library refused, called from C, what it must refuse. */
int RefusedFromC(void);

#ifdef __cplusplus
}
#endif

#endif
