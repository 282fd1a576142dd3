/*
 * send_proof: a small host that sends one proof. It reads the proofer's capabilities, asks
 * for a proof of a generated 8-bit CMYK image on the first media configuration and the
 * default layout, hands the rows over in bands, ends the proof and asks for its state until
 * it is printed. Contone proofers only (a halftone proofer takes one 1-bit separation at a
 * time, see tavrin.h). See README.md for running it next to the proofer simulator.
 *
 *     send_proof ["PROOFER NAME"]      (default "Sim Lab 17/Contone")
 */
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <uchar.h>

#include "tavrin/tavrin.h"

enum { kWidth = 512, kHeight = 256, kBandRows = 32 };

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

/* Prints the library's text for a failure. */
static int fail(const char* what, TAVRIN_RESULT result) {
    char16_t message[1024];
    TAVRIN_GetErrorMessage(result, message, 1024);
    printf("%s failed: ", what);
    print16(message);
    putchar('\n');
    return 1;
}

static void sleep_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* The proof: request, data, end and status. */
static int send_proof(const char16_t* proofer) {
    static const char* kStates[] = {"notFound", "downloading", "downloaded", "processing",
                                    "placedOnSheet", "printing", "printed"};
    ProoferCapabilities* caps = NULL;
    ProofRequest9 request;
    TAVRIN_HPROOF proof = NULL;
    TAVRIN_GUID guid;
    TAVRIN_RESULT r;
    ProofStatus status = TAVRIN_PROOF_STATUS_NOT_FOUND, shown = TAVRIN_PROOF_STATUS_NOT_FOUND;
    uint32_t percent = 0;
    uint8_t* band;

    if ((r = TAVRIN_GetProoferCapabilities(proofer, &caps)) != TAVRIN_SUCCESS)
        return fail("TAVRIN_GetProoferCapabilities", r);
    if (caps->v3.nMediaConfigurations == 0) {
        printf("the proofer offers no media configuration\n");
        TAVRIN_ReleaseProoferCapabilities(caps);
        return 1;
    }
    /* Version 10 (the default) reads the ProofRequest9 layout. Null texts are empty. */
    memset(&request, 0, sizeof(request));
    request.ProoferName = proofer;
    request.DFEClass = u"send_proof example";
    request.ProofName = u"Ramps";
    request.ProofSettings.Copies = 1;
    request.ProofSettings.LayoutGuid = caps->v3.defaultLayout;
    request.ProofSettings.ScaleFactorWidth = 1.0;
    request.ProofSettings.ScaleFactorHeight = 1.0;
    request.ProofSettings.ImageWidthPixels = kWidth;
    request.ProofSettings.ImageHeightPixels = kHeight;
    request.ProofSettings.BitsPerSample = 8;
    request.ProofSettings.Separations = 0xFFFFFFFFu;  /* not given */
    request.ProofSettings.ResolutionWidth = -1.0;     /* the media configuration's */
    request.ProofSettings.ResolutionHeight = -1.0;
    request.ColorSettings.MediaConfigGuid = caps->v3.pMediaConfigurations[0].guid;
    request.ImpositionSettings.Workstyle = TAVRIN_WORKSTYLE_NONE;
    TAVRIN_ReleaseProoferCapabilities(caps);

    if ((r = TAVRIN_CreateProofRequest(&request, &proof)) != TAVRIN_SUCCESS)
        return fail("TAVRIN_CreateProofRequest", r);

    /* One band: kBandRows rows of four planes (C, M, Y, K), each kWidth bytes. */
    band = malloc((size_t)kBandRows * 4 * kWidth);
    if (!band) {
        TAVRIN_AbortProofRequest(proof);
        return 1;
    }
    for (uint32_t y = 0; y < kHeight; y += kBandRows) {
        ImageData data = {band, kWidth, kBandRows, 4 * kWidth, kWidth};
        for (uint32_t row = 0; row < kBandRows; ++row)
            for (uint32_t k = 0; k < 4; ++k)
                for (uint32_t x = 0; x < kWidth; ++x)
                    band[(row * 4 + k) * kWidth + x] =
                        (uint8_t)(k == (y + row) * 4 / kHeight ? x * 255 / (kWidth - 1) : 0);
        if ((r = TAVRIN_SendImageData(proof, &data)) != TAVRIN_SUCCESS) {
            free(band);
            TAVRIN_AbortProofRequest(proof);
            return fail("TAVRIN_SendImageData", r);
        }
    }
    free(band);
    TAVRIN_GetProofGUID(proof, &guid);
    /* The ending call releases the handle whatever it returns. */
    if ((r = TAVRIN_EndProofRequest(proof)) != TAVRIN_SUCCESS)
        return fail("TAVRIN_EndProofRequest", r);
    printf("proof {%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X} sent\n", guid.Data1,
           guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
           guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);

    for (int i = 0; i < 600 && status != TAVRIN_PROOF_STATUS_PRINTED; ++i) {
        if ((r = TAVRIN_GetProofStatus(proofer, guid, &status, &percent)) != TAVRIN_SUCCESS)
            return fail("TAVRIN_GetProofStatus", r);
        if (status != shown && status <= TAVRIN_PROOF_STATUS_PRINTED) {
            printf("%s %u%%\n", kStates[status], percent);
            shown = status;
        }
        sleep_ms(100);
    }
    return status == TAVRIN_PROOF_STATUS_PRINTED ? 0 : 1;
}

int main(int argc, char** argv) {
    char16_t name[256] = u"Sim Lab 17/Contone";
    TAVRIN_RESULT r;
    int result;
    setlocale(LC_ALL, "");
    if (argc > 1) {
        /* The proofer name from the command line, converted from the locale's encoding. */
        mbstate_t state = {0};
        const char* in = argv[1];
        const char* end = in + strlen(in);
        size_t n = 0;
        while (in < end && n + 1 < sizeof(name) / sizeof(name[0])) {
            size_t used = mbrtoc16(&name[n], in, (size_t)(end - in), &state);
            if (used == (size_t)-1 || used == (size_t)-2)
                break;
            if (used != (size_t)-3)
                in += used;
            ++n;
        }
        name[n] = 0;
    }
    if ((r = TAVRIN_Initialize()) != TAVRIN_SUCCESS)
        return fail("TAVRIN_Initialize", r);
    result = send_proof(name);
    TAVRIN_Shutdown();
    return result;
}
