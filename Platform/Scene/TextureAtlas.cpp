/*
 * Builds a resource path from atlas and texture name and loads the image on each call.
 */
#include "Platform/Scene/TextureAtlas.h"

namespace doveraz {

TextureAtlas::TextureAtlas(const QString &name)
    : m_name(name)
{
}

QImage TextureAtlas::textureNamed(const QString &textureName) const
{
    return QImage(QStringLiteral(":/atlases/%1/%2.png").arg(m_name, textureName));
}

} // namespace doveraz
