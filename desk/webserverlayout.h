#pragma once

#include <QString>
#include <QStringList>

// Where the local web server and its files live on platforms without the
// shipped Windows build: the system's nginx, a configuration of ours in the
// user's data folder, and the viewer page beside the program.
struct WebserverLayout
{
    QString executable; // empty when no nginx is installed
    QString prefix;     // holds the configuration, pid, logs and temporary files
    QString viewerRoot;

    static WebserverLayout current();

    QString configurationFile() const;
    QStringList arguments(const QStringList &p_extra) const;
    bool writeConfiguration() const;
};
