// The libraries opened on first use.
#include "host/lazy_library.h"

#include <dlfcn.h>

namespace devices {

bool LazyLibrary::open() {
    // RTLD_LOCAL: the library's names stay its own; nothing else of the program binds to them.
    handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ = missing() + (why ? std::string(" (") + why + ")" : "");
    }
    return handle_ != nullptr;
}

void* LazyLibrary::symbol(const char* name) { return handle_ ? dlsym(handle_, name) : nullptr; }

std::string LazyLibrary::missing() const {
    return std::string(need_) + " needs " + package_ + ": apt-get install " + package_;
}

}  // namespace devices
