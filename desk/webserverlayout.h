#pragma once

#include <QString>
#include <QStringList>

// Where the local web server and its files live on platforms without the
// shipped Windows build: the system's nginx, a configuration of ours in the
// user's data folder, and the viewer page beside the program.
struct WebserverLayout
{
    QString executable; // empty when no nginx is installed
    QString prefix;     // the user's alone: configuration, pid, log and temporary files
    QString viewerRoot;

    // Searched after PATH: Debian installs nginx under sbin, which is not on
    // every user's PATH.
    static QStringList systemFolders();
    static QString findNginx(const QStringList &p_systemFolders);
    static WebserverLayout current(const QStringList &p_systemFolders = systemFolders());

    QString configurationFile() const;
    QStringList arguments(const QStringList &p_extra) const;
    bool writeConfiguration() const;

    // Both pass silently when nginx is missing or does not start.
    void start() const;
    void stop() const;
};
