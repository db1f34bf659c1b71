#pragma once

#include "base/plain_text.h"

#include <QLocale>
#include <QString>

namespace telquist {

// The program writes its rows, labels, menu items and balloons in a small HTML subset:
// <b> </b>, <br>, <hr>, <a href=…>, <font color=… bgcolor=…> </font> with colour names "clred",
// "clblue", "clgreen", "clwhite", "clnavy" (and the other cl-names of the same family) or
// "#RRGGBB", and image tags <IMG src="idx:N" align="top"> that pick icon N of the view's icon
// list. Tag names are case-blind. The highlight tag is written `<font" bgcolor="clred"
// color="clwhite">` (a quote right after the tag name) and the redial menu writes
// `<font color="clnavy" font>`; both are part of the subset.

/// Doubles ampersands the way labels and rows show them: every "&amp" (case-blind) becomes
/// "&&", every other "&" becomes "&&". So "Hans &amp; Grete" becomes "Hans &&; Grete".
QString EscapeAmpersands(const QString &text);

/// A caption as it is stored in a row: CR LF and the character "¬" (code 172) become a blank,
/// the result is trimmed.
QString CleanCaption(const QString &caption);

/// Escapes "&", "<", ">" and '"' for plain text that is put into program HTML.
QString EscapeHtmlText(const QString &text);

/// A text from outside (a caller's name, a number) for a row caption, so that nothing in it
/// becomes markup: ampersands doubled as EscapeAmpersands does, "<" and ">" as entities.
QString RowText(const QString &text);

/// A name from the user's own phone book for a row caption: its simple markup (<b>, <i>, <u>,
/// <br>, <font …> and their end tags) is kept, everything else is taken as RowText takes it.
QString OwnBookRowText(const QString &text);

/// THE translation of program HTML into HTML that QTextDocument (and so QLabel, menus and
/// the list rows) renders as the program means it:
/// - <font …> (also the `<font"` and `… font>` forms) becomes <span style="color:…;
///   background-color:…">, every </font> becomes </span>; cl-names become #RRGGBB, unknown
///   colour names are dropped;
/// - <IMG src="idx:N" …> is kept as <img src="idx:N" align="…"> so the document's resource
///   lookup (QTextDocument::addResource with QUrl("idx:N")) finds the icon;
/// - "&&" is one shown ampersand; an "&" that starts no entity is shown as it is;
/// - every other tag (<b>, <br>, <hr>, <a>, …) passes unchanged.
/// Pure function, any thread.
QString toQtRichText(const QString &programHtml);

} // namespace telquist
