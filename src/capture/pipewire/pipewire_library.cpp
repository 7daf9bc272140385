#include "capture/pipewire/pipewire_library.h"

#include <dlfcn.h>

namespace vexa::capture {
namespace {

const PipeWireLibrary* load() {
    // Never unloaded: its threads and the objects it made may outlive any owner of ours.
    void* handle = ::dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static PipeWireLibrary library;
#define VEXA_PIPEWIRE_FIND(name)                                                   \
    library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, #name)); \
    if (!library.name) return nullptr;
    VEXA_PIPEWIRE_FUNCTIONS(VEXA_PIPEWIRE_FIND)
#undef VEXA_PIPEWIRE_FIND
    library.pw_init(nullptr, nullptr);
    // Its log goes to C's stderr, which the programs point away from the host's pipe; below
    // errors nothing of it would help a user.
    library.pw_log_set_level(SPA_LOG_LEVEL_ERROR);
    return &library;
}

}  // namespace

const PipeWireLibrary* pipeWireLibrary() {
    static const PipeWireLibrary* const library = load();
    return library;
}

}  // namespace vexa::capture
