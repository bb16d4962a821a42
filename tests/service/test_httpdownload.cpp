#include "common/httpdownload.h"
#include "support/peerprocess.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace kestro;
using namespace kestro::test;
using namespace Qt::StringLiterals;

namespace {

class HttpDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.writeFile(u"www/files/version.txt"_s, "1.0.42\r\nhttp://x/Update\n");
        machine.writeFile(u"www/files/big.bin"_s, QByteArray(100000, 'b'));
        ASSERT_TRUE(server.startFixture(
            u"httpserver.py"_s, {u"--root"_s, machine.path(u"www"_s), u"--status"_s,
                                 u"/files/gone.txt=500"_s, u"--truncate"_s, u"/files/big.bin"_s}));
    }
    QString url(const QString& file) const {
        return u"http://127.0.0.1:%1/files/%2"_s.arg(server.port()).arg(file);
    }

    TestMachine machine;
    PeerProcess server;
};

TEST_F(HttpDownloadTest, SuccessWritesTheWholeAnswer) {
    const QString target = machine.path(u"out/v.txt"_s);
    const DownloadResult r = downloadToFile(url(u"version.txt"_s), target);
    EXPECT_EQ(r.status, 0) << r.error.toStdString();
    EXPECT_EQ(r.httpCode, 200);
    EXPECT_EQ(readFile(target), QByteArray("1.0.42\r\nhttp://x/Update\n"));
}

TEST_F(HttpDownloadTest, FailuresKeepTheOlderCopyAndLeaveNoPartialFile) {
    const QString kept = machine.writeFile(u"out/keep.txt"_s, "older copy");
    const QString fresh = machine.path(u"out/fresh.bin"_s);
    // The file asked for, the curl status and HTTP code expected (-1: any but 0).
    const std::tuple<QString, int, long> failures[] = {
        {u"none.txt"_s, 22, 404}, {u"gone.txt"_s, 22, 500}, {u"big.bin"_s, -1, -1}};
    for (const auto& [file, status, httpCode] : failures)
        for (const QString& target : {kept, fresh}) {
            SCOPED_TRACE(file.toStdString() + " into " + target.toStdString());
            const DownloadResult r = downloadToFile(url(file), target);
            if (status < 0)
                EXPECT_NE(r.status, 0);
            else
                EXPECT_EQ(std::pair(r.status, r.httpCode), std::pair(status, httpCode));
        }
    EXPECT_EQ(readFile(kept), QByteArray("older copy"));
    EXPECT_EQ(QDir(machine.path(u"out"_s)).entryList(QDir::Files), QStringList{u"keep.txt"_s});
}

TEST_F(HttpDownloadTest, SizeCapAndRefusedConnection) {
    const QString target = machine.path(u"out/capped.txt"_s);
    DownloadOptions small;
    small.maxBytes = 10;
    EXPECT_EQ(downloadToFile(url(u"version.txt"_s), target, small).status, 63);
    EXPECT_FALSE(QFile::exists(target));
    server.stop();
    const DownloadResult refused = downloadToFile(url(u"version.txt"_s), target);
    EXPECT_EQ(refused.status, 7);
    EXPECT_FALSE(refused.error.isEmpty());
}

TEST_F(HttpDownloadTest, AsyncDownloadReportsOnTheOwnersThread) {
    AsyncDownload download;
    QSignalSpy spy(&download, &AsyncDownload::finished);
    const QString target = machine.path(u"out/async.txt"_s);
    ASSERT_TRUE(download.start(url(u"version.txt"_s), target));
    EXPECT_FALSE(download.start(url(u"version.txt"_s), target));
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(spy.at(0).at(0).value<DownloadResult>().status, 0);
    EXPECT_TRUE(readFile(target).startsWith("1.0.42"));
}

TEST(ProxyRule, CredentialsGoIntoTheAddress) {
    EXPECT_EQ(
        withProxyCredentials(u"http://www.varnholt.example/a/b.txt"_s, u"hans"_s, u"geheim"_s),
        u"http://hans:geheim@www.varnholt.example/a/b.txt"_s);
}

} // namespace
