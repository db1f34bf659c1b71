#pragma once

#include <QtGlobal>

namespace telquist::platform {

/// Makes the system probe an idle TCP connection early (after 10 s of silence, every 5 s, given
/// up after 3 unanswered probes), so a peer that vanished is noticed within about 25 s instead of
/// hours, and one that restarted (a router after a reboot answers a probe with a reset) within
/// 5 s of its return. Does nothing where the system offers no such settings.
void tuneKeepAlive(qintptr socketDescriptor);

} // namespace telquist::platform
