#pragma once

#include <QString>

namespace telquist {

/// A text for a balloon or a menu line: markup removed (HtmlToPlain), every run of white space
/// made one blank, and cut to `limit` characters (its first limit − 2 followed by "..").
QString ShortPlainText(const QString &text, int limit);

/// The balloon of a call: title from the caller's number, text from the name ("Unbekannt" when
/// there is none), both as ShortPlainText(…, 25).
struct TCallBalloon
{
    QString Title;
    QString Text;
};
TCallBalloon CallBalloon(const QString &caller, const QString &name);

/// The office-suite request that opens the address of the caller named in `source`: the first
/// e-mail address in it, else the first phone-number-like run; for a number starting with "+"
/// also its other written form. "filter=contains (IX, 'found')[ or contains (IX, 'other')]"
/// CR LF "gotoadress=1". Empty when `source` holds neither.
QString AdressQueryRequest(const QString &source);

} // namespace telquist
