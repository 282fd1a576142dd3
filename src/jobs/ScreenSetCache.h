// CScreenSetCache: the screen set of the process, shared by every protocol-16 job with 8-bit
// data whatever its proofer, so that the screen tiles are asked for once while the library
// runs. The first screen set put into the empty cache stays there, held by the "ScreenTile"
// keeper thread, until the library shuts down; later ones are used by their own job only.
//
// The keeper ends when the library's shut-down flag is set or StopKeeper asks it to; it
// releases the cached set on its way out. After StopKeeper (TAVRIN_Shutdown) the cache is
// empty, and the next TAVRIN_Initialize ... TAVRIN_Shutdown fills it anew.
//
// Locks: the screen lock guards the cache and the keeper's start and stop, and is held for
// short steps only: never while a screen set is released or the keeper is waited for, so the
// keeper's last steps (and a host logging callback that calls the library) never wait on it.
#pragma once

#include "components/ComponentInterfaces.h"
#include "platform/CountedRef.h"

class CScreenSetCache {
  public:
    // A counted reference to the cached screen set; empty when there is none.
    static plat::CCountedRef<IScreenSet> Get();
    // Caches the set and starts the keeper when no keeper runs; otherwise (and while the
    // library shuts down) nothing. A keeper that cannot be started is logged, and the set is
    // not cached.
    static void Put(const plat::CCountedRef<IScreenSet>& in_set);
    // Stops the keeper and waits for its end (it releases the cache). Returns at once when no
    // keeper runs.
    static void StopKeeper();
    // True while a keeper thread runs.
    static bool KeeperRunning();
};
