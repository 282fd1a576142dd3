/*
 * The smallest host of an installed libtavrin, built once with pkg-config and once with
 * find_package(tavrin) by install_test.sh: it starts the library, prints the languages of
 * the message file it found and the text of one refused call, and shuts down.
 */
#include <stdio.h>

#include "tavrin/tavrin.h"

static void print16(const char16_t* text) {
    for (; text && *text; ++text)
        putchar(*text < 0x80 ? (char)*text : '?');
}

int main(void) {
    LanguageList* languages = NULL;
    char16_t message[512];
    TAVRIN_RESULT r = TAVRIN_Initialize();
    if (r != TAVRIN_SUCCESS) {
        printf("TAVRIN_Initialize failed: 0x%08x\n", (unsigned)r);
        return 1;
    }
    if ((r = TAVRIN_GetLanguageList(&languages)) == TAVRIN_SUCCESS) {
        printf("languages:");
        for (uint32_t i = 0; i < languages->nLanguages; ++i) {
            putchar(' ');
            print16(languages->ppLanguages[i]);
        }
        putchar('\n');
        TAVRIN_ReleaseLanguageList(languages);
    }
    r = TAVRIN_GetProoferCapabilities(NULL, NULL);
    TAVRIN_GetErrorMessage(r, message, 512);
    printf("refused with %u: ", (unsigned)TAVRIN_ERROR_CODE(r));
    print16(message);
    putchar('\n');
    return TAVRIN_Shutdown() == TAVRIN_SUCCESS ? 0 : 1;
}
