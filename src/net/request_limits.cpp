/*
 * Builds the presets of the limit table and carries limits through a request message as integers.
 * Durations are stored in milliseconds, the speed window in seconds, and sizes in bytes. readFrom
 * starts from a default-built value and replaces each field only by a positive stored one. The
 * text helpers write a value in the largest unit that divides it exactly.
 */
#include "net/request_limits.h"

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// The value stored under `key`, or `fallback` when it is missing or not positive.
qint64 positive(const TMessageData &request, QStringView key, qint64 fallback)
{
    // An unset key reads as 0, so it falls back like zero or a negative value, and a message
    // without limits still gets the defaults.
    const qint64 value = request.integer(key);
    return value > 0 ? value : fallback;
}

} // namespace

TRequestLimits TRequestLimits::Router()
{
    TRequestLimits limits;
    limits.peer = u"Die Fritz!Box"_s;
    return limits;
}

TRequestLimits TRequestLimits::ReverseLookup()
{
    TRequestLimits limits;
    limits.peer = u"Der Server der Rückwärtssuche"_s;
    limits.connectTimeout = std::chrono::seconds(5);
    limits.overallTimeout = std::chrono::seconds(15);
    limits.maxBodyBytes = qint64(4) * 1024 * 1024;
    return limits;
}

void TRequestLimits::writeTo(TMessageData &request) const
{
    request.setText(msgkey::Peer, peer);
    request.setInteger(msgkey::ConnectTimeoutMs, connectTimeout.count());
    request.setInteger(msgkey::TimeoutMs, overallTimeout.count());
    request.setInteger(msgkey::LowSpeedLimit, minBytesPerSecond);
    request.setInteger(msgkey::LowSpeedTime, minSpeedWindow.count());
    request.setInteger(msgkey::MaxBodySize, maxBodyBytes);
    request.setInteger(msgkey::MaxHeaderSize, maxHeaderBytes);
}

TRequestLimits TRequestLimits::readFrom(const TMessageData &request)
{
    // Fallbacks come from a default-built value, not a preset: a ReverseLookup request stripped of
    // its keys reads with Router's numbers and the peer "Der Server".
    const TRequestLimits defaults;
    TRequestLimits limits;
    const QString peer = request.text(msgkey::Peer);
    if (!peer.isEmpty())
        limits.peer = peer;
    limits.connectTimeout = std::chrono::milliseconds(
        positive(request, msgkey::ConnectTimeoutMs, defaults.connectTimeout.count()));
    limits.overallTimeout = std::chrono::milliseconds(
        positive(request, msgkey::TimeoutMs, defaults.overallTimeout.count()));
    limits.minBytesPerSecond = positive(request, msgkey::LowSpeedLimit, defaults.minBytesPerSecond);
    limits.minSpeedWindow = std::chrono::seconds(
        positive(request, msgkey::LowSpeedTime, defaults.minSpeedWindow.count()));
    limits.maxBodyBytes = positive(request, msgkey::MaxBodySize, defaults.maxBodyBytes);
    limits.maxHeaderBytes = positive(request, msgkey::MaxHeaderSize, defaults.maxHeaderBytes);
    return limits;
}

QString TRequestLimits::durationText(std::chrono::milliseconds duration)
{
    const qint64 ms = duration.count();
    // Example: 30000 ms gives "30 s"; 2500 ms gives "2,5 s".
    if (ms % 1000 == 0)
        return QString::number(ms / 1000) + u" s"_s;
    return QString::number(double(ms) / 1000.0, 'g', 6).replace(u'.', u',') + u" s"_s;
}

QString TRequestLimits::sizeText(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    // Example: 16777216 gives "16 MiB", 65536 gives "64 KiB", 1500 gives "1500 Bytes", and 0 gives
    // "0 MiB".
    if (bytes % (kKiB * kKiB) == 0)
        return QString::number(bytes / (kKiB * kKiB)) + u" MiB"_s;
    if (bytes % kKiB == 0)
        return QString::number(bytes / kKiB) + u" KiB"_s;
    return QString::number(bytes) + u" Bytes"_s;
}

} // namespace telquist
