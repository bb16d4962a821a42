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

const QString kPrefix = "ftp.shop.example  http://a.example/kat/Katalog.INI\r\n";

QString url(const QString& targets, const QString& host) {
    return findCatalogueUrl(targets, host).value_or("<none>");
}

} // namespace

// Which line of the shop's targets list names the catalogue for the configured FTP server.
TEST(TargetsLookup, FindsTheLineOfTheServer) {
    const QString targets = "shop.example  http://wrong.example/kat/Katalog.INI\r\n"
                            "xftp.shop.example  http://wrong.example/x/Katalog.INI\r\n"
                            "ftp.shop.example.net  http://wrong.example/net/Katalog.INI\r\n"
                            "mirror  http://ftp.shop.example/inside/Katalog.INI\r\n"
                            "FTP.SHOP.EXAMPLE  http://right.example/kat/Katalog.INI\r\n"
                            "ftp.shop.example  http://second.example/kat/Katalog.INI\r\n";
    const QString ports = "ftp.p.example  http://host.example/Katalog.INI\r\n"
                          "ftp.p.example:2121  http://port.example/Katalog.INI\r\n";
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

// Lists end at the first gap, values at 131 characters; anything else reads as empty.
TEST(CatalogueFile, ReadsTheListsAndTheAccountOrNothing) {
    TestMachine machine;
    auto read = [&](const QByteArray& bytes) {
        return readCatalogueLists(machine.writeFile("Katalog.INI", bytes));
    };
    const CatalogueLists lists =
        read("[ColorMenue]\r\nColor1=farbig\r\nColor2=s/w\r\nColor4=sepia\r\n"
             "[Work1Menue]\r\nWork1=heften\r\nWork2=\r\nWork3=falten\r\n[Work2Menue]\r\nWork1=" +
             QByteArray(200, 'x') +
             "\r\n[FTP]\r\nUser=shopuser\r\nPW=shoppw\r\nMail=auftrag@shop.example\r\n");
    EXPECT_EQ(lists.colors, (QStringList{"farbig", "s/w"}));
    EXPECT_EQ(lists.work1, QStringList{"heften"});
    EXPECT_EQ(lists.work2, QStringList{QString(131, 'x')});
    EXPECT_TRUE(lists.work3.isEmpty());
    EXPECT_EQ(QStringList({lists.ftpUser, lists.ftpPassword, lists.mail}),
              (QStringList{"shopuser", "shoppw", "auftrag@shop.example"}));

    const CatalogueLists ansi = read("[ColorMenue]\r\nColor1=Gr\xfcn\r\n");
    EXPECT_EQ(ansi.colors, QStringList{"Grün"});
    FtpSettings ftp{"ftp.shop.example", "typed", "typed", "typed@x.example"};
    takeFtpAccount(ftp, ansi);
    EXPECT_EQ(QStringList({ftp.server, ftp.user, ftp.password, ftp.recipient}),
              (QStringList{"ftp.shop.example", "", "", ""}));

    EXPECT_EQ(read(QByteArray("\x00\x01\x02[ColorMenue]\x00Color1=x", 24)), CatalogueLists());
    EXPECT_EQ(read(QByteArray()), CatalogueLists());
    EXPECT_EQ(read("<html><body>Not found</body></html>"), CatalogueLists());
    EXPECT_EQ(readCatalogueLists(machine.path("missing.INI")), CatalogueLists());
    ASSERT_TRUE(QDir().mkpath(machine.path("folder.INI")));
    EXPECT_EQ(readCatalogueLists(machine.path("folder.INI")), CatalogueLists());
}

// A print shop and the maker's web server on one real HTTP server on loopback.
class CatalogueFetch : public ::testing::Test {
protected:
    void SetUp() override {
        writeWeb("kat/Katalog.INI",
                 "[ColorMenue]\r\nColor1=farbig\r\nColor2=s/w\r\n[Work1Menue]\r\nWork1=heften\r\n"
                 "[FTP]\r\nUser=shopuser\r\nPW=shoppw\r\nMail=auftrag@shop.example\r\n");
        writeWeb("kat/FTP-Logo.jpg", "logo bytes");
        QDir().mkpath(machine.clientDataFolder());
        ASSERT_TRUE(server.startFixture("httpserver.py", {"--root", machine.path("web"), "--log",
                                                          machine.path("requests.log")}));
        base = QString("http://127.0.0.1:%1").arg(server.port());
        writeWeb("DevorOrava/FTP-Targets.txt",
                 ("other.example  " + base + "/other/Katalog.INI\r\nftp.shop.example  " + base +
                  "/kat/Katalog.INI")
                     .toUtf8());
    }

    void writeWeb(const QString& relative, const QByteArray& bytes) {
        machine.writeFile("web/" + relative, bytes);
    }

    CatalogueRequest request(const QString& ftpServer = "ftp.shop.example") const {
        CatalogueRequest r;
        r.webServer = base;
        r.clientDataFolder = machine.clientDataFolder();
        r.ftpServer = ftpServer;
        return r;
    }

    QString local(const QString& name) const { return machine.clientDataFolder() + '/' + name; }

    // Fetches with a catalogue of an earlier run in place, which the failure must remove.
    void expectFailedCleanly(const CatalogueRequest& request) {
        machine.writeFile("appdata/Varnholt/KestroFTP-Client/" + kCatalogueFileName,
                          "[ColorMenue]\r\nColor1=alt\r\n");
        const CatalogueOutcome outcome = obtainCatalogue(request);
        EXPECT_FALSE(outcome.obtained);
        EXPECT_FALSE(outcome.failure.isEmpty());
        EXPECT_FALSE(QFile::exists(local(kCatalogueFileName)));
        EXPECT_FALSE(QFile::exists(local(kTargetsFileName)));
        EXPECT_EQ(outcome.lists, CatalogueLists());
    }

    // The requests the server got since the last call.
    QStringList newRequests() {
        const QStringList all = QString::fromUtf8(test::readFile(machine.path("requests.log")))
                                    .split('\n', Qt::SkipEmptyParts);
        const QStringList out = all.mid(seen_);
        seen_ = all.size();
        return out;
    }

    TestMachine machine;
    PeerProcess server;
    QString base;

private:
    qsizetype seen_ = 0;
};

TEST_F(CatalogueFetch, ObtainsTargetsCatalogueAndLogo) {
    const CatalogueOutcome outcome = obtainCatalogue(request());
    ASSERT_TRUE(outcome.obtained) << outcome.failure.toStdString();
    EXPECT_EQ(outcome.catalogueUrl, base + "/kat/Katalog.INI");
    EXPECT_EQ(outcome.logoUrl, base + "/kat/FTP-Logo.jpg");
    EXPECT_TRUE(outcome.logoDownloaded);
    EXPECT_EQ(test::readFile(local(kLogoFileName)), QByteArray("logo bytes"));
    EXPECT_EQ(test::readFile(local(kCatalogueFileName)),
              test::readFile(machine.path("web/kat/Katalog.INI")));
    EXPECT_FALSE(QFile::exists(local(kTargetsFileName))) << "the targets list is not kept";
    EXPECT_EQ(outcome.lists.colors, (QStringList{"farbig", "s/w"}));
    EXPECT_EQ(outcome.lists.ftpUser, "shopuser");
    EXPECT_EQ(newRequests(), (QStringList{"GET /DevorOrava/FTP-Targets.txt", "GET /kat/Katalog.INI",
                                          "GET /kat/FTP-Logo.jpg"}));

    // Without a logo at the shop the catalogue still counts, and the old logo stays.
    QFile::remove(machine.path("web/kat/FTP-Logo.jpg"));
    CatalogueRefresh refresh;
    QEventLoop loop;
    bool obtained = false;
    QObject::connect(&refresh, &CatalogueRefresh::finished, &loop, [&](bool ok) {
        obtained = ok;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // In the background, reporting on the caller's thread; one fetch at a time.
    ASSERT_TRUE(refresh.start(request()));
    EXPECT_FALSE(refresh.start(request()));
    loop.exec();
    EXPECT_TRUE(obtained);
    EXPECT_FALSE(refresh.outcome().logoDownloaded);
    EXPECT_EQ(refresh.outcome().lists.mail, "auftrag@shop.example");
    EXPECT_EQ(test::readFile(local(kLogoFileName)), QByteArray("logo bytes"));
    ASSERT_TRUE(refresh.start(request("ftp.unknown.example")));
    loop.exec();
    EXPECT_FALSE(obtained);
    EXPECT_FALSE(QFile::exists(local(kCatalogueFileName)));
}

// No failure leaves a catalogue behind or shows a message: the worker's lists are empty.
TEST_F(CatalogueFetch, EveryFailureDeletesTheCatalogueWithoutAMessage) {
    for (const char* host : {"shop.example", "OTHER.example"}) {
        SCOPED_TRACE(host); // not in the targets list; its catalogue answers 404
        expectFailedCleanly(request(host));
    }
    {
        SCOPED_TRACE("catalogue larger than the cap");
        CatalogueRequest capped = request();
        capped.maxListBytes = 200;
        writeWeb("kat/Katalog.INI", QByteArray(300, 'x'));
        expectFailedCleanly(capped);
    }
    {
        SCOPED_TRACE("targets list missing");
        QFile::remove(machine.path("web/DevorOrava/FTP-Targets.txt"));
        newRequests();
        expectFailedCleanly(request());
        EXPECT_EQ(newRequests(), QStringList{"GET /DevorOrava/FTP-Targets.txt"});
    }
    SCOPED_TRACE("server down");
    server.stop();
    expectFailedCleanly(request());
}

TEST_F(CatalogueFetch, DownloadsThroughAnHttpProxyWithItsLogin) {
    kestro::test::TinyProxy proxy;
    ASSERT_TRUE(proxy.start(machine.root(), "anna", "geheim1"))
        << "tinyproxy (Debian package tinyproxy-bin) is needed";
    CatalogueRequest r = request();
    r.proxy.useProxy = true;
    r.proxy.httpProxy = "127.0.0.1";
    r.proxy.httpProxyPort = QString::number(proxy.port());
    r.proxy.user = "anna";
    r.proxy.password = "falsch";
    expectFailedCleanly(r);
    EXPECT_TRUE(newRequests().isEmpty()) << "the refused request never reached the server";

    r.proxy.password = "geheim1";
    const CatalogueOutcome outcome = obtainCatalogue(r);
    ASSERT_TRUE(outcome.obtained) << outcome.failure.toStdString();
    EXPECT_EQ(outcome.lists.colors.size(), 2);
    EXPECT_EQ(newRequests().size(), 3);
}
