#pragma once

#include <QtGlobal>

namespace telquist::platform {

/// Makes the system probe an idle TCP connection early (after 60 s of silence, every 10 s, given
/// up after 3 unanswered probes), so a peer that vanished is noticed within about 90 s instead of
/// hours. Does nothing where the system offers no such settings.
void tuneKeepAlive(qintptr socketDescriptor);

} // namespace telquist::platform
