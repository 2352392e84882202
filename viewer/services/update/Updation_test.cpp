// The update run against a loopback update server: a registry signed in the test with a
// DSTU 4145 test key, files fetched, hash-checked, copied, started or announced; a registry
// whose signature fails, files that are missing or changed, settings and revisions files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "core/x509/ZeX509_testkit.h"
#include "loggrab/LogGrabber.h"
#include "update/Updation.h"
#include "update/WinHTTP.h"
#include "update/test_http_peer.h"
#include "zelrtl2/files.h"
#include "zelrtl2/ini.h"
#include "zex/cfg_macro.h"
#include "zex/digest.h"
#include "zex/xml_parser.h"
#include "zex/xml_signer.h"

using namespace zextest;
namespace fs = std::filesystem;

namespace {

// Drives the update code end to end against an HTTP peer inside the test process. The fixture
// points the all-users folder at a temporary one, publish() signs a registry and fills the map of
// served files, and updateApplication() then runs on the peer's address. Tests judge a run by its
// status, the grabbed log lines, the paths requested and the files left on disk. The served files
// and the request list are shared with the peer's handler under one mutex. Macros, settings values
// and start switches belong to the process, so SetUp and some tests put them back.
constexpr const char* kApp = "zeupdtest";

// A file that is missing or cannot be opened reads as an empty string, so a test that must tell
// absent from empty has to ask fs::exists as well.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces any earlier content. The temporary stream is closed at the end of its statement, so the
// new bytes are in the file when the function returns; the tests that swap a file in the middle of
// a run depend on that.
void writeAll(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Produces the hexadecimal text that goes into a registry's "hesh" attribute. n goes in as the
// room in out and is then taken as the digest length, so the text covers the digest and not the
// whole 64-byte buffer.
std::string g3411Hex(const std::string& data) {
  TCG3411Hash h;
  h.begin();
  h.update(data.data(), data.size());
  h.end();
  uint8_t out[64];
  size_t n = sizeof(out);
  h.getHash(out, &n);
  return bin2hex(out, n).str();
}

// Status and text must match on the same line. An empty part is found at position 0 of any text,
// so the default searches by status alone. The tag is compared as unsigned because failure
// statuses such as C0800026 have the top bit set.
bool logged(const TCLogGrabber& g, uint32_t status, const std::string& part = "") {
  for (int i = 0; i < g.lines().count(); ++i)
    if (static_cast<uint32_t>(g.lines().at(i)->tag()) == status && g.lines().at(i)->str().find(part) != std::string::npos)
      return true;
  return false;
}

// Gives one line per log entry, such as "40800021 text". It is mostly the message of a failed
// check, but the credentials test also searches it for the password, so it must keep the full text
// of each line.
std::string allLines(const TCLogGrabber& g) {
  std::string s;
  for (int i = 0; i < g.lines().count(); ++i)
    s += TCString::format("%08X ", static_cast<uint32_t>(g.lines().at(i)->tag())).str() + g.lines().at(i)->str() + "\n";
  return s;
}

// A file the server offers.
struct Offered {
  // Serves as the XML element name in the registry and as the last part of the address, so it must
  // be a valid XML name.
  std::string name;
  std::string content;
  // Written to the registry in hexadecimal without leading zeros: 10 becomes "A".
  uint32_t revision;
  std::string hash;  // empty: the hash of the content
};

class Update : public ::testing::Test {
 protected:
  // Runs once, before the first fixture is constructed. signer_ is a fixture member and so is
  // built before SetUp, which would be too late a place to start the core.
  static void SetUpTestSuite() { startCore(); }

  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run. TearDown still does, with
    // peer_ empty, where reset() has no effect.
    if (!haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    ASSERT_TRUE(signer_);
    ASSERT_EQ(signer_.selfIssue(), ZEX_OK);
    // A proxy inherited from the environment could take the requests meant for the loopback peer.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    ASSERT_FALSE(dir_.path().empty());
    all_ = dir_.path() + "/all";
    fs::create_directories(all_);
    setenv("ALLUSERSPROFILE", all_.c_str(), 1);
    setenv("PUBLIC", all_.c_str(), 1);
    registerCFGMacro("ALLUSERS", all_.c_str());
    // Macros outlive a test. Removing them makes the next run register the application's name and
    // folders again, under this test's temporary folder instead of the previous one's.
    for (const char* m : {"APPL", "APPLDATA", "APPLDATA_NAME", "XCFG", "PFT", "UPDATES", "PROGRAMDIR", "APPLFILENAME"})
      unregisterCFGMacro(m);
    registerGlobalIntValue("HTTP_TIMEOUT", 5);
    // The signer's certificate, trusted through the settings' extra certificate.
    fs::create_directories(all_ + "/zelmar");
    ASSERT_TRUE(signer_.cert->write((all_ + "/zelmar/signer.cer").c_str()));
    // The value is a bare file name that is looked up under "$ALLUSERS$/zelmar/", where the
    // certificate was just written. Registries signed by signer_ verify only while this key is
    // set.
    settings("extCert", "signer.cer");
    dest_ = dir_.path() + "/dest";
    peer_ = std::make_unique<TestHttpPeer>([this](const std::string& head) { return serve(head); });
  }
  // Members are destroyed in reverse order of declaration, so m_, files_ and served_ would go
  // before peer_, whose handler uses them. Dropping the peer here ends that use while they still
  // exist.
  void TearDown() override { peer_.reset(); }

  // Sets one key of the kApp section and leaves the others alone. The ASSERT leaves only this
  // helper: after a failed write the calling test goes on.
  void settings(const char* key, const char* value) {
    fs::create_directories(all_ + "/zelmar");
    ASSERT_TRUE(WritePrivateProfileString(kApp, key, value, (all_ + "/zelmar/ZeX509Updates.ini").c_str()));
  }
  // This path and the one below hold while APPLDATA_NAME is not registered and the local
  // configuration is off; either of them moves the data folder elsewhere.
  std::string revisionsFile() const { return all_ + "/zelmar/" + kApp + "/" + kApp + "_vers.ini"; }
  std::string updates() const { return all_ + "/zelmar/" + kApp + "/updates"; }
  std::string registryUrl() const { return peer_->base() + "/upd/registry.sxml"; }

  std::string serve(const std::string& head) {
    const size_t sp = head.find(' ');
    // Takes the text between the first two spaces of the request. For "GET /upd/a.txt HTTP/1.1"
    // the spaces are at 3 and 14, so 10 characters from position 4 give "/upd/a.txt".
    const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    std::lock_guard<std::mutex> g(m_);
    // Recorded before the lookup, so requests answered with 404 are listed too.
    served_.push_back(path);
    const auto it = files_.find(path);
    if (it == files_.end()) return TestHttpPeer::reply(404, "Not Found", "");
    return TestHttpPeer::reply(200, "OK", it->second);
  }
  // Returns a copy made under the lock, so a test can compare the list without holding the mutex.
  std::vector<std::string> served() {
    std::lock_guard<std::mutex> g(m_);
    return served_;
  }
  // Replaces the content of a path offered before. Paths from an earlier publish() stay available
  // until they are erased from files_.
  void offer(const std::string& path, const std::string& content) {
    std::lock_guard<std::mutex> g(m_);
    files_[path] = content;
  }

  // Signs a registry with one group of the mode and offers it with the group's files under
  // /upd/. extraGroupAttrs go into the group element.
  std::string publish(const std::string& mode, const std::vector<Offered>& files, const std::string& extraGroupAttrs = "",
                      const std::string& appFiles = "") {
    std::string group = "<g1 dest=\"" + dest_ + "\" mode=\"" + mode + "\" description=\"Група\" " + extraGroupAttrs + ">";
    std::string names;
    for (const auto& f : files) {
      // A hash given by the test goes into the registry as it is while the real content is still
      // served, which is how a file that fails its hash check is made.
      const std::string hash = f.hash.empty() ? g3411Hex(f.content) : f.hash;
      group += "<" + f.name + " hesh=\"" + hash + "\" revision=\"" + TCString::format("%X", f.revision).str() + "\"/>";
      names += (names.empty() ? "" : ", ") + f.name;
      offer("/upd/" + f.name, f.content);
    }
    group += "</g1>";
    // The application element is named after kApp, and its "files" list decides which files of the
    // groups the run takes.
    const std::string text = "<autoupdate href=\"\"><files>" + group + "</files><applications><" + kApp +
                             " files=\"" + (appFiles.empty() ? names : appFiles) + "\"/></applications></autoupdate>";
    TCXMLNodeParser p(true);
    p.setMacroMode(0);
    // EXPECT is used here because the ASSERT macros return without a value and cannot stand in a
    // function that returns a string.
    EXPECT_EQ(p.doParse(text.c_str()), ZEX_OK) << text;
    TCXMLNode* root = p.rootPtr();
    // The tree is taken out of the parser before the signer gets it, so the parser no longer holds
    // it when it goes out of scope.
    p.setRoot(nullptr);
    TZeXMLSigner s(&signer_.csp);
    const std::string out = dir_.path() + "/registry.sxml";
    EXPECT_EQ(s.signXMLNode(root, out.c_str()), ZEX_OK);
    // The exact signed bytes are both served and returned, so a caller can alter them afterwards
    // and offer the altered copy under the same path.
    const std::string signedText = readAll(out);
    offer("/upd/registry.sxml", signedText);
    return signedText;
  }

  // The key is of the DSTU kind, which is why SetUp skips the test when no such engine is present.
  Holder signer_{{"Updates", true, "critical,digitalSignature,keyCertSign", 7}, KeyKind::Dstu};
  TestDir dir_{"zeupd"};
  std::string all_, dest_;
  std::unique_ptr<TestHttpPeer> peer_;
  // Guards files_ and served_, which the peer's handler uses while a run is going on.
  std::mutex m_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> served_;
};

TEST_F(Update, CopiesNewerFilesAndRecordsEveryRevision) {
  // b.txt is installed at its registry revision already; n.txt is only announced.
  fs::create_directories(fs::path(revisionsFile()).parent_path());
  // The recorded revision 3 equals the one in the registry, so b.txt is not newer and must be
  // neither fetched nor copied. a.txt has no record, which makes its revision 2 newer.
  ASSERT_TRUE(WritePrivateProfileString("modules", "b.txt", "3", revisionsFile().c_str()));
  publish("copy", {{"a.txt", "нова версія", 2, ""}, {"b.txt", "b", 3, ""}});
  // A second group announced only.
  TCUpdationCtx ctx;
  TCLogGrabber log;
  ASSERT_EQ(updateApplication(UPD_OP_COMMAND, &ctx, kApp, registryUrl().c_str()), ZEX_OK) << allLines(log);
  EXPECT_EQ(readAll(fs::path(dest_) / "a.txt"), "нова версія");
  EXPECT_FALSE(fs::exists(fs::path(dest_) / "b.txt"));
  // The exact list shows the order, registry first, and that b.txt was not even requested.
  EXPECT_EQ(served(), (std::vector<std::string>{"/upd/registry.sxml", "/upd/a.txt"}));
  EXPECT_TRUE(logged(log, UPD_I_FILE_FETCHED, "a.txt")) << allLines(log);
  EXPECT_TRUE(logged(log, UPD_I_FILE_SAVED, dest_)) << allLines(log);
  EXPECT_EQ(ctx.resultFlags, 0u);
  TCIniData rev;
  ASSERT_EQ(rev.load(revisionsFile().c_str()), 0);
  TCString v;
  // Revisions are stored as plain hexadecimal text without padding. The entry of b.txt must
  // survive the rewrite even though the file took no part in the run.
  EXPECT_TRUE(rev.get("modules", "a.txt", v) && v == "2") << v.c_str();
  EXPECT_TRUE(rev.get("modules", "b.txt", v) && v == "3") << v.c_str();
  // The check time went to the application's section of the settings file.
  const int lastCheck = GetPrivateProfileInt(kApp, "lastCheck", 0, (all_ + "/zelmar/ZeX509Updates.ini").c_str());
  EXPECT_NEAR(lastCheck, static_cast<double>(time(nullptr)), 60);

  // A second run finds nothing newer.
  served_.clear();
  TCLogGrabber again;
  EXPECT_EQ(updateApplication(UPD_OP_COMMAND, &ctx, kApp, registryUrl().c_str()), ZEX_OK);
  EXPECT_TRUE(logged(again, 0, "Обновления отсутствуют.")) << allLines(again);
  // The registry is fetched anew on each run, and with the revisions recorded by the first run
  // a.txt is no longer requested.
  EXPECT_EQ(served(), (std::vector<std::string>{"/upd/registry.sxml"}));
}

TEST_F(Update, RegistryThatDoesNotVerifyIsNeverApplied) {
  const std::string good = publish("copy", {{"a.txt", "content", 2, ""}});
  // Each case spoils one thing and starts from the same correctly signed text, so the failure can
  // be put down to that one change.
  struct Case {
    const char* what;
    std::function<void()> spoil;
  } const cases[] = {
      {"a changed destination", [&] {
         std::string bad = good;
         // If the destination were not found literally in the signed text, find() would give npos
         // and replace() would throw, so the case cannot quietly pass with an unchanged registry.
         bad.replace(bad.find(dest_), dest_.size(), dir_.path() + "/elsewhere");
         offer("/upd/registry.sxml", bad);
       }},
      {"a changed revision", [&] {
         std::string bad = good;
         // The searched text revision="2" is 12 characters long and so is its replacement, so the
         // document keeps its length and only the signed value differs.
         bad.replace(bad.find("revision=\"2\""), 12, "revision=\"9\"");
         offer("/upd/registry.sxml", bad);
       }},
      {"an unknown signer", [&] {
         offer("/upd/registry.sxml", good);
         // The registry is the good one here, so only the missing signer certificate can make the
         // run fail. The key stays empty for the next case, whose document carries no signature.
         settings("extCert", "");
       }},
      {"not a signed document", [&] { offer("/upd/registry.sxml", "<autoupdate/>"); }},
  };
  for (const auto& c : cases) {
    c.spoil();
    {
      std::lock_guard<std::mutex> g(m_);
      served_.clear();
    }
    TCLogGrabber log;
    const ZEXSTATUS s = updateApplication(UPD_OP_COMMAND, nullptr, kApp, registryUrl().c_str());
    // The cases fail with different statuses, so only failure is required here. The log line below
    // must carry the same status that the run returned.
    EXPECT_TRUE(zexFailed(s)) << c.what << " " << std::hex << s;
    EXPECT_TRUE(logged(log, s, "Загрузка и проверка реестра обновлений")) << c.what << "\n" << allLines(log);
    // Nothing beyond the registry was fetched, nothing written anywhere.
    EXPECT_EQ(served(), (std::vector<std::string>{"/upd/registry.sxml"})) << c.what;
    EXPECT_FALSE(fs::exists(dest_)) << c.what;
    EXPECT_FALSE(fs::exists(dir_.path() + "/elsewhere")) << c.what;
    EXPECT_FALSE(fs::exists(revisionsFile())) << c.what;
  }
}

// The first file is good and the second one fails. As the fetch pass covers the whole list before
// the apply pass starts, a.txt must not reach the destination either and no revision may be
// recorded.
TEST_F(Update, FetchFailuresStopTheRunBeforeAnyCopy) {
  struct Case {
    const char* what;
    std::vector<Offered> files;
    bool removeB;
    ZEXSTATUS status;
  } const cases[] = {
      {"a changed file", {{"a.txt", "a", 2, ""}, {"b.txt", "b", 2, g3411Hex("other")}}, false, ZEX_E_INTEGRITY},
      {"a missing file", {{"a.txt", "a", 2, ""}, {"b.txt", "b", 2, ""}}, true, static_cast<ZEXSTATUS>(-404)},
  };
  for (const auto& c : cases) {
    publish("copy", c.files);
    if (c.removeB) {
      // publish() has just offered b.txt, so it is taken away afterwards: the signed registry
      // still lists a file that the server no longer has.
      std::lock_guard<std::mutex> g(m_);
      files_.erase("/upd/b.txt");
    }
    TCLogGrabber log;
    EXPECT_EQ(updateApplication(UPD_OP_COMMAND, nullptr, kApp, registryUrl().c_str()), c.status)
        << c.what << "\n" << allLines(log);
    EXPECT_FALSE(fs::exists(dest_)) << c.what;
    EXPECT_FALSE(fs::exists(revisionsFile())) << c.what;
    // Removes what this case fetched, since a cached a.txt with the right hash would count as
    // fetched in the next one.
    fs::remove_all(updates());
  }
}

TEST_F(Update, FileAlreadyFetchedIsNotFetchedAgain) {
  publish("copy", {{"a.txt", "cached", 2, ""}});
  // The cached bytes have the hash the registry expects. The file is then reported as fetched and
  // copied without a request, which the list holding only the registry confirms.
  writeAll(fs::path(updates()) / "a.txt", "cached");
  TCLogGrabber log;
  ASSERT_EQ(updateApplication(UPD_OP_COMMAND, nullptr, kApp, registryUrl().c_str()), ZEX_OK) << allLines(log);
  EXPECT_EQ(served(), (std::vector<std::string>{"/upd/registry.sxml"}));
  EXPECT_TRUE(logged(log, UPD_I_FILE_FETCHED, "a.txt"));
  EXPECT_EQ(readAll(fs::path(dest_) / "a.txt"), "cached");
}

// In both modes the run succeeds and writes nothing to the destination. With notify an available
// update is logged. With an empty mode the missing action is logged as an error, yet the status
// stays ZEX_OK.
TEST_F(Update, NotifyAndNoModeOnlyLog) {
  publish("notify", {{"n.txt", "n", 5, ""}});
  TCLogGrabber log;
  ASSERT_EQ(updateApplication(UPD_OP_COMMAND, nullptr, kApp, registryUrl().c_str()), ZEX_OK) << allLines(log);
  EXPECT_TRUE(logged(log, UPD_I_UPDATE_AVAILABLE, "n.txt")) << allLines(log);
  EXPECT_FALSE(fs::exists(dest_));
  publish("", {{"m.txt", "m", 5, ""}});
  ASSERT_EQ(updateApplication(UPD_OP_COMMAND, nullptr, kApp, registryUrl().c_str()), ZEX_OK) << allLines(log);
  EXPECT_TRUE(logged(log, ZEX_E_MISSING_PARAM, "Не задано действие для обновляемого файла")) << allLines(log);
}

struct AskLog {
  // The default 0 is not UPD_IDYES, so an unset answer never agrees to a question.
  int answer = 0;
  std::vector<std::pair<std::string, unsigned>> asked;
  int afterRuns = 0;
};
// ctx->user holds the address of the test's AskLog as an integer. The log lives on the test's
// stack, so the callbacks may use it only while updateApplication() is running.
int askRecorder(TCUpdationCtx* ctx, const char* text, unsigned flags) {
  auto* a = reinterpret_cast<AskLog*>(ctx->user);
  a->asked.emplace_back(text, flags);
  return a->answer;
}
void afterRunRecorder(TCUpdationCtx* ctx) { ++reinterpret_cast<AskLog*>(ctx->user)->afterRuns; }

TEST_F(Update, RunWithExitAsksFirstAndStartsOnlyOnYes) {
  const std::string marker = dir_.path() + "/ran";
  const std::string script = "#!/bin/sh\necho started > '" + marker + "'\n";
  // The refusal has to come first: the marker file of a started script stays for the rest of the
  // test and would spoil the check that nothing was started. Answer 7 differs from UPD_IDYES and
  // gives ZEX_E_CANCELLED with no flags; 6 starts the script and sets the exit flag.
  struct Case {
    int answer;
    ZEXSTATUS status;
    uint32_t flags;
    bool started;
  } const cases[] = {{7, ZEX_E_CANCELLED, 0, false}, {6, ZEX_OK, UPD_RESULT_EXIT, true}};
  for (const auto& c : cases) {
    publish("run", {{"setup.sh", script, 3, ""}}, "exit=\"y\"");
    AskLog ask;
    ask.answer = c.answer;
    TCUpdationCtx ctx;
    ctx.ask = &askRecorder;
    ctx.afterRun = &afterRunRecorder;
    ctx.user = reinterpret_cast<uintptr_t>(&ask);
    TCLogGrabber log;
    EXPECT_EQ(updateApplication(UPD_OP_COMMAND, &ctx, kApp, registryUrl().c_str()), c.status) << allLines(log);
    EXPECT_EQ(ctx.resultFlags, c.flags);
    ASSERT_EQ(ask.asked.size(), 1u);
    EXPECT_EQ(ask.asked[0].second, UPD_MB_YESNO | UPD_MB_ICONQUESTION);
    EXPECT_NE(ask.asked[0].first.find("необходимо закрыть текущую программу"), std::string::npos);
    EXPECT_EQ(ask.afterRuns, c.started ? 1 : 0);
    // The script runs in a process of its own, so its marker may appear after the run has
    // returned. The loop waits up to 100 times 20 ms, about 2 seconds, and is skipped when nothing
    // should have started.
    for (int i = 0; c.started && i < 100 && !fs::exists(marker); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fs::exists(marker), c.started);
    if (!c.started) {
      EXPECT_TRUE(logged(log, ZEX_E_CANCELLED, "был отменен"));
    }
  }
}

TEST_F(Update, FileThatCannotStartReportsThroughTheAskCallback) {
  // The group has no exit attribute, so no question comes before the start and the one call of the
  // callback is the error box.
  publish("run", {{"broken.bin", "not a program", 3, ""}});
  AskLog ask;
  TCUpdationCtx ctx;
  ctx.ask = &askRecorder;
  ctx.user = reinterpret_cast<uintptr_t>(&ask);
  TCLogGrabber log;
  EXPECT_EQ(updateApplication(UPD_OP_COMMAND, &ctx, kApp, registryUrl().c_str()), ZEX_E_OPERATION);
  ASSERT_EQ(ask.asked.size(), 1u);
  EXPECT_EQ(ask.asked[0].second, UPD_MB_OK | UPD_MB_ICONERROR);
  EXPECT_TRUE(logged(log, ZEX_E_OPERATION, "Запуск обновления")) << allLines(log);
}

TEST_F(Update, ChecksDueByOperationAndSettings) {
  publish("notify", {{"n.txt", "n", 5, ""}});
  const long now = static_cast<long>(time(nullptr));
  // The period is in days and lastCheck in seconds. Two days, 172800 seconds, is past a period of
  // 1, while 60 seconds is not; a period of 0 makes a check due right away. Mode 2 lacks the start
  // bit, so nothing is due at start whatever the times are. A command and the service files run
  // even with mode 0.
  struct Case {
    const char* what;
    int operation;
    const char* mode;
    long lastCheck;
    const char* period;
    ZEXSTATUS status;
  } const cases[] = {
      {"at start, due", UPD_OP_STARTUP, "3", now - 2 * 86400, "1", ZEX_OK},
      {"at start, period 0", UPD_OP_STARTUP, "1", now, "0", ZEX_OK},
      {"at start, checked today", UPD_OP_STARTUP, "3", now - 60, "1", UPD_I_NO_CHECK_DUE},
      {"at start, mode lacks it", UPD_OP_STARTUP, "2", 0, "0", UPD_I_NO_CHECK_DUE},
      {"on command, mode lacks it", UPD_OP_COMMAND, "0", now, "1", ZEX_OK},
      {"service files", UPD_OP_SERVICE, "0", now, "1", ZEX_OK},
  };
  for (const auto& c : cases) {
    // All three keys are written for each case, because a run that was due stores its own
    // lastCheck in the same section.
    settings("updationMode", c.mode);
    settings("lastCheck", std::to_string(c.lastCheck).c_str());
    settings("checkPeriod", c.period);
    {
      std::lock_guard<std::mutex> g(m_);
      served_.clear();
    }
    TCLogGrabber log;
    EXPECT_EQ(updateApplication(c.operation, nullptr, kApp, registryUrl().c_str()), c.status) << c.what;
    // When no check is due, not even the registry may be requested.
    EXPECT_EQ(served().empty(), c.status == UPD_I_NO_CHECK_DUE) << c.what;
  }
}

TEST_F(Update, UpdateLogTakesEveryLineOfTheRunAndAGrabberStillSeesThem) {
  publish("notify", {{"n.txt", "n", 5, ""}});
  // With no output function set, the run installs its own one for the update log. The earlier
  // function is kept here and set again at the end of the test, so later tests log as before.
  const QV_HLogOutFunc saved = csSetQV_HLogOutFunc(nullptr);
  ASSERT_EQ(updateApplication(UPD_OP_COMMAND, nullptr, kApp, registryUrl().c_str()), ZEX_OK);
  // The run must leave the output as it found it, here empty, and not leave its own function
  // behind.
  EXPECT_EQ(csGetHLogOutFunc(), nullptr);
  const fs::path logFile = fs::path(updates()) / "updateLog.txt";
  std::string text = readAll(logFile);
  EXPECT_NE(text.find(" 40800021 Обновленный файл"), std::string::npos) << text;
  EXPECT_NE(text.find(" 40800022 Доступно обновление"), std::string::npos) << text;

  // A grabber started while the update log is the output: the file fails to start and the
  // error box callback starts the grabber.
  publish("run", {{"broken.bin", "x", 3, ""}});
  // The callback is a lambda without captures, as it must convert to a plain function pointer, so
  // the grabber is reached through a static variable.
  static TCLogGrabber* grabber = nullptr;
  TCUpdationCtx ctx;
  ctx.ask = [](TCUpdationCtx*, const char*, unsigned) {
    grabber = new TCLogGrabber;
    QV_HLogFmtText(0x40800099, "line under the grabber");
    // The grabber stops before the callback returns, which gives the output back to the update log
    // while the run still writes to it. Its lines stay readable until it is deleted below.
    grabber->stopLogGrab(false);
    return 1;
  };
  EXPECT_EQ(updateApplication(UPD_OP_COMMAND, &ctx, kApp, registryUrl().c_str()), ZEX_E_OPERATION);
  ASSERT_NE(grabber, nullptr);
  EXPECT_TRUE(logged(*grabber, 0x40800099, "line under the grabber"));
  delete grabber;
  text = readAll(logFile);
  // The line must be in the file as well as in the grabber: a grabber put over the update log
  // passes its lines on.
  EXPECT_NE(text.find(" 40800099 line under the grabber"), std::string::npos) << text;
  EXPECT_NE(text.find(" Ошибка C0800026. Запуск обновления"), std::string::npos) << text;
  EXPECT_EQ(csGetHLogOutFunc(), nullptr);
  csSetQV_HLogOutFunc(saved);
}

TEST_F(Update, SettingsFromTheSectionElseTheRevisionsFile) {
  // read() is called here without a run before it, and SetUp removed the macro that leads to the
  // revisions file.
  registerCFGMacro("APPLDATA", (all_ + "/zelmar/" + kApp).c_str());
  // SetUp wrote extCert into the application's section, so the file has to go before the section
  // can count as missing.
  fs::remove(all_ + "/zelmar/ZeX509Updates.ini");
  // Without a mode, enabled=1 turns into 3, at start and on command. A given updationMode wins
  // over enabled, and one that is not hexadecimal reads as 0. The revisions file supplies the
  // values when the application has no section.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> section;
    std::vector<std::pair<const char*, const char*>> revisions;
    uint32_t mode, period;
    const char* href;
  } const cases[] = {
      {"enabled without a mode", {{"enabled", "1"}, {"checkPeriod", "7"}, {"href", "http://u/r.sxml"}}, {}, 3, 7,
       "http://u/r.sxml"},
      {"mode beats enabled", {{"enabled", "1"}, {"updationMode", "2"}}, {}, 2, 0, ""},
      {"not hexadecimal mode", {{"updationMode", "zz"}, {"enabled", "0"}}, {}, 0, 0, ""},
      {"no section: the revisions file", {}, {{"updationMode", "1"}, {"href", "r2"}}, 1, 0, "r2"},
  };
  for (const auto& c : cases) {
    fs::remove(all_ + "/zelmar/ZeX509Updates.ini");
    fs::remove(revisionsFile());
    fs::create_directories(fs::path(revisionsFile()).parent_path());
    // The settings file exists but holds only a foreign section, so the fallback has to depend on
    // the application's section and not on the file.
    WritePrivateProfileString("other", "x", "1", (all_ + "/zelmar/ZeX509Updates.ini").c_str());
    for (const auto& kv : c.section) settings(kv.first, kv.second);
    for (const auto& kv : c.revisions) WritePrivateProfileString("", kv.first, kv.second, revisionsFile().c_str());
    TCUpdationConfig s;
    s.read(kApp);
    EXPECT_EQ(s.mode, c.mode) << c.what;
    EXPECT_EQ(s.checkPeriod, c.period) << c.what;
    EXPECT_STREQ(s.href.c_str(), c.href) << c.what;
  }
  // Proxy credentials are stored encrypted and read back.
  TCUpdationConfig s;
  s.mode = 3;
  s.proxy = "proxy.local:3128";
  s.proxyUser = "оператор";
  s.proxyPassword = "пароль-1";
  ASSERT_TRUE(s.save(kApp));
  const std::string ini = readAll(all_ + "/zelmar/ZeX509Updates.ini");
  EXPECT_EQ(ini.find("пароль-1"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("оператор"), std::string::npos) << ini;
  TCUpdationConfig back;
  back.read(kApp);
  EXPECT_STREQ(back.proxyUser.c_str(), "оператор");
  EXPECT_STREQ(back.proxyPassword.c_str(), "пароль-1");
  EXPECT_EQ(back.mode, 3u);
  // Cleared credentials, then a cleared proxy, leave none of their old keys behind.
  const std::string file = all_ + "/zelmar/ZeX509Updates.ini";
  // The password stays set in both rounds. An empty user name drops both credential keys and keeps
  // the proxy; an empty proxy drops all three although a user name is given.
  struct Cleared {
    const char* user;
    const char* proxy;
    bool proxyKept;
  } const cleared[] = {{"", "proxy.local:3128", true}, {"оператор", "", false}};
  for (const auto& c : cleared) {
    s.proxyUser = c.user;
    s.proxy = c.proxy;
    ASSERT_TRUE(s.save(kApp));
    TCIniData ini;
    ASSERT_EQ(ini.load(file.c_str()), 0);
    TCString v;
    EXPECT_EQ(ini.get(kApp, "proxy", v), c.proxyKept) << c.proxy;
    EXPECT_FALSE(ini.get(kApp, "proxy_id", v)) << c.proxy;
    EXPECT_FALSE(ini.get(kApp, "proxy_bp", v)) << c.proxy;
    TCUpdationConfig again;
    again.read(kApp);
    EXPECT_TRUE(again.proxyUser.isEmpty() && again.proxyPassword.isEmpty()) << c.proxy;
  }
  // The start switch drops the check at start from every later reading.
  disableStartupUpdate();
  TCUpdationConfig off;
  off.read(kApp);
  EXPECT_EQ(off.mode, UPD_MODE_ON_COMMAND);
}

// The stored form of a proxy credential holds 32 bytes: a longer one is refused with nothing
// written, never stored empty. A file that takes credentials is its owner's alone, whether
// it is new or was there before.
TEST_F(Update, ProxyCredentialsAreRefusedWhenTooLongAndKeptFromOtherUsers) {
  const std::string file = all_ + "/zelmar/ZeX509Updates.ini";
  // With this mask an ordinary new file gets mode 0644, so the 0600 expected below can only come
  // from save() itself.
  const mode_t oldMask = umask(022);
  const auto modeOf = [&file] {
    struct stat st {};
    // A failed stat() gives 07777, which cannot be mistaken for the expected 0600. The mask drops
    // the file type and keeps the permission bits.
    return stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
  };
  const std::string cyr32 = "ПарольДляПроксі12";  // 17 characters, 32 bytes
  // Fifteen Cyrillic letters of two bytes and two digits make 32, exactly the limit, so one more
  // character in the next case goes over it.
  ASSERT_EQ(cyr32.size(), 32u);
  // The limit counts bytes, not characters: the last user name has 19 characters but 36 bytes. In
  // each refused case only one of the two credentials is too long, and that alone must stop the
  // whole save.
  struct Case {
    const char* what;
    std::string user, password;
    bool saved;
  } const cases[] = {
      {"32 bytes each", std::string(32, 'u'), cyr32, true},
      {"password of 33 bytes", "operator", cyr32 + "!", false},
      {"password of 40 bytes", "operator", "Correct-Horse-Battery-Staple-2024-Kyiv!!", false},
      {"user name of 33 bytes", std::string(33, 'u'), "s3cret", false},
      {"Cyrillic user name of 36 bytes", "Оператор-Відділу-Зв", "s3cret", false},
  };
  for (const auto& c : cases) {
    // Each case runs with no file and with one already readable by others. The second shows that
    // save() also tightens an existing file.
    for (bool fresh : {true, false}) {
      fs::remove(file);
      if (!fresh) {
        settings("href", "http://u/r.sxml");
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
      }
      const std::string before = fresh ? std::string() : readAll(file);
      TCUpdationConfig s;
      s.proxy = "proxy.example:3128";
      s.proxyUser = c.user.c_str();
      s.proxyPassword = c.password.c_str();
      EXPECT_EQ(s.save(kApp), c.saved) << c.what;
      if (!c.saved) {
        // Nothing of the refused settings reached the file.
        EXPECT_EQ(fs::exists(file) ? readAll(file) : std::string(), before) << c.what;
        continue;
      }
      EXPECT_EQ(modeOf(), 0600u) << c.what << (fresh ? ", new file" : ", file there before");
      TCUpdationConfig back;
      back.read(kApp);
      EXPECT_EQ(std::string(back.proxyUser.c_str()), c.user) << c.what;
      EXPECT_EQ(std::string(back.proxyPassword.c_str()), c.password) << c.what;
    }
  }
  umask(oldMask);
}

TEST_F(Update, RegistryReadingKeepsNamesInsideAndOrdersExclusiveGroups) {
  // The exclusive group stands second in the document but must come first in the list. x.txt is in
  // a group but not in the application's list, so it is not taken; names in that list may have
  // spaces around them.
  const char* text =
      "<autoupdate href=\"$REGSRV$/base\"><files>"
      "<plain dest=\"/d\" mode=\"Copy\" revision=\"version\"><a.dll revision=\"1000203\" version=\"1.0\"/><x.txt/></plain>"
      "<first mode=\"run\" exclusive=\"y\" exit=\"1\" type=\"xml\" href=\"http://other/f\" description=\"Перший\">"
      "<setup.xml hesh=\"0102\"/></first>"
      "</files><applications><zeupdtest files=\" a.dll ,setup.xml, ../evil\"/></applications></autoupdate>";
  TCXMLNodeParser p(true);
  // With macro mode 0 the parser leaves "$REGSRV$" as text. The macro is registered only after
  // parsing, and readRegistry() replaces it.
  p.setMacroMode(0);
  ASSERT_EQ(p.doParse(text), ZEX_OK);
  // A name that would leave the folder, put into the tree by hand (XML names cannot hold it).
  TCXMLNode* plain = p.rootPtr()->findNode("files\\plain");
  ASSERT_NE(plain, nullptr);
  // The name is in the group and in the application's list, so only the check of the name itself
  // can keep it out.
  TCXMLNode* evil = plain->addChild(nullptr, "../evil");
  ASSERT_NE(evil, nullptr);
  TCLogGrabber log;
  registerCFGMacro("REGSRV", "http://srv");
  TCUpdateFilesList list(kApp);
  ASSERT_EQ(list.readRegistry(*p.rootPtr()), ZEX_OK);
  EXPECT_STREQ(list.baseAddress().c_str(), "http://srv/base");
  ASSERT_EQ(list.count(), 2) << allLines(log);
  const TCUPFileInfo* first = list.file(0);
  EXPECT_STREQ(first->c_str(), "setup.xml");
  // The values "y" and "1" both switch a flag on, giving 1 | 2 = 3.
  EXPECT_EQ(first->flags, TCUPFileInfo::kExit | TCUPFileInfo::kExclusive);
  EXPECT_EQ(first->type, 1u);
  EXPECT_EQ(first->mode, TCUPFileInfo::kRun);
  EXPECT_STREQ(first->href.c_str(), "http://other/f");
  EXPECT_STREQ(first->description.c_str(), "Перший setup.xml");
  EXPECT_EQ(first->hash[0], 1);
  EXPECT_EQ(first->hash[1], 2);
  // The four digits "0102" fill the first two bytes, and the rest of the hash keeps its zeros.
  EXPECT_EQ(first->hash[31], 0);
  const TCUPFileInfo* second = list.file(1);
  EXPECT_STREQ(second->c_str(), "a.dll");
  EXPECT_EQ(second->mode, TCUPFileInfo::kCopy);
  EXPECT_EQ(second->revision, 0x1000203u);
  // The group has no address of its own, so the file takes the registry's base address with its
  // macro already replaced.
  EXPECT_STREQ(second->href.c_str(), "http://srv/base");
  EXPECT_NE(second->describe().str().find("версии 1.0.2.3"), std::string::npos) << second->describe().c_str();
  EXPECT_TRUE(logged(log, ZEX_E_PARSE, "../evil")) << allLines(log);

  // Without the application's entry the run takes no file.
  TCUpdateFilesList other("another");
  TCLogGrabber log2;
  // A missing entry for the application is not a failure: the status is ZEX_OK with an empty list,
  // and only the log tells why nothing was taken.
  ASSERT_EQ(other.readRegistry(*p.rootPtr()), ZEX_OK);
  EXPECT_EQ(other.count(), 0);
  EXPECT_TRUE(logged(log2, ZEX_E_PARSE, "another"));
  // SetUp does not remove this macro, so the test does it itself.
  unregisterCFGMacro("REGSRV");
}

}  // namespace

namespace {

TEST_F(Update, FirstCallRegistersTheApplicationMacros) {
  const std::string program = getMainPathName().str();
  const std::string name = getModuleFileName().str();
  // Called for its side effect as well: the macros were removed in SetUp and this call registers
  // them under the name of the running program.
  EXPECT_EQ(getUpdationMode(), UPD_MODE_ON_COMMAND);
  struct Want {
    const char* macro;
    std::string value;
  };
  auto check = [](const char* what, const std::vector<Want>& wants) {
    for (const auto& w : wants) EXPECT_EQ(getCFGMacroValue(w.macro).str(), w.value) << what << " " << w.macro;
  };
  const std::string data = all_ + "/zelmar/" + name;
  check("program's name", {{"PROGRAMDIR", program},
                           {"APPLFILENAME", name},
                           {"APPL", name},
                           {"APPLDATA", data},
                           {"XCFG", data + "/xcfg"},
                           {"PFT", data + "/nctx"},
                           {"UPDATES", data + "/updates"}});

  // A run for another application registers its name and folders again.
  registerCFGMacro("APPLDATA_NAME", "shared");
  TCLogGrabber log;
  // With the default mode nothing is due at start, so the null address is not used, yet the macros
  // are already registered when the run returns.
  EXPECT_EQ(updateApplication(UPD_OP_STARTUP, nullptr, kApp, nullptr), UPD_I_NO_CHECK_DUE);
  const std::string shared = all_ + "/zelmar/shared";
  check("another application", {{"APPL", kApp}, {"APPLDATA", shared}, {"UPDATES", shared + "/updates"}});
  unregisterCFGMacro("APPLDATA_NAME");

  // Local configuration keeps the data folders beside the program, the update folder stays.
  setUpdateLocalConfig(true);
  // The macros are set up again only when APPL is not registered or names another application, so
  // it is removed to make the new switch take effect.
  unregisterCFGMacro("APPL");
  getUpdationMode();
  check("local configuration", {{"APPLDATA", program},
                                {"XCFG", program + "/xcfg"},
                                {"PFT", program + "/nctx"},
                                {"UPDATES", data + "/updates"}});
  // The switch holds for the whole process and would move the data folders of the later tests.
  setUpdateLocalConfig(false);
}

}  // namespace

namespace {

TEST_F(Update, CacheClearingKeepsTheLogAndThePageShowsRevisions) {
  getUpdationMode();  // the application's macros
  const fs::path folder = getCFGMacroValue("UPDATES").str();
  // The entries cover a name with an extension, one without, the log's name in other letter case,
  // and a subfolder the program did not make. The first two are deleted and the last two must
  // stay.
  writeAll(folder / "a.bin", "a");
  writeAll(folder / "noext", "b");
  writeAll(folder / "UpdateLog.TXT", "log");
  fs::create_directories(folder / "sub");
  TCLogGrabber log;
  EXPECT_EQ(clearUpdateCache(), 1);
  EXPECT_FALSE(fs::exists(folder / "a.bin"));
  EXPECT_FALSE(fs::exists(folder / "noext"));
  EXPECT_TRUE(fs::exists(folder / "UpdateLog.TXT"));
  EXPECT_TRUE(fs::exists(folder / "sub"));
  EXPECT_TRUE(logged(log, 0, "успешно удалены"));

  const std::string rev = updateRevisionsFile(getCFGMacroValue("APPL").c_str()).str();
  fs::create_directories(fs::path(rev).parent_path());
  WritePrivateProfileString("modules", "Tool.EXE", "1020304", rev.c_str());
  WritePrivateProfileString("modules", "cfg.xml", "65000000", rev.c_str());
  WritePrivateProfileString("modules", "small.dat", "00ff", rev.c_str());
  WritePrivateProfileString("modules", "bad.dat", "xyz", rev.c_str());
  TCString page;
  // Without the time of the last update the page says there is no information.
  EXPECT_NE(moduleVersionsPage(page).str().find("color=red"), std::string::npos) << page.c_str();
  WritePrivateProfileString("", "lastUpdated", "1700000000", rev.c_str());
  moduleVersionsPage(page);
  TCString date;
  // The expected date is made from the same number by the library's own formatting, so the check
  // does not depend on the time zone of the machine.
  date.assignDateTime(0x65000000);
  for (const std::string& part : {std::string("<tr><td>Tool.EXE</td><td>1.2.3.4</td></tr>"),
                                  "<tr><td>cfg.xml</td><td>" + date.str() + "</td></tr>",
                                  std::string("<tr><td>small.dat</td><td>00ff</td></tr>"), std::string("80%")})
    EXPECT_NE(page.str().find(part), std::string::npos) << part << "\n" << page.c_str();
  EXPECT_EQ(page.str().find("bad.dat"), std::string::npos);
  EXPECT_TRUE(page.endsWith("</table></p>"));
}

}  // namespace

namespace {

// Another writer of the update folder replaces a checked file while the operator reads the
// question: what starts is still the file whose hash was checked.
struct SwapOnAsk {
  std::string path;
  std::string content;
  int asked = 0;
};

// The file is replaced before the answer is returned, so when the run goes on, the copy in the
// update folder is already a different one.
int swapOnAsk(TCUpdationCtx* ctx, const char*, unsigned) {
  auto* s = reinterpret_cast<SwapOnAsk*>(ctx->user);
  ++s->asked;
  writeAll(s->path, s->content);
  return UPD_IDYES;
}

TEST_F(Update, RunStartsTheCheckedFileWhenItIsSwappedDuringTheQuestion) {
  const std::string genuine = dir_.path() + "/genuine-ran";
  const std::string swapped = dir_.path() + "/swapped-ran";
  // The exit attribute makes the run ask, and that question is the moment of the swap. The two
  // scripts write different markers, so the marker tells which one was started.
  publish("run", {{"setup.sh", "#!/bin/sh\necho genuine > '" + genuine + "'\n", 3, ""}}, "exit=\"y\"");
  SwapOnAsk swap;
  swap.path = updates() + "/setup.sh";
  swap.content = "#!/bin/sh\necho swapped > '" + swapped + "'\n";
  TCUpdationCtx ctx;
  ctx.ask = &swapOnAsk;
  ctx.user = reinterpret_cast<uintptr_t>(&swap);
  TCLogGrabber log;
  EXPECT_EQ(updateApplication(UPD_OP_COMMAND, &ctx, kApp, registryUrl().c_str()), ZEX_OK) << allLines(log);
  // Shows that the swap did take place; without it the checks below would pass for no reason.
  EXPECT_EQ(swap.asked, 1);
  // Waits for either marker, so a wrong start ends the wait just as a right one does.
  for (int i = 0; i < 100 && !fs::exists(genuine) && !fs::exists(swapped); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(genuine));
  EXPECT_FALSE(fs::exists(swapped)) << "a file whose hash was never checked was started";
  // The started copy stays for the program that reads it, until the cache is cleared.
  const auto folders = [this] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(updates())) n += e.is_directory() ? 1 : 0;
    return n;
  };
  // The one directory is the run's private folder, kept because a file was started from it.
  // Clearing the cache removes it, although a foreign subfolder is left alone.
  EXPECT_EQ(folders(), 1);
  EXPECT_EQ(clearUpdateCache(), 1);
  EXPECT_EQ(folders(), 0);
}

// Copy mode: a cached file with the right hash counts as fetched; while the next file is
// fetched, another writer of the folder replaces the first one before anything is copied.
TEST_F(Update, CopyTakesTheCheckedBytesWhenTheFileIsSwappedAfterItsCheck) {
  const std::string good = "good content";
  writeAll(fs::path(updates()) / "a.txt", good);
  // The new peer is built before the old one goes, so the address changes here and registryUrl()
  // must be asked for afterwards. The files offered are kept in the fixture and serve both.
  peer_ = std::make_unique<TestHttpPeer>([this](const std::string& head) {
    // rfind with position 0 tests only the start of the request. a.txt comes first in the
    // registry, so by the time b.txt is requested its hash has already been checked.
    if (head.rfind("GET /upd/b.txt", 0) == 0) writeAll(fs::path(updates()) / "a.txt", "replaced after the check");
    return serve(head);
  });
  publish("copy", {{"a.txt", good, 2, ""}, {"b.txt", "b", 2, ""}});
  TCLogGrabber log;
  EXPECT_EQ(updateApplication(UPD_OP_COMMAND, nullptr, kApp, registryUrl().c_str()), ZEX_OK) << allLines(log);
  EXPECT_EQ(readAll(fs::path(dest_) / "a.txt"), good);
  EXPECT_EQ(readAll(fs::path(dest_) / "b.txt"), "b");
  // Nothing of the run's private copies stays behind.
  for (const auto& e : fs::directory_iterator(updates())) EXPECT_FALSE(e.is_directory()) << e.path();
}

// Folders the program takes nothing from and puts nothing into: others may
// write there, or they are another user's (only root can give a folder away).
struct UnsafeFolder {
  const char* what;
  mode_t mode;
  uid_t owner;
};
// The first two folders belong to the current user, so only their mode can lead to a refusal. The
// last has the harmless mode 0755, so there it can only be the owner.
static std::vector<UnsafeFolder> unsafeFolders() {
  std::vector<UnsafeFolder> folders = {{"writable by everyone", 0777, geteuid()},
                                       {"writable by the group", 0770, geteuid()}};
  if (geteuid() == 0) folders.push_back({"another owner", 0755, 65534});
  return folders;
}

TEST_F(Update, UpdateFolderOfAnotherOwnerOrWritableByOthersIsNotUsed) {
  publish("copy", {{"a.txt", "a", 2, ""}});
  for (const auto& c : unsafeFolders()) {
    fs::create_directories(updates());
    // Set separately because the mode of a newly created folder is reduced by the umask, while
    // chmod applies it in full.
    ASSERT_EQ(chmod(updates().c_str(), c.mode), 0) << c.what;
    // A group of -1 leaves the group unchanged.
    ASSERT_EQ(chown(updates().c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.what;
    {
      std::lock_guard<std::mutex> g(m_);
      served_.clear();
    }
    TCLogGrabber log;
    EXPECT_EQ(updateApplication(UPD_OP_COMMAND, nullptr, kApp, registryUrl().c_str()), ZEX_E_MISSING_PARAM)
        << c.what << "\n" << allLines(log);
    EXPECT_TRUE(logged(log, ZEX_E_MISSING_PARAM, updates())) << c.what << "\n" << allLines(log);
    // The folder is judged before any request goes out, so even the registry is not fetched.
    EXPECT_TRUE(served().empty()) << c.what;
    EXPECT_FALSE(fs::exists(dest_)) << c.what;
    fs::remove_all(updates());
  }
  // A folder of its own with no write right for others is used.
  fs::create_directories(updates());
  // The group may read and enter the folder but not write there, and that is accepted.
  ASSERT_EQ(chmod(updates().c_str(), 0750), 0);
  TCLogGrabber log;
  EXPECT_EQ(updateApplication(UPD_OP_COMMAND, nullptr, kApp, registryUrl().c_str()), ZEX_OK) << allLines(log);
  EXPECT_EQ(readAll(fs::path(dest_) / "a.txt"), "a");
}

TEST_F(Update, ShippedFilesGoOnlyIntoFoldersNoOtherUserCanChange) {
  const std::string shipped = dir_.path() + "/shipped";
  fs::create_directories(shipped + "/xcfg");
  fs::create_directories(shipped + "/nctx");
  std::ofstream(shipped + "/xcfg/system.xcfg") << "shipped descriptor";
  std::ofstream(shipped + "/nctx/params.pft") << "shipped template";
  // One file from each of the two folders. The call also registers the application's macros, so
  // XCFG can be read only after it.
  EXPECT_EQ(provideShippedServiceFiles(shipped.c_str()), 2);
  const std::string xcfg = getCFGMacroValue("XCFG").str();
  ASSERT_FALSE(xcfg.empty());
  EXPECT_EQ(readAll(fs::path(xcfg) / "system.xcfg"), "shipped descriptor");
  EXPECT_EQ(fs::status(xcfg).permissions() & fs::perms::all, fs::perms::owner_all);
  // A file already there (an update's) stays.
  std::ofstream(xcfg + "/system.xcfg") << "update's descriptor";
  // Both files exist now, so nothing is copied and the changed descriptor is not overwritten.
  EXPECT_EQ(provideShippedServiceFiles(shipped.c_str()), 0);
  EXPECT_EQ(readAll(fs::path(xcfg) / "system.xcfg"), "update's descriptor");
  // A folder others may write into, or another user's, holds nothing the program may take: the
  // copy does not go there either.
  for (const auto& c : unsafeFolders()) {
    // Removed in each round so that there is a file to copy; a result of 0 then comes from the
    // refused folder and not from the file being there already.
    fs::remove(fs::path(xcfg) / "system.xcfg");
    ASSERT_EQ(chmod(xcfg.c_str(), c.mode), 0) << c.what;
    ASSERT_EQ(chown(xcfg.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.what;
    EXPECT_EQ(provideShippedServiceFiles(shipped.c_str()), 0) << c.what;
    EXPECT_FALSE(fs::exists(fs::path(xcfg) / "system.xcfg")) << c.what;
    ASSERT_EQ(chown(xcfg.c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(xcfg.c_str(), 0700), 0);
  }
  // The folder is the user's own again, and only the descriptor is missing, so exactly one file is
  // copied.
  EXPECT_EQ(provideShippedServiceFiles(shipped.c_str()), 1);
  EXPECT_EQ(readAll(fs::path(xcfg) / "system.xcfg"), "shipped descriptor");
}

// Credentials written in the update address reach no log line: neither the update log (a
// file in the shared update folder) nor another log output.
TEST_F(Update, CredentialsOfTheAddressAreMaskedInEveryLogLine) {
  publish("notify", {{"n.txt", "n", 5, ""}});
  const std::string secret = "S3cret-Pa55";
  const std::string live = "http://updater:" + secret + "@127.0.0.1:" + std::to_string(peer_->port()) + "/upd/registry.sxml";
  // Nothing listens on this port, so the run takes the path of a failed connection, whose messages
  // also name the address.
  const std::string closed =
      "http://updater:" + secret + "@127.0.0.1:" + std::to_string(httptest::closedPort()) + "/upd/registry.sxml";
  struct Case {
    const char* what;
    std::string url;
    bool ok;
  } const cases[] = {{"fetched", live, true}, {"not reached", closed, false}};
  const fs::path logFile = fs::path(updates()) / "updateLog.txt";
  for (const auto& c : cases) {
    // An old log is removed so that the masked address found below was written by this case.
    fs::remove(logFile);
    // No log output of the program's own: the run writes its update log.
    const QV_HLogOutFunc saved = csSetQV_HLogOutFunc(nullptr);
    const ZEXSTATUS s = updateApplication(UPD_OP_COMMAND, nullptr, kApp, c.url.c_str());
    // Set back before the checks and before the second run, which is made under a grabber.
    csSetQV_HLogOutFunc(saved);
    EXPECT_EQ(zexSucceeded(s), c.ok) << c.what << " " << std::hex << s;
    const std::string text = readAll(logFile);
    EXPECT_EQ(text.find(secret), std::string::npos) << c.what << "\n" << text;
    // The whole part before the @ is replaced, the user name together with the password.
    EXPECT_NE(text.find("http://***@127.0.0.1:"), std::string::npos) << c.what << "\n" << text;
    // The same run under a grabber.
    TCLogGrabber log;
    updateApplication(UPD_OP_COMMAND, nullptr, kApp, c.url.c_str());
    EXPECT_EQ(allLines(log).find(secret), std::string::npos) << c.what << "\n" << allLines(log);
  }
}

// The registry is read whole into memory to check its signature: a reply above the setting
// is refused while it arrives, and nothing of it stays.
TEST_F(Update, RegistryLargerThanTheSettingIsRefused) {
  const std::string registry = publish("copy", {{"a.txt", "a", 2, ""}});
  // One byte less than the registry needs, so the reply goes over the limit by a single byte. The
  // second half of the test sets the exact size and must succeed, which makes the limit inclusive.
  registerGlobalIntValue("UPD_MAX_XML_SIZE", static_cast<uint32_t>(registry.size() - 1));
  TCLogGrabber log;
  const ZEXSTATUS s = updateApplication(UPD_OP_COMMAND, nullptr, kApp, registryUrl().c_str());
  // The number of the transport error comes back negated as a status, in the same way as an HTTP
  // error code.
  EXPECT_EQ(s, static_cast<ZEXSTATUS>(-static_cast<int32_t>(ZWH_ERROR_RESPONSE_DRAIN_OVERFLOW))) << allLines(log);
  EXPECT_TRUE(logged(log, s, "ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW")) << allLines(log);
  EXPECT_FALSE(fs::exists(fs::path(updates()) / "registry.sxml"));
  EXPECT_FALSE(fs::exists(dest_));
  registerGlobalIntValue("UPD_MAX_XML_SIZE", static_cast<uint32_t>(registry.size()));
  EXPECT_EQ(updateApplication(UPD_OP_COMMAND, nullptr, kApp, registryUrl().c_str()), ZEX_OK) << allLines(log);
  EXPECT_EQ(readAll(fs::path(dest_) / "a.txt"), "a");
  // The value holds for the whole process and would limit the registries of later tests.
  registerGlobalIntValue("UPD_MAX_XML_SIZE", 0);
}

}  // namespace
