// The proofer list and monitor exports' bookkeeping that TAVRIN_Shutdown needs: the proofer
// lists handed to the host and not yet released.
#pragma once

#include <cstddef>

// Frees every proofer list still handed out (TAVRIN_Shutdown). Takes the API lock.
void FreeAllProoferLists();

// The number of proofer lists handed out and not yet released.
size_t OutstandingProoferListCount();
