#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace kestro::jobdb {

// Where `Databank` points: a file path for the embedded engine, or the address of a
// PostgreSQL server, postgresql://user[:password]@host[:port]/dbname[?option=value&...].
// The host may be the folder of the server's Unix socket, written percent-encoded
// (postgresql://user@%2Fvar%2Frun%2Fpostgresql/db).
struct ServerAddress {
    QString user;
    QString password; // empty: libpq reads ~/.pgpass
    QString host;     // a name, an IP address, or an absolute socket folder
    int port = 5432;
    QString databaseName;
    // The libpq options of the query part (see knownServerOptions), decoded, in order.
    QList<QPair<QString, QString>> options;
};

// True for a text that names a server rather than a file ("postgresql://" or "postgres://",
// blanks around it ignored, as the parser ignores them).
bool isServerAddress(const QString& databank);

// The parts of a server address; nullopt with a German `error` when a part is missing, the
// port is not a number, a character must be percent-encoded or an option is not known. The
// error names the faulty part, never the address itself: it may hold a password.
std::optional<ServerAddress> parseServerAddress(const QString& databank, QString* error);

// The options an address may carry after "?": the encryption and client settings of libpq.
const QStringList& knownServerOptions();

// The text to show and log: a server address without its password (a mistyped one only as
// "postgresql://…"), a file path as it is.
QString shownDatabank(const QString& databank);

// Which database the text points at, for comparing two Databank texts: a server by user,
// host, port and database name (never the password or options, which change without the
// database changing), a file by its canonical path.
QString databaseIdentity(const QString& databank);

} // namespace kestro::jobdb
