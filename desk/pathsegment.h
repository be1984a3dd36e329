#pragma once

#include <QString>

#include <optional>

// A value from outside (a key the agent typed, an identifier the service
// sent) as one segment of a request path: percent-encoded, so that a "/",
// "?" or "#" in it can never reach another call or the query. The request is
// signed for this encoded path, which is the one that is sent.
//
// Nothing for "." and "..": Qt resolves them as dot segments however they
// are encoded, so the request would reach another path; no desk or session
// can be named so.
std::optional<QString> pathSegment(const QString &p_value);

// p_template with its "%1" replaced by p_uuid as one segment. Only a uuid
// that makes a segment is ever adopted, so nothing else reaches here.
QString pathFor(const QString &p_template, const QString &p_uuid);
