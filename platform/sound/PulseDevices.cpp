/*
 * Asks the sound server for its devices by running a private libpulse mainloop on the calling
 * thread until the answers are in or the time is up. ListServerDevices connects, sends three
 * requests at once and turns the loop; the callbacks, which run only inside that loop, gather
 * everything in one Query on its stack, so no lock is needed. The result is all or nothing: one
 * failed or late answer discards the others.
 */
#include "platform/sound/PulseDevices.h"

#include <pulse/pulseaudio.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace tessaly {
namespace {

struct Query {
    ServerDevices devices;
    int nPending = 0;  // answers still to come
    bool bFailed = false;
};

// The ALSA card a device of the server stands for, from its "alsa.card" property (PipeWire
// also writes "api.alsa.card"); -1 for a virtual device.
int CardOf(const pa_proplist* props) {
    for (const char* key : {"alsa.card", "api.alsa.card"}) {
        const char* value = props != nullptr ? pa_proplist_gets(props, key) : nullptr;
        // An empty value must be skipped here: strtol would give 0 with the end at the terminator,
        // and the device would pass for card 0.
        if (value == nullptr || *value == '\0') continue;
        char* end = nullptr;
        const long card = std::strtol(value, &end, 10);
        // The whole text must be a number from 0 to 999: "2" gives card 2, while "2x" or "1000"
        // moves on to the next key.
        if (*end == '\0' && card >= 0 && card < 1000) return static_cast<int>(card);
    }
    return -1;
}

template <class Info>
ServerDeviceInfo Describe(const Info* info, bool hardware, bool monitor) {
    return {info->name != nullptr ? info->name : "",
            info->description != nullptr ? info->description : "", hardware, monitor,
            monitor ? -1 : CardOf(info->proplist)};
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* q = static_cast<Query*>(data);
    // The list ends with one extra call that carries no device, so info must not be read here; a
    // negative eol means the request failed.
    if (eol != 0) {
        if (eol < 0) q->bFailed = true;
        --q->nPending;
        return;
    }
    q->devices.sources.push_back(Describe(info, (info->flags & PA_SOURCE_HARDWARE) != 0,
                                          info->monitor_of_sink != PA_INVALID_INDEX));
}

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* q = static_cast<Query*>(data);
    if (eol != 0) {
        if (eol < 0) q->bFailed = true;
        --q->nPending;
        return;
    }
    q->devices.sinks.push_back(Describe(info, (info->flags & PA_SINK_HARDWARE) != 0, false));
}

void OnServer(pa_context*, const pa_server_info* info, void* data) {
    auto* q = static_cast<Query*>(data);
    // Only a missing answer is a failure; a server without a default source leaves the name empty.
    if (info == nullptr) {
        q->bFailed = true;
    } else if (info->default_source_name != nullptr) {
        q->devices.strDefaultSource = info->default_source_name;
    }
    --q->nPending;
}

}  // namespace

std::optional<ServerDevices> ListServerDevices(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers connecting and asking: if connecting takes 300 ms of 2000, the answers
    // have 1700 left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(),
                                                                   &pa_mainloop_free);
    if (!loop) return std::nullopt;
    // Declared after the loop, so it is released before the loop it runs on.
    std::unique_ptr<pa_context, decltype(&pa_context_unref)> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "Tessaly device list"), &pa_context_unref);
    if (!context) return std::nullopt;
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::nullopt;
    }

    // Runs the loop one step at a time until done() or the deadline.
    auto runUntil = [&](auto done) {
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            // The poll timeout is in microseconds, so 1500 ms left becomes 1500000 and a silent
            // server cannot hold the poll past the deadline.
            if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count()) * 1000) < 0 ||
                pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0) {
                return false;
            }
        }
        return true;
    };
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    // A refused connection also ends the wait, rather than using up the time, so the state is
    // checked again below.
    const bool ready = runUntil([&] {
        state = pa_context_get_state(context.get());
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    std::optional<ServerDevices> result;
    if (ready && state == PA_CONTEXT_READY) {
        Query query;
        const std::array<pa_operation*, 3> ops = {
            pa_context_get_source_info_list(context.get(), OnSource, &query),
            pa_context_get_sink_info_list(context.get(), OnSink, &query),
            pa_context_get_server_info(context.get(), OnServer, &query)};
        // Counting after sending is sound because no callback can lower nPending before the loop
        // is next run.
        for (pa_operation* op : ops) {
            if (op == nullptr) {
                query.bFailed = true;
            } else {
                ++query.nPending;
            }
        }
        const bool answered = runUntil([&] { return query.nPending == 0; });
        // An operation still running when the time is up is cancelled before the loop goes.
        for (pa_operation* op : ops) {
            if (op == nullptr) continue;
            if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        if (answered && !query.bFailed) result = std::move(query.devices);
    }
    pa_context_disconnect(context.get());
    return result;
}

}  // namespace tessaly
