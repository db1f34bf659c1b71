#pragma once

#include <QStyledItemDelegate>

#include <memory>
#include <unordered_map>

class QTextDocument;

namespace telquist {

class TCustomDDVSTHandler;
class TNodeModel;
class TTreeNode;

/// Measures and paints the rows of a list: each row's HTML (the handler's RenderedText) laid
/// out by QTextDocument at the handler's layout width, with the handler's icon list for
/// "idx:N" images, the selection gradient and the blinking mark of new rows.
///
/// Owned by its handler; keeps the laid-out documents of recently drawn rows until the row
/// changes (forgetRow) or the list, the icons or the width change (clearLayouts).
/// User-interface thread only.
class RowDelegate : public QStyledItemDelegate
{
public:
    RowDelegate(TCustomDDVSTHandler *handler, TNodeModel *model);
    ~RowDelegate() override;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    /// Height of the row's laid-out HTML; remembered per row and layout width.
    int measureRow(const TTreeNode *node) const;
    void paintRow(QPainter *painter, const QStyleOptionViewItem &option,
                  const TTreeNode *node) const;

    /// Drops what was measured and laid out for a row whose record changed.
    void forgetRow(const TTreeNode *node);
    void clearLayouts() const;
    /// From now on every row measures the default height: the handler is going away.
    void detach() { m_detached = true; }

private:
    QTextDocument *documentFor(const TTreeNode *node, const QString &html, int width) const;

    struct Layout
    {
        QString html;
        int width = -1;
        std::unique_ptr<QTextDocument> document;
    };

    TCustomDDVSTHandler *m_handler;
    TNodeModel *m_model;
    bool m_detached = false;
    mutable std::unordered_map<const TTreeNode *, Layout> m_layouts;
};

} // namespace telquist
