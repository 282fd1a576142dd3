/*
 * tavrin.h -- interface of libtavrin, the network colour proofing client library.
 *
 * A print-preparation host (a digital front end) loads libtavrin.so and calls the
 * TAVRIN_ functions declared here to find proofers on the local network, read what they
 * can do, send proofs to them and follow each proof until it is printed.
 *
 * Conventions that hold for every function:
 *  - Every function returns a TAVRIN_RESULT: 0 on success, otherwise a failure code with
 *    bit 31 set, bits 30..16 numbering the failure event and bits 15..0 the error code.
 *    TAVRIN_GetErrorMessage() returns the full text of a failure, once.
 *  - Texts are NUL-terminated UTF-16 (char16_t).
 *  - Records returned through an "out" pointer belong to the library until the matching
 *    TAVRIN_Release... call (or TAVRIN_Shutdown); the host only reads them.
 *  - Callbacks run on library threads; the host's callbacks must be thread-safe and must
 *    not throw.
 *
 * The records have the same layout as on 32-bit hosts of earlier releases: fixed-width
 * fields, 1-byte booleans and 8-byte aligned doubles.
 *
 * This header compiles as C11 and as C++.
 */
#ifndef TAVRIN_TAVRIN_H
#define TAVRIN_TAVRIN_H

#include <stdint.h>

#ifdef __cplusplus
#include <uchar.h>
#define TAVRIN_EXTERN_C extern "C"
#else
#include <stdalign.h>
#include <stdbool.h>
#include <uchar.h>
#define TAVRIN_EXTERN_C
#endif

/* Calling convention of every export and callback: stdcall on 32-bit Windows, the
 * platform's default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define TAVRIN_CALL __stdcall
#else
#define TAVRIN_CALL
#endif

/* Marks the exported functions. */
#if defined(TAVRIN_BUILDING_LIBRARY)
#define TAVRIN_API TAVRIN_EXTERN_C __attribute__((visibility("default")))
#else
#define TAVRIN_API TAVRIN_EXTERN_C
#endif

/* 8-byte alignment of doubles inside records, also on i386 where the ABI gives 4. */
#ifdef __cplusplus
#define TAVRIN_ALIGN8 alignas(8)
#else
#define TAVRIN_ALIGN8 _Alignas(8)
#endif

/* Result of every export: 0 for success, else bit 31 | event << 16 | error code. */
typedef uint32_t TAVRIN_RESULT;
#define TAVRIN_SUCCESS ((TAVRIN_RESULT)0)
/* The error code (1000..1042, or a controller's own number) of a failure result. */
#define TAVRIN_ERROR_CODE(result) ((uint32_t)(result)&0xFFFFu)
/* The failure event number (0..32767) of a failure result. */
#define TAVRIN_EVENT_NUMBER(result) (((uint32_t)(result) >> 16) & 0x7FFFu)

/* A GUID in its binary layout (16 bytes). */
typedef struct TAVRIN_GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} TAVRIN_GUID;

#endif /* TAVRIN_TAVRIN_H */
