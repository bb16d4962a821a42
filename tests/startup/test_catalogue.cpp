#include "client/startup/catalogue.h"
#include "client/startup/cataloguefetch.h"
#include "support/peerprocess.h"
#include "support/testenv.h"
#include "support/tinyproxy.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kestro;
using namespace kestro::startup;
using kestro::test::PeerProcess;
using kestro::test::TestMachine;

namespace {

const QString kPrefix = QStringLiteral("ftp.shop.example  http://a.example/kat/Katalog.INI\r\n");

// Waits for the refresh's queued report; false when none came.
bool waitForFinished(CatalogueRefresh& refresh, bool* obtained) {
    QEventLoop loop;
    bool reported = false;
    QObject::connect(&refresh, &CatalogueRefresh::finished, &loop, [&](bool ok) {
        reported = true;
        *obtained = ok;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return reported;
}

QString url(const QString& targets, const QString& host) {
    return findCatalogueUrl(targets, host).value_or("<none>");
}

} // namespace

// Which line of the shop's targets list names the catalogue for the configured FTP server.
TEST(TargetsLookup, FindsTheLineOfTheServer) {
    const QString targets =
        QStringLiteral("shop.example  http://wrong.example/kat/Katalog.INI\r\n"
                       "xftp.shop.example  http://wrong.example/x/Katalog.INI\r\n"
                       "ftp.shop.example.net  http://wrong.example/net/Katalog.INI\r\n"
                       "mirror  http://ftp.shop.example/inside/Katalog.INI\r\n"
                       "FTP.SHOP.EXAMPLE  http://right.example/kat/Katalog.INI\r\n"
                       "ftp.shop.example  http://second.example/kat/Katalog.INI\r\n");
    const QString ports = QStringLiteral("ftp.p.example  http://host.example/Katalog.INI\r\n"
                                         "ftp.p.example:2121  http://port.example/Katalog.INI\r\n");
    const struct {
        QString targets;
        const char* host;
        const char* url;
    } cases[] = {
        // The whole first field without regard to case; part of another host's name, a
        // longer host, or inside an address never matches.
        {targets, "ftp.shop.example", "http://right.example/kat/Katalog.INI"},
        {targets, "shop.example", "http://wrong.example/kat/Katalog.INI"},
        {targets, "example", "<none>"},
        {targets, "ftp.shop", "<none>"},
        {targets, "right.example", "<none>"},
        {targets, "", "<none>"},
        // A last line without line end; the two separator characters are skipped
        // unchecked; only LF, CR LF end a line.
        {kPrefix + "ftp.last.example;;http://b.example/k/Katalog.INI", "ftp.last.example",
         "http://b.example/k/Katalog.INI"},
        {"ftp.a.example=>http://c.example/Katalog.INI\n", "Ftp.A.Example",
         "http://c.example/Katalog.INI"},
        {"ftp.a.example  \r\n", "ftp.a.example", "<none>"},
        // A server with a port matches its own line first, then the host's; a line for
        // host:port is not the line of the bare host.
        {ports, "ftp.p.example:2121", "http://port.example/Katalog.INI"},
        {ports, "ftp.p.example:21", "http://host.example/Katalog.INI"},
        {"ftp.p.example:2121  http://port.example/Katalog.INI", "ftp.p.example", "<none>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(url(c.targets, QString::fromLatin1(c.host)).toStdString(), c.url)
            << c.host << " in " << c.targets.toStdString();
}

TEST(TargetsLookup, LogoLiesBesideTheCatalogue) {
    for (const auto& [catalogue, logo] :
         {std::pair{"http://s.example/kat/Katalog.INI", "http://s.example/kat/FTP-Logo.jpg"},
          {"http://s.example/Katalog.INI", "http://s.example/FTP-Logo.jpg"},
          {"http://s.example", "http://s.example/FTP-Logo.jpg"},
          {"Katalog.INI", ""}})
        EXPECT_EQ(logoUrlFor(QString::fromLatin1(catalogue)), QString::fromLatin1(logo))
            << catalogue;
}

TEST(ProxyRule, CredentialsGoIntoTheAddressAndTheProxy) {
    ProxySettings proxy;
    proxy.user = "anna";
    proxy.password = "geheim";
    proxy.httpProxy = "proxy.example";
    proxy.httpProxyPort = "3128";
    const QString plain = "http://www.example/DevorOrava/FTP-Targets.txt";
    EXPECT_EQ(proxiedUrl(plain, proxy), plain) << "proxy off";
    EXPECT_EQ(httpProxyAddress(proxy), QString());

    proxy.useProxy = true;
    EXPECT_EQ(proxiedUrl(plain, proxy),
              "http://anna:geheim@www.example/DevorOrava/FTP-Targets.txt");
    EXPECT_EQ(proxiedUrl("https://www.example/k", proxy), "https://anna:geheim@www.example/k");
    EXPECT_EQ(httpProxyAddress(proxy), "http://anna:geheim@proxy.example:3128");

    // A password with "@" or "/" must not move the request to another host.
    proxy.password = "p@ss/w:rd";
    EXPECT_EQ(proxiedUrl(plain, proxy),
              "http://anna:p%40ss%2Fw%3Ard@www.example/DevorOrava/FTP-Targets.txt");

    proxy.user.clear();
    proxy.password.clear();
    proxy.httpProxy = "proxy.example:8080";
    EXPECT_EQ(proxiedUrl(plain, proxy), plain);
    EXPECT_EQ(httpProxyAddress(proxy), "http://proxy.example:8080");
    proxy.httpProxy = "proxy.example";
    proxy.httpProxyPort.clear();
    EXPECT_EQ(httpProxyAddress(proxy), "http://proxy.example:80");
}

class CatalogueFile : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes) { return machine.writeFile("Katalog.INI", bytes); }
    TestMachine machine;
};

TEST_F(CatalogueFile, ListsEndAtTheFirstGapAndValuesAreCut) {
    const QByteArray longValue(200, 'x');
    const QString file =
        write("[ColorMenue]\r\nColor1=farbig\r\nColor2=s/w\r\nColor4=sepia\r\n"
              "[Work1Menue]\r\nWork1=heften\r\nWork2=\r\nWork3=falten\r\n"
              "[Work2Menue]\r\nWork1=" +
              longValue +
              "\r\n"
              "[FTP]\r\nUser=shopuser\r\nPW=shoppw\r\nMail=auftrag@shop.example\r\n");
    const CatalogueLists lists = readCatalogueLists(file);
    EXPECT_EQ(lists.colors, (QStringList{"farbig", "s/w"}));
    EXPECT_EQ(lists.work1, QStringList{"heften"});
    EXPECT_EQ(lists.work2, QStringList{QString(131, QLatin1Char('x'))});
    EXPECT_TRUE(lists.work3.isEmpty());
    EXPECT_EQ(lists.ftpUser, "shopuser");
    EXPECT_EQ(lists.ftpPassword, "shoppw");
    EXPECT_EQ(lists.mail, "auftrag@shop.example");
}

TEST_F(CatalogueFile, AnsiCatalogueAndMissingAccountKeys) {
    const QString file = write("[ColorMenue]\r\nColor1=Gr\xfcn\r\n");
    const CatalogueLists lists = readCatalogueLists(file);
    EXPECT_EQ(lists.colors, QStringList{"Grün"});

    FtpSettings ftp{"ftp.shop.example", "typed", "typed", "typed@x.example"};
    takeFtpAccount(ftp, lists);
    EXPECT_EQ(ftp.server, "ftp.shop.example");
    EXPECT_TRUE(ftp.user.isEmpty());
    EXPECT_TRUE(ftp.password.isEmpty());
    EXPECT_TRUE(ftp.recipient.isEmpty());
}

TEST_F(CatalogueFile, DamagedEmptyFolderOrMissingReadsAsEmpty) {
    const CatalogueLists empty;
    EXPECT_EQ(readCatalogueLists(write(QByteArray("\x00\x01\x02[ColorMenue]\x00Color1=x", 24))),
              empty);
    EXPECT_EQ(readCatalogueLists(write(QByteArray())), empty);
    EXPECT_EQ(readCatalogueLists(write("<html><body>Not found</body></html>")), empty);
    EXPECT_EQ(readCatalogueLists(machine.path("missing.INI")), empty);
    ASSERT_TRUE(QDir().mkpath(machine.path("folder.INI")));
    EXPECT_EQ(readCatalogueLists(machine.path("folder.INI")), empty);
}

// A print shop and the maker's web server on one real HTTP server on loopback.
class CatalogueFetch : public ::testing::Test {
protected:
    void SetUp() override {
        web = machine.path("web");
        log = machine.path("requests.log");
        writeWeb("kat/Katalog.INI",
                 "[ColorMenue]\r\nColor1=farbig\r\nColor2=s/w\r\n[Work1Menue]\r\nWork1=heften\r\n"
                 "[FTP]\r\nUser=shopuser\r\nPW=shoppw\r\nMail=auftrag@shop.example\r\n");
        writeWeb("kat/FTP-Logo.jpg", "logo bytes");
        QDir().mkpath(machine.clientDataFolder());
    }

    void startServer(const QStringList& extra = {}) {
        ASSERT_TRUE(
            server.startFixture("httpserver.py", QStringList{"--root", web, "--log", log} + extra));
        base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
        writeWeb("DevorOrava/FTP-Targets.txt",
                 ("other.example  " + base + "/other/Katalog.INI\r\n" + "ftp.shop.example  " +
                  base + "/kat/Katalog.INI")
                     .toUtf8());
    }

    void writeWeb(const QString& relative, const QByteArray& bytes) {
        machine.writeFile("web/" + relative, bytes);
    }

    CatalogueRequest request() const {
        CatalogueRequest r;
        r.webServer = base;
        r.clientDataFolder = machine.clientDataFolder();
        r.ftpServer = "ftp.shop.example";
        return r;
    }

    QString local(const QString& name) const {
        return machine.clientDataFolder() + QLatin1Char('/') + name;
    }

    // A catalogue from an earlier run, which every failure must remove.
    void leaveOldCatalogue() {
        QFile f(local(kCatalogueFileName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[ColorMenue]\r\nColor1=alt\r\n");
    }

    void expectFailedCleanly(const CatalogueOutcome& outcome) {
        EXPECT_FALSE(outcome.obtained);
        EXPECT_FALSE(outcome.failure.isEmpty());
        EXPECT_FALSE(QFile::exists(local(kCatalogueFileName)));
        EXPECT_FALSE(QFile::exists(local(kTargetsFileName)));
        EXPECT_EQ(outcome.lists, CatalogueLists());
        EXPECT_EQ(readCatalogueLists(local(kCatalogueFileName)), CatalogueLists());
    }

    QStringList requests() const {
        return QString::fromUtf8(test::readFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    TestMachine machine;
    PeerProcess server;
    QString web;
    QString log;
    QString base;
};

TEST_F(CatalogueFetch, ObtainsTargetsCatalogueAndLogo) {
    startServer();
    const CatalogueOutcome outcome = obtainCatalogue(request());
    ASSERT_TRUE(outcome.obtained) << outcome.failure.toStdString();
    EXPECT_EQ(outcome.catalogueUrl, base + "/kat/Katalog.INI");
    EXPECT_EQ(outcome.logoUrl, base + "/kat/FTP-Logo.jpg");
    EXPECT_TRUE(outcome.logoDownloaded);
    EXPECT_EQ(test::readFile(local(kLogoFileName)), QByteArray("logo bytes"));
    EXPECT_EQ(test::readFile(local(kCatalogueFileName)), test::readFile(web + "/kat/Katalog.INI"));
    EXPECT_FALSE(QFile::exists(local(kTargetsFileName))) << "the targets list is not kept";
    EXPECT_EQ(outcome.lists.colors, (QStringList{"farbig", "s/w"}));
    EXPECT_EQ(outcome.lists.ftpUser, "shopuser");
    EXPECT_EQ(requests(), (QStringList{"GET /DevorOrava/FTP-Targets.txt", "GET /kat/Katalog.INI",
                                       "GET /kat/FTP-Logo.jpg"}));
}

TEST_F(CatalogueFetch, EveryFailureDeletesTheCatalogueWithoutAMessage) {
    startServer({"--status", "/other/Katalog.INI=404"});
    const struct {
        const char* what;
        const char* ftpServer;
        qint64 maxListBytes;
    } cases[] = {{"host not in the targets list", "shop.example", 0},
                 {"catalogue answers 404", "OTHER.example", 0},
                 {"catalogue larger than the cap", "ftp.shop.example", 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.maxListBytes)
            writeWeb("kat/Katalog.INI", QByteArray(300, 'x'));
        leaveOldCatalogue();
        CatalogueRequest r = request();
        r.ftpServer = QString::fromLatin1(c.ftpServer);
        if (c.maxListBytes)
            r.maxListBytes = c.maxListBytes;
        expectFailedCleanly(obtainCatalogue(r));
    }
}

TEST_F(CatalogueFetch, TargetsListMissingOrServerDown) {
    startServer({"--status", "/DevorOrava/FTP-Targets.txt=404"});
    leaveOldCatalogue();
    expectFailedCleanly(obtainCatalogue(request()));
    EXPECT_EQ(requests(), QStringList{"GET /DevorOrava/FTP-Targets.txt"});

    server.stop();
    leaveOldCatalogue();
    expectFailedCleanly(obtainCatalogue(request()));
}

TEST_F(CatalogueFetch, MissingLogoKeepsTheOldOneAndStillCounts) {
    startServer({"--status", "/kat/FTP-Logo.jpg=404"});
    machine.writeFile("appdata/Varnholt/KestroFTP-Client/Logo.jpg", "old logo");
    ASSERT_EQ(test::readFile(local(kLogoFileName)), QByteArray("old logo"));
    const CatalogueOutcome outcome = obtainCatalogue(request());
    EXPECT_TRUE(outcome.obtained);
    EXPECT_FALSE(outcome.logoDownloaded);
    EXPECT_EQ(test::readFile(local(kLogoFileName)), QByteArray("old logo"));
    EXPECT_EQ(outcome.lists.work1, QStringList{"heften"});
}

TEST_F(CatalogueFetch, RefreshReportsOnTheCallersThread) {
    startServer();
    CatalogueRefresh refresh;
    bool obtained = false;
    ASSERT_TRUE(refresh.start(request()));
    EXPECT_FALSE(refresh.start(request())) << "one fetch at a time";
    ASSERT_TRUE(waitForFinished(refresh, &obtained));
    EXPECT_TRUE(obtained);
    EXPECT_EQ(refresh.outcome().lists.mail, "auftrag@shop.example");

    CatalogueRequest unknown = request();
    unknown.ftpServer = "ftp.unknown.example";
    ASSERT_TRUE(refresh.start(unknown));
    ASSERT_TRUE(waitForFinished(refresh, &obtained));
    EXPECT_FALSE(obtained);
    EXPECT_FALSE(QFile::exists(local(kCatalogueFileName)));
}

TEST_F(CatalogueFetch, DownloadsThroughAnHttpProxyWithItsLogin) {
    startServer();
    kestro::test::TinyProxy proxy;
    ASSERT_TRUE(proxy.start(machine.root(), "anna", "geheim1"))
        << "tinyproxy (Debian package tinyproxy-bin) is needed";

    CatalogueRequest r = request();
    r.proxy.useProxy = true;
    r.proxy.httpProxy = "127.0.0.1";
    r.proxy.httpProxyPort = QString::number(proxy.port());
    r.proxy.user = "anna";
    r.proxy.password = "falsch";
    expectFailedCleanly(obtainCatalogue(r));
    EXPECT_TRUE(requests().isEmpty()) << "the refused request never reached the server";

    r.proxy.password = "geheim1";
    const CatalogueOutcome outcome = obtainCatalogue(r);
    ASSERT_TRUE(outcome.obtained) << outcome.failure.toStdString();
    EXPECT_EQ(outcome.lists.colors.size(), 2);
    EXPECT_EQ(requests().size(), 3);
}
