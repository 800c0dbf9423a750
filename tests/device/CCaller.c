/* A caller written in C: the public header compiles as C and its functions link from C. */
#include "lurenta232.h"

#include "CCaller.h"

int RefusedFromC(void) {
    TPortParams port = {0};
    port.Size = (int32_t)sizeof(TPortParams) + 1; /* a record of another size is refused */
    return W_SetProtocolParams(NULL) == 3 && W_SetPortParams(&port) == 3 &&
           sizeof(TPortParams) == 24 && sizeof(TLogParams) == 376;
}
