#pragma once

#include <QByteArray>
#include <QString>

class QNetworkReply;

// Every request to the service ends within this time of being sent, however
// its bytes arrive: a service that hangs or trickles must not hold a call,
// or the connection it needs, for good.
constexpr int requestDeadlineMs = 30000;

// Gives a reply that was just sent its deadline, after which it is aborted
// and finishes as timed out. Returns the reply.
QNetworkReply *withDeadline(QNetworkReply *p_reply);

bool timedOut(const QNetworkReply *p_reply);

// What went wrong with a finished reply, for a message's details: that no
// answer came in time, or the network's error text.
QString errorText(const QNetworkReply *p_reply);

// The body of a finished reply. One that was aborted, as a reply past its
// deadline is, has been closed and has none; reading it would only warn.
QByteArray replyBody(QNetworkReply *p_reply);

// The request may have reached the service and been carried out although no
// answer says so: it timed out, or the connection closed without an answer.
bool outcomeUnknown(const QNetworkReply *p_reply);

// The details of a message about a successful reply whose body is not what
// the call needs.
QString unexpectedAnswer(const QByteArray &p_body);
