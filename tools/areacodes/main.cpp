// telquist_areacodes: writes the German fixed-network area-code list that telquist carries built
// in, from libphonenumber's offline geocoder (German place names).
//
//     telquist_areacodes <list file> <C++ source file>
//
// The list file holds "code;place;" lines in Windows-1252, separated by CR LF (none after the
// last), sorted by code as text. The C++ source holds the same bytes as
// telquist::generated::kAreaCodeList / kAreaCodeListSize.
//
// The geocoder has no call that lists its prefixes, so the codes are found by asking it: a
// national number made of just the digits of a candidate code is described by the longest
// geocoding prefix it begins with. A candidate whose description differs from that of the
// candidate one digit shorter is therefore a prefix of its own. All candidates "0" + 2 to 5
// digits beginning 2 to 9 are asked (01 holds mobile and service numbers, not places). A prefix
// that carries the same name as the shorter prefix it extends names nothing new and is not
// listed; numbers beginning with it are named the same through the shorter one.

#include "base/win1252.h"

#include <QByteArray>
#include <QString>

#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumber.pb.h>
#include <unicode/locid.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberOfflineGeocoder;

constexpr int kGermany = 49;
constexpr std::size_t kMaxCodeDigits = 5; // without the leading "0"
// A description that only names the country tells nothing about the place.
const std::string kCountryName = "Deutschland";

class AreaCodeFinder
{
public:
    /// Code ("0" + digits) → place name (UTF-8), ordered by code as text.
    std::map<std::string, std::string> find()
    {
        for (char first = '2'; first <= '9'; ++first) {
            const std::string digits(1, first);
            walk(digits, describe(digits));
        }
        return m_codes;
    }

private:
    std::string describe(const std::string &digits) const
    {
        PhoneNumber number;
        number.set_country_code(kGermany);
        number.set_national_number(std::stoull(digits));
        return m_geocoder.GetDescriptionForValidNumber(number, m_german);
    }

    void walk(const std::string &digits, const std::string &description)
    {
        for (char next = '0'; next <= '9'; ++next) {
            const std::string longer = digits + next;
            const std::string name = describe(longer);
            if (name != description && !name.empty() && name != kCountryName)
                m_codes.emplace('0' + longer, name);
            if (longer.size() < kMaxCodeDigits)
                walk(longer, name);
        }
    }

    PhoneNumberOfflineGeocoder m_geocoder;
    const icu::Locale m_german{"de"};
    std::map<std::string, std::string> m_codes;
};

bool writeFile(const char *path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "telquist_areacodes: cannot write %s\n", path);
        return false;
    }
    return true;
}

std::string sourceFile(const QByteArray &list)
{
    std::string text = "// Generated at build time by telquist_areacodes from libphonenumber's\n"
                       "// offline geocoder; not to be edited or committed.\n"
                       "#include <cstddef>\n\n"
                       "namespace telquist::generated {\n"
                       "extern const unsigned char kAreaCodeList[];\n"
                       "extern const std::size_t kAreaCodeListSize;\n"
                       "const unsigned char kAreaCodeList[] = {";
    char byte[16];
    for (qsizetype i = 0; i < list.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%s%u,", i % 24 == 0 ? "\n    " : "",
                      unsigned(static_cast<unsigned char>(list.at(i))));
        text += byte;
    }
    text += "\n};\nconst std::size_t kAreaCodeListSize = sizeof kAreaCodeList;\n"
            "} // namespace telquist::generated\n";
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: telquist_areacodes <list file> <C++ source file>\n");
        return 2;
    }
    const std::map<std::string, std::string> codes = AreaCodeFinder().find();
    if (codes.empty()) {
        std::fprintf(stderr, "telquist_areacodes: the geocoder knows no German area code\n");
        return 1;
    }

    QByteArray list;
    for (const auto &[code, place] : codes) {
        bool lossless = true;
        const QByteArray encoded =
            telquist::toWindows1252(QString::fromStdString(place), &lossless);
        if (!lossless) {
            std::fprintf(stderr,
                         "telquist_areacodes: place name \"%s\" of %s has no "
                         "Windows-1252 form\n",
                         place.c_str(), code.c_str());
            return 1;
        }
        if (!list.isEmpty())
            list += "\r\n";
        list += QByteArray::fromStdString(code) + ';' + encoded + ';';
    }

    if (!writeFile(argv[1], list.toStdString()) || !writeFile(argv[2], sourceFile(list)))
        return 1;
    std::printf("telquist_areacodes: %zu German area codes\n", codes.size());
    return 0;
}
