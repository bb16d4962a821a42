// Job records and the job sheet on real database files: prepare job, record job, list loaders,
// and two processes recording into one file at once.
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
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace kestro;
using namespace kestro::jobdb;
using kestro::compose::FileRow;
using kestro::compose::JobSnapshot;

namespace {

const QDate kToday(2026, 12, 6);

QStringList g_jobDbLog;
void keepLogLine(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (QByteArray(context.category).startsWith("kestro.jobdb"))
        g_jobDbLog << text;
}
// The job database's log lines written while `run` runs.
template <class Run> QStringList jobDbLogOf(Run run) {
    g_jobDbLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepLogLine);
    run();
    qInstallMessageHandler(previous);
    return g_jobDbLog;
}

class JobRecords : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        dbPath = dbtest::freshDatabank(GetParam(), machine.root());
        ASSERT_TRUE(createAllTables(dbPath, prompter));
    }

    void addAddress(const QString& table, const QString& numberColumn, int number,
                    const QStringList& texts) {
        dbtest::execSql(dbPath,
                        QStringLiteral("INSERT INTO %1 (%2, Name1, Name2, Name3, Street, plzOrt, "
                                       "Anspr) VALUES (?, ?, ?, ?, ?, ?, ?)")
                            .arg(table, numberColumn),
                        {number, texts.value(0), texts.value(1), texts.value(2), texts.value(3),
                         texts.value(4), texts.value(5)});
    }

    MasterData richMaster() const {
        MasterData m;
        m.name = QStringLiteral("Müller & Söhne GmbH");
        m.street = QStringLiteral("Hauptstraße 5");
        m.plz = QStringLiteral("80331 München");
        m.contact = QStringLiteral("Jörg Weiß");
        m.mobile = QStringLiteral("0171 1234567");
        m.fax = QStringLiteral("089 123-45");
        m.phone = QStringLiteral("089 123-0");
        m.email = QStringLiteral("info@mueller.example");
        m.costCentre = QStringLiteral("KST-4711");
        m.taxNumber = QStringLiteral("143/123/45678");
        return m;
    }

    QString sheetPath() const {
        return machine.clientDataFolder() + QStringLiteral("/JobDaten.txt");
    }
    PrepareResult prepare(JobStore& store, const JobSnapshot& job, const MasterData& master,
                          const QString& time = QStringLiteral("101530")) {
        return store.prepareJob(job, master, time, kToday, machine.clientDataFolder(), prompter);
    }
    PrepareResult prepare(const JobSnapshot& job, const MasterData& master,
                          const QString& time = QStringLiteral("101530")) {
        Database db(dbPath);
        JobStore store(db);
        return prepare(store, job, master, time);
    }

    test::TestMachine machine;
    ScriptedPrompter prompter;
    QString dbPath;
};

JobSnapshot richJob() {
    JobSnapshot job;
    job.project = QStringLiteral("4 | Neubau");
    job.delivery = QStringLiteral("1 | Baustelle Nord");
    job.deadlineDate = QDate(2026, 12, 24);
    job.deadlineTime = QStringLiteral("10 : 00");
    job.remarks = QStringLiteral("Bitte falzen – und 😀 dazu");
    job.files = {
        {"1", "plan.pdf", "3", "farbig", "heften", "", "", "/home/anna/plan.pdf"},
        {"2", "Übersicht Süd.pdf", "1", "sw", "", "lochen", "falzen",
         "/home/anna/Übersicht Süd.pdf"},
        {"3", "Grundriß.tif", "12", "farbig", "laminieren", "", "", "/home/anna/Grundriß.tif"},
    };
    return job;
}

INSTANTIATE_TEST_SUITE_P(BothEngines, JobRecords, dbtest::bothEngines(), dbtest::engineName);

} // namespace

TEST_P(JobRecords, RichJobSheetMatchesTheExpectedBytes) {
    dbtest::execSql(dbPath,
                    QStringLiteral("INSERT INTO JobDaten (JobNumber) VALUES (10), (7), (0)"));
    addAddress(QStringLiteral("Projekte"), QStringLiteral("ProNumber"), 4,
               {"Neubau  ", "Halle 3", "", "", "", "Meier"});
    addAddress(QStringLiteral("LieferAdr"), QStringLiteral("LiefNumber"), 1,
               {"Baustelle Nord", "Tor 2", "", "Am Ring 1", "12345 Berlin", "Łukasz Wiśniewski"});
    const PrepareResult r = prepare(richJob(), richMaster());
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.job->jobNumber, 11);
    EXPECT_EQ(r.job->project.name1, QStringLiteral("Neubau"));
    EXPECT_EQ(r.job->delivery.contact, QStringLiteral("Łukasz Wiśniewski"));
    EXPECT_EQ(r.job->sheetPath, sheetPath());
    EXPECT_EQ(test::readFile(sheetPath()), dbtest::expectedFile(QStringLiteral("sheet_rich.txt")));
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_P(JobRecords, PlainJobOnAnEmptyDatabaseReplacesTheOldSheet) {
    machine.writeFile(QStringLiteral("appdata/Varnholt/KestroFTP-Client/JobDaten.txt"),
                      QByteArray(5000, 'x'));
    JobSnapshot job;
    job.project = QStringLiteral("frei eingegeben");
    job.deadlineDate = QDate(2027, 1, 7);
    job.deadlineTime = QStringLiteral("Sofort");
    job.files = {{"1", "a.pdf", "1", "sw", "", "", "", "/tmp/a.pdf"}};
    const PrepareResult r = prepare(job, MasterData{}, QStringLiteral("080005"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.job->jobNumber, 1);
    EXPECT_TRUE(r.job->project.isEmpty());
    EXPECT_EQ(test::readFile(sheetPath()), dbtest::expectedFile(QStringLiteral("sheet_plain.txt")));
    EXPECT_TRUE(prompter.shown.empty()) << "a text without \" | \" looks nothing up";
}

TEST_P(JobRecords, ProjectWithoutNameAndSparseDeliveryAddress) {
    dbtest::execSql(dbPath, QStringLiteral("INSERT INTO JobDaten (JobNumber) VALUES (10)"));
    addAddress(QStringLiteral("Projekte"), QStringLiteral("ProNumber"), 5,
               {"", "Halle 7", "", "", "", "Kurz"});
    addAddress(QStringLiteral("LieferAdr"), QStringLiteral("LiefNumber"), 3, {"Lager"});
    JobSnapshot job;
    job.project = QStringLiteral("5 | ");
    job.delivery = QStringLiteral("3 | Lager");
    job.deadlineDate = QDate(2027, 2, 1);
    job.deadlineTime = QStringLiteral("14 : 30");
    job.remarks = QStringLiteral("Express");
    job.files = {{"1", "Dvořák Čelo.pdf", "2", "farbig", "heften", "lochen", "falzen", "/x"},
                 {"2", "Maße.dwg", "5", "sw", "", "", "", "/y"}};
    ASSERT_TRUE(prepare(job, richMaster(), QStringLiteral("235959")).ok());
    EXPECT_EQ(test::readFile(sheetPath()),
              dbtest::expectedFile(QStringLiteral("sheet_project_without_name.txt")));
}

TEST_P(JobRecords, VanishedProjectAndAddressAreReportedAndLeftOut) {
    const PrepareResult r = prepare(richJob(), richMaster());
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.job->delivery.isEmpty());
    EXPECT_TRUE(r.job->project.isEmpty());
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[0].text,
              QStringLiteral("Es konnte keine Lieferadresse zugewiesen werden!"));
    EXPECT_EQ(prompter.shown[1].text, QStringLiteral("Es konnte kein Projekt zugewiesen werden!"));
    EXPECT_EQ(prompter.shown[0].icon, Prompter::Icon::Critical);
    const QByteArray sheet = test::readFile(sheetPath());
    EXPECT_TRUE(sheet.contains("\r\r\nProjekt:  \r\r\n"));
    EXPECT_FALSE(sheet.contains("Lieferanschrift"));
}

// A sheet that cannot be written (the data folder is a plain file) or a database that cannot
// be queried fails naming what failed, and leaves no old sheet to be sent.
TEST_P(JobRecords, SheetOrDatabaseThatFailsIsNamedAndLeavesNoSheet) {
    machine.writeFile(QStringLiteral("appdata/Varnholt/KestroFTP-Client/JobDaten.txt"), "alt");
    const QString file = machine.writeFile(QStringLiteral("not-a-folder"), "x");
    const QString broken = machine.writeFile(QStringLiteral("broken.mdb"), QByteArray(4096, 'z'));
    const struct {
        QString database, folder, what, named;
    } cases[] = {
        {dbPath, file, QStringLiteral("Auftragszettel"), file + QStringLiteral("/JobDaten.txt")},
        {broken, machine.clientDataFolder(), QStringLiteral("Datenbank"), broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        Database db(c.database);
        const PrepareResult r = JobStore(db).prepareJob(
            richJob(), richMaster(), QStringLiteral("1"), kToday, c.folder, prompter);
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.error.contains(c.what)) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(c.named)) << r.error.toStdString();
    }
    EXPECT_FALSE(QFile::exists(sheetPath()));
}

TEST_P(JobRecords, RecordJobWritesTheJobRowAndOneFileRowPerFile) {
    dbtest::execSql(dbPath, QStringLiteral("INSERT INTO FileDaten (LaufNR) VALUES (41), (0)"));
    addAddress(QStringLiteral("LieferAdr"), QStringLiteral("LiefNumber"), 1,
               {"Baustelle Nord", "Tor 2", "", "Am Ring 1", "12345 Berlin", "Łukasz Wiśniewski"});
    Database db(dbPath);
    JobStore store(db);
    const JobSnapshot job = richJob();
    const PrepareResult prepared = prepare(store, job, richMaster());
    ASSERT_TRUE(prepared.ok());
    // A database path longer than the 25 characters of PfadFile is left out, the row stays.
    const RecordResult r =
        store.recordJob(job, richMaster(), *prepared.job, QStringLiteral("101530"), kToday, dbPath);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.firstLaufNr, 42);

    const auto jobs = dbtest::queryRows(
        dbPath,
        QStringLiteral("SELECT JobNumber, Kostenstelle, Projekt, Termin, Termin2, \"user\", "
                       "PCName, Name, SteuerNr, PfadFile, Datum, Uhrzeit, Memo, LieferNr, "
                       "LieferName1, LieferName3, LieferAnspr FROM JobDaten"));
    ASSERT_EQ(jobs.size(), 1);
    const QVariantList& row = jobs[0];
    EXPECT_EQ(row[0].toInt(), 1);
    EXPECT_EQ(row[1].toString(), QStringLiteral("KST-4711"));
    EXPECT_EQ(row[2].toString(), QStringLiteral("4 | Neubau"));
    EXPECT_EQ(row[3].toString(), QStringLiteral("24.12.2026 - 10 : 00"));
    EXPECT_TRUE(row[4].isNull());
    EXPECT_EQ(row[5].toString(), systemUserName());
    EXPECT_EQ(row[6].toString(), systemComputerName());
    EXPECT_EQ(row[7].toString(), QStringLiteral("Müller & Söhne GmbH"));
    EXPECT_EQ(row[8].toString(), QStringLiteral("143/123/45678"));
    if (GetParam() == Engine::Postgres)
        EXPECT_EQ(row[9].toString(), QStringLiteral("127.0.0.1/") + dbPath.section('/', -1))
            << "a server is named by its host and database";
    else
        EXPECT_TRUE(row[9].isNull()) << "path too long for PfadFile";
    EXPECT_EQ(row[10].toString(), QStringLiteral("06.12.26"));
    EXPECT_EQ(row[11].toString(), QStringLiteral("101530"));
    EXPECT_EQ(row[12].toString(), QStringLiteral("Bitte falzen – und 😀 dazu"))
        << "the database keeps the real text";
    EXPECT_EQ(row[13].toString(), QStringLiteral("1"));
    EXPECT_EQ(row[14].toString(), QStringLiteral("Baustelle Nord"));
    EXPECT_TRUE(row[15].isNull());
    EXPECT_EQ(row[16].toString(), QStringLiteral("Łukasz Wiśniewski"));

    const auto files = dbtest::queryRows(
        dbPath,
        QStringLiteral("SELECT LaufNR, JobNumber, FileNumber, Filename, FilePath, FileTitel, "
                       "Anzahl, Color, Verarbeitung1, Verarbeitung2, Verarbeitung3, Datum "
                       "FROM FileDaten WHERE JobNumber = 1 ORDER BY rowid"));
    ASSERT_EQ(files.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(files[i][0].toInt(), 42 + i);
        EXPECT_EQ(files[i][2].toInt(), i + 1);
        EXPECT_TRUE(files[i][5].isNull());
        EXPECT_EQ(files[i][11].toString(), QStringLiteral("06.12.2026"));
    }
    EXPECT_EQ(files[1][3].toString(), QStringLiteral("Übersicht Süd.pdf"));
    EXPECT_EQ(files[1][4].toString(), QStringLiteral("/home/anna/Übersicht Süd.pdf"));
    EXPECT_EQ(files[2][6].toInt(), 12);
    EXPECT_TRUE(files[0][9].isNull()) << "empty processing step 2 is stored as Null";
    EXPECT_EQ(files[1][9].toString(), QStringLiteral("lochen"));

    EXPECT_EQ(store.nextJobNumber(), 2);
    EXPECT_EQ(store.nextLaufNr(), 45);
}

TEST_P(JobRecords, SecondJobWithoutDeliveryAddressStoresNone) {
    addAddress(QStringLiteral("LieferAdr"), QStringLiteral("LiefNumber"), 1, {"Baustelle Nord"});
    Database db(dbPath);
    JobStore store(db);
    JobSnapshot job = richJob();
    job.project.clear();
    auto first = prepare(store, job, richMaster(), "1");
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(store.recordJob(job, richMaster(), *first.job, "1", kToday, "/j.mdb").ok);
    job.delivery = QStringLiteral("keine");
    auto second = prepare(store, job, richMaster(), "2");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.job->jobNumber, 2);
    ASSERT_TRUE(store.recordJob(job, richMaster(), *second.job, "2", kToday, "/j.mdb").ok);
    EXPECT_FALSE(test::readFile(sheetPath()).contains("Baustelle"));
    const auto rows = dbtest::queryRows(
        dbPath, QStringLiteral("SELECT LieferNr, LieferName1 FROM JobDaten ORDER BY rowid"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0][1].toString(), QStringLiteral("Baustelle Nord"));
    EXPECT_TRUE(rows[1][0].isNull());
    EXPECT_TRUE(rows[1][1].isNull());
}

TEST(LabelNumber, ReadsTheLeadingNumberBeforeTheSeparator) {
    EXPECT_EQ(labelNumber(QStringLiteral("12 | Müller")), 12);
    EXPECT_EQ(labelNumber(QStringLiteral("12abc | x")), 12);
    EXPECT_EQ(labelNumber(QStringLiteral("abc | x")), 0);
    EXPECT_EQ(labelNumber(QStringLiteral("1 | a | b")), 1);
    EXPECT_FALSE(labelNumber(QStringLiteral("12|Müller")).has_value());
    EXPECT_FALSE(labelNumber(QString()).has_value());
}

TEST(SystemNames, FollowTheTwoHundredCharacterRule) {
    EXPECT_EQ(systemNameText(QByteArray("  anna  ")), QStringLiteral("anna"));
    EXPECT_EQ(systemNameText(QByteArray("anna\0rest", 9)), QStringLiteral("anna"));
    EXPECT_EQ(systemNameText(QByteArray(300, 'x')).size(), 200);
}

TEST_P(JobRecords, ListsSkipNumberZeroAndSortByTheFlag) {
    Database missing(machine.path(QStringLiteral("none.mdb")));
    EXPECT_TRUE(loadProjectLabels(missing, QStringLiteral("1")).isEmpty()) << "no file";
    EXPECT_TRUE(loadDeliveryLabels(Database(dbPath)).isEmpty()) << "empty table";
    addAddress(QStringLiteral("Projekte"), QStringLiteral("ProNumber"), 3, {"Zeppelin  "});
    addAddress(QStringLiteral("Projekte"), QStringLiteral("ProNumber"), 1, {"Ölmühle"});
    addAddress(QStringLiteral("Projekte"), QStringLiteral("ProNumber"), 0, {"ohne Nummer"});
    addAddress(QStringLiteral("Projekte"), QStringLiteral("ProNumber"), 2, {"anbau"});
    addAddress(QStringLiteral("LieferAdr"), QStringLiteral("LiefNumber"), 7, {"Lager"});
    addAddress(QStringLiteral("LieferAdr"), QStringLiteral("LiefNumber"), 2, {});
    Database db(dbPath);
    const QStringList byNumber{"1 | Ölmühle", "2 | anbau", "3 | Zeppelin"};
    EXPECT_EQ(loadProjectLabels(db, QString()), byNumber);
    EXPECT_EQ(loadProjectLabels(db, QStringLiteral("0")), byNumber);
    EXPECT_EQ(loadProjectLabels(db, QStringLiteral("1")),
              (QStringList{"2 | anbau", "1 | Ölmühle", "3 | Zeppelin"}));
    EXPECT_EQ(loadDeliveryLabels(db), (QStringList{"2 | ", "7 | Lager"}));
}

TEST_P(JobRecords, TwoProcessesRecordingAtOnceLoseNothing) {
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/jobdb_helper");
    QProcess a;
    QProcess b;
    a.start(helper, {QStringLiteral("record"), dbPath, QStringLiteral("40"), QStringLiteral("a")});
    b.start(helper, {QStringLiteral("record"), dbPath, QStringLiteral("40"), QStringLiteral("b")});
    ASSERT_TRUE(a.waitForFinished(120000));
    ASSERT_TRUE(b.waitForFinished(120000));
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();

    if (GetParam() == Engine::Sqlite) {
        EXPECT_EQ(
            dbtest::queryRows(dbPath, QStringLiteral("PRAGMA integrity_check"))[0][0].toString(),
            QStringLiteral("ok"));
    }
    EXPECT_EQ(dbtest::rowCount(dbPath, QStringLiteral("JobDaten")), 80);
    EXPECT_EQ(dbtest::rowCount(dbPath, QStringLiteral("FileDaten")), 240);
    const auto lauf = dbtest::queryRows(
        dbPath,
        QStringLiteral("SELECT count(DISTINCT LaufNR), min(LaufNR), max(LaufNR) FROM FileDaten"));
    EXPECT_EQ(lauf[0][0].toInt(), 240);
    EXPECT_EQ(lauf[0][1].toInt(), 1);
    EXPECT_EQ(lauf[0][2].toInt(), 240);
    // Every job's three files sit together under one job number.
    const auto perJob = dbtest::queryRows(
        dbPath, QStringLiteral("SELECT count(*) FROM FileDaten GROUP BY JobNumber, Filename "
                               "HAVING count(*) % 3 <> 0"));
    EXPECT_TRUE(perJob.isEmpty());
}

// Eight processes reserving numbers at the same moment never take the same one, and none
// is turned away while the others keep taking the lock.
TEST_P(JobRecords, ProcessesReservingAtOnceTakeDistinctNumbers) {
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/jobdb_helper");
    std::vector<std::unique_ptr<QProcess>> helpers;
    for (int i = 0; i < 8; ++i) {
        helpers.push_back(std::make_unique<QProcess>());
        helpers.back()->start(helper, {QStringLiteral("reserve"), dbPath, QStringLiteral("150")});
    }
    for (auto& p : helpers) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    const auto numbers = dbtest::queryRows(
        dbPath, QStringLiteral("SELECT count(DISTINCT JobNumber), min(JobNumber), max(JobNumber), "
                               "count(*) FROM JobReserviert"));
    EXPECT_EQ(numbers[0], (QVariantList{1200, 1, 1200, 1200}));
}

// A failed send gives its number back; a recorded job ends its reservation; a number that is
// reserved is never handed out again.
TEST_P(JobRecords, ReservedNumbersAreTakenByOneJobOnly) {
    Database db(dbPath);
    JobStore store(db);
    const JobSnapshot job = richJob();
    const PrepareResult first = prepare(store, job, richMaster());
    const PrepareResult second = prepare(store, job, richMaster());
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first.job->jobNumber, 1);
    EXPECT_EQ(second.job->jobNumber, 2);
    EXPECT_TRUE(store.releaseJobNumber(2)); // the second send failed
    EXPECT_EQ(prepare(store, job, richMaster()).job->jobNumber, 2);
    ASSERT_TRUE(
        store.recordJob(job, richMaster(), *first.job, QStringLiteral("101530"), kToday, dbPath)
            .ok);
    EXPECT_EQ(dbtest::queryRows(dbPath, QStringLiteral("SELECT JobNumber FROM JobReserviert")),
              (QList<QVariantList>{{2}}));
    EXPECT_EQ(store.nextJobNumber(), 3);

    // After the highest number there is, none follows, and the worker is told so.
    QSqlQuery q(db.connection());
    ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO JobReserviert (JobNumber) VALUES (2147483647)")))
        << q.lastError().text().toStdString();
    const PrepareResult last = prepare(store, job, richMaster());
    EXPECT_TRUE(last.notWritable);
    EXPECT_TRUE(last.error.contains(QStringLiteral("höchste mögliche Auftragsnummer 2147483647")))
        << last.error.toStdString();
}

// A database path too long for PfadFile is the same at every job: one log line per run.
TEST_P(JobRecords, ALongDatabasePathIsLoggedOncePerRun) {
    Database db(dbPath);
    JobStore store(db);
    const JobSnapshot job = richJob();
    const QStringList log = jobDbLogOf([&] {
        for (const char* time : {"101530", "101531", "101532"}) {
            const PrepareResult prepared = prepare(store, job, richMaster(), time);
            ASSERT_TRUE(prepared.ok());
            ASSERT_TRUE(store.recordJob(job, richMaster(), *prepared.job, time, kToday, dbPath).ok);
        }
    });
    EXPECT_LE(log.filter(QStringLiteral("PfadFile")).size(), 1) << log.join('\n').toStdString();
}

// An administrator types a server address whose password holds a character the address
// syntax reserves (/ # ? @ %, or a space), or pastes it with a leading blank: the address is
// refused, and the refusal shown to the worker, the address the master-data window shows
// and the log name the fault but never the password.
TEST(ServerAddressTyping, AMistypedAddressNeverShowsItsPassword) {
    for (const char* typed : {"postgresql://kestro:ge/heimwort@127.0.0.1/jobs",
                              "postgresql://kestro:p@geheimwort@127.0.0.1/jobs",
                              "postgresql://kestro:50%geheimwort@127.0.0.1/jobs",
                              "postgresql://kestro:ge#heimwort@127.0.0.1:5432/jobs",
                              "postgresql://kestro:ge heimwort@127.0.0.1/jobs",
                              " postgresql://kestro:geheimwort@127.0.0.1/jobs"}) {
        SCOPED_TRACE(typed);
        bool opened = true;
        QString error;
        const QString log = jobDbLogOf([&] {
                                const Database db(QString::fromUtf8(typed));
                                opened = db.isOpen();
                                error = db.errorText();
                            }).join('\n');
        EXPECT_FALSE(opened);
        EXPECT_FALSE(error.contains(QStringLiteral("heimwort"))) << error.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("heimwort"))) << log.toStdString();
        EXPECT_FALSE(shownDatabank(QString::fromUtf8(typed)).contains(QStringLiteral("heimwort")));
    }
}

// The first start against a new, empty server database checks its version: the log of
// that check names the database without the password of its address.
TEST(ServerAddressTyping, TheVersionCheckOfANewServerLogsNoPassword) {
    QString address = dbtest::freshDatabank(Engine::Postgres, {});
    ASSERT_FALSE(address.isEmpty());
    // The test server trusts every login: the password only travels in the address.
    address.replace(QStringLiteral("kestro@"), QStringLiteral("kestro:Geheimwort7@"));
    bool current = true;
    const QString log = jobDbLogOf([&] { current = versionMatches(address); }).join('\n');
    EXPECT_FALSE(current);
    EXPECT_FALSE(log.contains(QStringLiteral("Geheimwort7"))) << log.toStdString();
}

// The administrator demands an encrypted line (sslmode=require) and the server offers none:
// the connection must not go ahead in clear text as if the demand had not been written.
TEST(ServerAddressTyping, ARequiredEncryptedLineIsNotDroppedSilently) {
    const QString address = dbtest::freshDatabank(Engine::Postgres, {});
    ASSERT_FALSE(address.isEmpty());
    ASSERT_TRUE(Database(address).isOpen()) << "the plain address must work";
    const Database db(address + QStringLiteral("?sslmode=require"));
    EXPECT_FALSE(db.isOpen()) << "opened in clear text although the address requires TLS";
}

// A workstation keeps its connection open the whole working day, and the server is restarted
// in between (an update, the night's maintenance, a firewall that ends idle lines). The next
// job is looked up and recorded as before, not refused until the worker restarts the program.
class JobRecordsOnServer : public JobRecords {};
INSTANTIATE_TEST_SUITE_P(Server, JobRecordsOnServer, ::testing::Values(Engine::Postgres),
                         dbtest::engineName);

TEST_P(JobRecordsOnServer, AJobAfterTheServerWasRestartedIsRecorded) {
    Database db(dbPath);
    JobStore store(db);
    const JobSnapshot job = richJob();
    auto send = [&](const char* time) {
        const PrepareResult prepared = prepare(store, job, richMaster(), time);
        if (!prepared.ok())
            return QStringLiteral("refused: ") + prepared.error;
        const RecordResult recorded =
            store.recordJob(job, richMaster(), *prepared.job, time, kToday, dbPath);
        return recorded.ok ? QString() : QStringLiteral("not recorded: ") + recorded.error;
    };
    ASSERT_TRUE(send("081500").isEmpty());
    test::PgServer* server = test::PgServer::shared();
    ASSERT_TRUE(server);
    server->stop();
    ASSERT_TRUE(server->start());
    const QString after = send("141500");
    EXPECT_TRUE(after.isEmpty()) << "the job after the restart was " << after.toStdString();
    EXPECT_EQ(dbtest::rowCount(dbPath, QStringLiteral("JobDaten")), 2);
}

// On the server's own machine the administrator names the folder of its Unix socket as the
// host, percent-encoded; the connection then goes through that socket, not over TCP.
TEST(ServerAddressTyping, AUnixSocketFolderAsHostConnectsThroughTheSocket) {
    const QString address = dbtest::freshDatabank(Engine::Postgres, {});
    ASSERT_FALSE(address.isEmpty());
    QString folder;
    {
        const Database tcp(address);
        QSqlQuery q(tcp.connection());
        ASSERT_TRUE(q.exec(QStringLiteral("SHOW unix_socket_directories")) && q.next());
        folder = q.value(0).toString().section(QLatin1Char(','), 0, 0).trimmed();
    }
    const QString port = address.section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0);
    const QString database = address.section(QLatin1Char('/'), -1);
    const QString viaSocket =
        QStringLiteral("postgresql://kestro@%1:%2/%3")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(folder)), port, database);
    const Database db(viaSocket);
    ASSERT_TRUE(db.isOpen()) << viaSocket.toStdString() << ": " << db.errorText().toStdString();
    QSqlQuery q(db.connection());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT inet_server_addr() IS NULL")) && q.next());
    EXPECT_TRUE(q.value(0).toBool()) << "connected over TCP, not through the socket";
}

// A company's server asks for a password. Without one in the address it comes from the
// worker's ~/.pgpass, as the README tells administrators to keep it; written into the
// address it works too; a wrong one is refused without being shown.
TEST(ServerAddressTyping, APasswordComesFromPgpassOrFromTheAddress) {
    const QString address = dbtest::freshDatabank(Engine::Postgres, {});
    ASSERT_FALSE(address.isEmpty());
    const QString role = QString::fromLatin1(test::PgServer::kPasswordRole);
    {
        const Database admin(address);
        QSqlQuery q(admin.connection());
        if (!q.exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'Sommer2027'").arg(role))) {
            ASSERT_TRUE(q.exec(QStringLiteral("ALTER ROLE %1 PASSWORD 'Sommer2027'").arg(role)))
                << q.lastError().text().toStdString();
        }
    }
    const QString port = address.section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0);
    const QString database = address.section(QLatin1Char('/'), -1);
    const QString withoutPassword =
        QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(role, port, database);

    QTemporaryDir home;
    const QByteArray previousHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const Database noPassword(withoutPassword);
    EXPECT_FALSE(noPassword.isOpen()) << "the server let the role in without a password";

    QFile pgpass(home.filePath(QStringLiteral(".pgpass")));
    ASSERT_TRUE(pgpass.open(QIODevice::WriteOnly));
    pgpass.write(
        QStringLiteral("127.0.0.1:%1:%2:%3:Sommer2027\n").arg(port, database, role).toUtf8());
    pgpass.close();
    ASSERT_TRUE(pgpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const Database fromPgpass(withoutPassword);
    EXPECT_TRUE(fromPgpass.isOpen()) << fromPgpass.errorText().toStdString();
    ASSERT_TRUE(pgpass.remove());

    QString inAddress = withoutPassword;
    inAddress.replace(role + QLatin1Char('@'), role + QStringLiteral(":Sommer2027@"));
    const Database fromAddress(inAddress);
    EXPECT_TRUE(fromAddress.isOpen()) << fromAddress.errorText().toStdString();

    QString wrong = withoutPassword;
    wrong.replace(role + QLatin1Char('@'), role + QStringLiteral(":Winter2026@"));
    const Database refused(wrong);
    EXPECT_FALSE(refused.isOpen());
    EXPECT_FALSE(refused.errorText().contains(QStringLiteral("Winter2026")))
        << refused.errorText().toStdString();
    qputenv("HOME", previousHome);
}

// An option the program does not pass on is refused by name, not dropped.
TEST(ServerAddressTyping, AnUnknownOptionIsRefusedByName) {
    const Database db(QStringLiteral("postgresql://kestro@127.0.0.1/jobs?sslmod=require"));
    EXPECT_FALSE(db.isOpen());
    EXPECT_TRUE(db.errorText().contains(QStringLiteral("„sslmod“")))
        << db.errorText().toStdString();
}

// A delivered job kept for a server keeps the address without its password in its file, and
// waits for that server however the address is written later.
TEST(ServerAddressTyping, AKeptJobStoresNoPasswordAndWaitsForTheSameServer) {
    test::TestMachine machine;
    JobRows rows;
    rows.jobNumber = 7;
    rows.job = {{QStringLiteral("JobNumber"), 7}};
    QString error;
    const QString kept = keepPendingRecord(
        machine.clientDataFolder(),
        QStringLiteral("postgresql://kestro:Geheimwort7@db.example:5433/jobs"), rows, &error);
    ASSERT_FALSE(kept.isEmpty()) << error.toStdString();
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("Geheimwort7"));
    EXPECT_EQ(pendingJobCount(machine.clientDataFolder(),
                              QStringLiteral("postgresql://kestro@DB.example:5433/jobs")),
              1);
    EXPECT_EQ(pendingJobCount(machine.clientDataFolder(),
                              QStringLiteral("postgresql://kestro@db.example/jobs")),
              0)
        << "another port is another server";
}
