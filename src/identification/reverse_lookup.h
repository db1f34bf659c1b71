#pragma once

#include "identification/caller_api.h"
#include "net/ra_client.h"

#include <QByteArray>
#include <QString>

namespace telquist {

/// Asks the reverse-lookup page of `setup` for the caller's number: the page is fetched through
/// `client` (the job's request client; the outcome is recorded in `job`), the name is cut out
/// between the two markers and cleaned. Does nothing when `caller` already has a name, has no
/// number, or no address template is set. A page that could not be fetched (status other than
/// 200), that contains the bad text, or whose cut-out name is empty leaves the caller unnamed;
/// otherwise Name, DisplayText and Identified are set. PageText receives the fetched page in
/// every case. The page is fetched within `limits`; a page that overran them is empty and the
/// outcome carries the German message. Runs on the job's worker thread.
void ReverseLookup(TCustomDataObj &job, TRAClient &client, const TInetCallerSetup &setup,
                   TCallerResult &caller,
                   const TRequestLimits &limits = TRequestLimits::ReverseLookup());

/// The address fetched for `number`: "[Number]" (any case) replaced, the text taken as UTF-8,
/// and every byte outside the printable ASCII range and each of " ` % < > [ \ ] ^ _ { | } ~
/// written as "%" and two upper-case hexadecimal digits.
QByteArray ReverseLookupAddress(const QString &lookupUrl, const QString &number);

/// The name cut out of `page` by the markers and clean-up of `setup` (no bad-text check).
QString ReverseLookupName(const QString &page, const TInetCallerSetup &setup);

/// The text of a fetched page: UTF-8 sequences decoded, every other byte taken as Windows-1252.
QString PageText(const QByteArray &page);

/// The settings dialog's test of the reverse lookup: runs ReverseLookup on its own Caller and
/// InetSetup (Caller.Name is cleared first). The outcome is that of the page request; the name
/// is in Caller.
class TInetCallerTestAPI : public TCustomCallerAPI
{
    TELQUIST_JOB_CLASS(TInetCallerTestAPI)
public:
    using TCustomCallerAPI::TCustomCallerAPI;

    void Execute(TRAClient *Client) override;
};

/// Enters TInetCallerTestAPI in the job class registry (once per process).
void RegisterReverseLookupJobClasses();

} // namespace telquist
