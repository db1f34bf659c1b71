#pragma once

#include <QLocale>
#include <QString>

namespace telquist {

/// The program's one German locale: month names ("05. Dezember 26", "3. März"), decimal comma
/// and thousands separators ("1.234"), whatever the system locale is. Any thread.
const QLocale &GermanLocale();

/// The plain text of a caption: "\r\n\r\n" becomes "\r\n"; "<br>", "<b>", "</b>" and "&quot;"
/// are deleted, "&amp;" becomes "&", "&lt;" is deleted, "&nbsp;" becomes a blank (all
/// case-blind); then every remaining tag from "<" to the next ">" is deleted and the result
/// trimmed. Used for filtering, activation texts, row payloads, balloon titles and mail
/// subjects alike. Any thread.
QString HtmlToPlain(const QString &html);

} // namespace telquist
