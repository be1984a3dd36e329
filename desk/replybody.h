#pragma once

#include <QByteArray>
#include <QNetworkReply>

// The body of a finished reply. One that was aborted, as a transfer that
// timed out is, has been closed and has none; reading it would only warn.
inline QByteArray replyBody(QNetworkReply *p_reply)
{
    return p_reply->isOpen() ? p_reply->readAll() : QByteArray();
}
