#pragma once

#include <QString>
#include <optional>

namespace kestro::jobdb {

// Where `Databank` points: a file path for the embedded engine, or the address of a
// PostgreSQL server, postgresql://user[:password]@host[:port]/dbname.
struct ServerAddress {
    QString user;
    QString password; // empty: libpq reads ~/.pgpass
    QString host;
    int port = 5432;
    QString databaseName;
};

// True for a text that names a server rather than a file ("postgresql://" or "postgres://").
bool isServerAddress(const QString& databank);

// The parts of a server address; nullopt with a German `error` when a part is missing or
// the port is not a number.
std::optional<ServerAddress> parseServerAddress(const QString& databank, QString* error);

// The text to show: a server address without its password, a file path as it is.
QString shownDatabank(const QString& databank);

} // namespace kestro::jobdb
