// Ethernet-only switch installs against the simulated switch over real
// sockets on loopback: its web pages over HTTP, its downloads from our TFTP
// servers, and the ping after its restart. Every test runs the install
// through the load dispatcher, as the wizard does.
#include "switch/switch_install.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "app/settings.h"
#include "catalogue/firmware_bundle.h"
#include "catalogue/work_folder_list.h"
#include "engine/load_engine.h"
#include "engine/load_record.h"
#include "net/icmp_echo.h"
#include "sim/bundle_writer.h"
#include "sim/sim_switch.h"
#include "support/scripted_ui.h"
#include "support/test_util.h"
#include "switch/load_dispatch.h"
#include "tftp/tftp_server.h"

namespace fwl::test {
namespace {

constexpr char kUser[] = "admin";
constexpr char kPassword[] = "s3cret:pw";
constexpr char kVersion[] = "3_8_1";

// Whether this process may send ICMP echoes; without it the restarted
// switch is "pinged" through its web port instead.
bool CanPing() {
  static const bool can = IcmpEcho(QStringLiteral("127.0.0.1"), 10, 1000);
  return can;
}

class SwitchInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    folder = dir.path() + "/";
    infoPackage = RandomBytes(700, 9);
    WriteFileOrFail(folder + "switchinfo.tgz", infoPackage);
    for (const char* stem : {"kvimage", "kvimagea", "kvimage9"}) {
      const QString root = QStringLiteral("%1_mums%2").arg(stem, kVersion);
      QString boot = root;
      boot.replace(QLatin1String(stem), QString(stem).replace("kvimage", "kvimageb"));
      images[root] = RandomBytes(40000 + int(images.size()) * 1000, quint32(images.size()) + 1);
      images[boot] = RandomBytes(900, quint32(images.size()) + 50);  // smaller than one block
      WriteFileOrFail(folder + root, images[root]);
      WriteFileOrFail(folder + boot, images[boot]);
    }
    SetSettingInt(kSectionEthOnlyLoad, "ping retry count", 2);
    SetSettingInt(kSectionEthOnlyLoad, "ping timeout ms", 300);

    options.address = QHostAddress(QStringLiteral("127.0.0.1"));
    options.httpPort = FreeTcpPort();
    options.tftpPort = FreeUdpPort();
    options.user = kUser;
    options.password = kPassword;
    options.boardId = "kvni79524";
    options.kvid = "mums";
    options.fetchDelayMs = 5;
    options.restartMs = 100;
    options.tftpTimeoutMs = 200;
    options.tftpRetries = 3;

    settings.httpPort = options.httpPort;
    settings.tftpPort = options.tftpPort;
    settings.tftpBindAddress = QHostAddress(QStringLiteral("127.0.0.1"));
    settings.httpLimits.connectTimeoutMs = 2000;
    settings.httpLimits.transferTimeoutMs = 5000;
    settings.infoPackagePollMs = 100;
    settings.firstStartPollMs = 100;  // 61 polls outlast a slow start on a loaded machine
    settings.secondStartPollMs = 100;
    settings.transferPollMs = 50;
    settings.transferIdleMs = 5000;
    settings.restartPollMs = 50;
    settings.tftpRetransmitMs = 150;
    settings.openBrowser = [this](const QString& url) { browserUrls << url; };
    if (!CanPing()) {
      settings.ping = [this](const QString&, int, int timeoutMs, int) {
        QTcpSocket probe;
        probe.connectToHost(options.address, sw->HttpPort());
        return probe.waitForConnected(timeoutMs);
      };
    }

    job.product = kProductSwitch;
    job.method = kMethodEthernetOnly;
    job.pcAddress = "127.0.0.1";
    job.stationAddress = "127.0.0.1";
    job.subnet = "255.0.0.0";
    job.user = kUser;
    job.password = kPassword;
    job.firmwareFile = folder + QStringLiteral("kvimagea_mums%1").arg(kVersion);

    engine.SetProgressCallback([this](const LoadProgressEvent& e, void*) { progress.push_back(e); },
                               nullptr);
    engine.SetMessageSink([this](const QString& line, void*) { lines << line; }, nullptr);
  }

  void StartSwitch() {
    sw = std::make_unique<SimSwitch>(options);
    QString error;
    ASSERT_TRUE(sw->Start(&error)) << error.toStdString();
  }

  int Load() {
    if (!sw) StartSwitch();
    ScopedUi scoped(&ui);
    return StartLoad(job, engine, [this](const LoadJob& j, WorkFolderList& folders) {
      return InstallSwitchEthernetOnly(j, folders, engine, settings);
    });
  }

  QString Root(const char* stem) const { return QStringLiteral("%1_mums%2").arg(stem, kVersion); }

  // Raw requests the switch received whose request line starts with `start`.
  QList<QByteArray> RequestsStartingWith(const QByteArray& start) const {
    QList<QByteArray> found;
    for (const SimHttpRequest& r : sw->Requests()) {
      if (r.raw.startsWith(start)) found << r.raw;
    }
    return found;
  }

  // Names of the steps announced, and how many steps were reported started.
  QStringList PlanNames() const {
    QStringList names;
    for (const auto& e : progress) {
      if (e.kind == LoadProgressEvent::kPlan) {
        names.clear();
        for (const LoadStep& s : e.steps) names << s.name;
      }
    }
    return names;
  }
  QList<int> StepsStarted() const {
    QList<int> steps;
    for (const auto& e : progress) {
      if (e.kind == LoadProgressEvent::kUpdate && (e.flags & LoadProgressEvent::kStepIndex)) {
        steps << e.stepIndex;
      }
    }
    return steps;
  }
  bool FinalOk() const {
    for (const auto& e : progress) {
      if (e.kind == LoadProgressEvent::kFinal && e.state == kStepStateOk) return true;
    }
    return false;
  }

  QTemporaryDir dir;
  QString folder;
  QByteArray infoPackage;
  QMap<QString, QByteArray> images;
  SimSwitchOptions options;
  SwitchInstallSettings settings;
  std::unique_ptr<SimSwitch> sw;
  LoadJob job;
  LoadEngine engine;
  ScriptedUi ui;
  std::vector<LoadProgressEvent> progress;
  QStringList lines;  // diagnostic lines
  QStringList browserUrls;
};

TEST_F(SwitchInstallTest, BareImagePairIsFetchedCheckedAndTheSwitchComesBack) {
  ASSERT_EQ(Load(), 1) << ui.messageTexts().join('|').toStdString();
  EXPECT_TRUE(ui.messageTexts().isEmpty()) << ui.messageTexts().join('|').toStdString();
  EXPECT_EQ(sw->InfoPackage(), infoPackage);
  ASSERT_EQ(sw->Installs().size(), 1);
  const SimSwitch::Install& install = sw->Installs().front();
  EXPECT_TRUE(install.accepted);
  EXPECT_EQ(install.rootName, Root("kvimagea"));
  EXPECT_EQ(install.root, images[Root("kvimagea")]);
  EXPECT_EQ(install.boot, images[Root("kvimageba")]);
  EXPECT_EQ(sw->Restarts(), 1);
  EXPECT_EQ(sw->FwRev(), "3.8.1");

  EXPECT_EQ(PlanNames(), QStringList({"Transfer filesystem image", "Transfer boot image",
                                      "Wait for switch to perform upgrade"}));
  EXPECT_EQ(StepsStarted(), QList<int>({0, 1, 2}));
  EXPECT_TRUE(FinalOk());
  for (const auto& e : progress) {
    if (e.kind == LoadProgressEvent::kPlan) {
      EXPECT_EQ(e.steps[0].byteCount, images[Root("kvimagea")].size());
      EXPECT_EQ(e.steps[1].byteCount, images[Root("kvimageba")].size());
      EXPECT_EQ(e.steps[0].blink, 0);
      EXPECT_EQ(e.steps[2].blink, 1);
    }
  }
}

TEST_F(SwitchInstallTest, RequestsGoOutByteForByte) {
  job.gateway.clear();
  ASSERT_EQ(Load(), 1) << ui.messageTexts().join('|').toStdString();
  const QByteArray headers =
      "Accept: */*\r\nUser-Agent: HttpCall\r\nAccept-Language: en-us\r\n"
      "Authorization: Basic YWRtaW46czNjcmV0OnB3\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n";
  const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(options.httpPort) + "\r\n";

  const auto update = RequestsStartingWith("POST ");
  ASSERT_EQ(update.size(), 1);
  EXPECT_EQ(update[0], "POST /cgi-bin/updcommit.cgi HTTP/1.0\r\n" + headers + host +
                           "Content-Length: 34\r\n\r\ntftp=127.0.0.1&file=switchinfo.tgz");
  // The information page: to identify the switch, and once more after its
  // restart to see which firmware it runs.
  const auto info = RequestsStartingWith("GET /%2fcgi%2dbin%2fgetinfo%2ecgi HTTP/1.0\r\n");
  ASSERT_EQ(info.size(), 2);
  EXPECT_EQ(info[0], "GET /%2fcgi%2dbin%2fgetinfo%2ecgi HTTP/1.0\r\n" + headers + host + "\r\n");
  EXPECT_EQ(info[1], info[0]);
  EXPECT_EQ(sw->Requests().last().raw, info[1]);
  EXPECT_EQ(RequestsStartingWith("GET /cgi%2dbin%2frmtconf%2ecgi HTTP/1.0\r\n" + headers).size(),
            1);
  // An empty gateway still goes out as an empty value.
  const QByteArray install =
      "GET /cgi-bin/perform_fwinstall.cgi?ipaddr=127.0.0.1&netmask=255.0.0.0&serverip=127.0.0.1"
      "&gatewayip=&bootimage=kvimageba_mums3_8_1&rootimage=kvimagea_mums3_8_1 HTTP/1.0\r\n";
  EXPECT_EQ(RequestsStartingWith(install + headers).size(), 1);
  EXPECT_EQ(sw->Requests().size(), 5);
}

TEST_F(SwitchInstallTest, EachBoardGetsItsOwnImagePairWhicheverVariantWasChosen) {
  struct Case {
    const char* board;
    const char* root;
    const char* boot;
  };
  const Case cases[] = {{"kvni855t", "kvimage", "kvimageb"},
                        {"KORVID KVNI855T", "kvimage", "kvimageb"},
                        {"kvni79524", "kvimagea", "kvimageba"},
                        {"KORVID KVNI9260", "kvimage9", "kvimageb9"}};
  for (const Case& c : cases) {
    for (const char* chosen : {"kvimage", "kvimagea", "kvimage9"}) {
      SCOPED_TRACE(std::string(c.board) + " chosen " + chosen);
      options.boardId = c.board;
      sw.reset();
      progress.clear();
      job.firmwareFile = folder + Root(chosen);
      ASSERT_EQ(Load(), 1) << ui.messageTexts().join('|').toStdString();
      ASSERT_EQ(sw->Installs().size(), 1);
      EXPECT_EQ(sw->Installs()[0].rootName, Root(c.root));
      EXPECT_EQ(sw->Installs()[0].bootName, Root(c.boot));
      EXPECT_EQ(sw->Installs()[0].boot, images[Root(c.boot)]);
      EXPECT_TRUE(sw->Installs()[0].accepted);
      // The record names the images the switch fetched, not the file chosen.
      QJsonObject record;
      ASSERT_TRUE(ReadLoadRecord(LastLoadRecordPath(), record));
      const QJsonArray files = record["firmware"].toArray();
      ASSERT_EQ(files.size(), 3);
      EXPECT_EQ(files[0].toObject()["path"].toString(), folder + Root(chosen));
      for (const auto& [i, name] : {std::pair{1, Root(c.root)}, std::pair{2, Root(c.boot)}}) {
        const QJsonObject f = files[i].toObject();
        EXPECT_EQ(QFileInfo(f["path"].toString()).fileName(), name);
        EXPECT_EQ(f["size"].toInt(), images[name].size());
        EXPECT_EQ(f["sha256"].toString(),
                  QCryptographicHash::hash(images[name], QCryptographicHash::Sha256).toHex());
      }
    }
  }
}

TEST_F(SwitchInstallTest, MissingImagesForTheBoardAreNamed) {
  options.boardId = "kvni9260";
  QFile::remove(folder + Root("kvimageb9"));
  EXPECT_EQ(Load(), -1);
  EXPECT_EQ(ui.messageTexts(),
            QStringList("The hardware type does not match the selected firmware file. The "
                        "following files are required by the hardware type and could not be "
                        "found:\n\nkvimageb9_mums3_8_1\n"));
  EXPECT_TRUE(sw->Installs().isEmpty());
}

TEST_F(SwitchInstallTest, ImagesInsideAnArchive) {
  options.boardId = "kvni855t";
  QTemporaryDir pack;
  for (const QString& name :
       {Root("kvimage"), Root("kvimageb"), QStringLiteral("switchinfo.tgz")}) {
    QFile::copy(folder + name, pack.path() + "/" + name);
  }
  const QString archive = dir.path() + "/package.tar";
  ASSERT_TRUE(
      PackArchive(archive, {Root("kvimage"), Root("kvimageb"), "switchinfo.tgz"}, pack.path()));
  job.firmwareFile = archive;
  ASSERT_EQ(Load(), 1) << ui.messageTexts().join('|').toStdString();
  ASSERT_EQ(sw->Installs().size(), 1);
  EXPECT_EQ(sw->Installs()[0].root, images[Root("kvimage")]);
  EXPECT_EQ(sw->Installs()[0].boot, images[Root("kvimageb")]);
  EXPECT_EQ(sw->InfoPackage(), infoPackage);
}

TEST_F(SwitchInstallTest, ArchiveAndNameFailuresLocateNothing) {
  const QString garbage = dir.path() + "/broken.tgz";
  WriteFileOrFail(garbage, "not an archive at all");
  job.firmwareFile = garbage;
  EXPECT_EQ(Load(), 0);
  EXPECT_EQ(ui.messageTexts(), QStringList("Unable to read or extract archive " + garbage));

  const QString other = dir.path() + "/firmware_image";
  WriteFileOrFail(other, "x");
  job.firmwareFile = other;
  EXPECT_EQ(Load(), 0);
  EXPECT_EQ(ui.messageTexts().mid(1), QStringList("Unable to locate all required image files."));
  EXPECT_TRUE(sw->Requests().isEmpty());
}

class SwitchBundleTest : public SwitchInstallTest {
 protected:
  QString WriteBundle(const QString& oem, bool withInfo) {
    sim::BundleWriter writer(kBundleSwitch, kVersion, oem);
    const quint32 sections[] = {kTagCpuA, kTagCpuB, kTagCpuC};
    for (int i = 0; i < 3; ++i) {
      const int d = writer.Directory(sim::BundleWriter::kRoot, sections[i]);
      sectionBoot[i] = RandomBytes(3000 + i, quint32(100 + i));
      sectionRoot[i] = RandomBytes(30000 + i, quint32(200 + i));
      writer.AddFile(d, kTagImageBoot, "imageb", "ImageB", sectionBoot[i]);
      writer.AddFile(d, kTagImage, "image", "Image", sectionRoot[i]);
    }
    if (withInfo) {
      const int none = writer.Directory(sim::BundleWriter::kRoot, kTagCpuNone);
      writer.AddFile(none, kTagNoImage, "switchinfo.tgz", "switchinfo.tgz", infoPackage);
    }
    const QString path = dir.path() + "/bundle/switch.fwb";
    QDir().mkpath(dir.path() + "/bundle");
    EXPECT_TRUE(writer.WriteTo(path));
    return path;
  }

  // fwb work folders left in the temporary folder.
  QStringList WorkFolders() const {
    return QDir(QDir::tempPath()).entryList({"fwb*"}, QDir::Dirs | QDir::NoDotAndDotDot);
  }

  QByteArray sectionBoot[3];
  QByteArray sectionRoot[3];
};

TEST_F(SwitchBundleTest, MatchingBrandGetsItsBoardSectionAndTheWorkFolderGoes) {
  options.kvid = "mums.ACME";
  options.boardId = "KORVID KVNI9260";
  job.firmwareFile = WriteBundle("ACME", true);
  const QStringList before = WorkFolders();
  ASSERT_EQ(Load(), 1) << ui.messageTexts().join('|').toStdString();
  ASSERT_EQ(sw->Installs().size(), 1);
  const SimSwitch::Install& install = sw->Installs()[0];
  EXPECT_EQ(install.bootName, "imageb");
  EXPECT_EQ(install.rootName, "image");
  EXPECT_EQ(install.boot, sectionBoot[2]);
  EXPECT_EQ(install.root, sectionRoot[2]);
  EXPECT_EQ(sw->InfoPackage(), infoPackage);
  // The record keeps the images taken out of the bundle, which are gone now.
  QJsonObject record;
  ASSERT_TRUE(ReadLoadRecord(LastLoadRecordPath(), record));
  const QJsonArray files = record["firmware"].toArray();
  ASSERT_EQ(files.size(), 3);
  EXPECT_EQ(files[1].toObject()["sha256"].toString(),
            QCryptographicHash::hash(sectionRoot[2], QCryptographicHash::Sha256).toHex());
  EXPECT_EQ(files[2].toObject()["size"].toInt(), sectionBoot[2].size());
  EXPECT_EQ(WorkFolders(), before);
}

TEST_F(SwitchBundleTest, ForeignBrandIsRefused) {
  options.kvid = "mums.OTHER";
  job.firmwareFile = WriteBundle("ACME", true);
  EXPECT_EQ(Load(), -2);
  EXPECT_EQ(ui.messageTexts(), QStringList("This is not a ACME switch!"));
  // A switch whose identity carries no brand at all is refused the same way.
  options.kvid = "mums";
  sw.reset();
  EXPECT_EQ(Load(), -2);
  EXPECT_EQ(ui.messageTexts().mid(1), QStringList("This is not a ACME switch!"));
  // The maker's own bundle (no OEM word) fits any switch.
  job.firmwareFile = WriteBundle(QString(), true);
  sw.reset();
  EXPECT_EQ(Load(), 1) << ui.messageTexts().join('|').toStdString();
}

TEST_F(SwitchBundleTest, WithoutItsInformationPackageOnlyAnIdentifiedSwitchLoads) {
  job.firmwareFile = WriteBundle(QString(), false);
  EXPECT_EQ(Load(), -1);
  EXPECT_EQ(ui.messageTexts().last(),
            "Unable to retrieve current firmware version. Make sure the switch is running 3.7 or "
            "higher, and that switchinfo.tgz is available in the firmware directory.");
  EXPECT_TRUE(sw->Installs().isEmpty());

  options.infoInstalled = true;  // the information page exists already
  sw.reset();
  EXPECT_EQ(Load(), 1) << ui.messageTexts().join('|').toStdString();
  EXPECT_EQ(sw->Installs()[0].boot, sectionBoot[1]);
}

TEST_F(SwitchBundleTest, UnreadableBundle) {
  job.firmwareFile = dir.path() + "/broken.fwb";
  WriteFileOrFail(job.firmwareFile, "FWB?");
  EXPECT_EQ(Load(), -1);
  EXPECT_EQ(ui.messageTexts(), QStringList("Unable to read firmware."));
}

TEST_F(SwitchBundleTest, UnusableTemporaryFolder) {
  job.firmwareFile = WriteBundle(QString(), true);
  WriteFileOrFail(dir.path() + "/plainfile", "x");
  const QByteArray saved = qgetenv("TMPDIR");
  qputenv("TMPDIR", (dir.path() + "/plainfile/tmp").toLocal8Bit());
  const int result = Load();
  qputenv("TMPDIR", saved);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(ui.messageTexts(), QStringList("Your Windows temporary directory is set improperly."));
  EXPECT_TRUE(sw->Requests().isEmpty());
}

TEST_F(SwitchInstallTest, CredentialsWrongAndEmpty) {
  job.password = "wrong";
  EXPECT_EQ(Load(), -1);
  EXPECT_EQ(ui.messageTexts(),
            QStringList("Unable to communicate / login. Please verify the IP Address and login "
                        "credentials."));
  // Empty credentials still send the header, Base64 of ":".
  job.user.clear();
  job.password.clear();
  EXPECT_EQ(Load(), -1);
  EXPECT_TRUE(sw->Requests().last().raw.contains("\r\nAuthorization: Basic Og==\r\n"));
  // A switch without credentials accepts them.
  options.user.clear();
  options.password.clear();
  sw.reset();
  EXPECT_EQ(Load(), 1) << ui.messageTexts().join('|').toStdString();
}

TEST_F(SwitchInstallTest, IdentificationFailures) {
  struct Case {
    std::function<void(SimSwitchOptions&)> set;
    int result;
    QString message;
  };
  const Case cases[] = {
      {[](SimSwitchOptions& o) { o.fwRev = "3.6.9"; }, -2,
       "The current firmware version running in the switch (3.6.9) does not support "
       "Ethernet-Only firmware loading (3.7 and up is required). Please use the Serial/Ethernet "
       "loading method."},
      {[](SimSwitchOptions& o) { o.fwRev = ""; }, -2,
       "The current firmware version running in the switch () does not support Ethernet-Only "
       "firmware loading (3.7 and up is required). Please use the Serial/Ethernet loading "
       "method."},
      {[](SimSwitchOptions& o) { o.boardId = "kvni9260x"; }, -2,
       "Unknown architecture found kvni9260x."},
      // The package is never fetched: no install on an unidentified switch.
      {[](SimSwitchOptions& o) { o.neverFetchInfo = true; }, -1,
       "Unable to retrieve current firmware version. Make sure the switch is running 3.7 or "
       "higher, and that switchinfo.tgz is available in the firmware directory."},
      {[](SimSwitchOptions& o) { o.pageStatus["cgi-bin/updcommit.cgi"] = 500; }, -1,
       "Unable to communicate / login. Please verify the IP Address and login credentials."},
      {[](SimSwitchOptions& o) { o.pageStatus["cgi-bin/getinfo.cgi"] = 500; }, -1,
       "Unable to communicate / login. Please verify the IP Address and login credentials."},
      {[](SimSwitchOptions& o) { o.pageStatus["cgi-bin/rmtconf.cgi"] = 500; }, -2,
       "Unable to communicate / login. Please verify the IP Address and login credentials."},
  };
  settings.infoPackagePolls = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    SimSwitchOptions o = options;
    c.set(o);
    sw = std::make_unique<SimSwitch>(o);
    QString error;
    ASSERT_TRUE(sw->Start(&error));
    // Exactly this case's one box: the list grows from case to case.
    const qsizetype before = ui.messageTexts().size();
    EXPECT_EQ(Load(), c.result);
    EXPECT_EQ(ui.messageTexts().mid(before), QStringList(c.message));
    EXPECT_TRUE(sw->Installs().isEmpty());
  }
}

TEST_F(SwitchInstallTest, MissingUpdatePageGoesOnWithAnIdentifiedSwitch) {
  options.pageStatus["cgi-bin/updcommit.cgi"] = 404;
  options.infoInstalled = true;
  EXPECT_EQ(Load(), 1);
  EXPECT_EQ(ui.messageTexts(),
            QStringList("The requested file (/cgi-bin/updcommit.cgi) was not found."));
}

TEST_F(SwitchInstallTest, DisabledNetworkLoadingOpensTheSwitchPage) {
  options.networkLoading = false;
  EXPECT_EQ(Load(), -2);
  EXPECT_EQ(ui.messageTexts(),
            QStringList("\"Network firmware loading\" must be enabled to load firmware using "
                        "Ethernet only (no serial port).Please enable this feature or choose the "
                        "method that includes the use of the serial port."));
  EXPECT_EQ(
      browserUrls,
      QStringList(QStringLiteral("http://127.0.0.1:%1/cgi-bin/rmtconf.cgi").arg(options.httpPort)));
  EXPECT_TRUE(sw->Installs().isEmpty());
}

TEST_F(SwitchInstallTest, TftpServersThatCannotStartSayWhy) {
  // Another program holds the port: the information package cannot be
  // served, and the operator is told that, not that the switch is too old.
  options.infoInstalled = true;
  {
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress(QStringLiteral("127.0.0.1")), options.tftpPort));
    EXPECT_EQ(Load(), -1);
    ASSERT_EQ(ui.messageTexts().size(), 1);
    EXPECT_TRUE(ui.messageTexts()[0].startsWith("Failed to start TFTP server.\n"))
        << ui.messageTexts()[0].toStdString();
    EXPECT_TRUE(ui.messageTexts()[0].contains(QString::number(options.tftpPort)));
    EXPECT_TRUE(sw->Requests().isEmpty());
  }
  // The port is taken while the remote configuration is read, after the
  // package was served: the install's own server fails, with its reason.
  QUdpSocket holder;
  int requests = 0;
  settings.httpDisplay = [&](const QString& line) {
    if (line == "Sending request..." && ++requests == 3) {
      EXPECT_TRUE(holder.bind(QHostAddress(QStringLiteral("127.0.0.1")), options.tftpPort));
    }
  };
  sw.reset();
  EXPECT_EQ(Load(), -1);
  ASSERT_EQ(ui.messageTexts().size(), 2);
  EXPECT_TRUE(ui.messageTexts()[1].startsWith("Failed to start TFTP server.\n"));
  EXPECT_EQ(sw->Requests().size(), 3);
  EXPECT_TRUE(sw->Installs().isEmpty());
}

TEST_F(SwitchInstallTest, DownloadsThatFailEndTheLoadAsFailed) {
  struct Case {
    std::function<void(SimSwitchOptions&)> set;
    QStringList messages;
    QList<int> stepsStarted;
  };
  const Case cases[] = {
      {[](SimSwitchOptions& o) { o.neverFetchImages = true; }, {}, {0}},
      {[](SimSwitchOptions& o) { o.loseDownload = 1; }, {}, {0}},
      {[](SimSwitchOptions& o) { o.loseDownload = 2; },
       {"TFTP client lost while waiting for xfer to complete.\n"},
       {0, 1}},
  };
  // Images of several blocks, so a download can go quiet in its middle.
  WriteFileOrFail(folder + Root("kvimageba"), RandomBytes(20000, 77));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messages.join('|').toStdString());
    SimSwitchOptions o = options;
    c.set(o);
    sw = std::make_unique<SimSwitch>(o);
    QString error;
    ASSERT_TRUE(sw->Start(&error));
    progress.clear();
    const int before = int(ui.messageTexts().size());
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(ui.messageTexts().mid(before), c.messages);
    EXPECT_EQ(StepsStarted(), c.stepsStarted);
    EXPECT_FALSE(FinalOk());
    EXPECT_EQ(sw->Restarts(), 0);
  }
}

TEST_F(SwitchInstallTest, SwitchThatNeverAnswersAgainFailsAfterTheRetries) {
  SetSettingInt(kSectionEthOnlyLoad, "ping retry count", 0);
  int pings = 0;
  settings.ping = [&pings](const QString& host, int ttl, int timeoutMs, int bytes) {
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(ttl, 10);
    EXPECT_EQ(timeoutMs, 300);
    EXPECT_EQ(bytes, 32);
    ++pings;
    return false;
  };
  EXPECT_EQ(Load(), 0);
  EXPECT_EQ(pings, 1);
  EXPECT_EQ(StepsStarted(), QList<int>({0, 1, 2}));
  EXPECT_FALSE(FinalOk());

  SetSettingInt(kSectionEthOnlyLoad, "ping retry count", 2);
  pings = 0;
  sw.reset();
  EXPECT_EQ(Load(), 0);
  EXPECT_EQ(pings, 3);
}

TEST_F(SwitchInstallTest, FetchesWhileTheReplyIsHeldOrSideBySideStillLoad) {
  // Images of many blocks, so the second request comes while the first
  // download still runs.
  images[Root("kvimagea")] = RandomBytes(300000, 91);
  images[Root("kvimageba")] = RandomBytes(120000, 92);
  WriteFileOrFail(folder + Root("kvimagea"), images[Root("kvimagea")]);
  WriteFileOrFail(folder + Root("kvimageba"), images[Root("kvimageba")]);
  struct Case {
    bool hold;
    bool overlap;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "hold " << c.hold << " overlap " << c.overlap);
    options.holdInstallReply = c.hold;
    options.overlapFetch = c.overlap;
    sw.reset();
    progress.clear();
    ASSERT_EQ(Load(), 1) << ui.messageTexts().join('|').toStdString();
    EXPECT_TRUE(ui.messageTexts().isEmpty()) << ui.messageTexts().join('|').toStdString();
    ASSERT_EQ(sw->Installs().size(), 1);
    EXPECT_EQ(sw->Installs()[0].root, images[Root("kvimagea")]);
    EXPECT_EQ(sw->Installs()[0].boot, images[Root("kvimageba")]);
    EXPECT_EQ(StepsStarted(), QList<int>({0, 1, 2}));
    EXPECT_TRUE(FinalOk());
    EXPECT_EQ(sw->FwRev(), "3.8.1");
  }
}

TEST_F(SwitchInstallTest, SwitchThatWasNotUpgradedFailsAndSaysWhy) {
  struct Case {
    std::function<void(SimSwitchOptions&)> set;
    QString message;
    QList<int> stepsStarted;
  };
  const Case cases[] = {
      // The boot image twice and never the filesystem image.
      {[](SimSwitchOptions& o) { o.bootTwice = true; },
       "The switch did not fetch the image kvimagea_mums3_8_1.",
       {0}},
      // Both images fetched, but the switch came back on its old firmware.
      {[](SimSwitchOptions& o) { o.stayOld = true; },
       "The switch restarted but still runs firmware 3.7.2.",
       {0, 1, 2}},
      {[](SimSwitchOptions& o) { o.rejectImages = true; },
       "The switch restarted but still runs firmware 3.7.2.",
       {0, 1, 2}},
  };
  settings.secondStartPollMs = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    SimSwitchOptions o = options;
    o.fwRev = "3.7.2";
    c.set(o);
    sw = std::make_unique<SimSwitch>(o);
    QString error;
    ASSERT_TRUE(sw->Start(&error));
    progress.clear();
    const int before = int(ui.messageTexts().size());
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(ui.messageTexts().mid(before), QStringList(c.message));
    EXPECT_EQ(StepsStarted(), c.stepsStarted);
    // The step it stopped at ends as ERROR, for the list to keep showing.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().kind, LoadProgressEvent::kFinal);
    EXPECT_EQ(progress.back().state, kStepStateError);
  }
}

TEST_F(SwitchBundleTest, RevisionAfterTheRestartIsCheckedWhereThePageAnswers) {
  // The bundle's version is 3.8.1; its images carry none in their names.
  job.firmwareFile = WriteBundle(QString(), true);
  options.installedRev = "3.8.1";
  ASSERT_EQ(Load(), 1) << ui.messageTexts().join('|').toStdString();
  EXPECT_TRUE(lines.contains("Switch after its restart: fwRev=3.8.1"))
      << lines.join('|').toStdString();

  options.installedRev = "3.7.9";
  sw.reset();
  EXPECT_EQ(Load(), 0);
  EXPECT_EQ(ui.messageTexts(), QStringList("The switch restarted but still runs firmware 3.7.9."));

  // A page gone after the upgrade is only a line: the ping said it is back.
  options.installedRev.clear();
  sw.reset();
  lines.clear();
  ASSERT_EQ(Load(), 1) << ui.messageTexts().join('|').toStdString();
  EXPECT_TRUE(
      lines.contains("The switch's information page did not answer after its restart; "
                     "its firmware revision was not checked."))
      << lines.join('|').toStdString();
  EXPECT_EQ(ui.messageTexts().size(), 1);
}

TEST_F(SwitchInstallTest, StaleEventsDoNotCountForTheNextInstall) {
  options.neverFetchImages = true;
  StartSwitch();
  ScopedUi scoped(&ui);
  SwitchInstaller installer(engine, settings);
  // Events of an earlier server, arriving while nothing waits: the very
  // transfer ids and files the next install's downloads will have.
  int id = 0;
  for (const QString& name : {Root("kvimagea"), Root("kvimageba")}) {
    for (const int kind : {kTftpEventTransferStarted, kTftpEventTransferComplete}) {
      installer.OnTftpEvent(TftpEvent{kind, QString(), "127.0.0.1", id, folder + name});
    }
    ++id;
  }
  WorkFolderList folders;
  EXPECT_EQ(installer.InstallSwitchEthernetOnly(job, folders), 0);
  EXPECT_EQ(installer.upgradeState(), 1);
}

}  // namespace
}  // namespace fwl::test
