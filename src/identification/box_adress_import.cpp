#include "identification/box_adress_import.h"

#include "base/error.h"
#include "identification/adress_found.h"
#include "net/json_path.h"
#include "net/ra_client.h"
#include "telephony/fritzbox_data_obj.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace telquist {

namespace {

// A number element reads as text when it has no attributes, else as an object whose member
// "number" holds the text.
QString numberText(const QJsonValue &value)
{
    return value.isObject() ? value.toObject().value(u"number").toString() : value.toString();
}

void applySetup(const TFritzBoxSetup &setup, TCustomFritzBoxDataObj &job)
{
    job.UserName = setup.UserName;
    job.Password = setup.Password;
    job.setUrl(setup.Url);
    job.Port = setup.Port;
    job.Limits = setup.Limits;
}

QJsonObject readDownload(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Die Telefonbücher in %1 können nicht gelesen werden: %2")
                        .arg(path, file.errorString()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject())
        throw Error(QStringLiteral("Die Telefonbücher in %1 sind kein gültiges JSON: %2")
                        .arg(path, parseError.errorString()));
    return document.object();
}

} // namespace

QString PhoneBookStructure()
{
    return QStringLiteral("\"ID\",\"3\",\"0\"\r\n"
                          "\"Name\",\"1\",\"100\"\r\n"
                          "\"Numbers\",\"15\",\"1\"\r\n");
}

void TBoxAdressAPI::Assign(const TCustomDataObj &Source)
{
    TCustomDBTAPIAPI::Assign(Source);
    if (const auto *source = dynamic_cast<const TBoxAdressAPI *>(&Source))
        RouterSetup = source->RouterSetup;
}

void TBoxAdressAPI::AppendPhoneBooks(TVirtualDataSet &table, const QJsonObject &document)
{
    const QJsonValue items = document.value(u"Items");
    if (!items.isArray() && !items.isObject())
        throw Error(QStringLiteral("Die Telefonbuch-Datei enthält keine Liste \"Items\"."));
    TField &id = table.FieldByName(u"ID");
    TField &name = table.FieldByName(u"Name");
    TField &numbers = table.FieldByName(u"Numbers");
    qint64 nextId = 1;
    for (const QJsonValue &book : jsonElements(items)) {
        // An empty phone book has no "contact": it simply adds nothing.
        for (const QJsonValue &contact :
             jsonElements(JsonPathValue(book.toObject(), u"phonebook contact"))) {
            const QJsonObject entry = contact.toObject();
            QString lines;
            // A contact with only a name or an e-mail address has no "number": no lines.
            for (const QJsonValue &number :
                 jsonElements(JsonPathValue(entry, u"telephony number"))) {
                const QString text = numberText(number);
                if (!text.isEmpty())
                    lines += text + QStringLiteral("\r\n");
            }
            table.Append();
            id.setAsInteger(nextId++);
            name.setAsString(JsonPathText(entry, u"person realName"));
            numbers.setAsString(lines);
            table.Post();
        }
    }
}

void TBoxAdressAPI::Execute(TRAClient *Client)
{
    ResetResult();
    TVirtualDataSet &table = Table();
    table.OpenStructureText(PhoneBookStructure());

    TFritzBoxSetup setup;
    if (RouterSetup) {
        setup = *RouterSetup;
    } else {
        TSetupFritzBoxDevice settings;
        settings.setSettingsPath(DataPath() + QStringLiteral("tapi.fritzbox.txt"));
        settings.LoadSettings();
        setup = settings.Setup();
    }
    // Without an account there is nothing to ask (and no reason to reach for a host every ten
    // minutes); the table stays as it is.
    if (setup.UserName.isEmpty() || setup.Password.isEmpty() || setup.Url.isEmpty()) {
        SetResult(400, {},
                  QStringLiteral("Die Fritz!Box ist nicht eingerichtet; die Telefonbücher werden "
                                 "nicht gelesen."),
                  {}, false);
        return;
    }

    TRAClient ownClient;
    TRAClient &client = Client ? *Client : ownClient;

    // A router that does not tell its security port is asked over plain HTTP.
    TGetSecurityPortFritzBoxDataObj securityPort;
    applySetup(setup, securityPort);
    try {
        securityPort.Execute(&client);
    } catch (const std::exception &) {
        securityPort.Outcome.OK = false;
    }
    const QString port =
        securityPort.Outcome.OK ? securityPort.Params.value(u"SecurityPort").toString() : QString();

    const QString setupFolder = DataPath() + QStringLiteral("Setup/");
    const QString downloadFile = setupFolder + QStringView(kPhoneBookDownloadFile);
    TGetPhoneListFritzBoxDataObj download;
    applySetup(setup, download);
    download.Params.insert(QStringLiteral("SecurityPort"), port);
    download.OutputFile = downloadFile;
    download.Execute(&client);
    // A phone book that could not be read would be missing from the new table: keep the old one.
    if (!download.Outcome.OK) {
        Outcome = download.Outcome;
        return;
    }

    AppendPhoneBooks(table, readDownload(downloadFile));
    table.SortOnField(u"Name", 2, true);
    QDir().mkpath(setupFolder);
    const QString tableBase = setupFolder + QStringView(kPhoneBookTable);
    if (!table.SaveDataFile(tableBase + QStringLiteral(".file")) ||
        !table.SaveStructureFile(tableBase + QStringLiteral(".struct"))) {
        SetResult(500, {},
                  QStringLiteral("Die Telefonbuch-Tabelle %1 kann nicht gespeichert werden.")
                      .arg(tableBase),
                  {}, false);
        return;
    }
    WarmAdressLookUps(DataPath());
    SetResult(200, {}, {}, {}, false);
}

} // namespace telquist
