#pragma once

#include <QString>

namespace telquist {

/// The stem of `text` by the Snowball "german2" algorithm (the German stemmer that also reads
/// "ae", "oe" and "ue" as umlauts). The whole text is passed as one word, its case as it came;
/// when the stemmer fails the text is returned unchanged. Thread-safe: each thread keeps its own
/// stemmer.
QString Stem(const QString &text);

/// True when both texts are non-empty and the stem of `haystack` contains the stem of `needle`,
/// letters compared without regard to case (both texts are stemmed in lower case).
bool StemContains(const QString &haystack, const QString &needle);

} // namespace telquist
