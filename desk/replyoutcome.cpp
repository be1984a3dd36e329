#include "replyoutcome.h"

#include <QNetworkReply>
#include <QTimer>

namespace {

const char timedOutProperty[] = "tervaloTimedOut";

} // namespace

QNetworkReply *withDeadline(QNetworkReply *p_reply)
{
    // A child of the reply, so that it goes with it.
    auto *deadline = new QTimer(p_reply);
    deadline->setSingleShot(true);
    // A coarse timer may end it up to 5 % off.
    deadline->setTimerType(Qt::PreciseTimer);
    QObject::connect(deadline, &QTimer::timeout, p_reply, [p_reply] {
        p_reply->setProperty(timedOutProperty, true);
        p_reply->abort();
    });
    QObject::connect(p_reply, &QNetworkReply::finished, deadline, &QTimer::stop);
    deadline->start(requestDeadlineMs);
    return p_reply;
}

bool timedOut(const QNetworkReply *p_reply)
{
    return p_reply->property(timedOutProperty).toBool();
}

QString errorText(const QNetworkReply *p_reply)
{
    if (timedOut(p_reply))
        return QStringLiteral("No complete answer from the service within %1 s").arg(requestDeadlineMs / 1000);
    return p_reply->errorString();
}

QByteArray replyBody(QNetworkReply *p_reply)
{
    return p_reply->isOpen() ? p_reply->readAll() : QByteArray();
}

bool outcomeUnknown(const QNetworkReply *p_reply)
{
    // Cut off in time, even after a status line: only a whole answer confirms.
    if (timedOut(p_reply))
        return true;
    // Otherwise an HTTP status is the service's own word on the request.
    if (p_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    return p_reply->error() == QNetworkReply::RemoteHostClosedError
        || p_reply->error() == QNetworkReply::TimeoutError;
}

QString unexpectedAnswer(const QByteArray &p_body)
{
    return QStringLiteral("The service's answer is not what this call expects:\n") + QString::fromUtf8(p_body);
}
