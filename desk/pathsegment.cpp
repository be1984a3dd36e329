/*
 * Percent-encodes outside values as single path segments and refuses dot segments; pathFor puts an
 * empty text in place of a refused uuid.
 */
#include "pathsegment.h"

#include <QUrl>

std::optional<QString> pathSegment(const QString &p_value)
{
    if (p_value == QStringLiteral(".") || p_value == QStringLiteral(".."))
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(p_value));
}

QString pathFor(const QString &p_template, const QString &p_uuid)
{
    return p_template.arg(pathSegment(p_uuid).value_or(QString()));
}
