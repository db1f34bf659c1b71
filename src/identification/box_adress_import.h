#pragma once

#include "tables/db_tapi_api.h"
#include "telephony/fritzbox_device.h"

#include <QJsonObject>

#include <optional>

namespace telquist {

/// The router's phone books as the download job writes them, in "Setup/" of the data folder.
inline constexpr char16_t kPhoneBookDownloadFile[] = u"fritzbooklocalBook.json";

/// The field list of the router phone-book table "Setup/fritzbookadress":
///     "ID"       integer (3)
///     "Name"     text of 100 (1)
///     "Numbers"  blob (15, size 1): the entry's numbers, each followed by CR LF
QString PhoneBookStructure();

/// Rebuilds the router phone-book table ("Setup/fritzbookadress.file"/".struct") from the
/// router's phone books: asks the router for its security port, downloads every phone book
/// into "Setup/fritzbooklocalBook.json" and turns each contact into one record, sorted by name.
///
/// The previous table files stay whenever the phone books could not all be read (router not
/// set up, not reachable, refused login, one book failing): the outcome then tells why. A
/// phone book without contacts adds nothing, and a contact without numbers (only a name or an
/// e-mail address) is kept with empty "Numbers"; neither stops the import.
///
/// The router settings come from RouterSetup when set, else from "tapi.fritzbox.txt" in the data
/// folder. Runs on a worker thread or directly; with a null client it makes its own.
class TBoxAdressAPI : public TCustomDBTAPIAPI
{
    TELQUIST_JOB_CLASS(TBoxAdressAPI)
public:
    using TCustomDBTAPIAPI::TCustomDBTAPIAPI;

    std::optional<TFritzBoxSetup> RouterSetup;

    void Assign(const TCustomDataObj &Source) override;
    void Execute(TRAClient *Client) override;

    /// Fills an open phone-book table from the download file's JSON (records appended, IDs from
    /// 1, not sorted). Raises Error when the document has no "Items" list.
    static void AppendPhoneBooks(TVirtualDataSet &table, const QJsonObject &document);
};

} // namespace telquist
