#include "common/httpdownload.h"
#include "support/peerprocess.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace kestro;
using kestro::test::PeerProcess;
using kestro::test::readFile;
using kestro::test::TestMachine;

namespace {

class HttpDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.writeFile(QStringLiteral("www/files/version.txt"), "1.0.42\r\nhttp://x/Update\n");
        machine.writeFile(QStringLiteral("www/files/big.bin"), QByteArray(100000, 'b'));
        ASSERT_TRUE(
            server.startFixture(QStringLiteral("httpserver.py"),
                                {QStringLiteral("--root"), machine.path(QStringLiteral("www")),
                                 QStringLiteral("--status"), QStringLiteral("/files/gone.txt=500"),
                                 QStringLiteral("--truncate"), QStringLiteral("/files/big.bin")}));
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(path);
    }

    TestMachine machine;
    PeerProcess server;
};

TEST_F(HttpDownloadTest, SuccessWritesTheWholeAnswer) {
    const QString target = machine.path(QStringLiteral("out/v.txt"));
    const DownloadResult r = downloadToFile(url(QStringLiteral("/files/version.txt")), target);
    EXPECT_EQ(r.status, 0) << r.error.toStdString();
    EXPECT_EQ(r.httpCode, 200);
    EXPECT_EQ(readFile(target), QByteArray("1.0.42\r\nhttp://x/Update\n"));
}

TEST_F(HttpDownloadTest, FailuresKeepTheOlderCopyAndLeaveNoPartialFile) {
    const QString target = machine.writeFile(QStringLiteral("out/keep.txt"), "older copy");
    const DownloadResult notFound = downloadToFile(url(QStringLiteral("/files/none.txt")), target);
    EXPECT_EQ(notFound.status, 22);
    EXPECT_EQ(notFound.httpCode, 404);
    const DownloadResult serverError =
        downloadToFile(url(QStringLiteral("/files/gone.txt")), target);
    EXPECT_EQ(serverError.status, 22);
    EXPECT_EQ(serverError.httpCode, 500);
    const DownloadResult cut = downloadToFile(url(QStringLiteral("/files/big.bin")), target);
    EXPECT_NE(cut.status, 0);
    EXPECT_EQ(readFile(target), QByteArray("older copy"));

    const QString fresh = machine.path(QStringLiteral("out/fresh.bin"));
    EXPECT_NE(downloadToFile(url(QStringLiteral("/files/big.bin")), fresh).status, 0);
    EXPECT_FALSE(QFile::exists(fresh));
    EXPECT_EQ(QDir(machine.path(QStringLiteral("out"))).entryList(QDir::Files),
              QStringList{QStringLiteral("keep.txt")});
}

TEST_F(HttpDownloadTest, SizeCapAndRefusedConnection) {
    const QString target = machine.path(QStringLiteral("out/capped.txt"));
    DownloadOptions small;
    small.maxBytes = 10;
    EXPECT_EQ(downloadToFile(url(QStringLiteral("/files/version.txt")), target, small).status, 63);
    EXPECT_FALSE(QFile::exists(target));

    server.stop();
    const DownloadResult refused =
        downloadToFile(url(QStringLiteral("/files/version.txt")), target);
    EXPECT_EQ(refused.status, 7);
    EXPECT_FALSE(refused.error.isEmpty());
}

TEST_F(HttpDownloadTest, AsyncDownloadReportsOnTheOwnersThread) {
    AsyncDownload download;
    QSignalSpy spy(&download, &AsyncDownload::finished);
    const QString target = machine.path(QStringLiteral("out/async.txt"));
    ASSERT_TRUE(download.start(url(QStringLiteral("/files/version.txt")), target));
    EXPECT_FALSE(download.start(url(QStringLiteral("/files/version.txt")), target));
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(spy.at(0).at(0).value<DownloadResult>().status, 0);
    EXPECT_TRUE(readFile(target).startsWith("1.0.42"));
}

TEST(ProxyRule, CredentialsGoIntoTheAddress) {
    EXPECT_EQ(withProxyCredentials(QStringLiteral("http://www.varnholt.example/a/b.txt"),
                                   QStringLiteral("hans"), QStringLiteral("geheim")),
              QStringLiteral("http://hans:geheim@www.varnholt.example/a/b.txt"));
}

} // namespace
