#pragma once

#include "ui/setup_dialog.h"

class QLabel;
class QPushButton;

namespace telquist {

class TReCallList;
class TSetupMemo;

/// The redial list editor ("Telquist einstellen "): the list's numbers, one a line, in an
/// editor. "Fertig" makes the non-empty lines the list, has the list store itself in its
/// cleaned form and closes with OK; when the list cannot be stored the reason is shown and the
/// dialog stays open with the text as typed. Escape closes and changes nothing.
/// User-interface thread.
class TSetupRecall final : public TFeatureSetupDialog
{
    Q_OBJECT
public:
    static constexpr char16_t kHeader[] =
        u"Wenn Sie einen Anruf tätigen, wird dieser an die <B>1. Stelle</B> der "
        u"Wahlwiederholungsliste eingetragen. Die Liste können Sie hier ändern. Maximal "
        u"<B>20 Anrufe</B> werden benutzt.<br><br>";

    /// The list must outlive the dialog.
    explicit TSetupRecall(TReCallList &list, QWidget *parent = nullptr);

    /// Shows the editor modally on `list`; true when it was stored.
    static bool Edit(TReCallList &list, QWidget *parent = nullptr);

    QLabel *Header = nullptr;
    TSetupMemo *Memo = nullptr;
    QPushButton *FOK = nullptr;

    /// "Fertig".
    void Finish();

private:
    TReCallList &m_list;
};

} // namespace telquist
