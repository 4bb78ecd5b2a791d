#pragma once

#include <QImage>
#include <QString>

namespace doveraz {

// Images bundled as Qt resources under ":/atlases/<atlas name>/", one PNG per
// texture. A texture that is not there is a null image, which sprites draw
// as their plain colour.
class TextureAtlas
{
public:
    explicit TextureAtlas(const QString &name);

    QString name() const { return m_name; }
    QImage textureNamed(const QString &textureName) const;

private:
    QString m_name;
};

} // namespace doveraz
