// The HSM token list: its text form written and read (good and bad sections), loading and
// saving through the host's callbacks or a file, and descriptors filled from SoftHSM2 slots.
#include "hsm/HSMTokens.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "RcTestDir.h"
#include "SoftHsmToken.h"
#include "zelrtl2/files.h"

namespace {

// The separator goes between the lines and not after the last one, so the expected texts below end
// without a newline.
std::string joined(const TCStringList& lines) { return std::string(lines.text("\n").c_str()); }

// The list owns the new descriptor and the returned pointer is borrowed from it. Each token made
// here has the same serial and slot, so the tests tell tokens apart by nick, index and flags.
TCHSMTokenDescriptor* addToken(TCHSMTokens& list, const char* nick, uint32_t flags) {
  TCHSMTokenDescriptor* d = list.addNew();
  d->media = 18;
  d->nick = nick;
  d->serial = "5f3a0c1d";
  d->tokenName = nick;
  d->slot = 7;
  d->flags = flags;
  d->owner = "Оператор ЦСК";
  d->modifyDate = 1700000000;
  return d;
}

// The keys handed in must end with a newline; otherwise the header of a section appended after
// them would run on in the last value.
std::string tokenSection(int i, const std::string& keys) { return "[token." + std::to_string(i) + "]\n" + keys; }

const std::string kGoodKeys =
    "media=18\nnick=Ключ ЦСК\nserial=A1B2\ntokenName=ca-keys\nslot=3\nflags=1\nowner=Адмін\nmodifyDate=1600000000\n";

TEST(HSMTokens, EmptyListWritesHeaderAndCount) {
  TCHSMTokens list;
  TCStringList lines;
  list.writeLines(lines);
  EXPECT_EQ(joined(lines), "[hsm]\ncount=0");
}

// The flag word is written in hexadecimal without a prefix: 26 is 16 + 10 and comes out as 1A.
// Slot, media and date stay decimal.
TEST(HSMTokens, WritesEachTokenInItsSectionWithHexadecimalFlags) {
  TCHSMTokens list;
  addToken(list, "Перший", 26);
  addToken(list, "second", 0);
  TCStringList lines;
  list.writeLines(lines);
  EXPECT_EQ(joined(lines),
            "[hsm]\ncount=2\n"
            "[token.0]\nmedia=18\nnick=Перший\nserial=5f3a0c1d\ntokenName=Перший\nslot=7\nflags=1A\n"
            "owner=Оператор ЦСК\nmodifyDate=1700000000\n"
            "[token.1]\nmedia=18\nnick=second\nserial=5f3a0c1d\ntokenName=second\nslot=7\nflags=0\n"
            "owner=Оператор ЦСК\nmodifyDate=1700000000");
}

// What is written reads back the same, the flag word included (bit 0 is the active mark).
TEST(HSMTokens, TextRoundTrip) {
  // 26 is binary 11010, so bit 0 is clear and the token is not active. 0x80000001 has bit 0 set
  // and also the top bit, which would not fit a signed 32-bit number, so the reader must take the
  // whole unsigned range.
  TCHSMTokens list;
  addToken(list, "Перший", 26);
  addToken(list, "active", 0x80000001u);
  TCStringList lines;
  list.writeLines(lines);
  TCIniData ini;
  const TCString text = lines.text("\n");
  ini.parse(text.c_str(), text.size());
  TCHSMTokens back;
  ASSERT_TRUE(back.readFromIni(ini));
  ASSERT_EQ(back.count(), 2);
  EXPECT_EQ(back.at(0)->flags, 26u);
  EXPECT_FALSE(back.at(0)->isActive());
  EXPECT_EQ(back.at(1)->flags, 0x80000001u);
  EXPECT_TRUE(back.at(1)->isActive());
  EXPECT_EQ(back.at(0)->nick, TCString("Перший"));
  EXPECT_EQ(back.at(0)->owner, TCString("Оператор ЦСК"));
  EXPECT_EQ(back.at(0)->modifyDate, 1700000000);
  // A descriptor that was read points to the list that holds it, not to the list that wrote the
  // text.
  EXPECT_EQ(back.at(0)->list, &back);
}

TEST(HSMTokens, ReadingSkipsBadSectionsOnly) {
  const std::string nick64(64, 'n');
  // The letter takes two bytes in UTF-8, so 1 + 62 characters make 2 + 62 = 64 bytes. The case
  // expects all three tokens, because the limit of 63 counts characters and not bytes.
  const std::string nick63Cyr = std::string("Ж") + std::string(62, 'n');  // 63 characters, 64 bytes
  struct Case {
    const char* what;
    std::string token1;      // keys of the section token.1 (empty: section missing)
    int expectedCount;       // tokens read of the three
    const char* badKey;      // key named in the log line, or null
  } cases[] = {
      {"missing section", "", 2, nullptr},
      {"nick of 64 characters", "media=1\nnick=" + nick64 + "\nserial=1\ntokenName=t\nslot=1\nflags=0\n", 2, "nick"},
      {"nick of 63 Cyrillic-led characters", "media=1\nnick=" + nick63Cyr + "\nserial=1\ntokenName=t\nslot=1\nflags=0\n",
       3, nullptr},
      {"no media", "nick=a\nserial=1\ntokenName=t\nslot=1\nflags=0\n", 2, "media"},
      {"empty serial", "media=1\nnick=a\nserial=\ntokenName=t\nslot=1\nflags=0\n", 2, "serial"},
      {"token name of 128", "media=1\nnick=a\nserial=1\ntokenName=" + std::string(128, 't') + "\nslot=1\nflags=0\n", 2,
       "tokenName"},
      {"slot -1", "media=1\nnick=a\nserial=1\ntokenName=t\nslot=-1\nflags=0\n", 2, "slot"},
      {"no flags", "media=1\nnick=a\nserial=1\ntokenName=t\nslot=1\n", 2, "flags"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Section 2 stands in the text before section 1, so sections must be found by name and not by
    // position. Sections 0 and 2 are good in each case, which gives the count of 2 when section 1
    // is refused.
    std::string text = "[hsm]\ncount=3\n" + tokenSection(0, kGoodKeys) + tokenSection(2, kGoodKeys);
    if (!c.token1.empty()) text += tokenSection(1, c.token1);
    TCIniData ini;
    ini.parse(text.data(), text.size());
    rctest::LogCatcher log;
    TCHSMTokens list;
    ASSERT_TRUE(list.readFromIni(ini));
    EXPECT_EQ(list.count(), c.expectedCount);
    // A bad key is logged by its name in quotes, while a section that is absent is passed over in
    // silence.
    if (c.badKey != nullptr) {
      EXPECT_TRUE(log.has(0xC0800032u, std::string("'") + c.badKey + "'"));
    } else {
      EXPECT_TRUE(rctest::LogCatcher::lines().empty());
    }
  }
}

TEST(HSMTokens, OwnerTooLongAndMissingDateAndHugeCount) {
  // The count claims two thousand million tokens, but one section exists and one token must come
  // out; the number in the header does not decide how many items the list gets.
  const std::string text = "[hsm]\ncount=2000000000\n" +
                           tokenSection(0, "media=18\nnick=a\nserial=1\ntokenName=t\nslot=0\nflags=0\nowner=" +
                                               std::string(65, 'o') + "\n");
  TCIniData ini;
  ini.parse(text.data(), text.size());
  TCHSMTokens list;
  const time_t before = time(nullptr);
  ASSERT_TRUE(list.readFromIni(ini));
  ASSERT_EQ(list.count(), 1);
  // An owner of 65 characters is one over the limit. Unlike a nick that is too long, it does not
  // cost the token its place: the field is left empty.
  EXPECT_TRUE(list.at(0)->owner.isEmpty());
  // Without a modifyDate key the reader takes the current time, which must lie between the clock
  // readings before and after the call.
  EXPECT_GE(list.at(0)->modifyDate, before);
  EXPECT_LE(list.at(0)->modifyDate, time(nullptr));
  EXPECT_EQ(list.at(0)->slot, 0);

  TCIniData noHeader;
  const std::string other = tokenSection(0, kGoodKeys);
  noHeader.parse(other.data(), other.size());
  EXPECT_FALSE(list.readFromIni(noHeader));
}

// Plays the host program: the text stored by a save is what the next load parses, so both
// directions can be tested on one object.
struct Host {
  std::string text;
  uint32_t loadStatus = 0;
  uint32_t saveStatus = 0;
  int saves = 0;
};

uint32_t hostLoad(TCIniData& ini, void* user) {
  auto* h = static_cast<Host*>(user);
  ini.parse(h->text.data(), h->text.size());
  // The text is parsed whatever the status, so a load that fails with an error status fails by
  // that status and not for want of data.
  return h->loadStatus;
}

uint32_t hostSave(const TCStringList& lines, void* user) {
  auto* h = static_cast<Host*>(user);
  h->text = lines.text("\n").c_str();
  ++h->saves;
  return h->saveStatus;
}

TEST(HSMTokens, LoadAndSaveThroughTheHostsCallbacks) {
  rctest::TempDir dir;
  Host host;
  TCHSMTokens list;
  list.onLoad = hostLoad;
  list.onSave = hostSave;
  list.userData = &host;
  addToken(list, "a", 1);
  ASSERT_TRUE(list.save(true));
  EXPECT_EQ(host.saves, 1);

  // This token is added after the save and is missing from the host's text, so it must be gone
  // once the list has been loaded.
  addToken(list, "left over", 0);
  ASSERT_TRUE(list.load(true));
  ASSERT_EQ(list.count(), 1) << "loading replaces the list";
  EXPECT_EQ(list.at(0)->nick, TCString("a"));

  rctest::LogCatcher log;
  host.loadStatus = 0xC0800019u;
  EXPECT_FALSE(list.load(true));
  EXPECT_TRUE(log.has(0xC0800019u, "Загрузка списка HSM-токенов."));
  // The statuses starting with 0xC make a load or save fail in this test; the ones starting with
  // 0x4 and 0x8 let it succeed.
  host.loadStatus = 0x40800005u;  // not an error: the text is read
  EXPECT_TRUE(list.load(true));
  host.loadStatus = 0;
  // The callback reports success here, yet the text has no "hsm" section, so load itself fails and
  // logs a status of its own.
  host.text = "[other]\n";
  EXPECT_FALSE(list.load(true));
  EXPECT_TRUE(log.has(0xC0800049u, "Загрузка списка HSM-токенов."));
  const size_t lines = rctest::LogCatcher::lines().size();
  EXPECT_FALSE(list.load(false));
  EXPECT_EQ(rctest::LogCatcher::lines().size(), lines) << "no log when not asked";

  host.saveStatus = 0xC0800003u;
  EXPECT_FALSE(list.save(true));
  EXPECT_TRUE(log.has(0xC0800003u, "Сохранение изменений списка HSM-токенов."));
  host.saveStatus = 0x80800001u;
  EXPECT_TRUE(list.save(true)) << "a warning is no failure";
}

TEST(HSMTokens, WithoutCallbacksTheFileServes) {
  rctest::TempDir dir;
  TCHSMTokens list;
  addToken(list, "a", 1);
  // With nowhere to go, save and load both fail, and the failed load must leave the item in the
  // list.
  EXPECT_FALSE(list.save(true)) << "neither callback nor file";
  EXPECT_FALSE(list.load(true));
  EXPECT_EQ(list.count(), 1);

  const std::string file = dir.path("hsm/tokens.txt");
  list.setFileName(file.c_str());
  rctest::LogCatcher log;
  // Saving does not create the folder; the test makes it with checkDir before the next attempt.
  EXPECT_FALSE(list.save(true)) << "folder missing";
  EXPECT_TRUE(log.has(0xC0800003u, file));
  checkDir(dir.path("hsm").c_str());
  ASSERT_TRUE(list.save(true));
  // The first 15 bytes are "[hsm]" (5), a newline, "count=1" (7), a newline and the bracket that
  // opens the first token section.
  EXPECT_EQ(dir.read("hsm/tokens.txt").substr(0, 15), "[hsm]\ncount=1\n[");

  TCHSMTokens back;
  back.setFileName(file.c_str());
  ASSERT_TRUE(back.load(true));
  ASSERT_EQ(back.count(), 1);
  EXPECT_EQ(back.at(0)->owner, TCString("Оператор ЦСК"));

  TCHSMTokens fresh;
  fresh.setFileName(dir.path("none.txt").c_str());
  // A file name that is set but has no file behind it is a success, unlike the case above where no
  // file name was given.
  EXPECT_TRUE(fresh.load(true)) << "no file yet: an empty list";
  EXPECT_EQ(fresh.count(), 0);
}

TEST(HSMTokens, FindByNickAndAssignCuts) {
  TCHSMTokens list;
  addToken(list, "Ключ ЦСК", 0);
  // The search ignores case for Cyrillic letters as well and compares the whole nick, so the first
  // word alone finds nothing.
  EXPECT_EQ(list.findByNick("ключ цск"), list.at(0));
  EXPECT_EQ(list.findByNick("ключ"), nullptr);

  TCHSMTokenDescriptor wide;
  wide.nick = std::string(40, 'a') + std::string(40, 'b');
  std::string cyr;
  // 130 letters of two bytes each make 260 bytes; cut to 127 characters, 254 bytes must remain.
  for (int i = 0; i < 130; ++i) cyr += "Ж";
  wide.tokenName = cyr;
  wide.owner = std::string(70, 'o');
  wide.list = &list;
  TCHSMTokenDescriptor copy;
  // By default assign leaves the owning list alone, so it stays null here, whereas the copy
  // constructor below takes it over.
  copy.assign(wide);
  EXPECT_EQ(copy.nick.length(), 63);
  EXPECT_EQ(copy.tokenName, TCString(cyr.substr(0, 127 * 2))) << "cut by characters";
  EXPECT_EQ(copy.owner.length(), 64);
  EXPECT_EQ(copy.list, nullptr);
  TCHSMTokenDescriptor byValue(wide);
  EXPECT_EQ(byValue.list, &list);
}

// Descriptors made from the slots of SoftHSM2 tokens; a session left open is closed with the
// descriptor.
TEST(HSMTokens, DescriptorsFromConnectedTokens) {
  rctest::TempDir dir;
  zextest::SoftHsmStore store;
  ASSERT_TRUE(store.initToken("ca-sign"));
  ASSERT_TRUE(store.initToken("ca-archive"));
  std::vector<P11SlotInfo> slots;
  ASSERT_EQ(getHSMSlots(slots), 0u);
  // SoftHSM2 also offers a slot whose token is not yet initialised; the count of two shows that it
  // is not reported.
  ASSERT_EQ(slots.size(), 2u);

  TCHSMTokens list;
  for (const P11SlotInfo& s : slots) list.addNew()->fillFromSlot(s);
  TCHSMTokenDescriptor* sign = list.findByNick("ca-sign");
  ASSERT_NE(sign, nullptr);
  EXPECT_EQ(sign->tokenName, TCString("ca-sign"));
  EXPECT_EQ(sign->media, static_cast<int32_t>(ZEX_MEDIA_HSM_TOKEN));
  EXPECT_FALSE(sign->serial.isEmpty());
  EXPECT_NE(list.findByNick("ca-archive")->slot, sign->slot);

  // The descriptor's token name is the device name after "$:".
  sign->session = ZeX_CreateDevice(("$:" + std::string(sign->tokenName.c_str())).c_str());
  ASSERT_NE(sign->session, nullptr);
  ASSERT_EQ(sign->session->open(zextest::kUserPin), 0u);
  // Each descriptor closes its session when destroyed, so a copy sharing the pointer would free
  // the same session twice.
  TCHSMTokenDescriptor copy(*sign);
  EXPECT_EQ(copy.session, nullptr);
  list.free(list.indexOf(sign));  // closes and frees the session
  EXPECT_EQ(list.count(), 1);
}

}  // namespace
