/*
 * list_proofers: the smallest useful host of libtavrin. It prints the names of the proofers
 * the library finds, then the media configurations of the first one, and shuts down.
 * See README.md for running it next to the proofer simulator.
 */
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <uchar.h>

#include "tavrin/tavrin.h"

/* Writes a UTF-16 text in the encoding of the user's locale. */
static void print16(const char16_t* text) {
    char bytes[MB_LEN_MAX];
    mbstate_t state = {0};
    for (; text && *text; ++text) {
        size_t n = c16rtomb(bytes, *text, &state);
        if (n != (size_t)-1)
            fwrite(bytes, 1, n, stdout);
    }
}

/* Prints the library's text for a failure and ends the session. */
static int fail(TAVRIN_RESULT result) {
    char16_t message[1024];
    TAVRIN_GetErrorMessage(result, message, 1024);
    print16(message);
    putchar('\n');
    TAVRIN_Shutdown();
    return 1;
}

int main(void) {
    ProoferList* list = NULL;
    ProoferCapabilities* caps = NULL;
    TAVRIN_RESULT r;
    setlocale(LC_ALL, "");

    if ((r = TAVRIN_Initialize()) != TAVRIN_SUCCESS ||
        (r = TAVRIN_GetProoferList(&list)) != TAVRIN_SUCCESS)
        return fail(r);
    for (uint32_t i = 0; i < list->nNames; ++i) {
        print16(list->ppNames[i]);
        putchar('\n');
    }
    if (list->nNames > 0) {
        /* API protocol version 10 (the default) reads the ProoferCapabilities3 layout. */
        if ((r = TAVRIN_GetProoferCapabilities(list->ppNames[0], &caps)) != TAVRIN_SUCCESS)
            return fail(r);
        printf("\nMedia configurations of ");
        print16(caps->v3.fullName);
        printf(":\n");
        for (uint32_t i = 0; i < caps->v3.nMediaConfigurations; ++i) {
            const MediaConfiguration* m = &caps->v3.pMediaConfigurations[i];
            printf("  ");
            print16(m->friendlyName);
            printf(", %g x %g dpi%s\n", m->resWidth, m->resHeight,
                   m->isCalibrated ? ", calibrated" : "");
        }
        TAVRIN_ReleaseProoferCapabilities(caps);
    }
    TAVRIN_ReleaseProoferList(list);
    TAVRIN_Shutdown();
    return 0;
}
