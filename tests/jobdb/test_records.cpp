// Job records and the job sheet on real databases of both engines, and server addresses.
#include "client/jobdb/address.h"
#include "client/jobdb/creation.h"
#include "client/jobdb/database.h"
#include "client/jobdb/jobrecords.h"
#include "client/jobdb/listloaders.h"
#include "client/jobdb/pendingrecords.h"
#include "client/jobdb/schema.h"
#include "common/prompter.h"
#include "jobdbtestutil.h"
#include "support/pgserver.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace kestro;
using namespace kestro::jobdb;
using dbtest::rowTexts;
using kestro::compose::JobSnapshot;

namespace {

const QDate kToday(2026, 12, 6);

QStringList g_jobDbLog;
void keepLogLine(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (QByteArray(context.category).startsWith("kestro.jobdb"))
        g_jobDbLog << text;
}
// The job database's log lines written while `run` runs.
template <class Run> QString jobDbLogOf(Run run) {
    g_jobDbLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepLogLine);
    run();
    qInstallMessageHandler(previous);
    return g_jobDbLog.join('\n');
}

const MasterData kMaster{.name = "Müller & Söhne GmbH",
                         .street = "Hauptstraße 5",
                         .plz = "80331 München",
                         .contact = "Jörg Weiß",
                         .taxNumber = "143/123/45678",
                         .mobile = "0171 1234567",
                         .fax = "089 123-45",
                         .phone = "089 123-0",
                         .email = "info@mueller.example",
                         .costCentre = "KST-4711"};

const JobSnapshot kRichJob{
    "4 | Neubau",
    "1 | Baustelle Nord",
    QDate(2026, 12, 24),
    "10 : 00",
    "Bitte falzen – und 😀 dazu",
    {{"1", "plan.pdf", "3", "farbig", "heften", "", "", "/home/anna/plan.pdf"},
     {"2", "Übersicht Süd.pdf", "1", "sw", "", "lochen", "falzen", "/home/anna/Übersicht Süd.pdf"},
     {"3", "Grundriß.tif", "12", "farbig", "laminieren", "", "", "/home/anna/Grundriß.tif"}}};

const char* kBaustelleNord = "INSERT INTO LieferAdr (LiefNumber, Name1, Name2, Street, plzOrt, "
                             "Anspr) VALUES (1, 'Baustelle Nord', 'Tor 2', 'Am Ring 1', "
                             "'12345 Berlin', 'Łukasz Wiśniewski')";

class JobRecords : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        dbPath = dbtest::freshDatabank(GetParam(), machine.root());
        ASSERT_TRUE(createAllTables(dbPath, prompter));
    }
    void sql(const QString& statement) { dbtest::execSql(dbPath, statement); }
    QString sheetPath() const { return machine.clientDataFolder() + "/JobDaten.txt"; }
    PrepareResult prepare(JobStore& store, const JobSnapshot& job, const QString& time = "101530",
                          const MasterData& master = kMaster) {
        return store.prepareJob(job, master, time, kToday, machine.clientDataFolder(), prompter);
    }

    test::TestMachine machine;
    ScriptedPrompter prompter;
    QString dbPath;
};

INSTANTIATE_TEST_SUITE_P(BothEngines, JobRecords, dbtest::bothEngines(), dbtest::engineName);

} // namespace

// The job sheet as the shop reads it, byte for byte, numbered after the highest job; a sheet
// or database that fails is named and leaves no old sheet to be sent.
TEST_P(JobRecords, TheJobSheetMatchesTheExpectedBytes) {
    Database db(dbPath);
    JobStore store(db);
    // Prepares the job, compares its sheet and gives its number back for the next one.
    const auto expectSheet = [&](const JobSnapshot& job, const char* time, const char* sheet,
                                 const MasterData& master = kMaster) {
        SCOPED_TRACE(sheet);
        prompter = ScriptedPrompter{};
        const PrepareResult r = prepare(store, job, time, master);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_TRUE(store.releaseJobNumber(r.job->jobNumber));
        EXPECT_EQ(r.job->sheetPath, sheetPath());
        EXPECT_EQ(test::readFile(sheetPath()), dbtest::expectedFile(sheet));
    };
    machine.writeFile("appdata/Varnholt/KestroFTP-Client/JobDaten.txt", QByteArray(5000, 'x'));
    const JobSnapshot plain{
        "frei eingegeben", {}, QDate(2027, 1, 7),
        "Sofort",          {}, {{"1", "a.pdf", "1", "sw", "", "", "", "/tmp/a.pdf"}}};
    expectSheet(plain, "080005", "sheet_plain.txt", MasterData{});
    EXPECT_TRUE(prompter.shown.empty()) << "a text without \" | \" looks nothing up";
    expectSheet(kRichJob, "101530", "sheet_vanished.txt");
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[0].text, "Es konnte keine Lieferadresse zugewiesen werden!");
    EXPECT_EQ(prompter.shown[1].text, "Es konnte kein Projekt zugewiesen werden!");
    EXPECT_EQ(prompter.shown[0].icon, Prompter::Icon::Critical);

    sql("INSERT INTO JobDaten (JobNumber) VALUES (10), (7), (0)");
    sql(kBaustelleNord);
    sql("INSERT INTO Projekte (ProNumber, Name1, Name2, Anspr) VALUES (4, 'Neubau  ', 'Halle 3', "
        "'Meier'), (5, NULL, 'Halle 7', 'Kurz')");
    sql("INSERT INTO LieferAdr (LiefNumber, Name1) VALUES (3, 'Lager')");
    expectSheet(kRichJob, "101530", "sheet_rich.txt");
    EXPECT_TRUE(prompter.shown.empty());
    const JobSnapshot sparse{
        "5 | ",
        "3 | Lager",
        QDate(2027, 2, 1),
        "14 : 30",
        "Express",
        {{"1", "Dvořák Čelo.pdf", "2", "farbig", "heften", "lochen", "falzen", "/x"},
         {"2", "Maße.dwg", "5", "sw", "", "", "", "/y"}}};
    expectSheet(sparse, "235959", "sheet_project_without_name.txt");

    const QString file = machine.writeFile("not-a-folder", "x");
    const QString broken = machine.writeFile("broken.mdb", QByteArray(4096, 'z'));
    const struct {
        QString database, folder, what, named;
    } failures[] = {
        {dbPath, file, "Auftragszettel", file + "/JobDaten.txt"},
        {broken, machine.clientDataFolder(), "Datenbank", broken},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.what.toStdString());
        Database failing(c.database);
        const PrepareResult r =
            JobStore(failing).prepareJob(kRichJob, kMaster, "1", kToday, c.folder, prompter);
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.error.contains(c.what)) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(c.named)) << r.error.toStdString();
    }
    EXPECT_FALSE(QFile::exists(sheetPath()));
}

// A day of sends: numbers reserved and given back, rows written, a long path logged once,
// and on a server the sends go on after the server's nightly restart.
TEST_P(JobRecords, SendsOfADayTakeTheirNumbersAndWriteTheirRows) {
    sql("INSERT INTO FileDaten (LaufNR) VALUES (41), (0)");
    sql(kBaustelleNord);
    Database db(dbPath);
    JobStore store(db);
    const JobSnapshot& job = kRichJob;
    JobSnapshot noDelivery = job;
    noDelivery.delivery = "keine";
    const QString log = jobDbLogOf([&] {
        const PrepareResult first = prepare(store, job);
        const PrepareResult failed = prepare(store, noDelivery);
        ASSERT_TRUE(first.ok() && failed.ok());
        EXPECT_EQ(first.job->jobNumber, 1);
        EXPECT_EQ(failed.job->jobNumber, 2);
        EXPECT_TRUE(store.releaseJobNumber(2));
        const PrepareResult second = prepare(store, noDelivery, "101531");
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(second.job->jobNumber, 2) << "the failed send's number is free again";
        EXPECT_FALSE(test::readFile(sheetPath()).contains("Baustelle"));
        const RecordResult r = store.recordJob(job, kMaster, *first.job, "101530", kToday, dbPath);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.firstLaufNr, 42);
        EXPECT_EQ(rowTexts(dbPath, "SELECT JobNumber FROM JobReserviert"), QStringList{"2"});
        EXPECT_EQ(store.nextJobNumber(), 3);
        ASSERT_TRUE(store.recordJob(noDelivery, kMaster, *second.job, "101531", kToday, dbPath).ok);
        if (GetParam() == Engine::Postgres) {
            test::PgServer* server = test::PgServer::shared();
            ASSERT_TRUE(server);
            server->stop();
            ASSERT_TRUE(server->start());
        }
        const PrepareResult third = prepare(store, job, "141500");
        ASSERT_TRUE(third.ok()) << "after a restart: " << third.error.toStdString();
        const RecordResult r3 = store.recordJob(job, kMaster, *third.job, "141500", kToday, dbPath);
        EXPECT_TRUE(r3.ok) << "after a restart: " << r3.error.toStdString();
    });
    EXPECT_LE(log.count("PfadFile"), 1) << log.toStdString();

    // A server is named by its host and database; a file path too long for PfadFile is left
    // out and the row stays. The database keeps the real text of the remarks.
    const QString pfad =
        GetParam() == Engine::Postgres ? "127.0.0.1/" + dbPath.section('/', -1) : "∅";
    const QString common = "|KST-4711|4 | Neubau|24.12.2026 - 10 : 00|∅|" + systemUserName() + '|' +
                           systemComputerName() + "|Müller & Söhne GmbH|143/123/45678|" + pfad +
                           "|06.12.26|";
    EXPECT_EQ(
        rowTexts(dbPath, "SELECT JobNumber, Kostenstelle, Projekt, Termin, Termin2, "
                         "\"user\", PCName, Name, SteuerNr, PfadFile, Datum, Uhrzeit, "
                         "Memo, LieferNr, LieferName1, LieferName3, LieferAnspr FROM "
                         "JobDaten ORDER BY JobNumber"),
        (QStringList{"1" + common +
                         "101530|Bitte falzen – und 😀 dazu|1|Baustelle Nord|∅|Łukasz Wiśniewski",
                     "2" + common + "101531|Bitte falzen – und 😀 dazu|∅|∅|∅|∅",
                     "3" + common +
                         "141500|Bitte falzen – und 😀 dazu|1|Baustelle Nord|∅|Łukasz Wiśniewski"}));
    EXPECT_EQ(
        rowTexts(dbPath, "SELECT LaufNR, JobNumber, FileNumber, Filename, FilePath, "
                         "FileTitel, Anzahl, Color, Verarbeitung1, Verarbeitung2, "
                         "Verarbeitung3, Datum FROM FileDaten WHERE JobNumber = 1 ORDER "
                         "BY LaufNR"),
        (QStringList{"42|1|1|plan.pdf|/home/anna/plan.pdf|∅|3|farbig|heften|∅|∅|06.12.2026",
                     "43|1|2|Übersicht Süd.pdf|/home/anna/Übersicht Süd.pdf|∅|1|sw|∅|lochen|falzen|"
                     "06.12.2026",
                     "44|1|3|Grundriß.tif|/home/anna/Grundriß.tif|∅|12|farbig|laminieren|∅|∅|"
                     "06.12.2026"}));
    EXPECT_EQ(store.nextLaufNr(), 51);

    // After the highest number there is, none follows, and the worker is told so.
    sql("INSERT INTO JobReserviert (JobNumber) VALUES (2147483647)");
    const PrepareResult last = prepare(store, job);
    EXPECT_TRUE(last.notWritable);
    EXPECT_TRUE(last.error.contains("höchste mögliche Auftragsnummer 2147483647"))
        << last.error.toStdString();
}

TEST(RecordTexts, LabelNumbersAndSystemNames) {
    EXPECT_EQ(labelNumber("12 | Müller"), 12);
    EXPECT_EQ(labelNumber("12abc | x"), 12);
    EXPECT_EQ(labelNumber("abc | x"), 0);
    EXPECT_EQ(labelNumber("1 | a | b"), 1);
    EXPECT_FALSE(labelNumber("12|Müller").has_value());
    EXPECT_FALSE(labelNumber(QString()).has_value());
    EXPECT_EQ(systemNameText(QByteArray("  anna  ")), "anna");
    EXPECT_EQ(systemNameText(QByteArray("anna\0rest", 9)), "anna");
    EXPECT_EQ(systemNameText(QByteArray(300, 'x')).size(), 200);
}

TEST_P(JobRecords, ListsSkipNumberZeroAndSortByTheFlag) {
    Database missing(machine.path("none.mdb"));
    EXPECT_TRUE(loadProjectLabels(missing, "1").isEmpty()) << "no file";
    EXPECT_TRUE(loadDeliveryLabels(Database(dbPath)).isEmpty()) << "empty table";
    sql("INSERT INTO Projekte (ProNumber, Name1) VALUES (3, 'Zeppelin  '), (1, 'Ölmühle'), "
        "(0, 'ohne Nummer'), (2, 'anbau')");
    sql("INSERT INTO LieferAdr (LiefNumber, Name1) VALUES (7, 'Lager'), (2, NULL)");
    Database db(dbPath);
    const QStringList byNumber{"1 | Ölmühle", "2 | anbau", "3 | Zeppelin"};
    EXPECT_EQ(loadProjectLabels(db, QString()), byNumber);
    EXPECT_EQ(loadProjectLabels(db, "0"), byNumber);
    EXPECT_EQ(loadProjectLabels(db, "1"),
              (QStringList{"2 | anbau", "1 | Ölmühle", "3 | Zeppelin"}));
    EXPECT_EQ(loadDeliveryLabels(db), (QStringList{"2 | ", "7 | Lager"}));
}

// Two processes recording at once lose nothing; eight reserving at once take no number twice
// and none is turned away while the others hold the lock.
TEST_P(JobRecords, ProcessesAtOnceLoseNothingAndShareNoNumber) {
    const auto runAtOnce = [](const QList<QStringList>& runs) {
        std::vector<std::unique_ptr<QProcess>> helpers;
        for (const QStringList& args : runs) {
            helpers.push_back(std::make_unique<QProcess>());
            helpers.back()->start(QCoreApplication::applicationDirPath() + "/jobdb_helper", args);
        }
        for (auto& p : helpers) {
            ASSERT_TRUE(p->waitForFinished(120000));
            EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        }
    };
    runAtOnce({{"record", dbPath, "40", "a"}, {"record", dbPath, "40", "b"}});
    if (GetParam() == Engine::Sqlite) {
        EXPECT_EQ(rowTexts(dbPath, "PRAGMA integrity_check"), QStringList{"ok"});
    }
    EXPECT_EQ(rowTexts(dbPath, "SELECT (SELECT count(*) FROM JobDaten), count(*), count(DISTINCT "
                               "LaufNR), min(LaufNR), max(LaufNR) FROM FileDaten"),
              QStringList{"80|240|240|1|240"});
    EXPECT_EQ(rowTexts(dbPath, "SELECT count(*) FROM FileDaten GROUP BY JobNumber, Filename "
                               "HAVING count(*) % 3 <> 0"),
              QStringList{})
        << "every job's three files sit together under one job number";

    runAtOnce(QList<QStringList>(8, {"reserve", dbPath, "150"}));
    EXPECT_EQ(rowTexts(dbPath, "SELECT count(DISTINCT JobNumber), count(*), max(JobNumber) - "
                               "min(JobNumber) + 1 FROM JobReserviert"),
              QStringList{"1200|1200|1200"});
}

// A mistyped address (a reserved character in the password, a leading blank, an unknown option)
// is refused naming the fault; the refusal, the shown address and the log hide the password.
TEST(ServerAddressTyping, ARefusedAddressNamesItsFaultButNeverItsPassword) {
    const struct {
        const char* typed;
        const char* named;
    } cases[] = {
        {"postgresql://kestro:ge/heimwort@127.0.0.1/jobs", ""},
        {"postgresql://kestro:p@geheimwort@127.0.0.1/jobs", ""},
        {"postgresql://kestro:50%geheimwort@127.0.0.1/jobs", ""},
        {"postgresql://kestro:ge#heimwort@127.0.0.1:5432/jobs", ""},
        {"postgresql://kestro:ge heimwort@127.0.0.1/jobs", ""},
        {" postgresql://kestro:geheimwort@127.0.0.1/jobs", ""},
        {"postgresql://kestro:geheimwort@127.0.0.1/jobs?sslmod=require", "„sslmod“"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        bool opened = true;
        QString error;
        const QString log = jobDbLogOf([&] {
            const Database db(QString::fromUtf8(c.typed));
            opened = db.isOpen();
            error = db.errorText();
        });
        EXPECT_FALSE(opened);
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.named))) << error.toStdString();
        EXPECT_FALSE(error.contains("heimwort")) << error.toStdString();
        EXPECT_FALSE(log.contains("heimwort")) << log.toStdString();
        EXPECT_FALSE(shownDatabank(QString::fromUtf8(c.typed)).contains("heimwort"));
    }
}

// A server addressed as administrators write it: version check logging no password, a demanded
// TLS line, the socket folder as host, a password from ~/.pgpass or the address.
TEST(ServerAddressTyping, AServerAddressIsTakenAsTheAdministratorWroteIt) {
    const QString address = dbtest::freshDatabank(Engine::Postgres, {});
    ASSERT_FALSE(address.isEmpty());
    const QString port = address.section(':', 2).section('/', 0, 0);
    const QString database = address.section('/', -1);
    QString withPassword = address;
    withPassword.replace("kestro@", "kestro:Geheimwort7@"); // the test server trusts any login
    bool current = true;
    const QString log = jobDbLogOf([&] { current = versionMatches(withPassword); });
    EXPECT_FALSE(current);
    EXPECT_FALSE(log.contains("Geheimwort7")) << log.toStdString();

    const Database plain(address);
    ASSERT_TRUE(plain.isOpen()) << "the plain address must work";
    EXPECT_FALSE(Database(address + "?sslmode=require").isOpen())
        << "opened in clear text although the address requires TLS";

    QSqlQuery q(plain.connection());
    ASSERT_TRUE(q.exec("SHOW unix_socket_directories") && q.next());
    const QString folder = q.value(0).toString().section(',', 0, 0).trimmed();
    const QString viaSocket =
        QStringLiteral("postgresql://kestro@%1:%2/%3")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(folder)), port, database);
    const Database socket(viaSocket);
    ASSERT_TRUE(socket.isOpen()) << viaSocket.toStdString() << ": "
                                 << socket.errorText().toStdString();
    QSqlQuery local(socket.connection());
    ASSERT_TRUE(local.exec("SELECT inet_server_addr() IS NULL") && local.next());
    EXPECT_TRUE(local.value(0).toBool()) << "connected over TCP, not through the socket";

    const QString role = test::PgServer::kPasswordRole;
    if (!q.exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'Sommer2027'").arg(role))) {
        ASSERT_TRUE(q.exec(QStringLiteral("ALTER ROLE %1 PASSWORD 'Sommer2027'").arg(role)));
    }
    const QString withoutPassword =
        QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(role, port, database);
    QTemporaryDir home;
    const QByteArray previousHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    EXPECT_FALSE(Database(withoutPassword).isOpen()) << "the role got in without a password";
    QFile pgpass(home.filePath(".pgpass"));
    ASSERT_TRUE(pgpass.open(QIODevice::WriteOnly));
    pgpass.write(
        QStringLiteral("127.0.0.1:%1:%2:%3:Sommer2027\n").arg(port, database, role).toUtf8());
    pgpass.close();
    ASSERT_TRUE(pgpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const Database fromPgpass(withoutPassword);
    EXPECT_TRUE(fromPgpass.isOpen()) << fromPgpass.errorText().toStdString();
    ASSERT_TRUE(pgpass.remove());
    const auto withRolePassword = [&](const char* password) {
        return QString(withoutPassword).replace(role + '@', role + ':' + password + '@');
    };
    const Database fromAddress(withRolePassword("Sommer2027"));
    EXPECT_TRUE(fromAddress.isOpen()) << fromAddress.errorText().toStdString();
    const Database refused(withRolePassword("Winter2026"));
    EXPECT_FALSE(refused.isOpen());
    EXPECT_FALSE(refused.errorText().contains("Winter2026")) << refused.errorText().toStdString();
    qputenv("HOME", previousHome);
}

// A job kept for a server stores its address without the password and waits for that server
// however the address is written later.
TEST(ServerAddressTyping, AKeptJobStoresNoPasswordAndWaitsForTheSameServer) {
    test::TestMachine machine;
    JobRows rows;
    rows.jobNumber = 7;
    rows.job = {{"JobNumber", 7}};
    QString error;
    const QString kept =
        keepPendingRecord(machine.clientDataFolder(),
                          "postgresql://kestro:Geheimwort7@db.example:5433/jobs", rows, &error);
    ASSERT_FALSE(kept.isEmpty()) << error.toStdString();
    EXPECT_FALSE(test::readFile(kept).contains("Geheimwort7"));
    EXPECT_EQ(
        pendingJobCount(machine.clientDataFolder(), "postgresql://kestro@DB.example:5433/jobs"), 1);
    EXPECT_EQ(pendingJobCount(machine.clientDataFolder(), "postgresql://kestro@db.example/jobs"), 0)
        << "another port is another server";
}
