// Uploads one large generated archive to a pyftpdlib server on loopback, alternately with
// `curl -T` and with the client's uploader, and prints the throughput of each run, the
// medians, their ratio and the peak memory of this process. With --tls the server requires
// explicit TLS with a self-signed certificate made by openssl; curl runs with --ssl-reqd
// (and -k), the uploader with "immer (TLS erforderlich)" and the certificate's fingerprint
// trusted.
//
//   bench_ftp_upload [MB=500] [REPEATS=3] [--tls]      (run it under nice -n 5)
#include "bench/ftp/ftpbench.h"
#include "support/selfsigned.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kestro::transfer;

namespace {

// Resident-set figures of this process from /proc, in MB.
double procStatusMb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)))
                       .trimmed()
                       .split(' ')
                       .value(0)
                       .toDouble() /
                   1024.0;
    return -1;
}

// Incompressible bytes, as a packed archive of photos and PDFs mostly is.
bool writeArchive(const QString& path, qint64 megabytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(4 * 1024 * 1024, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (qint64 written = 0; written < megabytes * 1024 * 1024; written += chunk.size()) {
        auto* words = reinterpret_cast<quint64*>(chunk.data());
        for (qsizetype i = 0; i < chunk.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

double curlSeconds(const QString& file, const QString& url, bool tls) {
    QElapsedTimer clock;
    clock.start();
    QProcess curl;
    QStringList args{QStringLiteral("-s"), QStringLiteral("-S")};
    if (tls)
        args << QStringLiteral("--ssl-reqd") << QStringLiteral("-k");
    curl.start(QStringLiteral("curl"), args + QStringList{QStringLiteral("-T"), file, url});
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

double uploaderSeconds(const FtpUploadRequest& request) {
    double seconds = 0;
    const FtpUploadResult result = kestro::bench::timedUpload(request, seconds);
    if (!result.delivered) {
        std::fprintf(stderr, "upload failed: %s\n", qPrintable(result.errorText));
        return -1;
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool tls = args.removeAll(QStringLiteral("--tls")) > 0;
    const qint64 megabytes = args.size() > 0 ? args[0].toLongLong() : 500;
    const int repeats = args.size() > 1 ? args[1].toInt() : 3;
    if (megabytes <= 0 || repeats <= 0) {
        std::fprintf(stderr, "usage: bench_ftp_upload [MB] [REPEATS] [--tls]\n");
        return 64;
    }

    QTemporaryDir work;
    const QString archive = work.filePath(QStringLiteral("Muster GmbH-061226-140509.zip"));
    const QString root = work.filePath(QStringLiteral("ftproot"));
    QDir().mkpath(root);
    if (!writeArchive(archive, megabytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(archive));
        return 1;
    }

    QStringList serverArgs{QStringLiteral(KESTRO_FTP_FIXTURE), QStringLiteral("--root"), root};
    QString fingerprint;
    if (tls) {
        const QString pem = work.filePath(QStringLiteral("server.pem"));
        fingerprint = kestro::test::makeSelfSignedCertificate(pem);
        if (fingerprint.isEmpty())
            return 1;
        serverArgs << QStringLiteral("--tls") << pem << QStringLiteral("--tls-required");
    }
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"), serverArgs);
    if (!server.waitForReadyRead(15000)) {
        std::fprintf(stderr, "FTP fixture did not start\n");
        return 1;
    }
    const int port = server.readLine().trimmed().mid(5).toInt();
    const QString base = QStringLiteral("ftp://kunde:geheim@127.0.0.1:%1/").arg(port);

    FtpUploadRequest request;
    request.server = QStringLiteral("127.0.0.1:%1").arg(port);
    request.user = QStringLiteral("kunde");
    request.password = QStringLiteral("geheim");
    request.localPath = archive;
    if (tls) {
        request.encryption = kestro::startup::FtpEncryption::Required;
        request.trustedFingerprint = fingerprint;
    }

    const double rssBefore = procStatusMb("VmRSS:");
    std::vector<double> curlRates, ownRates;
    std::printf("%lld MB archive, %d runs each, loopback pyftpdlib on port %d%s\n",
                static_cast<long long>(megabytes), repeats, port,
                tls ? ", explicit TLS required" : "");
    for (int run = 0; run < repeats; ++run) {
        // Alternate who goes first so that neither always meets a warmer server.
        for (int turn = 0; turn < 2; ++turn) {
            const bool curlTurn = (run + turn) % 2 == 0;
            const double seconds =
                curlTurn ? curlSeconds(archive, base + QStringLiteral("%2Fcurl.zip"), tls)
                         : uploaderSeconds(request);
            if (seconds <= 0)
                return 1;
            const double rate = double(megabytes) / seconds;
            (curlTurn ? curlRates : ownRates).push_back(rate);
            std::printf("run %d  %-18s %7.2f s  %8.1f MB/s\n", run + 1,
                        curlTurn ? (tls ? "curl --ssl-reqd -T" : "curl -T") : "uploader", seconds,
                        rate);
            std::fflush(stdout);
            QFile::remove(root + (curlTurn ? QStringLiteral("/curl.zip")
                                           : QStringLiteral("/Muster GmbH-061226-140509.zip")));
        }
    }
    const double curlMedian = kestro::bench::median(curlRates);
    const double ownMedian = kestro::bench::median(ownRates);
    std::printf("median    curl -T %8.1f MB/s   uploader %8.1f MB/s   ratio %.3f (target >= 0.9)\n",
                curlMedian, ownMedian, ownMedian / curlMedian);
    std::printf("memory    RSS before %.1f MB, peak RSS (VmHWM) %.1f MB for a %lld MB file\n",
                rssBefore, procStatusMb("VmHWM:"), static_cast<long long>(megabytes));
    server.terminate();
    server.waitForFinished(3000);
    return 0;
}
