/*
 * Renders the program's SVG icons from resources, caching one QSvgRenderer per name and one
 * finished pixmap per name, size and ratio; IconPixmap and PaintIcon share the renderer cache.
 */
#include "ui/icons.h"

#include <QHash>
#include <QPainter>
#include <QRectF>
#include <QSvgRenderer>

#include <memory>
#include <tuple>
#include <unordered_map>

using namespace Qt::StringLiterals;

// Kept outside the namespace because Q_INIT_RESOURCE must be used at global scope.
static void initIconResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace telquist {

namespace {

QSvgRenderer &renderer(const QString &name)
{
    static std::unordered_map<QString, std::unique_ptr<QSvgRenderer>> renderers;
    // operator[] inserts an empty pointer for a new name, so each name is loaded once; an
    // unreadable file stays cached as an invalid renderer.
    std::unique_ptr<QSvgRenderer> &found = renderers[name];
    if (!found) {
        initIconResources();
        found = std::make_unique<QSvgRenderer>(u":/icons/"_s + name + u".svg"_s);
    }
    return *found;
}

struct PixmapKey
{
    QString name;
    QSize size;
    qreal ratio;

    friend bool operator==(const PixmapKey &a, const PixmapKey &b)
    {
        return std::tie(a.name, a.size, a.ratio) == std::tie(b.name, b.size, b.ratio);
    }
    friend size_t qHash(const PixmapKey &key, size_t seed = 0)
    {
        return qHashMulti(seed, key.name, key.size.width(), key.size.height(), key.ratio);
    }
};

} // namespace

QPixmap IconPixmap(const QString &name, QSize size, qreal ratio)
{
    static QHash<PixmapKey, QPixmap> pixmaps;
    const PixmapKey key{name, size, ratio};
    if (const auto found = pixmaps.constFind(key); found != pixmaps.cend())
        return *found;
    // Size 16×16 at ratio 2 gives a 32×32 pixmap that paints as 16×16 logical pixels, which is why
    // rendering uses the unscaled size.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer &svg = renderer(name);
    if (svg.isValid()) {
        QPainter painter(&pixmap);
        svg.render(&painter, QRectF(QPointF(0, 0), size));
    }
    pixmaps.insert(key, pixmap);
    return pixmap;
}

void PaintIcon(QPainter *painter, const QString &name, const QRectF &target)
{
    QSvgRenderer &svg = renderer(name);
    if (svg.isValid())
        svg.render(painter, target);
}

} // namespace telquist
