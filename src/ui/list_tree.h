#pragma once

#include <QTreeView>

class QAbstractItemDelegate;
class QAbstractItemModel;
class QKeyEvent;
class QPainter;
class QResizeEvent;
class QWheelEvent;

namespace telquist {

class TCustomDDVSTHandler;

/// The tree control of a list: a one-column QTreeView without header or frame, in Verdana 9,
/// single selection of whole rows, dragging only. It hands drags, wheel and keys to its
/// handler and draws its own branch marks. The handler outlives the tree's use of it: it
/// cuts the tree loose (model and delegate unset) before it goes.
class TListTree : public QTreeView
{
public:
    TListTree(TCustomDDVSTHandler *handler, QAbstractItemModel *model,
              QAbstractItemDelegate *delegate, QWidget *parent = nullptr);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void drawBranches(QPainter *painter, const QRect &rect,
                      const QModelIndex &index) const override;

private:
    TCustomDDVSTHandler *m_handler;
};

} // namespace telquist
