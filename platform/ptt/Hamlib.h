// Hamlib, opened at run time the first time CAT is used: linked to the program, its backends'
// tables would cost every run about 3.5 MB of resident memory, CAT or not. The entry points
// the CAT link calls, its error texts and its configuration setter, shared by the files of
// this folder only (the rest of the program knows Hamlib through CatPtt.h).
//
// Hamlib() is first called on the user-interface thread (CCatPtt's constructor, the rig list)
// before any worker runs; after that the table is read-only. Hamlib's registry of rig
// backends is process-wide: rig_init, rig_cleanup and rig_list_foreach are called under
// HamlibRegistryLock().
#pragma once

#include <hamlib/rig.h>

#include <mutex>
#include <string>

#include "platform/ptt/RigState.h"

namespace tessaly {

struct CHamlib {
    std::string strError;  ///< why it could not be opened; empty once it is
    decltype(&::rig_set_debug) pSetDebug = nullptr;
    decltype(&::rig_set_debug_callback) pSetDebugCallback = nullptr;
    decltype(&::rig_load_all_backends) pLoadAllBackends = nullptr;
    decltype(&::rig_list_foreach) pListForeach = nullptr;
    decltype(&::rig_strstatus) pStrStatus = nullptr;
    decltype(&::rig_token_lookup) pTokenLookup = nullptr;
    decltype(&::rig_set_conf) pSetConf = nullptr;
    decltype(&::rig_init) pInit = nullptr;
    decltype(&::rig_cleanup) pCleanup = nullptr;
    decltype(&::rig_open) pOpen = nullptr;
    decltype(&::rig_close) pClose = nullptr;
    decltype(&::rig_set_ptt) pSetPtt = nullptr;
    decltype(&::rig_get_ptt) pGetPtt = nullptr;
    // The rig's state, for the rig link.
    decltype(&::rig_get_freq) pGetFreq = nullptr;
    decltype(&::rig_get_mode) pGetMode = nullptr;
    decltype(&::rig_get_level) pGetLevel = nullptr;
    decltype(&::rig_strrmode) pStrRmode = nullptr;
    /// Optional: a Hamlib without its cache has none to switch off.
    decltype(&::rig_set_cache_timeout_ms) pSetCacheTimeout = nullptr;
};

/// The library, opened once; its strError says why it could not be.
const CHamlib& Hamlib();

/// The lock of Hamlib's process-wide registry of backends.
std::mutex& HamlibRegistryLock();

/// A Hamlib error code's meaning; `what` names the command a missing one is about.
std::string HamlibError(int code, const char* what = "PTT");

/// Sets a configuration token of a rig by its name; false when the rig has no such token.
bool SetConf(RIG* rig, const char* name, const std::string& value);

/// One round of questions to an open rig: frequency, mode with passband, and in CW modes the
/// CW pitch (a rig without one leaves it 0). Fills the reading's values; RIG_OK, or the
/// Hamlib error of the question that failed. RigPoll.cpp.
int AskRigState(RIG* rig, RigState& state);

}  // namespace tessaly
