#pragma once

#include "net/message_data.h"

#include <QString>

#include <chrono>

namespace telquist {

/// The bounds of one outgoing request. Whatever arrives from the network is hostile until it
/// has been checked, so every request ends, at the latest, when one of these is exceeded; it
/// then fails with a German message that names the peer and the limit, and whatever had
/// arrived is dropped (a file being downloaded keeps its old content).
///
///   preset            connect  overall  minimum speed        body     headers
///   Router()          10 s     30 s     1 byte/s over 10 s   16 MiB   64 KiB
///   ReverseLookup()    5 s     15 s     1 byte/s over 10 s    4 MiB   64 KiB
///   (none set)        as Router(), the peer called "Der Server"
///
/// Router(): TR-064 actions, device and service descriptions, call lists and phone books.
///   A FRITZ!Box answers an action within a second and its largest documents, phone books of
///   some thousand contacts, stay below 2 MiB; 30 s and 16 MiB leave room for a busy router
///   and eight times the largest book.
/// ReverseLookup(): a web page fetched while the phone rings. A name that arrives after the
///   caller gave up is of no use, and a result page is some hundred KiB.
///
/// connectTimeout   the TCP connection and the TLS hand-shake (never longer than overall)
/// overallTimeout   the whole request, a Digest round trip and the body included
/// minimum speed    from the moment the request goes out, a request whose bytes received
///                  (headers included) over the last minSpeedWindow average less than
///                  minBytesPerSecond ends: a peer that accepts and then keeps silent is
///                  dropped after the window
/// maxBodyBytes     counted as the bytes arrive, so chunked bodies and bodies without a length
///                  are bounded too; a Content-Length above it ends the request at once
/// maxHeaderBytes   all header lines of the request's responses together
///
/// Plain value; a request carries its copy inside the request message (writeTo / readFrom).
struct TRequestLimits
{
    /// Who answers, as the subject of the messages: "Die Fritz!Box antwortet nicht …".
    QString peer = QStringLiteral("Der Server");
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds overallTimeout{std::chrono::seconds(30)};
    qint64 minBytesPerSecond = 1;
    std::chrono::seconds minSpeedWindow{10};
    qint64 maxBodyBytes = qint64(16) * 1024 * 1024;
    qint64 maxHeaderBytes = qint64(64) * 1024;

    static TRequestLimits Router();
    static TRequestLimits ReverseLookup();

    /// Stores the limits in a request message.
    void writeTo(TMessageData &request) const;
    /// The limits of a request message; a value that is missing or not positive reads as the
    /// default above, so no request goes out unbounded.
    static TRequestLimits readFrom(const TMessageData &request);

    /// A duration as the messages write it: "30 s", "2,5 s".
    static QString durationText(std::chrono::milliseconds duration);
    /// A size as the messages write it: "16 MiB", "64 KiB", "1500 Bytes".
    static QString sizeText(qint64 bytes);
};

} // namespace telquist
