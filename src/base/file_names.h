#pragma once

#include <QString>

namespace telquist {

/// A text made usable as a file name: control characters, blanks and each of
/// \ ? | > < : / * " removed, then trimmed. Used for call keys and cached description names.
QString safeFileName(QStringView text);

} // namespace telquist
