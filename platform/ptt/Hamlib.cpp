#include "platform/ptt/Hamlib.h"

#include <dlfcn.h>

#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <type_traits>

namespace tessaly {

std::mutex& HamlibRegistryLock() {
    static std::mutex lock;
    return lock;
}

namespace {

int Quiet(enum rig_debug_level_e, rig_ptr_t, const char*, va_list) { return 0; }

}  // namespace

// Opens the library, silences its tracing (it writes to stderr by default) and loads every
// backend, once; first asked on the user-interface thread (CCatPtt's constructor, the rig
// list), before any worker runs, as setlocale below wants.
//
// Hamlib 4.5 brackets its number parsing with setlocale(LC_NUMERIC, "C") and puts back the
// name it read before, which the first call has freed when that name was anything but "C" (a
// use after free, seen under the sanitizers). The program's numbers follow QLocale, not the C
// locale, so LC_NUMERIC is set to "C" here once, as Qt advises for programs that parse numbers
// with the C library; Hamlib's bracket then changes nothing.
const CHamlib& Hamlib() {
    static const CHamlib lib = [] {
        CHamlib h;
        void* handle = dlopen("libhamlib.so.4", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) handle = dlopen("libhamlib.so", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            h.strError = std::string("Hamlib cannot be loaded: ") + (why != nullptr ? why : "");
            return h;
        }
        // The library stays loaded to the end: rigs and the backends' tables live in it.
        bool all = true;
        const auto bind = [&](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(handle, name));
            all = all && entry != nullptr;
        };
        bind(h.pSetDebug, "rig_set_debug");
        bind(h.pSetDebugCallback, "rig_set_debug_callback");
        bind(h.pLoadAllBackends, "rig_load_all_backends");
        bind(h.pListForeach, "rig_list_foreach");
        bind(h.pStrStatus, "rig_strstatus");
        bind(h.pTokenLookup, "rig_token_lookup");
        bind(h.pSetConf, "rig_set_conf");
        bind(h.pInit, "rig_init");
        bind(h.pCleanup, "rig_cleanup");
        bind(h.pOpen, "rig_open");
        bind(h.pClose, "rig_close");
        bind(h.pSetPtt, "rig_set_ptt");
        bind(h.pGetPtt, "rig_get_ptt");
        bind(h.pGetFreq, "rig_get_freq");
        bind(h.pGetMode, "rig_get_mode");
        bind(h.pGetLevel, "rig_get_level");
        bind(h.pStrRmode, "rig_strrmode");
        h.pSetCacheTimeout = reinterpret_cast<decltype(h.pSetCacheTimeout)>(
            dlsym(handle, "rig_set_cache_timeout_ms"));
        if (!all) {
            h = CHamlib{};
            h.strError = "Hamlib cannot be loaded: the library lacks a function CAT needs";
            return h;
        }
        std::setlocale(LC_NUMERIC, "C");
        h.pSetDebug(RIG_DEBUG_NONE);
        h.pSetDebugCallback(Quiet, nullptr);
        h.pLoadAllBackends();
        return h;
    }();
    return lib;
}

// Hamlib 4.5's rigerror() returns its collected trace as well; these are its codes' meanings.
std::string HamlibError(int code, const char* what) {
    switch (-std::abs(code)) {
        case -RIG_EINVAL:
            return "invalid parameter";
        case -RIG_ECONF:
            return "invalid configuration (port, speed)";
        case -RIG_ENOMEM:
            return "out of memory";
        case -RIG_ENIMPL:
        case -RIG_ENAVAIL:
            return std::string("the rig has no CAT command for ") + what;
        case -RIG_ETIMEOUT:
            return "no answer from the rig";
        case -RIG_EIO:
            return "input/output error";
        case -RIG_EPROTO:
            return "protocol error";
        case -RIG_ERJCTED:
            return "command rejected by the rig";
        case -RIG_EPOWER:
            return "the rig is not powered on";
        default:
            return "Hamlib error " + std::to_string(std::abs(code));
    }
}

bool SetConf(RIG* rig, const char* name, const std::string& value) {
    const token_t token = Hamlib().pTokenLookup(rig, name);
    return token != RIG_CONF_END && Hamlib().pSetConf(rig, token, value.c_str()) == RIG_OK;
}

}  // namespace tessaly
