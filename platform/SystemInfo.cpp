#include "platform/SystemInfo.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstdio>

namespace platform::SystemInfo {

bool SystemVersion(int& major, int& minor) {
    major = minor = 0;
    utsname u{};
    if (uname(&u) != 0) return false;
    return std::sscanf(u.release, "%d.%d", &major, &minor) == 2;
}

QString MediaPlayerVersion() {
    // Looked up at run time so that a machine without the library reports it
    // instead of failing to start. A library found stays loaded: playback uses it
    // later, and unloading it would orphan what its dependencies allocate as they
    // load.
    static const QString version = [] {
        for (const char* name : {"libmpv.so.2", "libmpv.so.1", "libmpv.so"}) {
            void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (!lib) continue;
            using Fn = unsigned long (*)();
            auto fn = reinterpret_cast<Fn>(dlsym(lib, "mpv_client_api_version"));
            if (!fn) {
                dlclose(lib);
                continue;
            }
            const unsigned long v = fn();
            return QStringLiteral("%1,%2").arg(v >> 16).arg(v & 0xFFFF);
        }
        return QString();
    }();
    return version;
}

}  // namespace platform::SystemInfo
