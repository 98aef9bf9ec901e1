#pragma once
// Versions of the system and of the media player library.
#include <QString>

namespace platform::SystemInfo {

// Kernel release as major and minor numbers; false when it cannot be read.
bool SystemVersion(int& major, int& minor);
// The media player library's client API version as "major,minor", read from the
// installed library at run time; empty when the library is missing.
QString MediaPlayerVersion();

}  // namespace platform::SystemInfo
