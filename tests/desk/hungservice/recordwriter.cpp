// Writes the desk record file FILE in the working folder over and over,
// alternating two records of about a megabyte, until it is killed; prints
// "writing" once the first one is in place.

#include "recordfile.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    const QString fileName = QString::fromLocal8Bit(argv[1]);
    const QByteArray records[] = {QByteArray(1 << 20, 'a'), QByteArray(1 << 20, 'b')};
    for (unsigned long round = 0;; ++round) {
        if (!writeRecordFile(fileName, records[round % 2]).isEmpty())
            return 1;
        if (round == 0) {
            std::puts("writing");
            std::fflush(stdout);
        }
    }
}
