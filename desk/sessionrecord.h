#pragma once

#include <QString>

// A remote session that this instance started and follows.
struct SessionRecord
{
    QString uuid;
    QString secret; // only ever used as the key of the viewer's access token
    QString status;
};
