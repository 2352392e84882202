// Record filters: the SQL tail (texts of its conditions, status sets, profiles,
// refusal of unsafe extra text) run against SQLite on a table of rows and
// compared with the in-memory match for a table of filters; status flags;
// copying; unique filters; the XML, line and entry forms read back; the
// flags-box vocabularies.
#include "zex/ZeXDBFilter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zex/dn_utils.h"
#include "zex/fbox.h"
#include "zex/objects.h"
#include "zex/profiles.h"
#include "zex/xml_node.h"
#include "zex/xml_parser.h"
#include "zex/zelmar_engine.h"

namespace {

// 1700006400 is 19676 times 86400. Offsets can be read as times of that day: T + 43200 is noon, T
// + 86399 its last second and T + 86400 the next midnight.
constexpr int64_t T = 1700006400;  // a midnight, UTC

// Checks the tail as exact text, so a change of spacing, order of conditions or number format
// shows here even when the selected rows stay the same. It needs no database.
TEST(DbFilterSql, TailTexts) {
  TZeXDBFilter f(2);
  // The bounds differ in treatment: 1000 appears unchanged, while the upper bound 2000 becomes
  // 2000 + 86400 = 88400.
  f.setRegistrationDateFrom(1000);
  f.setRegistrationDateTo(2000);
  // Two flags cannot be expressed as one status code, so the field stays a mask and the tail lists
  // the codes: 0x02000000 gives 8193 and 0x04000000 gives 8194.
  f.setStatusFlags(0x02000000 | 0x04000000);
  EXPECT_TRUE(f.haseStatusMask());
  EXPECT_EQ(f.makeAdditionalSQLCondition(nullptr),
            " RegistrationDate >= 1000 AND RegistrationDate <= 88400 AND Status in(8193,8194) ORDER BY "
            "RegistrationDate DESC");
  // Once the set is in the tail the status is no longer a used field, so code that binds the used
  // fields does not compare the column with the mask.
  EXPECT_FALSE(f.usedFields() & ZEXF_STATUS);
  // Preparing again gives the same tail: the set is still a set.
  EXPECT_EQ(f.makeAdditionalSQLCondition(nullptr),
            " RegistrationDate >= 1000 AND RegistrationDate <= 88400 AND Status in(8193,8194) ORDER BY "
            "RegistrationDate DESC");

  // Each row gives a class, a mask and a sign. In class 2 the flag 0x40000000 expands to 8449,
  // 8450 and 8455, that is 0x2101, 0x2102 and 0x2107; in class 3 it names no status. A set left
  // empty for the class selects nothing, written 0=1, and its negation selects everything, written
  // 1=1.
  const struct {
    unsigned cls;
    uint32_t flags;
    bool negative;
    const char* sql;
  } sets[] = {
      {3, 0x00010000 | 0x00400000, false, " Status in(4097,4103)"},
      {2, 0x04000000 | 0x40000000, false, " Status in(8194,8449,8450,8455)"},
      {2, 0x04000000, true, " Status not in(8194)"},
      {2, 0x00010000, false, " 0=1"},  // no status of the class in the set
      {2, 0x00010000, true, " 1=1"},
      {3, 0x40000000, false, " 0=1"},
  };
  for (const auto& s : sets) {
    TZeXDBFilter g(s.cls);
    g.setStatus(static_cast<int32_t>(s.flags));  // the field holds the flags as they are
    g.set_negative(ZEXF_STATUS, s.negative);
    EXPECT_EQ(g.makeAdditionalSQLCondition(nullptr), s.sql) << std::hex << s.flags;
  }

  // A single code, unlike a mask, stays a used field and adds nothing to the tail; whoever builds
  // the query has to compare it.
  TZeXDBFilter one(2);
  one.setStatus(0x2002);
  EXPECT_EQ(one.makeAdditionalSQLCondition(nullptr), "");
  EXPECT_TRUE(one.usedFields() & ZEXF_STATUS);

  TZeXDBFilter p(2);
  // "0x0000" stands for "no profile" and is stored as -1 in the column, hence in(-1,5).
  p.setObjectProfiles("0x0000,5");
  p.set_negative(ZEXF_PROFILES, true);
  EXPECT_EQ(p.makeAdditionalSQLCondition(nullptr), " OBJECTPOFILEID not in(-1,5)");
  // Items of the list that are not profile numbers are dropped, leaving 5. When none is left, as
  // in the next list, the condition becomes 0=1; leaving it out would select every row instead.
  p.setObjectProfiles("5, x'); DROP TABLE t; --");
  p.set_negative(ZEXF_PROFILES, false);
  EXPECT_EQ(p.makeAdditionalSQLCondition(nullptr), " OBJECTPOFILEID in(5)");
  p.setObjectProfiles("x' OR '1'='1");
  EXPECT_EQ(p.makeAdditionalSQLCondition(nullptr), " 0=1");

  TZeXDBFilter b(2);
  b.setNotAfterDateTo(500);
  // A zero date takes the bound off again, so the filter counts as empty and gives no text.
  b.setNotAfterDateTo(0);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.makeAdditionalSQLCondition(nullptr), "");
  b.setRevokationDateTo(77);
  // Accepted extra text is appended as it stands, including a string literal whose inner quote is
  // doubled.
  EXPECT_EQ(b.makeAdditionalSQLCondition(" AND Flags > 0"), " RevokationDate <= 77 AND Flags > 0");
  EXPECT_EQ(b.makeAdditionalSQLCondition(" AND Name = 'O''Brien'"), " RevokationDate <= 77 AND Name = 'O''Brien'");
  // A semicolon, an unclosed quote, either comment form, an unclosed parenthesis and a double
  // quote each cause the whole extra text to be replaced by 0=1. The filter's own condition stays
  // before it.
  for (const char* bad : {" AND 1=1; DROP TABLE t", " AND Name = 'x", " -- x", " /* x */", " AND (1=1", "\" x\""})
    EXPECT_EQ(b.makeAdditionalSQLCondition(bad), " RevokationDate <= 77 AND 0=1") << bad;
}

TEST(DbFilterSql, StatusFlagsAndAccessors) {
  TZeXDBFilter f(3);
  f.setStatusFlags(0x01000000);
  EXPECT_EQ(f.Status(), 0x1009);
  // 0x41000000 joins 0x01000000, which is status 0x1009, with 0x40000000, which adds 0x100 to the
  // code.
  f.setStatusFlags(0x41000000);
  EXPECT_EQ(f.Status(), 0x1109);
  f.setStatus(0x1005);
  EXPECT_EQ(f.getStatusFlags(), 0x00100000u);
  EXPECT_TRUE(isStatusOf(0x1005, 0x00100000));
  // 0x100A is a request status without a flag, so even a full mask does not contain it.
  EXPECT_FALSE(isStatusOf(0x100A, 0xFFFFFFFF));
  // The mask holds two status flags, 0x04000000 and 0x02000000; with no single status to return
  // the result is 0.
  EXPECT_EQ(TZeXDBFilter::mapFlagsToStatus(0x06000000), 0);
  EXPECT_EQ(f.getAlgID(), 1158);
  EXPECT_STREQ(f.getStatusIniName(), "ReqStatus");
  EXPECT_STREQ(TZeXDBFilter(2).getStatusIniName(), "CertStatus");
  EXPECT_EQ(f.sizeWord(), 240u);

  // A plain row gives its fields only; a filter also its bounds and profiles.
  TZeXDBDescriptor row(2);
  row.setSubjectCommonName("A");
  TZeXDBFilter g(2);
  g.updateFrom(row, 0);
  EXPECT_EQ(g.usedFields(), ZEXF_SUBJECT_CN);
  TZeXDBFilter src(2);
  src.setRevokationDateTo(9);
  src.setObjectProfiles("1,2");
  src.set_negative(ZEXF_PROFILES, true);
  // The copy takes over values, bounds and profiles but starts without negative marks, so code
  // that copies a filter must carry those over itself.
  TZeXDBFilter copy(src);
  EXPECT_EQ(copy.bound(dbbRevokationTo), 9);
  EXPECT_STREQ(copy.ObjectProfiles(), "1,2");
  EXPECT_EQ(copy.negative_fields(), 0u) << "negative marks are not copied";
}

TEST(DbFilterSql, UniqueFilters) {
  TZeXDBDescriptor row(2);
  row.setEDRPOUCode("12345678");
  row.setDRFOUCode("1234567890");
  row.setSubjectKeyID("AB");
  TZeXDBFilter f(2);
  TCString names("EDRPOUCode+DRFOUCode");
  // Without the configuration's field descriptor every field is asked for.
  EXPECT_FALSE(initUniqueFilter(row, names, f));
  // The empty last element ends the array for addFBFields(), which gets no count.
  const TCFBoxField fields[] = {{"EDRPOUCode", "", ZEXF_EDRPOU}, {"DRFOUCode", "", ZEXF_DRFOU},
                                {"SubjectKeyID", "", ZEXF_SUBJECT_KEYID}, {"Title", "", ZEXF_TITLE}, {}};
  addFBFields("ZeXDBFields", fields);
  TZeXDBFilter g(2);
  names = "EDRPOUCode+DRFOUCode";
  EXPECT_TRUE(initUniqueFilter(row, names, g));
  EXPECT_EQ(g.usedFields(), ZEXF_EDRPOU | ZEXF_DRFOU);
  TZeXDBFilter h(2);
  // The field is known but the row has no title, so there is nothing to be unique by. The next
  // case fails for another reason: the name is not in the vocabulary.
  names = "Title";
  EXPECT_FALSE(initUniqueFilter(row, names, h));
  names = "Nothing";
  EXPECT_FALSE(initUniqueFilter(row, names, h));
  TCNSCollectionOf<TZeXDBFilter> list;
  // A plus joins fields into one filter and a comma starts the next. Title yields no filter
  // because the row has no value for it, so three items give two filters.
  EXPECT_EQ(initUniqueFilterList(row, "EDRPOUCode+DRFOUCode, SubjectKeyID, Title", &list), 2);
  EXPECT_EQ(list.at(1)->usedFields(), ZEXF_SUBJECT_KEYID);
}

// ---- the tail against SQLite ---------------------------------------------------------------

struct Row {
  // The members follow the order of the parameters in the INSERT of SetUp(). A profile of -1 means
  // none, and a revoked time of 0 means that the record has no revocation date.
  int id;
  const char* cn;
  uint32_t flags;
  int32_t status;
  int32_t profile;
  int64_t reg;
  int64_t notAfter;
  int64_t revoked;
};

// Values sit on the edges the cases probe. Registration at T + 86399, T + 86400 and T + 86401
// surrounds the end of the upper bound's day, mixed case tests the name masks, and row 9 has
// profile 0, which is not the same as -1.
const Row kRows[] = {
    {1, "Ivanenko", 0x2, 0x2002, 1, T - 10, T + 1000, 0},
    {2, "ivanov", 0x6, 0x2102, 20, T, T + 2000, T + 5},
    {3, "Petrenko", 0x0, 0x2005, 21, T + 86400, T + 3000, T + 10},
    {4, "Sydorenko", 0x2, 0x2006, -1, T + 86401, T + 4000, 0},
    {5, "Ivan", 0x8, 0x2001, 20, T + 43200, T + 5000, 0},
    {6, "Kovalenko", 0x2, 0x2107, 22, T - 86400, T + 6000, T + 20},
    {7, "Bondar", 0x0, 0x2007, 1, T + 200000, T + 7000, 0},
    {8, "IVAN-IV", 0x3, 0x2101, -1, T + 100, T + 8000, T + 30},
    {9, "Shevchenko", 0x2, 0x2002, 0, T + 86399, T + 9000, 0},
};

// Gives each test its own in-memory database filled from kRows. selectSql() and selectMemory()
// then answer the same filter by two routes and return sets of ids, so row order plays no part.
class DbFilterSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec("CREATE TABLE rows(id INTEGER PRIMARY KEY, SubjectCommonName TEXT, Flags INTEGER, Status INTEGER,"
         " OBJECTPOFILEID INTEGER, RegistrationDate INTEGER, NotBeforeDate INTEGER, NotAfterDate INTEGER,"
         " RevokationDate INTEGER)");
    sqlite3_stmt* st = nullptr;
    // NotBeforeDate is the literal 0, which is why nine columns take eight parameters.
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO rows VALUES(?,?,?,?,?,?,0,?,?)", -1, &st, nullptr), SQLITE_OK);
    for (const Row& r : kRows) {
      sqlite3_bind_int(st, 1, r.id);
      // SQLITE_STATIC tells SQLite not to copy the text, which holds because the names are string
      // literals.
      sqlite3_bind_text(st, 2, r.cn, -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 3, r.flags);
      sqlite3_bind_int(st, 4, r.status);
      sqlite3_bind_int(st, 5, r.profile);
      sqlite3_bind_int64(st, 6, r.reg);
      sqlite3_bind_int64(st, 7, r.notAfter);
      sqlite3_bind_int64(st, 8, r.revoked);
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      // A statement has to be reset before it can be bound and stepped for the next row.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  void TearDown() override { sqlite3_close(db_); }
  // Returns void because the ASSERT macros leave the function with a plain return. A failure here
  // does not by itself stop the caller.
  void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

  // The plug-in's part, as a plug-in does it: the fields by bound parameters,
  // then the filter's tail.
  std::set<int> selectSql(TZeXDBFilter& f) {
    // Must come first: it puts the masks into their final form and moves the status set, profiles
    // and bounds into the tail. The used fields are meaningful for binding only after that.
    f.prepare(nullptr);
    std::string sql = "SELECT id FROM rows WHERE 1=1";
    std::vector<std::string> texts;
    std::vector<int64_t> numbers;
    if (f.usedFields() & ZEXF_SUBJECT_CN) {
      // GLOB is case-sensitive in SQLite. The column is raised to upper case, so the comparison
      // relies on prepare() having left the mask in upper case too.
      sql += f.is_negative(ZEXF_SUBJECT_CN) ? " AND NOT (upper(SubjectCommonName) GLOB ?)"
                                            : " AND upper(SubjectCommonName) GLOB ?";
      texts.push_back(f.SubjectCommonName());
    }
    if (f.usedFields() & ZEXF_FLAGS) {
      // The explicit number lets one bound value serve both places. The name's plain "?" stands
      // earlier in the text and so still gets number 1; with the two conditions swapped it would
      // be numbered after 1000.
      sql += f.is_negative(ZEXF_FLAGS) ? " AND NOT ((Flags & ?1000) = ?1000)" : " AND (Flags & ?1000) = ?1000";
      numbers.push_back(f.Flags());
    }
    const TCString& tail = f.getAdditionalSQLCondition();
    // The tail begins with a condition, which needs AND before it, unless it consists of the
    // ordering alone.
    if (!tail.isEmpty()) sql += tail.startsWith(" ORDER BY") ? tail.c_str() : (" AND" + tail).c_str();
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    if (st == nullptr) return {};
    int i = 1;
    for (const auto& t : texts) sqlite3_bind_text(st, i++, t.c_str(), -1, SQLITE_TRANSIENT);
    for (int64_t n : numbers) sqlite3_bind_int64(st, 1000, n);
    std::set<int> ids;
    while (sqlite3_step(st) == SQLITE_ROW) ids.insert(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    return ids;
  }

  // Builds a record from each row and asks matchRecFields(). The filter is used as given, without
  // preparing it here, so callers can compare its behaviour before and after prepare().
  static std::set<int> selectMemory(TZeXDBFilter& f) {
    std::set<int> ids;
    for (const Row& r : kRows) {
      TZeXDBDescriptor row(2);
      row.setSubjectCommonName(r.cn);
      row.setFlags(r.flags);
      row.setStatus(r.status);
      row.setObjectPofileID(r.profile);
      row.setRegistrationDate(r.reg);
      row.setNotAfterDate(r.notAfter);
      row.setRevokationDate(r.revoked);
      if (f.matchRecFields(row)) ids.insert(r.id);
    }
    return ids;
  }

  sqlite3* db_ = nullptr;
};

// The SQL tail and the in-memory test select the same rows, except that the
// tail takes in the whole day of the registration upper bound and the
// in-memory date test stops at the bound itself.
TEST_F(DbFilterSqlite, SqlTailAndInMemoryMatchSelectTheSameRows) {
  using Setup = void (*)(TZeXDBFilter&);
  const struct {
    const char* name;
    Setup setup;
    std::set<int> expected;
    std::optional<std::set<int>> inMemory = std::nullopt;  // when it differs from the tail's
  } cases[] = {
      {"everything", [](TZeXDBFilter&) {}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"registration day, upper bound takes its whole day in the tail only",
       [](TZeXDBFilter& f) { f.setRegistrationDateFrom(T); f.setRegistrationDateTo(T); }, {2, 3, 5, 8, 9}, {{2}}},
      {"registration upper bound alone",
       [](TZeXDBFilter& f) { f.setRegistrationDateTo(T + 43200); }, {1, 2, 3, 4, 5, 6, 8, 9}, {{1, 2, 5, 6, 8}}},
      {"valid and locked", [](TZeXDBFilter& f) { f.setStatus(static_cast<int32_t>(0x04000000 | ZEXSF_LOCKED)); },
       {1, 2, 6, 8, 9}},
      {"not revoked, not expired",
       [](TZeXDBFilter& f) { f.setStatusFlags(0x08000000 | 0x10000000); f.set_negative(ZEXF_STATUS, true); },
       {1, 2, 5, 6, 7, 8, 9}},
      {"request statuses on certificates", [](TZeXDBFilter& f) { f.setStatus(0x00010000); }, {}},
      {"profiles with no-profile", [](TZeXDBFilter& f) { f.setObjectProfiles("0x0000,20"); }, {2, 4, 5, 8}},
      {"not these profiles",
       [](TZeXDBFilter& f) { f.setObjectProfiles("1, 20"); f.set_negative(ZEXF_PROFILES, true); }, {3, 4, 6, 8, 9}},
      {"profile list with a quote", [](TZeXDBFilter& f) { f.setObjectProfiles("21,'); DELETE FROM rows; --"); },
       {3}},
      {"name mask, any case", [](TZeXDBFilter& f) { f.setSubjectCommonName("iv*"); }, {1, 2, 5, 8}},
      {"name mask negated",
       [](TZeXDBFilter& f) { f.setSubjectCommonName("*enko"); f.set_negative(ZEXF_SUBJECT_CN, true); }, {2, 5, 7, 8}},
      {"single-character wildcard", [](TZeXDBFilter& f) { f.setSubjectCommonName("Iva?"); }, {5}},
      {"lone star is dropped", [](TZeXDBFilter& f) { f.setSubjectCommonName(" * "); }, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"flags", [](TZeXDBFilter& f) { f.setFlags(0x2); }, {1, 2, 4, 6, 8, 9}},
      {"revocation window",
       [](TZeXDBFilter& f) { f.setRevokationDateFrom(T + 5); f.setRevokationDateTo(T + 20); }, {2, 3, 6}},
      {"validity ends before",
       [](TZeXDBFilter& f) { f.setNotAfterDateTo(T + 4000); f.setNotAfterDateFrom(T + 2000); }, {2, 3, 4}},
      {"everything at once",
       [](TZeXDBFilter& f) {
         // Name and flags leave rows 1, 2 and 8, and statuses and profiles keep them. Row 8 was
         // registered at T + 100: the tail takes it as part of the bound's day, the in-memory test
         // does not.
         f.setSubjectCommonName("*i*");
         f.setFlags(0x2);
         f.setStatusFlags(0x04000000 | 0x08000000 | ZEXSF_LOCKED);
         f.setObjectProfiles("0x0000,1,20,21,22");
         f.setRegistrationDateFrom(T - 86400);
         f.setRegistrationDateTo(T);
       },
       {1, 2, 8},
       {{1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two filters are set up alike because selectSql() prepares the one it gets, while memFilter
    // has to be tested unprepared.
    TZeXDBFilter sqlFilter(2), memFilter(2);
    c.setup(sqlFilter);
    c.setup(memFilter);
    // A lone star is a pattern only once prepared.
    const std::set<int>& inMemory = c.inMemory ? *c.inMemory : c.expected;
    if (std::string(c.name) != "lone star is dropped") {
      EXPECT_EQ(selectMemory(memFilter), inMemory);
    }
    EXPECT_EQ(selectSql(sqlFilter), c.expected) << sqlFilter.getAdditionalSQLCondition().c_str();
    // The prepared filter still matches the same rows in memory.
    EXPECT_EQ(selectMemory(sqlFilter), inMemory);
  }
  // A refused extra condition selects nothing, and the table is untouched.
  TZeXDBFilter f(2);
  // The refused text turns the tail into a false condition, so the count is 0. The unfiltered
  // selection afterwards shows that the nine rows are still there.
  f.makeAdditionalSQLCondition(" AND 1=1; DELETE FROM rows");
  std::string sql = std::string("SELECT count(*) FROM rows WHERE 1=1 AND") + f.getAdditionalSQLCondition().c_str();
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);
  sqlite3_finalize(st);
  TZeXDBFilter all(2);
  EXPECT_EQ(selectSql(all).size(), 9u);
}

// ---- text forms ----------------------------------------------------------------------------

class DbFilterForms : public ::testing::Test {
 protected:
  // Runs once for the suite, and its vocabularies are shared by the tests. They are filled after
  // the engine is initialised because initFBDescriptors() asks OpenSSL for the algorithm names.
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
    initFBDescriptors();
  }
  // Picks values that are hard to carry over: quotes, markup characters and Cyrillic, a text
  // longer than its field, a negative reason, flags with the top bit set, a status mask, a profile
  // list and negative marks.
  static TZeXDBFilter sample() {
    TZeXDBFilter f(2);
    f.setSubjectCommonName("Петров \"В.О.\" & <Ко>");
    f.setSubjectUID(std::string(200, 'u').c_str());
    f.setIssuerKeyID("30F5F3D1*");
    f.setEDRPOUCode("12345678");
    f.setUnzr("19900101-00001");
    f.setStateOrProv("Київська");
    f.setStatusFlags(0x04000000 | 0x08000000 | ZEXSF_LOCKED);
    f.setRevokeReason(-1);
    f.setFlags(0x80000005);
    f.setRevokationDate(1700000000);
    f.setObjectProfiles("0x0000,20");
    f.setRegistrationDateFrom(T);
    f.setRevokationDateTo(T + 3600);
    f.set_negative(ZEXF_SUBJECT_CN | ZEXF_STATUS | ZEXF_PROFILES, true);
    return f;
  }
  // Turns the filter into comparable text. Negative marks are not part of the lines, so tests that
  // care about them compare negative_fields() as well.
  static std::vector<std::string> lines(const TZeXDBFilter& f) {
    TCStringList l;
    f.to_stringList(&l);
    std::vector<std::string> out;
    for (int i = 0; i < l.count(); ++i) out.push_back(l.at(i)->c_str());
    return out;
  }
};

TEST_F(DbFilterForms, XmlWrittenToAFileReadsBackEqual) {
  TZeXDBFilter f = sample();
  // 200 characters were given and 128 are kept; the later comparison is therefore between texts
  // already cut.
  EXPECT_EQ(std::string(f.SubjectUID()).size(), 128u);
  TCXMLNode root("filters", nullptr);
  TCXMLNode* e = root.addChild(nullptr, "filter");
  f.toXML(e);
  // The process number keeps test runs going on at the same time out of each other's directories.
  const std::string dir = ::testing::TempDir() + "dbfilter_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string file = dir + "/filter.xml";
  ASSERT_TRUE(root.saveToFile(file.c_str(), true));
  EXPECT_EQ(std::system(("xmllint --noout '" + file + "'").c_str()), 0);

  TCXMLNodeParser parser(true);
  ASSERT_EQ(parser.load(file.c_str()), 0u);
  TCXMLNode* read = parser.nodes() ? parser.nodes()->findNode("filter") : nullptr;
  ASSERT_NE(read, nullptr);
  TZeXDBFilter g(2);
  // These two are not in the file. They must be gone after fromXML(), which replaces the content
  // instead of adding to it.
  g.setTitle("stale");
  g.setNotBeforeDateTo(5);
  ASSERT_EQ(g.fromXML(read), 0u);
  EXPECT_EQ(lines(g), lines(f));
  EXPECT_EQ(g.negative_fields(), f.negative_fields());
  EXPECT_EQ(g.usedFields(), f.usedFields());
  EXPECT_EQ(g.exFields(), f.exFields());
  EXPECT_STREQ(g.SubjectCommonName(), f.SubjectCommonName());
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(DbFilterForms, XmlAttributesSetWhatTheyName) {
  // Class, Fields and ExFields contradict the rest on purpose. The class stays 2 and just the
  // field whose attribute is present is marked; NegFields alone is taken as given.
  const char* attrs[] = {"SubjectCommonName", "Name", "NegFields", "1", "Class", "9", "Fields", "FFFF",
                         "ExFields", "255", nullptr};
  TCXMLNode e("filter", attrs);
  TZeXDBFilter f(2);
  ASSERT_EQ(f.fromXML(&e), 0u);
  EXPECT_EQ(f.objClass(), 2);
  EXPECT_EQ(f.usedFields(), ZEXF_SUBJECT_CN);
  EXPECT_EQ(f.negative_fields(), ZEXF_SUBJECT_CN);
  EXPECT_EQ(f.exFields(), 0u);

  const char* onlyTo[] = {"RevokationDateTo", "20240102030405", nullptr};
  TCXMLNode e2("filter", onlyTo);
  TZeXDBFilter g(2);
  ASSERT_EQ(g.fromXML(&e2), 0u);
  // RevokationDateTo is the bound with index 5, so its mark is 1 << 5 = 0x20.
  EXPECT_EQ(g.exFields(), 0x20u);
  TCXMLNode out("filter", nullptr);
  g.toXML(&out);
  std::set<std::string> names;
  for (int i = 0; i < out.getAttributes().count(); ++i) names.insert(out.getAttributes().at(i)->c_str());
  // The first four attributes are written for any filter; beyond them there is the one bound that
  // is set and no empty fields.
  EXPECT_EQ(names, (std::set<std::string>{"Class", "Fields", "ExFields", "NegFields", "RevokationDateTo"}));
  EXPECT_EQ(out.getAttribute("RevokationDateTo")->value, "20240102030405");

  const char* outer[] = {"SubjectCommonName", "Outer", "NegFields", "100", nullptr};
  const char* inner[] = {"SubjectCommonName", "Inner", "Title", "T", "NegFields", "1", nullptr};
  TCXMLNode parent("group", outer);
  TCXMLNode* child = new TCXMLNode("filter", inner);
  parent.insert(child);
  TZeXDBFilter h(2);
  ASSERT_EQ(h.fromXML(child), 0u);
  EXPECT_STREQ(h.SubjectCommonName(), "Outer");
  EXPECT_STREQ(h.Title(), "T");
  // The inner 1 and the outer 100, both hexadecimal, are joined, whereas for the name the outer
  // value replaces the inner one.
  EXPECT_EQ(h.negative_fields(), 0x101u);
}

TEST_F(DbFilterForms, LinesReadBackEqual) {
  TZeXDBFilter f = sample();
  const auto l = lines(f);
  EXPECT_EQ(l.front(), "ObjectClass=2");
  EXPECT_NE(std::find(l.begin(), l.end(), "Flags=0x80000005"), l.end());
  EXPECT_NE(std::find(l.begin(), l.end(), "ObjectPofileID=0x0000,20"), l.end());
  TCStringList list;
  f.to_stringList(&list);
  // Starts with class 0, so the class 2 seen in the comparison can come from the ObjectClass line
  // alone.
  TZeXDBFilter g(0);
  EXPECT_TRUE(g.from_stringList(&list));
  EXPECT_EQ(lines(g), l);
  EXPECT_EQ(g.usedFields(), f.usedFields());

  TZeXDBFilter z(0);
  z.setFlags(5);
  EXPECT_EQ(lines(z), std::vector<std::string>{"Flags=0x5"});
  // Two bad lines stand before a good one, which shows that reading goes on after an unknown name
  // and after a number that cannot be read.
  TCStringList bad;
  bad.add("NoSuchField=1");
  bad.add("RevokeReason=abc");
  bad.add("Title=kept");
  TZeXDBFilter b(2);
  EXPECT_FALSE(b.from_stringList(&bad));
  EXPECT_STREQ(b.Title(), "kept");
}

TCXEditsEntry* addEntry(TCXEditsEntry& root, const char* text) {
  TCXEditsEntry* e = root.getSubEntries()->newEntry(text);
  root.getSubEntries()->insert(e);
  return e;
}

TEST_F(DbFilterForms, EntriesReadBackEqual) {
  // Entry texts have the form name?type. The names are those setEntryValues() looks for, hence
  // ObjectProfiles and, for class 2, CertStatus.
  TCXEditsEntry root("filter?seq");
  for (const char* name : {"SubjectCommonName?str", "SubjectSerialNumber?str", "IssuerKeyID?str", "EDRPOUCode?str",
                           "UNZR?str", "StateOrProv?str", "CertStatus?set", "RevokeReason?int", "Flags?int",
                           "RevokationDate?datetime", "ObjectProfiles?str"})
    addEntry(root, name);
  for (int b = 0; b < dbbCount; ++b)
    addEntry(root, (std::string(TZeXDBFilter::boundName(static_cast<TZeXDBBound>(b))) + "?datetime").c_str());
  // Every bound set: the read reports true only when all eight give a value.
  auto withBounds = [] {
    TZeXDBFilter f = sample();
    // Gives each bound a different day and minute, so bounds swapped on the way through the
    // entries would be noticed. Seconds stay at zero.
    for (int b = 0; b < dbbCount; ++b) f.setBound(static_cast<TZeXDBBound>(b), T + 86400 * (b + 1) + 60 * b);
    return f;
  };
  TZeXDBFilter f = withBounds();
  // setEntryValues() converts the dates of f itself, so the values read back are compared with a
  // second filter that was built alike and left untouched.
  TZeXDBFilter original = withBounds();
  ASSERT_TRUE(f.setEntryValues(&root));
  // The mask is shown as decimal status codes, in the order in which initFBDescriptors() lists
  // certificate statuses: 0x2002, 0x2005, 0x2004.
  EXPECT_EQ(root.findByName("CertStatus", true)->getValue(), "8194,8197,8196");
  EXPECT_TRUE(root.findByName("SubjectCommonName", true)->checkFlag(XEF_NEGATIVE));
  EXPECT_FALSE(root.findByName("IssuerKeyID", true)->checkFlag(XEF_NEGATIVE));
  EXPECT_EQ(dsf_getNegFlags(&root, false), ZEXF_SUBJECT_CN | ZEXF_STATUS | ZEXF_PROFILES);
  TZeXDBFilter g(2);
  EXPECT_TRUE(g.getEntryValues(&root));
  EXPECT_EQ(lines(g), lines(original));
  EXPECT_EQ(g.negative_fields(), original.negative_fields());

  // A missing sub-entry makes the read report false; the others are still taken.
  TCXEditsEntry partial("filter?seq");
  addEntry(partial, "SubjectCommonName?str")->setValue("Only");
  addEntry(partial, "CertStatus?int")->setValue("8194");
  TZeXDBFilter h(2);
  EXPECT_FALSE(h.getEntryValues(&partial));
  EXPECT_STREQ(h.SubjectCommonName(), "Only");
  EXPECT_EQ(h.Status(), 8194);
  // The mask names the status alone, so the call marks that entry and leaves the name entry
  // without a mark.
  dsf_setNegFlags(&partial, ZEXF_STATUS);
  EXPECT_TRUE(partial.findByName("CertStatus", true)->checkFlag(XEF_NEGATIVE));
  EXPECT_FALSE(partial.findByName("SubjectCommonName", true)->checkFlag(XEF_NEGATIVE));
}

TEST_F(DbFilterForms, Vocabularies) {
  // Names are decimal codes: 8194 and 8197 give 0x04000000 and 0x08000000, together 0x0C000000.
  EXPECT_EQ(fbFlagsByText("CertStatus", "8194,8197", true), 0x0C000000);
  EXPECT_EQ(fbFlagsByText("IssuerCertStatus", "8196", false), ZEXSF_LOCKED);
  EXPECT_EQ(fbTextByFlag("ReqStatus", 0x00400000, false), "4103");
  // Certified's flag belongs to certified alone, in every status vocabulary.
  EXPECT_EQ(fbTextByFlag("Status", 0x02000000, true), "8193");
  EXPECT_EQ(fbTextByFlag("ReqStatus", 0x02000000, true), "");
  // 0 is a real result here, the value of no_profile. A name that is not found gives -1, as "rsn7"
  // does below.
  EXPECT_EQ(fbFlagsByText("ObjectProfiles", "no_profile", false), 0);
  EXPECT_EQ(findFBFields("ObjectPofileID")->values().count(), 1) << "no profile registered yet";
  ASSERT_TRUE(registerXProfile(new TCXProfileDescriptor("pf_db_test", "Test profile", "", 77, "")));
  // The profile list is a snapshot, so the vocabulary has to be filled again before the new
  // profile can be found by name.
  initFBDescriptors();
  EXPECT_EQ(fbFlagsByText("ObjectPofileID", "pf_db_test", false), 77);
  EXPECT_EQ(fbCaptionByFlag("ObjectPofileID", 77, false), "Test profile");
  TZeXDBFilter byName(2);
  byName.setObjectProfiles("pf_db_test, 5");
  EXPECT_EQ(byName.makeAdditionalSQLCondition(nullptr), " OBJECTPOFILEID in(77,5)");
  // Takes the profile out of the registry, which lasts longer than this test.
  unRegisterXProfile(77);
  EXPECT_EQ(fbFlagsByText("RevokeReason", "rsn6", false), 6);
  EXPECT_EQ(fbFlagsByText("RevokeReason", "rsn7", false), -1);
  EXPECT_EQ(fbFlagsByText("AlgorithmID", OBJ_nid2sn(1158), false), 1158);
  EXPECT_EQ(fbFlagsByText("issueAs", "asNEDP", false), 1);
  EXPECT_GT(findFBFields("Flags")->values().count(), 5);
  // Bounds and fields number their bits separately; the second argument says which of the two 0x20
  // means.
  EXPECT_EQ(TCString(dsfField_byFlag(0x20, true)->name), "RevokationDateTo");
  EXPECT_EQ(TCString(dsfField_byFlag(0x20, false)->name), "IssuerOrganizationName");
  EXPECT_EQ(dsfField_byFlag(0x4000000, false), nullptr);
  EXPECT_EQ(TCString(dsfField_byName("unzr")->name), "UNZR");
}

}  // namespace
